#pragma once

// The convex quadratic model of the model step,
//   q(x) = sum_r (sum_j A_rj x_j + b_r)^2 + c,
// and its fit error against the trials of the neighbourhood list.
//
// Being a sum of squares of affine forms plus a constant, q is convex whatever
// the parameters, so the fit needs no constraint; A may be singular.
//
// Every product and sum is rounded on its own, in the order written below
// (the build forbids contraction), so a fit is reproducible to the bit. That
// order is also why the loops are plain scalar reductions: regrouping them
// for speed would change the results.
//
// Nothing here allocates, throws or writes; FitError reads the list and the
// trials without locks, so it must not run beside a neighbour rebuild.

#include "engine/trials/solver_frame.hpp"

namespace QuorlithSolver {

template <unsigned N>
double Solver<N>::ModelValue(const double* parameters, const double* x) {
    double sum = 0.0;
    for (unsigned r = 0; r < N; ++r) {
        const double* row = parameters + r * (N + 1);
        double w = 0.0;
        for (unsigned j = 0; j < N; ++j) w = w + row[j] * x[j];
        w = w + row[N];
        // Adding each square as soon as its row is done gives the same
        // roundings as summing the finished rows afterwards.
        sum = sum + w * w;
    }
    return sum + parameters[N * (N + 1)];
}

// Mean squared residual over the list, counting every occurrence of an index:
// the model step lists its refined trial twice to weight it double.
template <unsigned N>
double Solver<N>::FitError(const double* parameters) const {
    double sum = 0.0;
    for (const uint32_t k : neighbourhood) {
        const Test& t = trials[k];
        const double e = t.evaluation.value - ModelValue(parameters, t.x);
        sum = sum + e * e;
    }
    return sum / static_cast<double>(neighbourhood.size());
}

template <unsigned N>
double Solver<N>::FitObjective::operator()(const double* parameters) const {
    return engine->FitError(parameters);
}

template <unsigned N>
double Solver<N>::ModelObjective::operator()(const double* x) const {
    return ModelValue(parameters, x);
}

}  // namespace QuorlithSolver
