#pragma once

// The local model step: after a new best trial, fit a convex quadratic model to
// that trial and its neighbours of the same function index, minimise the model
// from the trial's point, and try the minimiser as a new trial when it lies in
// the unit cube and in the trial's box. Every way of giving up returns false
// without adding a trial; the fit list and its marks then stay in the
// neighbourhood list until the next insertion resets it. The fit and the
// model's minimisation ask the host's interrupt check as they go; when it
// asks to stop, SearchInterrupted leaves the step in the same state, the
// trials untouched, and the engine is not to be iterated again.

#include <array>

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
bool Solver<N>::ModelStep(uint32_t trialIndex) {
    Test model;
    model.SetFlags(ModelPoint);
    model.combination = trials[trialIndex].combination;

    // The fit list: the newest trial (left by the reset), the refined trial,
    // then its neighbours of the same function index. The refined trial is the
    // newest one when the search step calls, so it counts twice in the fit.
    ResetNeighbourhood();
    Test& refined = trials[trialIndex];
    ListTrial(trialIndex);
    for (const Neighbour& slot : refined.neighbours) {
        if (slot.index == NoIndex) break;
        if (slot.index < 0) continue;
        const auto neighbour = static_cast<uint32_t>(slot.index);
        if (trials[neighbour].evaluation.index != refined.evaluation.index) continue;
        ListTrial(neighbour);
    }
    if (neighbourhood.size() < 2 * N + 1) return false;

    std::array<double, ParameterCount> start;
    for (unsigned r = 0; r < N; ++r) {
        for (unsigned j = 0; j < N; ++j) start[r * (N + 1) + j] = 1.0;
        start[r * (N + 1) + N] = refined.x[r];
    }
    start[N * (N + 1)] = refined.evaluation.value;
    std::array<double, ParameterCount> fitted;
    const double error = FitModel(FitObjective{this}, start.data(), fitted.data(), 0.5, 1e-9, interruptCheck);
    if (error > 0.001) return false;

    MinimizeModel(ModelObjective{fitted.data()}, refined.x, model.x, 0.5, 1e-9, interruptCheck);
    for (unsigned k = 0; k < N; ++k)
        if (model.x[k] < 0.0 || model.x[k] > 1.0) return false;
    if (!BoxContains(refined, model.x)) return false;

    double problem[N];
    ToBounds(model.x, problem);
    model.evaluation = Evaluate(functions, problem, CategoricalValuesFor(model.combination));
    // The parent goes by index: the append may move every trial.
    return AddTrial(model, trialIndex);
}

}  // namespace QuorlithSolver
