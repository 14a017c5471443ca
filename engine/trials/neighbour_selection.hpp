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
// Allocation: the candidate records and the chosen record numbers live in
// per-thread vectors, one pair for each N, which keep their largest storage;
// `chosen` never outgrows the 3N entries it is created with, so once a thread
// has seen its largest candidate count it allocates nothing.
//
// Threads: the parallel pass rebuilds several trials at once. A rebuild writes
// only its own trial's slots, radius, slope and box; the shared writes are
// atomic: flag bits by or/and, the bucket's slope and maxSlope by
// compare-exchange maxima, the bucket's grown marker by a store.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/trials/solver_frame.hpp"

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
    const Test* const first = trials.data();
    if (std::greater_equal<const Test*>()(&t, first) && std::less<const Test*>()(&t, first + trials.size()))
        StampRebuilt(static_cast<uint32_t>(&t - first));
}

template <unsigned N>
void Solver<N>::RebuildNeighbours(Test& t, uint32_t* marks, uint32_t position) {
    static thread_local std::vector<NeighbourCandidate> candidates;
    static thread_local std::vector<uint32_t> chosen = [] {
        std::vector<uint32_t> v;
        v.reserve(3 * N);
        return v;
    }();

    constexpr uint32_t slots = 3 * N;
    const auto listSize = static_cast<uint32_t>(neighbourhood.size());
    const uint32_t k = listSize == 0 ? static_cast<uint32_t>(trials.size()) : listSize + slots;
    // Growing `candidates` (when this thread meets more candidates than ever
    // before) and the first use of `chosen` on a thread are the only
    // allocations of a rebuild, and so its only possible failures; both come
    // before anything is written.
    candidates.resize(static_cast<size_t>(k) + 2 * N);
    NeighbourCandidate* const records = candidates.data();

    const double* const x = t.x;
    const int32_t function = t.evaluation.index;
    const double value = t.evaluation.value;
    const double previousRadius = t.radius;
    uint32_t admitted = 0;
    bool localMinimum = true;
    bool boundary = false;

    for (uint32_t i = 0; i < k; ++i) {
        uint32_t c;
        const bool previousNeighbour = listSize != 0 && i < slots;
        if (listSize == 0) {
            c = i;
        } else if (previousNeighbour) {
            c = static_cast<uint32_t>(t.neighbours[i].index);
        } else {
            c = neighbourhood[i - slots];
        }
        // Passes over the end marker and every face, whose index is negative.
        if (c > 0x7ffffffe) continue;
        Test& other = trials[c];
        if (&other == &t || other.combination != t.combination) continue;
        // A listed previous neighbour is taken at its list position instead.
        if (previousNeighbour && (other.LoadFlags() & InNeighbourhood)) continue;

        NeighbourCandidate& r = records[admitted];
        r.distance = Distance(x, other.x, r.delta);
        if (r.distance == 0.0 || r.distance > previousRadius) continue;
        r.index = static_cast<int32_t>(c);
        r.score = 0.0;
        if (other.evaluation.index == function) {
            const double otherValue = other.evaluation.value;
            if (value > otherValue) localMinimum = false;
            if (otherValue > value) {
                // In the parallel pass a listed trial may be under rebuild on
                // another thread, so the clear is recorded for after the join;
                // a trial taken from t's old slots is unmarked, so not listed
                // (the newest trial, the one unmarked entry, is in no slot yet),
                // and no rebuild of the pass sets its flag: clearing it at once
                // is safe.
                if (marks != nullptr && !previousNeighbour) {
                    const uint32_t q = i - slots;
                    const uint32_t bit = q < position ? detail::ClearedFromLater : detail::ClearedFromEarlier;
                    std::atomic_ref<uint32_t>(marks[q]).fetch_or(bit, std::memory_order_relaxed);
                } else {
                    other.ClearFlags(LocalMinimum);
                }
            }
            const double difference = otherValue - value;
            r.slope = std::fabs(difference) / r.distance;
        } else {
            r.slope = 0.0;
        }
        ++admitted;
    }

    for (uint32_t face = 0; face < 2 * N; ++face) {
        const uint32_t j = face / 2;
        const double side = static_cast<double>(face % 2);
        NeighbourCandidate& r = records[admitted];
        for (unsigned m = 0; m < N; ++m) r.delta[m] = 0.0;
        r.delta[j] = side - x[j];
        r.distance = std::fabs(r.delta[j]);
        if (r.distance == 0.0) continue;
        r.index = ~static_cast<int32_t>(face);
        r.score = 0.0;
        r.slope = 0.0;
        ++admitted;
    }

    // A face may be the first choice only while the engine holds no more
    // trials than combinations.
    const bool faceFirstBarred = trials.size() > combinationCount;
    chosen.clear();
    while (chosen.size() < slots) {
        if (admitted == 0) break;
        uint32_t bestRecord = admitted;  // none
        double bestKey = DBL_MAX;
        double smallestScore = DBL_MAX;
        const NeighbourCandidate* const last = chosen.empty() ? nullptr : &records[chosen.back()];
        for (uint32_t r = 0; r < admitted; ++r) {
            NeighbourCandidate& rec = records[r];
            if (rec.score == DBL_MAX) continue;
            if (last == nullptr) {
                if (faceFirstBarred && rec.index < 0) continue;
            } else {
                // Only the cosine to the newest chosen record is new; the stored
                // score already holds the maximum over the earlier ones. The
                // score is the largest cosine to the chosen records, so the first
                // cosine replaces the starting 0.0 even when it is negative: a
                // record opposite to the only chosen one competes at half its
                // distance.
                double dot = 0.0;
                for (unsigned j = 0; j < N; ++j) {
                    const double product = last->delta[j] * rec.delta[j];
                    dot = dot + product;
                }
                const double lengths = last->distance * rec.distance;
                const double cosine = dot / lengths;
                if (chosen.size() == 1 || !(cosine < rec.score)) rec.score = cosine;
            }
            if (rec.score < smallestScore) smallestScore = rec.score;
            if (!(rec.score >= 1.0)) {
                const double room = 1.0 - rec.score;
                double key = rec.distance / room;
                if (rec.index < 0) key = key + key;
                if (bestKey > key) {
                    bestRecord = r;
                    bestKey = key;
                }
            }
        }
        if (bestRecord == admitted || smallestScore > cosSpread) break;
        records[bestRecord].score = DBL_MAX;
        chosen.push_back(bestRecord);
    }

    t.radius = 0.0;
    t.slope = 0.0;
    BoxReset(t);
    uint32_t p = 0;
    for (const uint32_t r : chosen) {
        const NeighbourCandidate& rec = records[r];
        t.neighbours[p] = {rec.index, rec.distance, DBL_MAX, DBL_MAX};
        if (rec.distance > t.radius) t.radius = rec.distance;
        if (rec.slope > t.slope) t.slope = rec.slope;
        if (rec.index < 0) {
            const auto face = static_cast<uint32_t>(~rec.index);
            boundary = true;
            t.box[face] = static_cast<double>(face % 2);
        } else {
            BoxGrow(t, trials[static_cast<uint32_t>(rec.index)].x);
        }
        ++p;
    }
    for (; p < slots; ++p) t.neighbours[p] = {NoIndex, 0.0, DBL_MAX, DBL_MAX};

    const uint32_t bucket = combinationCount * static_cast<uint32_t>(function) + t.combination;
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
