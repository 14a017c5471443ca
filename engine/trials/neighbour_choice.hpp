#pragma once

// The greedy choice of a trial's neighbours among the candidates that its
// rebuild admitted (neighbour_selection.hpp gathers them).
//
// Each step takes the candidate with the smallest key distance / (1 - score),
// doubled for a face, where the score is the largest cosine between the
// candidate's direction and the directions chosen so far; the choice stops
// after 3N steps, when no candidate can be taken, or once every remaining
// candidate lies within cosSpread of a chosen direction. Of equal keys the
// candidate first in order wins.
//
// The candidates stand in columns (CandidateColumns, declared with the engine,
// whose memory estimate counts them), so that the steps after the first run
// over several candidates at once in vector lanes. Each lane follows its own
// candidates one after another with the scalar operations of one record,
// rounded one by one (the build forbids contraction), and the lanes' winners
// are merged by key and then by candidate number: the result is bit for bit
// that of the scalar step, ScoreAndKey, run over the candidates in order,
// which the first step and the candidates past the last whole group of lanes
// use themselves. On x86-64 the width is chosen at run
// time: four lanes where the processor has AVX2, two in the 16-byte vectors
// that every x86-64 processor has.
//
// Allocation: none once `chosen` has room for 3N entries, the most it ever
// holds (the rebuild's has it from its creation); the columns belong to the
// caller.
//
// Threads: a choice reads and writes only its arguments; rebuilds on several
// threads each choose over their own columns.

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

namespace detail {

// The key of a candidate whose score is below 1.0: its distance over the room
// that its score leaves, times its weight (2.0 for a face, exactly a doubling).
// The smallest key is chosen.
[[gnu::always_inline]] inline double ChoiceKey(double distance, double score, double weight) {
    const double room = 1.0 - score;
    const double quotient = distance / room;
    return quotient * weight;
}

// What one step has found so far among the candidates it has looked at.
struct StepBest {
    uint32_t record;  // the number of candidates (none) until one has a key
    double key = DBL_MAX;
    double smallestScore = DBL_MAX;
};

// The scalar step for candidate r, whose score for this step is `score`: it
// counts for the smallest score, and unless it reached 1.0 its key competes.
// The comparison is strict, so of equal keys the earlier candidate stays; a
// NaN score or key changes nothing.
[[gnu::always_inline]] inline void ScoreAndKey(StepBest& best, uint32_t r, double score, double distance,
                                               double weight) {
    if (score < best.smallestScore) best.smallestScore = score;
    if (!(score >= 1.0)) {
        const double k = ChoiceKey(distance, score, weight);
        if (best.key > k) {
            best.record = r;
            best.key = k;
        }
    }
}

// The end of a step: false, the choice being over, when no candidate has a
// key or every remaining one lies within cosSpread of a chosen direction (an
// ordered comparison: a NaN cosSpread never ends it); otherwise the best
// candidate is marked chosen and appended.
[[gnu::always_inline]] inline bool TakeBest(const StepBest& best, uint32_t admitted, double cosSpread, double* score,
                                            std::vector<uint32_t>& chosen) {
    if (best.record == admitted || best.smallestScore > cosSpread) return false;
    score[best.record] = DBL_MAX;
    chosen.push_back(best.record);
    return true;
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
            // ScoreAndKey, lane by lane.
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
        StepBest best{admitted};
        for (uint32_t b = 0; b < W; ++b) {
            if (smallestScores[b] < best.smallestScore) best.smallestScore = smallestScores[b];
            if (!(bestKeys[b] < DBL_MAX)) continue;
            const auto record = static_cast<uint32_t>(bestRecords[b]);
            if (bestKeys[b] < best.key || (bestKeys[b] == best.key && record < best.record)) {
                best.key = bestKeys[b];
                best.record = record;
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
            ScoreAndKey(best, r, score[r], distance[r], weight[r]);
        }
        if (!TakeBest(best, admitted, cosSpread, score, chosen)) break;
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

// The path that `path` stands for on this processor: Fastest is Wide where the
// processor has it, else Plain.
inline ChoicePath PathTaken(ChoicePath path) {
    if (path != ChoicePath::Fastest) return path;
    return WidePathAvailable() ? ChoicePath::Wide : ChoicePath::Plain;
}

}  // namespace detail

// The first step compares distances alone (every score is 0.0), and a face
// may be barred from it; the later ones run over many candidates at once.
template <unsigned N>
void Solver<N>::ChooseNeighbours(CandidateColumns& c, uint32_t admitted, bool faceFirstBarred, double cosSpread,
                                 std::vector<uint32_t>& chosen, detail::ChoicePath path) {
    const double* const distance = c.distance.data();
    const double* const weight = c.weight.data();
    const int32_t* const index = c.index.data();
    double* const score = c.score.data();
    chosen.clear();
    if (admitted == 0) return;

    detail::StepBest best{admitted};
    for (uint32_t r = 0; r < admitted; ++r) {
        if (score[r] == DBL_MAX) continue;
        if (faceFirstBarred && index[r] < 0) continue;
        detail::ScoreAndKey(best, r, score[r], distance[r], weight[r]);
    }
    if (!detail::TakeBest(best, admitted, cosSpread, score, chosen)) return;

    auto further = detail::PathTaken(path) == detail::ChoicePath::Wide ? &detail::ChooseFurtherWide<N>
                                                                        : &detail::ChooseFurtherPlain<N>;
    further(c.delta.data(), c.capacity, distance, weight, score, admitted, cosSpread, chosen);
}

}  // namespace QuorlithSolver
