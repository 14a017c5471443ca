#pragma once

// The rebuild of one trial's neighbours.
//
// RebuildNeighbours(t) gathers t's candidates: the trials of t's combination
// within the radius its previous rebuild left, and the 2N faces of the unit
// cube. While it admits them it settles what every admitted trial tells,
// chosen or not: t is no local minimum if one of its function index is lower,
// and one that is higher is none either. Then it chooses up to 3N of them
// (ChooseNeighbours, neighbour_choice.hpp) and writes what t derives from the
// chosen ones: its slots, radius, slope and box, its bucket's slope, and its
// flags. Ties in the choice go to the candidate first in order, which is why
// the order of the candidates is fixed: the trials of t's combination by index
// when the neighbourhood list is empty, otherwise t's previous neighbours in
// slot order, then the listed trials in list order, then the faces.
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
#include <vector>

#include "engine/solver_class.hpp"
#include "engine/trials/neighbour_choice.hpp"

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
    StampRebuilt(static_cast<uint32_t>(&t - trials.data()));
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
