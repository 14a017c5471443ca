#pragma once

// Choice of one trial's neighbours.
//
// RebuildNeighbours(t) gathers t's candidates (trials of t's combination
// within the radius its previous rebuild left, and the 2N faces of the unit
// cube) and chooses up to 3N of them greedily: each pass takes the record with
// the smallest key distance / (1 - score), where the score is the largest
// cosine between the record's direction and the directions chosen so far, and
// the choice stops once every remaining record lies within cosSpread of a
// chosen direction. Ties go to the record first in record order, which is why
// the order of the candidates is fixed: every trial by index when the
// neighbourhood list is empty, otherwise t's previous neighbours in slot order,
// then the listed trials in list order, then the faces.
//
// Allocation: the candidate columns, the distances to the listed points and
// the chosen record numbers live in per-thread vectors, one set for each N,
// which keep their largest storage; `chosen` never outgrows the 3N entries it
// is created with, so once a thread has seen its largest candidate count it
// allocates nothing.
//
// Threads: the parallel pass runs several rebuilds at once; what a rebuild may
// write, and how, is the threading contract in parallel_rebuild.hpp.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

namespace detail {

// Bits of a passMarks word (one per list position of a parallel pass).
enum PassMark : uint32_t {
    RebuiltInPass = 1,
    ClearedFromEarlier = 2,  // a rebuild at a smaller list position cleared LocalMinimum
    ClearedFromLater = 4,    // a rebuild at a larger list position cleared LocalMinimum
};

// Raises stored to s while s is greater; a NaN s raises nothing.
inline void AtomicRaise(double& stored, double s) {
    std::atomic_ref<double> ref(stored);
    double current = ref.load(std::memory_order_relaxed);
    while (s > current && !ref.compare_exchange_weak(current, s, std::memory_order_relaxed)) {
    }
}

// W candidates side by side: plain element-wise IEEE operations, each rounded
// on its own as in scalar code.
template <uint32_t W>
struct LanesOf {
    typedef double Type __attribute__((vector_size(W * sizeof(double))));
};

template <class Lanes>
[[gnu::always_inline]] inline void Broadcast(Lanes& lanes, double v) {
    // v - 0.0 is v for every v, -0.0 and NaN included.
    lanes = v - Lanes{};
}
template <class Lanes>
[[gnu::always_inline]] inline void Load(Lanes& lanes, const double* p) {
    std::memcpy(&lanes, p, sizeof lanes);
}
template <class Lanes>
[[gnu::always_inline]] inline void Store(double* p, const Lanes& lanes) {
    std::memcpy(p, &lanes, sizeof lanes);
}

// The key of a candidate whose score is below 1.0: its distance over the room
// that its score leaves, times its weight (2.0 for a face, exactly a doubling).
// The smallest key is chosen.
[[gnu::always_inline]] inline double ChoiceKey(double distance, double score, double weight) {
    const double room = 1.0 - score;
    const double quotient = distance / room;
    return quotient * weight;
}

// The choice steps after the first, on W lanes. A chosen record keeps
// DBL_MAX, which no key or score can beat; a record whose score reached 1.0
// gets no key. Each lane follows its own candidates, one after another, so
// lane by lane the scores, keys and smallest values are what one candidate
// after another gives; the lanes' smallest keys are merged by key and then by
// candidate number, which finds the first smallest key of all, and the
// candidates past the last whole group of W follow one by one.
template <unsigned N, uint32_t W>
[[gnu::always_inline]] inline void ChooseFurther(const double* delta, uint32_t capacity, const double* distance,
                                                 const double* weight, double* score, uint32_t admitted,
                                                 double cosSpread, std::vector<uint32_t>& chosen) {
    using Lanes = typename LanesOf<W>::Type;
    Lanes marker, one, step, start;
    Broadcast(marker, DBL_MAX);
    Broadcast(one, 1.0);
    Broadcast(step, static_cast<double>(W));
    for (uint32_t b = 0; b < W; ++b) start[b] = static_cast<double>(b);
    while (chosen.size() < 3 * N) {
        // Only the cosine to the newest chosen record is new; the stored score
        // already holds the maximum over the earlier ones. The score is the
        // largest cosine to the chosen records, so the first cosine replaces the
        // starting 0.0 even when it is negative: a record opposite to the only
        // chosen one competes at half its distance.
        const uint32_t last = chosen.back();
        const double lastDistance = distance[last];
        const bool firstCosine = chosen.size() == 1;
        double lastDelta[N];
        for (unsigned j = 0; j < N; ++j) lastDelta[j] = delta[j * capacity + last];
        Lanes lastDistances;
        Broadcast(lastDistances, lastDistance);
        Lanes bestKeys = marker;
        Lanes bestRecords = start;
        Lanes smallestScores = marker;
        Lanes numbers = start;
        uint32_t r = 0;
        for (; r + W <= admitted; r += W) {
            // A zero vector rather than 0.0 broadcast: g++ 12 builds the latter
            // with the VEX form of movq between registers, which valgrind 3.19
            // cannot decode, and the wide path then stops under valgrind.
            Lanes dots = {};
            for (unsigned j = 0; j < N; ++j) {
                Lanes column;
                Load(column, delta + j * capacity + r);
                // The scalar stands in every lane.
                const Lanes products = lastDelta[j] * column;
                dots = dots + products;
            }
            Lanes distances, stored, weights;
            Load(distances, distance + r);
            Load(stored, score + r);
            Load(weights, weight + r);
            const Lanes lengths = lastDistances * distances;
            const Lanes cosines = dots / lengths;
            const Lanes raised = firstCosine ? cosines : (cosines < stored ? stored : cosines);
            const Lanes updated = stored == marker ? stored : raised;
            Store(score + r, updated);
            // ChoiceKey, lane by lane.
            const Lanes rooms = one - updated;
            const Lanes quotients = distances / rooms;
            const Lanes weighted = quotients * weights;
            const Lanes keys = updated >= one ? marker : weighted;
            smallestScores = updated < smallestScores ? updated : smallestScores;
            const auto better = keys < bestKeys;
            bestKeys = better ? keys : bestKeys;
            bestRecords = better ? numbers : bestRecords;
            numbers = numbers + step;
        }
        uint32_t bestRecord = admitted;  // none
        double bestKey = DBL_MAX;
        double smallestScore = DBL_MAX;
        for (uint32_t b = 0; b < W; ++b) {
            if (smallestScores[b] < smallestScore) smallestScore = smallestScores[b];
            if (!(bestKeys[b] < DBL_MAX)) continue;
            const auto record = static_cast<uint32_t>(bestRecords[b]);
            if (bestKeys[b] < bestKey || (bestKeys[b] == bestKey && record < bestRecord)) {
                bestKey = bestKeys[b];
                bestRecord = record;
            }
        }
        for (; r < admitted; ++r) {
            const double stored = score[r];
            if (stored == DBL_MAX) continue;
            double dot = 0.0;
            for (unsigned j = 0; j < N; ++j) {
                const double product = lastDelta[j] * delta[j * capacity + r];
                dot = dot + product;
            }
            const double lengths = lastDistance * distance[r];
            const double cosine = dot / lengths;
            if (firstCosine || !(cosine < stored)) score[r] = cosine;
            if (score[r] < smallestScore) smallestScore = score[r];
            if (!(score[r] >= 1.0)) {
                const double k = ChoiceKey(distance[r], score[r], weight[r]);
                if (bestKey > k) {
                    bestRecord = r;
                    bestKey = k;
                }
            }
        }
        if (bestRecord == admitted || smallestScore > cosSpread) break;
        score[bestRecord] = DBL_MAX;
        chosen.push_back(bestRecord);
    }
}

// Two candidates at a time in the 16-byte vectors that every x86-64
// processor has; elsewhere the compiler splits the vectors as it must.
template <unsigned N>
void ChooseFurtherPlain(const double* delta, uint32_t capacity, const double* distance, const double* weight,
                        double* score, uint32_t admitted, double cosSpread, std::vector<uint32_t>& chosen) {
    ChooseFurther<N, 2>(delta, capacity, distance, weight, score, admitted, cosSpread, chosen);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four at a time in AVX2 registers. The target adds no fused multiply-add
// (and the build forbids contraction), so only the width differs.
template <unsigned N>
[[gnu::target("avx2")]] void ChooseFurtherWide(const double* delta, uint32_t capacity, const double* distance,
                                               const double* weight, double* score, uint32_t admitted,
                                               double cosSpread, std::vector<uint32_t>& chosen) {
    ChooseFurther<N, 4>(delta, capacity, distance, weight, score, admitted, cosSpread, chosen);
}

inline bool WidePathAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#else
template <unsigned N>
void ChooseFurtherWide(const double* delta, uint32_t capacity, const double* distance, const double* weight,
                       double* score, uint32_t admitted, double cosSpread, std::vector<uint32_t>& chosen) {
    ChooseFurther<N, 4>(delta, capacity, distance, weight, score, admitted, cosSpread, chosen);
}

inline bool WidePathAvailable() { return false; }
#endif

}  // namespace detail

// The sum runs from 0.0 in coordinate order, so the last bits of the result are
// the same wherever it is computed.
template <unsigned N>
double Solver<N>::Distance(const double* a, const double* b, double* delta) {
    double s = 0.0;
    for (unsigned j = 0; j < N; ++j) {
        delta[j] = b[j] - a[j];
        const double square = delta[j] * delta[j];
        s = s + square;
    }
    return std::sqrt(s);
}

template <unsigned N>
void Solver<N>::RebuildNeighbours(Test& t) {
    RebuildNeighbours(t, nullptr, 0);
    StampRebuilt(static_cast<uint32_t>(&t - trials.data()));
}

template <unsigned N>
void Solver<N>::CandidateColumns::Reserve(uint32_t k) {
    if (k <= capacity) return;
    const uint32_t grown = k > 2 * capacity ? k : 2 * capacity;
    delta.resize(static_cast<size_t>(grown) * N);
    distance.resize(grown);
    slope.resize(grown);
    score.resize(grown);
    weight.resize(grown);
    index.resize(grown);
    capacity = grown;
}

// The first step compares distances alone (every score is 0.0); the later
// ones run over many candidates at once (detail::ChooseFurther).
template <unsigned N>
void Solver<N>::ChooseNeighbours(CandidateColumns& c, uint32_t admitted, bool faceFirstBarred, double cosSpread,
                                 std::vector<uint32_t>& chosen, detail::ChoicePath path) {
    const double* const distance = c.distance.data();
    const int32_t* const index = c.index.data();
    double* const score = c.score.data();
    chosen.clear();
    if (admitted == 0) return;

    uint32_t bestRecord = admitted;  // none
    double bestKey = DBL_MAX;
    double smallestScore = DBL_MAX;
    for (uint32_t r = 0; r < admitted; ++r) {
        if (score[r] == DBL_MAX) continue;
        if (faceFirstBarred && index[r] < 0) continue;
        if (score[r] < smallestScore) smallestScore = score[r];
        if (!(score[r] >= 1.0)) {
            const double k = detail::ChoiceKey(distance[r], score[r], c.weight[r]);
            if (bestKey > k) {
                bestRecord = r;
                bestKey = k;
            }
        }
    }
    if (bestRecord == admitted || smallestScore > cosSpread) return;
    score[bestRecord] = DBL_MAX;
    chosen.push_back(bestRecord);

    const bool wide = path == detail::ChoicePath::Wide ||
                      (path == detail::ChoicePath::Fastest && detail::WidePathAvailable());
    auto further = wide ? &detail::ChooseFurtherWide<N> : &detail::ChooseFurtherPlain<N>;
    further(c.delta.data(), c.capacity, distance, c.weight.data(), score, admitted, cosSpread, chosen);
}

template <unsigned N>
void Solver<N>::RebuildNeighbours(Test& t, uint32_t* marks, uint32_t position) {
    static thread_local CandidateColumns columns;
    static thread_local std::vector<double> listedDistance;
    static thread_local std::vector<uint32_t> chosen = [] {
        std::vector<uint32_t> v;
        v.reserve(3 * N);
        return v;
    }();

    constexpr uint32_t slots = 3 * N;
    // In the pass the listed trials are read from their packed copy; alone, a
    // rebuild reads the records.
    const bool pass = marks != nullptr;
    const auto listSize = static_cast<uint32_t>(neighbourhood.size());
    const auto trialCount = static_cast<uint32_t>(trials.size());
    // With an empty list the candidates are every trial of t's combination:
    // among the first trials (once Initialize has laid them all) those stand
    // combinationCount apart from t's combination on, and any later trial is
    // looked at one by one. Either way they come in index order.
    const uint32_t laid = listSize == 0 ? firstTrialCount : 0;
    const uint32_t k = listSize != 0 ? listSize + slots
                       : laid != 0   ? FirstTrialsPerCombination(settings.cross) + (trialCount - laid)
                                     : trialCount;
    // Growing the columns or the listed distances (when this thread meets
    // more candidates than ever before) and the first use of `chosen` on a
    // thread are the only allocations of a rebuild, and so its only possible
    // failures; all come before anything is written.
    columns.Reserve(k + 2 * N);
    if (pass && listedDistance.size() < listSize) listedDistance.resize(listSize);
    const uint32_t capacity = columns.capacity;
    double* const delta = columns.delta.data();

    const double* const x = t.x;
    const int32_t function = t.evaluation.index;
    const double value = t.evaluation.value;
    const double previousRadius = t.radius;
    uint32_t admitted = 0;
    bool localMinimum = true;
    bool boundary = false;

    // Admits candidate c at `distance`, coordinate j of the direction from t's
    // point to it being direction(j), unless it lies on t's point or beyond t's
    // radius. A listed candidate stands at list position q.
    auto admit = [&](uint32_t c, auto direction, double distance, int32_t otherFunction, double otherValue,
                     bool previousNeighbour, uint32_t q) {
        if (distance == 0.0 || distance > previousRadius) return;
        const uint32_t r = admitted;
        for (unsigned j = 0; j < N; ++j) delta[j * capacity + r] = direction(j);
        columns.distance[r] = distance;
        columns.index[r] = static_cast<int32_t>(c);
        columns.score[r] = 0.0;
        columns.weight[r] = 1.0;
        if (otherFunction == function) {
            if (value > otherValue) localMinimum = false;
            if (otherValue > value) {
                // In the parallel pass a listed trial may be under rebuild on
                // another thread, so the clear is recorded for after the join;
                // a trial taken from t's old slots is unmarked, so not listed
                // (the newest trial, the one unmarked entry, is in no slot yet),
                // and no rebuild of the pass sets its flag: clearing it at once
                // is safe.
                if (pass && !previousNeighbour) {
                    const uint32_t bit = q < position ? detail::ClearedFromLater : detail::ClearedFromEarlier;
                    std::atomic_ref<uint32_t>(marks[q]).fetch_or(bit, std::memory_order_relaxed);
                } else {
                    trials[c].ClearFlags(LocalMinimum);
                }
            }
            const double difference = otherValue - value;
            columns.slope[r] = std::fabs(difference) / distance;
        } else {
            columns.slope[r] = 0.0;
        }
        ++admitted;
    };
    auto admitRecord = [&](uint32_t c, bool previousNeighbour, uint32_t q) {
        const Test& other = trials[c];
        double direction[N];
        const double distance = Distance(x, other.x, direction);
        admit(c, [&direction](unsigned j) { return direction[j]; }, distance, other.evaluation.index,
              other.evaluation.value, previousNeighbour, q);
    };

    if (listSize == 0) {
        for (uint64_t c = t.combination; c < laid; c += combinationCount) {
            if (&trials[c] == &t) continue;
            admitRecord(static_cast<uint32_t>(c), false, 0);
        }
        for (uint32_t c = laid; c < trialCount; ++c) {
            if (&trials[c] == &t || trials[c].combination != t.combination) continue;
            admitRecord(c, false, 0);
        }
    } else {
        for (uint32_t s = 0; s < slots; ++s) {
            const auto c = static_cast<uint32_t>(t.neighbours[s].index);
            // Passes over the end marker and every face, whose index is negative.
            if (c > 0x7ffffffe) continue;
            const Test& other = trials[c];
            if (&other == &t || other.combination != t.combination) continue;
            // A listed previous neighbour is taken at its list position instead.
            if (other.LoadFlags() & InNeighbourhood) continue;
            admitRecord(c, true, 0);
        }
        if (pass) {
            // The distances to every listed point at once, each summed in
            // coordinate order; t itself stands at `position`, listed once.
            const uint32_t listed = listedPoints.capacity;
            const double* const points = listedPoints.x.data();
            double* const squares = listedDistance.data();
            for (uint32_t q = 0; q < listSize; ++q) squares[q] = 0.0;
            for (unsigned j = 0; j < N; ++j) {
                const double xj = x[j];
                const double* const column = points + j * listed;
                for (uint32_t q = 0; q < listSize; ++q) {
                    const double d = column[q] - xj;
                    const double square = d * d;
                    squares[q] = squares[q] + square;
                }
            }
            for (uint32_t q = 0; q < listSize; ++q) {
                if (q == position || listedPoints.combination[q] != t.combination) continue;
                auto direction = [points, listed, q, x](unsigned j) { return points[j * listed + q] - x[j]; };
                admit(neighbourhood[q], direction, std::sqrt(squares[q]), listedPoints.function[q],
                      listedPoints.value[q], false, q);
            }
        } else {
            for (uint32_t q = 0; q < listSize; ++q) {
                const uint32_t c = neighbourhood[q];
                if (&trials[c] == &t || trials[c].combination != t.combination) continue;
                admitRecord(c, false, q);
            }
        }
    }

    for (uint32_t face = 0; face < 2 * N; ++face) {
        const uint32_t j = FaceCoordinate(face);
        const double d = FaceSide(face) - x[j];
        const double distance = std::fabs(d);
        if (distance == 0.0) continue;
        const uint32_t r = admitted;
        for (unsigned m = 0; m < N; ++m) delta[m * capacity + r] = 0.0;
        delta[j * capacity + r] = d;
        columns.distance[r] = distance;
        columns.index[r] = SlotOfFace(face);
        columns.score[r] = 0.0;
        columns.weight[r] = 2.0;
        columns.slope[r] = 0.0;
        ++admitted;
    }

    // A face may be the first choice only while the engine holds no more
    // trials than combinations.
    const bool faceFirstBarred = trials.size() > combinationCount;
    ChooseNeighbours(columns, admitted, faceFirstBarred, cosSpread, chosen);

    t.radius = 0.0;
    t.slope = 0.0;
    BoxReset(t);
    uint32_t p = 0;
    for (const uint32_t r : chosen) {
        const int32_t index = columns.index[r];
        const double distance = columns.distance[r];
        t.neighbours[p] = {index, distance, DBL_MAX, DBL_MAX};
        if (distance > t.radius) t.radius = distance;
        if (columns.slope[r] > t.slope) t.slope = columns.slope[r];
        if (index < 0) {
            boundary = true;
            BoxReachFace(t, FaceOfSlot(index));
        } else {
            BoxGrow(t, trials[static_cast<uint32_t>(index)].x);
        }
        ++p;
    }
    for (; p < slots; ++p) t.neighbours[p] = {NoIndex, 0.0, DBL_MAX, DBL_MAX};

    const uint32_t bucket = BucketOf(function, t.combination);
    const double s = t.slope;
    if (s > std::atomic_ref<double>(bucketSlope[bucket]).load(std::memory_order_relaxed)) {
        std::atomic_ref<uint8_t>(slopeGrown[bucket]).store(1, std::memory_order_relaxed);
        detail::AtomicRaise(bucketSlope[bucket], s);
        detail::AtomicRaise(maxSlope, s);
    }

    if (boundary) {
        t.SetFlags(TouchesBoundary);
    } else {
        t.ClearFlags(TouchesBoundary);
    }
    if (localMinimum && function == best.index) {
        t.SetFlags(LocalMinimum);
    } else {
        t.ClearFlags(LocalMinimum);
    }
    t.SetFlags(NeighboursBuilt);
}

}  // namespace QuorlithSolver
