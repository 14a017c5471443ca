#pragma once

// The first trials of a run: the centre of the unit cube and, unless cross is
// zero, a pair of points on every coordinate axis through it, each point once
// for every categorical combination. Their neighbours are built one trial at a
// time, and the best trial is tracked on the way.
//
// The points are laid one after the other, each for every combination in
// turn, so trial p * combinationCount + c is point p with combination c: the
// first trials of one combination stand combinationCount apart, and the
// rebuild of a first trial visits only those (neighbour_selection.hpp) instead
// of every trial, which made the first step cost the square of the number of
// combinations.
//
// Allocation: the tables of every bucket, room for TrialReservation trials and
// their stamps, and the first trials themselves; FirstStepBytes counts it all
// from the same rules, so that a caller can refuse a problem whose first step
// the process cannot hold.

#include <cstdint>

#include "engine/make_solver.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

// The centre, and unless cross is zero (of either sign; a NaN is not zero)
// the points below and above it on every axis: point 0 is the centre, points
// 2k + 1 and 2k + 2 lie below and above it on axis k.
template <unsigned N>
uint32_t Solver<N>::FirstTrialsPerCombination(double cross) {
    return cross != 0.0 ? 1 + 2 * N : 1;
}

namespace detail {

// The height of a vector's storage that reserved room for `reserved` elements
// of `bytes` each and then had `count` appended one at a time: beyond its
// capacity a vector doubles it, and the old buffer, full, lives until the
// copy into the new one is done. `resident` counts the elements written,
// `addressSpace` whole buffers.
inline FirstStepMemory AppendedStorage(uint64_t count, uint64_t reserved, uint64_t bytes) {
    if (count <= reserved) return {count * bytes, reserved * bytes};
    uint64_t capacity = reserved == 0 ? 1 : reserved;
    while (2 * capacity < count) capacity *= 2;
    // The last growth, from capacity to twice as much, is the height: the old
    // buffer and the copy of it in the new one. What is appended after it
    // stays below: count <= 2 * capacity.
    return {2 * capacity * bytes, 3 * capacity * bytes};
}

}  // namespace detail

template <unsigned N>
FirstStepMemory Solver<N>::FirstStepBytes(uint64_t combinations, uint64_t functions, double cross) {
    const uint64_t buckets = combinations * functions;
    const uint64_t perCombination = FirstTrialsPerCombination(cross);
    const uint64_t first = combinations * perCombination;
    const FirstStepMemory records = detail::AppendedStorage(first, TrialReservation, sizeof(Test));
    // The stamps are sized to the trials at once, from an empty reservation
    // that stays until the new buffer is made.
    const uint64_t stampRoom = first > TrialReservation ? TrialReservation + first : TrialReservation;
    // One rebuild's candidates: its combination's first trials and the faces.
    const uint64_t columns = (perCombination + 2 * N) * CandidateColumns::BytesPerCandidate;
    const uint64_t tables = buckets * BytesPerBucket + functions * 2 * sizeof(double) + columns;
    FirstStepMemory m;
    m.resident = tables + records.resident + first * BytesPerStamp;
    m.addressSpace = tables + records.addressSpace + stampRoom * BytesPerStamp +
                     NeighbourhoodReservation * sizeof(typename decltype(neighbourhood)::value_type);
    return m;
}

template <unsigned N>
void Solver<N>::Initialize() {
    if (!trials.empty()) return;

    maxValue.assign(functionCount, -FltMax);
    minValue.assign(functionCount, FltMax);
    bucketSlope.assign(bucketCount, 0.0);
    slopeGrown.assign(bucketCount, 0);
    filterDue.assign(bucketCount, 0);
    // The queues refer to their own arrays, so they are constructed where they
    // stay for the engine's life: on a fresh engine both vectors are empty here.
    localQueues.resize(bucketCount);
    globalQueues.resize(bucketCount);
    if (trials.capacity() < TrialReservation) trials.reserve(TrialReservation);
    if (rebuildStamp.capacity() < TrialReservation) rebuildStamp.reserve(TrialReservation);
    if (neighbourhood.capacity() < NeighbourhoodReservation) neighbourhood.reserve(NeighbourhoodReservation);

    double point[N];
    for (unsigned j = 0; j < N; ++j) point[j] = 0.5;
    // Each trial is appended before the next evaluation, so an evaluation that
    // fails keeps every earlier trial and loses only its own.
    auto lay = [&] {
        double problem[N];
        ToBounds(point, problem);
        if (categoricalCounts.empty()) {
            trials.emplace_back(point, 0u, Evaluate(functions, problem, nullptr));
            return;
        }
        for (uint32_t c = 0; c < combinationCount; ++c) {
            const uint32_t* values = CategoricalValuesFor(c);
            trials.emplace_back(point, c, Evaluate(functions, problem, values));
        }
    };
    const uint32_t points = FirstTrialsPerCombination(settings.cross);
    const double h = settings.cross * 0.5;
    const double below = 0.5 - h;
    const double above = h + 0.5;
    lay();
    for (uint32_t p = 1; p < points; p += 2) {
        const unsigned k = (p - 1) / 2;
        point[k] = below;
        lay();
        point[k] = above;
        lay();
        point[k] = 0.5;
    }
    firstTrialCount = static_cast<uint32_t>(trials.size());

    // The rebuild of trial i sees the best of trials 0..i-1.
    for (size_t i = 0; i < trials.size(); ++i) {
        RebuildNeighbours(trials[i]);
        if (UpdateBest(trials[i])) bestIndex = static_cast<uint32_t>(i);
    }
    UpdateQueues();
}

}  // namespace QuorlithSolver
