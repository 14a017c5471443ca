#pragma once

// The one place where trials are ranked against each other. A higher function
// index is better (the target's lies above every constraint's, and a later
// failing constraint above an earlier one); at equal indexes the strictly
// smaller value is better, so of equal trials the older one stays the best.
// Every comparison is ordered: a NaN moves no extreme and, at an equal index,
// never becomes the best.

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
bool Solver<N>::UpdateBest(const Test& trial) {
    const int32_t i = trial.evaluation.index;
    const double v = trial.evaluation.value;
    const auto f = static_cast<uint32_t>(i);
    if (v > maxValue[f]) maxValue[f] = v;
    if (minValue[f] > v) minValue[f] = v;
    if (i > best.index || (i == best.index && best.value > v)) {
        best = trial.evaluation;
        return true;
    }
    return false;
}

}  // namespace QuorlithSolver
