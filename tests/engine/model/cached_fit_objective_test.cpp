#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/model/fit_list.hpp"
#include "tests/engine/recording_function.hpp"
#include "tests/engine/tested_dimensions.hpp"

using namespace QuorlithSolver;
using QuorlithTest::UnitBounds;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fixed-seed generator, so that a failing trace can be replayed.
struct Random {
    uint64_t state;
    uint64_t Next() {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
    double Between(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

// The kinds of change between two calls. The search itself makes mostly the
// first two (a try on one variable, then the restore of it beside a try on the
// next); the others reach every path of the comparison and the special values
// that overflow or a NaN parameter produce.
enum class Change {
    OneParameter,
    RestoreAndNext,
    SeveralRows,
    ConstantOnly,
    Nothing,
    NaNParameter,
    InfiniteParameter,
    Overflow,
    SignedZero,
    Everything,
    BackToFinite,
};
constexpr Change kSchedule[] = {
    Change::OneParameter, Change::RestoreAndNext,    Change::Nothing,      Change::SeveralRows,
    Change::OneParameter, Change::ConstantOnly,      Change::NaNParameter, Change::Nothing,
    Change::OneParameter, Change::BackToFinite,      Change::SignedZero,   Change::RestoreAndNext,
    Change::Overflow,     Change::InfiniteParameter, Change::ConstantOnly, Change::BackToFinite,
    Change::Everything,   Change::RestoreAndNext,    Change::SignedZero,   Change::SignedZero,
};
const char* Name(Change c) {
    switch (c) {
        case Change::OneParameter: return "one parameter";
        case Change::RestoreAndNext: return "restore and next";
        case Change::SeveralRows: return "several rows";
        case Change::ConstantOnly: return "c only";
        case Change::Nothing: return "nothing";
        case Change::NaNParameter: return "NaN parameter";
        case Change::InfiniteParameter: return "infinite parameter";
        case Change::Overflow: return "overflow";
        case Change::SignedZero: return "signed zero";
        case Change::Everything: return "everything";
        case Change::BackToFinite: return "back to finite";
    }
    return "?";
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

template <unsigned N>
struct Pool {
    static constexpr unsigned Capacity = Solver<N>::CachedFitObjective::Capacity;
    Solver<N> solver{UnitBounds(N), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{}};

    // More trials than the largest cached list, at points and with values
    // that round at every step.
    explicit Pool(Random& random) {
        for (unsigned k = 0; k < Capacity + 3; ++k) {
            double x[N];
            for (unsigned j = 0; j < N; ++j) x[j] = random.Unit();
            solver.trials.emplace_back(x, 0, Evaluation{0, random.Between(-3.0, 8.0)});
        }
    }

    void RandomList(Random& random, unsigned length) {
        solver.neighbourhood.clear();
        // Repeats are frequent: the model step lists its refined trial twice.
        for (unsigned k = 0; k < length; ++k)
            solver.neighbourhood.push_back(random.Below(k % 3 == 1 ? 2u : static_cast<unsigned>(solver.trials.size())));
    }
};

}  // namespace

template <class T>
class CachedFitObjectiveAtEverySize : public ::testing::Test {};
TYPED_TEST_SUITE(CachedFitObjectiveAtEverySize, QuorlithTest::TestedDimensions);

TYPED_TEST(CachedFitObjectiveAtEverySize, EveryCallGivesTheBitsOfFitError) {
    constexpr unsigned N = TypeParam::value;
    constexpr unsigned P = Solver<N>::ParameterCount;
    constexpr unsigned Capacity = Solver<N>::CachedFitObjective::Capacity;
    Random random{0x5eed0000u + N};
    Pool<N> pool(random);

    // 1, 2 and 3 entries fill a first block partly; 2N + 1 is the smallest
    // list that the model step fits, Capacity its largest; one entry more is
    // not cached and must give FitError too.
    const unsigned lengths[] = {1, 2, 3, 2 * N + 1, Capacity, 1 + random.Below(Capacity), Capacity + 1};
    for (const unsigned length : lengths) {
        pool.RandomList(random, length);
        const typename Solver<N>::CachedFitObjective objective(pool.solver);

        // A start such as the model step's, with values of mixed magnitude.
        std::array<double, P> p;
        for (unsigned i = 0; i < P; ++i) p[i] = random.Between(-1.5, 1.5);
        std::array<double, P> before = p;  // the vector of the call before the last
        unsigned last = 0;                 // the parameter changed last
        std::vector<unsigned> special;     // parameters now NaN, infinite or huge

        size_t finite = 0, infinite = 0, notANumber = 0;
        std::string firstMismatch;
        for (unsigned call = 0; call < 400 && firstMismatch.empty(); ++call) {
            const Change change = kSchedule[call % std::size(kSchedule)];
            const std::array<double, P> previous = p;
            const unsigned rowParameter = random.Below(P - 1);
            switch (change) {
                case Change::OneParameter:
                    last = random.Below(P);  // c included
                    p[last] = p[last] + random.Between(-0.5, 0.5);
                    break;
                case Change::RestoreAndNext:
                    p[last] = before[last];
                    last = (last + 1) % P;
                    p[last] = p[last] * 1.5;
                    break;
                case Change::SeveralRows:
                    for (unsigned r = 0; r < N; r += 1 + random.Below(2))
                        p[r * (N + 1) + random.Below(N + 1)] = random.Between(-2.0, 2.0);
                    break;
                case Change::ConstantOnly: p[P - 1] = random.Between(-4.0, 4.0); break;
                case Change::Nothing: break;
                case Change::NaNParameter:
                    last = random.Below(P);
                    p[last] = kNaN;
                    special.push_back(last);
                    break;
                case Change::InfiniteParameter:
                    last = random.Below(P);
                    p[last] = random.Below(2) ? kInf : -kInf;
                    special.push_back(last);
                    break;
                case Change::Overflow:
                    // A square that overflows, or w = inf - inf.
                    last = rowParameter;
                    p[last] = random.Below(2) ? 1e300 : -1e300;
                    special.push_back(last);
                    break;
                case Change::SignedZero:
                    // A zero turns into the other zero, anything else into -0.0.
                    if (p[last] != 0.0) {
                        last = rowParameter;
                        p[last] = 0.0;
                    }
                    p[last] = -p[last];
                    break;
                case Change::Everything:
                    for (unsigned i = 0; i < P; ++i) p[i] = random.Between(-1.5, 1.5);
                    special.clear();
                    break;
                case Change::BackToFinite:
                    for (const unsigned i : special) p[i] = random.Between(-1.0, 1.0);
                    special.clear();
                    break;
            }
            before = previous;

            const double expected = pool.solver.FitError(p.data());
            const double got = objective(p.data());
            if (Bits(got) != Bits(expected))
                firstMismatch = "call " + std::to_string(call) + " (" + Name(change) + "): " + std::to_string(got) +
                                " instead of " + std::to_string(expected);
            if (std::isnan(expected))
                ++notANumber;
            else if (std::isinf(expected))
                ++infinite;
            else
                ++finite;
        }
        EXPECT_EQ(firstMismatch, "") << "N = " << N << ", " << length << " entries";
        // The trace reached every kind of result.
        EXPECT_GT(finite, 100u) << length << " entries";
        EXPECT_GT(infinite, 0u) << length << " entries";
        EXPECT_GT(notANumber, 0u) << length << " entries";
    }
}

TYPED_TEST(CachedFitObjectiveAtEverySize, MatchesFitErrorAlongARealSearch) {
    // The calls of a pattern search as FitModel makes them, on a fit list as
    // the model step builds it: the centre twice, then 3N neighbours. The
    // search goes on with FitError's value, so a mismatch cannot hide by
    // steering the search elsewhere. For N = 32 a full fit takes about
    // 300,000 calls; a coarser tolerance keeps it to its first iterations.
    constexpr unsigned N = TypeParam::value;
    constexpr unsigned P = Solver<N>::ParameterCount;
    Solver<N> solver(UnitBounds(N), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    auto f = [](const double* x) {
        double v = 0.1;
        for (unsigned j = 0; j < N; ++j) v += (x[j] - 0.3) * (x[j] - 0.3) + 0.05 * std::sin(7.0 * x[j]);
        return v;
    };
    double centre[N];
    for (unsigned j = 0; j < N; ++j) centre[j] = 0.45 + 0.01 * (j % 7);
    QuorlithTest::LayFitList(solver, centre, 0.05, f);
    const std::array<double, P> start = QuorlithTest::FitStart<N>(centre, f(centre));

    const typename Solver<N>::CachedFitObjective cached(solver);
    size_t calls = 0, mismatches = 0;
    const auto checking = [&](const double* p) {
        const double expected = solver.FitError(p);
        ++calls;
        if (Bits(cached(p)) != Bits(expected)) ++mismatches;
        return expected;
    };
    std::array<double, P> out;
    PatternSearch<P>(checking, start.data(), out.data(), 0.5, N == 32 ? 0.02 : 1e-9);
    EXPECT_EQ(mismatches, 0u) << "of " << calls << " calls";
    EXPECT_GT(calls, 4u * P);
}
