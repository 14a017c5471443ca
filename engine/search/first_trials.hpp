#pragma once

// The first trials of a run: the centre of the unit cube and, unless cross is
// zero, a pair of points on every coordinate axis through it, each point once
// for every categorical combination. Their neighbours are built one trial at a
// time with every trial as candidate, and the best trial is tracked on the way.

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

// The rebuild of the first trials calls no function and, with many
// categorical combinations, runs for seconds: it asks the host's interrupt
// check before every this many trials. Even a rebuild over few candidates
// takes a fraction of a microsecond, so the question (about 0.1 us in the
// module) is lost among 64 of them. An interrupted Initialize leaves the
// first trials partly rated, and such an engine is only to be destroyed.
inline constexpr size_t FirstTrialsPerAsk = 64;
// The buckets whose queues are made between two questions: about 16 MB.
inline constexpr size_t QueuesPerAsk = 256;

template <unsigned N>
void Solver<N>::Initialize() {
    if (!trials.empty()) return;

    maxValue.assign(functionCount, -FltMax);
    minValue.assign(functionCount, FltMax);
    bucketSlope.assign(bucketCount, 0.0);
    slopeGrown.assign(bucketCount, 0);
    filterDue.assign(bucketCount, 0);
    // The queues refer to their own arrays, so they are constructed where they
    // stay for the engine's life: on a fresh engine both vectors are empty here,
    // and the room for all of them is made first. A pair of queues fills 64 kB,
    // so with many combinations this takes a while, and the host is asked on
    // the way.
    localQueues.reserve(bucketCount);
    globalQueues.reserve(bucketCount);
    while (localQueues.size() < bucketCount) {
        if (localQueues.size() % QueuesPerAsk == 0) AskToStop();
        localQueues.emplace_back();
        globalQueues.emplace_back();
    }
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
    lay();
    if (settings.cross != 0.0) {
        const double h = settings.cross * 0.5;
        const double below = 0.5 - h;
        const double above = h + 0.5;
        for (unsigned k = 0; k < N; ++k) {
            point[k] = below;
            lay();
            point[k] = above;
            lay();
            point[k] = 0.5;
        }
    }

    // The rebuild of trial i sees the best of trials 0..i-1.
    for (size_t i = 0; i < trials.size(); ++i) {
        if (i % FirstTrialsPerAsk == 0) AskToStop();
        RebuildNeighbours(trials[i]);
        if (UpdateBest(trials[i])) bestIndex = static_cast<uint32_t>(i);
    }
    UpdateQueues();
}

}  // namespace QuorlithSolver
