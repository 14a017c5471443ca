/*
 * Compares each path of ChooseNeighbours with a plain reference that handles one candidate record
 * at a time. Random candidate sets are built as records, given to ChooseOneByOne for the expected
 * choice, then copied into the column layout that the engine reads and run through the Plain, Wide
 * and Fastest paths. The chosen lists must agree in content and order. A separate test checks
 * which path Fastest resolves to, since equal results could not reveal that.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/tested_dimensions.hpp"

using namespace QuorlithSolver;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Every path gives the same choice, so a dispatch that never takes the wide
// path where it could would go unseen by the comparison below. The path is
// printed, so that a run on a processor without AVX2 (or under an emulated
// one) shows which path it checked.
TEST(ChoicePath, FastestIsWideExactlyWhereTheProcessorHasAvx2) {
#if defined(__x86_64__) && defined(__GNUC__)
    const bool avx2 = __builtin_cpu_supports("avx2");
#else
    const bool avx2 = false;
#endif
    const detail::ChoicePath taken = detail::PathTaken(detail::ChoicePath::Fastest);
    EXPECT_EQ(taken, avx2 ? detail::ChoicePath::Wide : detail::ChoicePath::Plain);
    // An explicit request comes back unchanged, even Wide on a processor without AVX2, so callers
    // must check availability themselves.
    EXPECT_EQ(detail::PathTaken(detail::ChoicePath::Plain), detail::ChoicePath::Plain);
    EXPECT_EQ(detail::PathTaken(detail::ChoicePath::Wide), detail::ChoicePath::Wide);
    std::cout << "Fastest takes the " << (taken == detail::ChoicePath::Wide ? "Wide (AVX2)" : "Plain (SSE2)")
              << " path on this processor.\n";
}

namespace {

// One candidate of the choice as a record of its own.
template <unsigned N>
struct Candidate {
    // Negative for a face of the box, otherwise a trial. The choice itself depends on the sign
    // alone.
    int32_t index;
    double delta[N];
    double distance;
};

// The greedy choice one record after another, the rule that every path of
// ChooseNeighbours must reproduce bit for bit.
template <unsigned N>
std::vector<uint32_t> ChooseOneByOne(const std::vector<Candidate<N>>& records, bool faceFirstBarred,
                                     double cosSpread) {
    // A record's score is its largest cosine to the records chosen so far, 0 before the first
    // choice and DBL_MAX once it is chosen itself.
    std::vector<double> score(records.size(), 0.0);
    std::vector<uint32_t> chosen;
    const auto admitted = static_cast<uint32_t>(records.size());
    while (chosen.size() < 3 * N && admitted > 0) {
        uint32_t bestRecord = admitted;
        double bestKey = DBL_MAX;
        double smallestScore = DBL_MAX;
        // Each round needs to compare with the latest choice only, because score already holds the
        // result for the earlier ones.
        const Candidate<N>* last = chosen.empty() ? nullptr : &records[chosen.back()];
        for (uint32_t r = 0; r < admitted; ++r) {
            const Candidate<N>& rec = records[r];
            if (score[r] == DBL_MAX) continue;
            if (last == nullptr) {
                // Faces are barred in the first round only. If all records are faces, nothing is
                // found and the choice stays empty.
                if (faceFirstBarred && rec.index < 0) continue;
            } else {
                double dot = 0.0;
                for (unsigned j = 0; j < N; ++j) {
                    const double product = last->delta[j] * rec.delta[j];
                    dot = dot + product;
                }
                const double lengths = last->distance * rec.distance;
                const double cosine = dot / lengths;
                // The first cosine must replace the initial 0 even when it is negative. The
                // negated test also lets a NaN cosine in, and lets the next cosine replace a NaN
                // score.
                if (chosen.size() == 1 || !(cosine < score[r])) score[r] = cosine;
            }
            if (score[r] < smallestScore) smallestScore = score[r];
            // A record in the direction of a chosen one has no room left and is passed over, which
            // also avoids dividing by zero. A NaN score gets through, but its NaN key fails the
            // test against bestKey.
            if (!(score[r] >= 1.0)) {
                const double room = 1.0 - score[r];
                // Near records and open directions give small keys. At distance 0.5 a cosine of
                // 0.5 gives 1, a right angle 0.5 and the opposite direction 0.25.
                double key = rec.distance / room;
                // A face counts as twice as far away, so at equal scores one at 0.25 ties with a
                // trial at 0.5.
                if (rec.index < 0) key = key + key;
                // Strict, so the earliest of equal keys wins; a path that works in lanes has to
                // keep that order.
                if (bestKey > key) {
                    bestRecord = r;
                    bestKey = key;
                }
            }
        }
        // Stops when no record can be taken or when even the most open one lies within the spread
        // angle of a choice.
        if (bestRecord == admitted || smallestScore > cosSpread) break;
        score[bestRecord] = DBL_MAX;
        chosen.push_back(bestRecord);
    }
    return chosen;
}

// Candidate sets of every size around the lane widths, with faces, repeated
// and opposite directions (equal keys and cosines of exactly 1 and -1), NaN
// coordinates, and spread thresholds that stop early, late or never.
template <class T>
class ChooseNeighboursOverDimensions : public ::testing::Test {};
TYPED_TEST_SUITE(ChooseNeighboursOverDimensions, QuorlithTest::TestedDimensions);

}  // namespace

TYPED_TEST(ChooseNeighboursOverDimensions, EveryPathChoosesAsOneRecordAfterAnother) {
    constexpr unsigned N = TypeParam::value;
    using S = Solver<N>;
    std::mt19937_64 random(N);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Scores start at 0, so -0.5 stops before the first choice. NaN and 2.0 never stop the search,
    // since no comparison with NaN holds and no cosine comes near 2.
    const double thresholds[] = {std::cos(6.283185307179586 / 12.0), 0.99, -0.5, NaN, 2.0};
    const uint32_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, 64, 301};
    uint32_t sets = 0;
    for (const uint32_t size : sizes) {
        for (const double cosSpread : thresholds) {
            for (const bool faceFirstBarred : {false, true}) {
                std::vector<Candidate<N>> records;
                for (uint32_t r = 0; r < size; ++r) {
                    Candidate<N> c{static_cast<int32_t>(r), {}, 0.0};
                    const uint64_t kind = random() % 10;
                    if (kind == 0) {
                        const auto face = static_cast<uint32_t>(random() % (2 * N));
                        c.index = SlotOfFace(face);
                        c.delta[FaceCoordinate(face)] = FaceSide(face) == 1.0 ? 0.25 : -0.25;
                    } else if (kind <= 2 && !records.empty()) {
                        // The direction of an earlier record, the same or opposite,
                        // at the same or twice the length.
                        const Candidate<N>& earlier = records[random() % records.size()];
                        // Factors of 1 and 2 scale without rounding, so the direction is kept
                        // exactly.
                        const double factor = (random() % 2 ? 1.0 : -1.0) * (random() % 2 ? 1.0 : 2.0);
                        for (unsigned j = 0; j < N; ++j) c.delta[j] = earlier.delta[j] * factor;
                    } else {
                        for (unsigned j = 0; j < N; ++j) c.delta[j] = unit(random);
                        if (kind == 3 && random() % 8 == 0) c.delta[random() % N] = NaN;
                    }
                    const double origin[N] = {};
                    double d[N];
                    c.distance = S::Distance(origin, c.delta, d);
                    // A zero length would make the cosine 0 / 0. Skipping it means a set can hold
                    // fewer records than size; a NaN distance is not equal to 0 and stays.
                    if (c.distance == 0.0) continue;
                    records.push_back(c);
                }
                const std::vector<uint32_t> expected = ChooseOneByOne<N>(records, faceFirstBarred, cosSpread);
                for (const detail::ChoicePath path :
                     {detail::ChoicePath::Plain, detail::ChoicePath::Wide, detail::ChoicePath::Fastest}) {
                    if (path == detail::ChoicePath::Wide && !detail::WidePathAvailable()) continue;
                    typename S::CandidateColumns columns;
                    const auto admitted = static_cast<uint32_t>(records.size());
                    columns.Reserve(admitted + 1);
                    for (uint32_t r = 0; r < admitted; ++r) {
                        // Each coordinate has a row of its own, capacity entries apart, so
                        // capacity is read after Reserve has set it.
                        for (unsigned j = 0; j < N; ++j) columns.delta[j * columns.capacity + r] = records[r].delta[j];
                        columns.distance[r] = records[r].distance;
                        columns.index[r] = records[r].index;
                        columns.score[r] = 0.0;
                        // The same doubling of faces as in the reference, given as a factor.
                        columns.weight[r] = records[r].index < 0 ? 2.0 : 1.0;
                    }
                    // The stale entry shows up in the comparison if a path appends without
                    // clearing the list first.
                    std::vector<uint32_t> chosen{99};
                    S::ChooseNeighbours(columns, admitted, faceFirstBarred, cosSpread, chosen, path);
                    EXPECT_EQ(chosen, expected) << "N = " << N << ", " << admitted << " candidates, threshold "
                                                << cosSpread << (faceFirstBarred ? ", faces barred first" : "")
                                                << ", path " << static_cast<int>(path);
                }
                ++sets;
            }
        }
    }
    // 12 sizes, 5 thresholds and 2 settings make 120 sets, empty ones included.
    EXPECT_EQ(sets, std::size(sizes) * std::size(thresholds) * 2);
}
