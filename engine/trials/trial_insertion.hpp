#pragma once

// Insertion of a trial made after the first trials: append it, list the trials
// it may affect, rebuild those whose box holds it, then bring the best trial
// and the queues up to date. The rebuilds come before the best update, so each
// of them compares against the best trial as it was before the new one.

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
bool Solver<N>::AddTrial(const Test& record, CandidatePair pair, uint32_t levels) {
    trials.push_back(record);
    SeedNeighbourhood(pair);
    if constexpr (N >= 2) GrowNeighbourhood(levels);
    return CompleteInsertion(record);
}

template <unsigned N>
bool Solver<N>::AddTrial(const Test& record, uint32_t parent) {
    trials.push_back(record);
    SeedNeighbourhood(parent);
    if constexpr (N >= 2) GrowNeighbourhood(2);
    return CompleteInsertion(record);
}

// The steps that both forms share once the newest trial is listed.
template <unsigned N>
bool Solver<N>::CompleteInsertion(const Test& record) {
    UpdateNeighbourhood();
    const bool becameBest = UpdateBest(record);
    if (becameBest) bestIndex = static_cast<uint32_t>(trials.size() - 1);
    UpdateQueues();
    return becameBest;
}

}  // namespace QuorlithSolver
