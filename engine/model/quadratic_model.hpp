#pragma once

// The convex quadratic model of the model step,
//   q(x) = sum_r (sum_j A_rj x_j + b_r)^2 + c,
// and its fit error against the trials of the neighbourhood list.
//
// Being a sum of squares of affine forms plus a constant, q is convex whatever
// the parameters, so the fit needs no constraint; A may be singular.
//
// Every product and sum is rounded on its own, in the order written below
// (the build forbids contraction), so a fit is reproducible to the bit. A
// model value is therefore a chain of additions that may not be regrouped;
// FitError gets its speed from working on several entries at once instead.
//
// Nothing here allocates, throws or writes; FitError reads the list and the
// trials without locks, so it must not run beside a neighbour rebuild.

#include "engine/solver_class.hpp"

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
//
// The model values of four entries are computed side by side, each lane
// with exactly the operations of ModelValue in its order, and the residuals
// are then added one by one in list order: the result is the one that
// ModelValue entry by entry gives. The lanes only give the processor
// independent chains of additions (one entry alone is a chain of N+1
// dependent additions per row) and the compiler independent lanes to put into
// vector registers (bench/README.md gives the measured gain). For large N the
// chains are long anyway, and the cost stays about N(N+1) multiplications per
// entry and call.
// The lanes of a short last block repeat its last entry and are not added.
// FitModel does not search over FitError itself but over CachedFitObjective,
// which gives the same values at a fraction of the cost; FitError stays the
// reference that those values are tested against.
template <unsigned N>
double Solver<N>::FitError(const double* parameters) const {
    constexpr unsigned lanes = 4;
    const size_t count = neighbourhood.size();
    const double c = parameters[N * (N + 1)];
    double sum = 0.0;
    for (size_t first = 0; first < count; first += lanes) {
        const size_t used = count - first < lanes ? count - first : lanes;
        double xs[N][lanes];
        for (unsigned e = 0; e < lanes; ++e) {
            const Test& t = trials[neighbourhood[first + (e < used ? e : used - 1)]];
            for (unsigned j = 0; j < N; ++j) xs[j][e] = t.x[j];
        }
        double q[lanes];
        for (unsigned e = 0; e < lanes; ++e) q[e] = 0.0;
        for (unsigned r = 0; r < N; ++r) {
            const double* row = parameters + r * (N + 1);
            double w[lanes];
            for (unsigned e = 0; e < lanes; ++e) w[e] = 0.0;
            for (unsigned j = 0; j < N; ++j) {
                const double a = row[j];
                for (unsigned e = 0; e < lanes; ++e) w[e] = w[e] + a * xs[j][e];
            }
            for (unsigned e = 0; e < lanes; ++e) {
                w[e] = w[e] + row[N];
                q[e] = q[e] + w[e] * w[e];
            }
        }
        for (unsigned e = 0; e < used; ++e) {
            const double residual = trials[neighbourhood[first + e]].evaluation.value - (q[e] + c);
            sum = sum + residual * residual;
        }
    }
    return sum / static_cast<double>(count);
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
