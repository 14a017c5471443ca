#pragma once

// Hooke-Jeeves pattern search: exploratory moves along the coordinate axes,
// each variable with a signed step of its own, pattern moves along the last
// successful displacement, and a common shrink of all steps when an iteration
// makes no progress. The model step runs it twice: FitModel over the model's
// parameters, MinimizeModel over the coordinates of the fitted model.
//
// The search knows no bounds, validates nothing and throws nothing itself;
// an objective may throw, and the exception then leaves the search at that
// call with out unwritten. The model step's searches use that to stop when
// the host asks (InterruptibleObjective below). Comparisons are strict, and
// a comparison with a NaN is false: a NaN value is never an improvement and
// never triggers a shrink, so a NaN start value makes the search spend its
// whole iteration limit without moving.
//
// All state lives in fixed-size arrays of n doubles on the stack (about 34 KB
// for the 1057 parameters of N = 32); nothing is allocated. Each call is
// self-contained and touches nothing outside its arguments besides what the
// objective reads.
//
// Known weakness: a pattern phase has no limit of its own, and on a strongly
// coupled objective one iteration can make many explorations; only a strictly
// smaller value lets a phase go on, so it always ends.

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/interface/interrupt_check.hpp"
#include "engine/model/cached_fit_objective.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

// One exploratory move around x, which it replaces by the explored point.
// A rejected first try flips the sign of d_i for good, so the next
// exploration tries the other direction first. Returns the best value found,
// never greater than reference.
template <unsigned n, class Objective>
double Explore(const Objective& objective, std::array<double, n>& d, std::array<double, n>& x, double reference) {
    double best = reference;
    // The tries are made on x itself, restoring x_i when both are rejected;
    // every call sees the same point as it would on a separate copy.
    for (unsigned i = 0; i < n; ++i) {
        const double origin = x[i];
        x[i] = origin + d[i];
        double e = objective(x.data());
        if (e < best) {
            best = e;
            continue;
        }
        d[i] = 0.0 - d[i];
        x[i] = origin + d[i];
        e = objective(x.data());
        if (e < best) {
            best = e;
            continue;
        }
        x[i] = origin;
    }
    return best;
}

// Minimises objective from start with the step factor h until the scale is no
// longer above tol or 5000 iterations have run. Writes the final base point to
// out (which may be start itself) and returns its value as found during the
// search; no evaluation is repeated for the result.
template <unsigned n, class Objective>
double PatternSearch(const Objective& objective, const double* start, double* out, double h, double tol) {
    constexpr int32_t iterationLimit = 5000;
    // A pattern phase goes on only while the point explored around the pattern
    // point lies more than this fraction of a step from the new base in some
    // variable; otherwise the pattern has stalled.
    constexpr double movement = 0.5;

    std::array<double, n> d;  // signed steps: the sign is the direction tried first
    std::array<double, n> b;  // base point
    std::array<double, n> x;  // explored point
    std::array<double, n> y;  // pattern point, then the point explored around it
    for (unsigned i = 0; i < n; ++i) {
        b[i] = start[i];
        d[i] = std::fabs(start[i] * h);
        if (d[i] == 0.0) d[i] = h;
    }
    double s = h;
    double eb = objective(b.data());
    int32_t iterations = 0;

    for (;;) {
        if (!(s > tol)) break;
        iterations = iterations + 1;
        x = b;
        double ex = Explore<n>(objective, d, x, eb);
        double eLast = ex;
        if (ex < eb) {
            for (;;) {
                for (unsigned i = 0; i < n; ++i) {
                    // A variable that did not move gets a negative step.
                    d[i] = b[i] >= x[i] ? -std::fabs(d[i]) : std::fabs(d[i]);
                    y[i] = (x[i] + x[i]) - b[i];
                    b[i] = x[i];
                }
                eb = ex;
                // The pattern point is not evaluated on its own: its
                // exploration is measured against the new base's value.
                const double ey = Explore<n>(objective, d, y, eb);
                eLast = ey;
                if (!(ey < eb)) break;
                bool moved = false;
                for (unsigned i = 0; i < n; ++i) {
                    if (std::fabs(y[i] - b[i]) > movement * std::fabs(d[i])) {
                        moved = true;
                        break;
                    }
                }
                // Without movement y is dropped although its value is smaller,
                // and the iteration ends without a shrink.
                if (!moved) break;
                x = y;
                ex = ey;
            }
        }
        if (eLast >= eb) {
            s = s * h;
            for (unsigned i = 0; i < n; ++i) d[i] = d[i] * h;
        }
        if (!(iterations < iterationLimit)) break;
    }

    for (unsigned i = 0; i < n; ++i) out[i] = b[i];
    return eb;
}

// An objective that asks the host's interrupt check before every
// CallsPerAsk calls of the objective it wraps, and throws SearchInterrupted
// when the check says so; without a check it is that objective. Calls are
// counted rather than iterations, because one iteration's pattern phase has
// no bound of its own. The count is chosen so that the question (about
// 0.1 us in the module, which lets other threads run there) is lost beside
// the calls of the cheapest fits (about 26 ns per call at N = 2, so 27 us
// between questions), while the longest stretch without one, 1024 calls that
// each cost a full fit error over the 98 entries of N = 32 (about 50 us),
// stays near 50 ms; a fit at N = 32 averages about 1.2 us per call.
template <class Objective>
class InterruptibleObjective {
public:
    static constexpr uint32_t CallsPerAsk = 1024;

    InterruptibleObjective(const Objective& objective, InterruptCheck* check) : objective(objective), check(check) {}

    double operator()(const double* v) const {
        if (check != nullptr && --countdown == 0) {
            countdown = CallsPerAsk;
            if (check->StopRequested()) throw SearchInterrupted();
        }
        return objective(v);
    }

private:
    const Objective& objective;
    InterruptCheck* check;
    mutable uint32_t countdown = CallsPerAsk;
};

// The search runs over a cache of the objective's fit list whose values, and
// so every decision of the search, are FitError's (cached_fit_objective.hpp).
// The cache takes about 89 KB of stack for N = 32, beside the search's own
// 34 KB.
template <unsigned N>
double Solver<N>::FitModel(const FitObjective& objective, const double* start, double* out, double h, double tol,
                           InterruptCheck* interrupt) {
    const CachedFitObjective cached(*objective.engine);
    return PatternSearch<ParameterCount>(InterruptibleObjective(cached, interrupt), start, out, h, tol);
}

template <unsigned N>
double Solver<N>::MinimizeModel(const ModelObjective& objective, const double* start, double* out, double h,
                                double tol, InterruptCheck* interrupt) {
    return PatternSearch<N>(InterruptibleObjective(objective, interrupt), start, out, h, tol);
}

}  // namespace QuorlithSolver
