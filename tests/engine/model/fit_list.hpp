#pragma once

// A fit list as the model step builds it, for the tests of the fit: the
// centre trial twice, then 3N trials around it, and the start from which the
// model step's fit searches.

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/solver.hpp"

namespace QuorlithTest {

// Appends trial 0 at centre and 3N trials at most `spread` from it in each
// coordinate, scattered by a fixed rule, each with its value f(x) under
// function 0; lists the centre twice, then the 3N.
template <unsigned N, class F>
void LayFitList(QuorlithSolver::Solver<N>& solver, const double* centre, double spread, const F& f) {
    using QuorlithSolver::Evaluation;
    solver.trials.emplace_back(centre, 0, Evaluation{0, f(centre)});
    for (unsigned k = 0; k < 3 * N; ++k) {
        double x[N];
        for (unsigned j = 0; j < N; ++j) x[j] = centre[j] + spread * std::sin(1.0 + 2.3 * k + 0.7 * j);
        solver.trials.emplace_back(x, 0, Evaluation{0, f(x)});
    }
    solver.neighbourhood = {0, 0};
    for (uint32_t k = 1; k <= 3 * N; ++k) solver.neighbourhood.push_back(k);
}

// The start that the model step fits from: every A_rj 1, b the centre, c its
// value.
template <unsigned N>
std::array<double, QuorlithSolver::Solver<N>::ParameterCount> FitStart(const double* centre, double value) {
    std::array<double, QuorlithSolver::Solver<N>::ParameterCount> start;
    for (unsigned r = 0; r < N; ++r) {
        for (unsigned j = 0; j < N; ++j) start[r * (N + 1) + j] = 1.0;
        start[r * (N + 1) + N] = centre[r];
    }
    start[N * (N + 1)] = value;
    return start;
}

}  // namespace QuorlithTest
