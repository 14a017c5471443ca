#pragma once

// The fit objective that FitModel searches with: FitError's value of every
// parameter vector, bit for bit, at a fraction of its cost.
//
// Nearly every vector that the pattern search tries differs from the one
// before it in a single parameter, since its exploration moves one variable
// at a time, and a parameter of row r enters only w_r = sum_j A_rj x_j + b_r.
// The objective therefore keeps, for every list entry, each row's w_r and the
// running sum of squares after that row, as last computed. A call compares the
// row parameters with those the cached values were computed from, recomputes
// w_r only for the rows that differ, and redoes the running sums from the
// first such row on. The running sum up to an unchanged row is the same
// rounded value whichever later rows change, because FitError adds the
// squares in row order from 0.0; everything after the first changed row is
// recomputed in that order. c and the residuals are applied afresh on every
// call, in list order from 0.0, as FitError does. Each recomputed value takes
// exactly ModelValue's operations, so the result is FitError's to the bit.
//
// Parameters are compared by their bits, not with ==: a cached value is reused
// only for the very inputs it came from, so NaN parameters (never == to
// themselves) are reused when unchanged, and 0.0 and -0.0 count as different.
//
// A call costs about 1.5 N multiplications per entry for one changed row
// instead of FitError's N(N+1), plus a comparison of the N(N+1) row
// parameters; a vector that changes every row (the pattern search's pattern
// points) costs as much as FitError. The gain grows with N, since a call for
// small N has little to save; bench/README.md gives the measured figures.
//
// The entries' coordinates and values are copied once, at construction, so
// the object must live only while the neighbourhood list and the listed
// trials stay as they were then, as they do during one FitModel. A list
// longer than the model step's largest fit list, 3N + 2 entries, is not
// cached: every call then runs FitError.
//
// Storage is fixed-size, about 89 KB for N = 32, and lives wherever the
// object does (FitModel keeps it on its stack); a call allocates nothing.
// The cache makes a call a write, so one object serves one search at a time.

#include <bit>
#include <cstdint>

#include "engine/model/quadratic_model.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
struct Solver<N>::CachedFitObjective {
    // Two entries side by side. Each element of a pair gets its own ordinary
    // rounded double operation, so working on pairs changes no result; it
    // only makes sure that the processor does two entries per instruction,
    // which the compiler did not manage with plain arrays here.
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    // The newest trial, the refined trial and its at most 3N neighbours.
    static constexpr unsigned Capacity = 3 * N + 2;
    // A row's w is formed for this many pairs at once: independent chains of
    // additions for the processor to overlap. The padding entries of the last
    // block hold zeros and are never added into the result.
    static constexpr unsigned BlockPairs = 4;
    static constexpr unsigned Pairs = (Capacity + 2 * BlockPairs - 1) / (2 * BlockPairs) * BlockPairs;
    static constexpr unsigned RowParameters = N * (N + 1);

    explicit CachedFitObjective(const Solver& engine);
    double operator()(const double* parameters) const;

    const Solver* engine;
    size_t count;
    bool cached;  // whether the list fits the storage
    Pair values[Pairs];
    Pair xs[N][Pairs];
    // The state of the last call: the bits of the row parameters, each
    // entry's w_r and its running sum of squares after row r. Until the first
    // call nothing is valid.
    mutable bool primed = false;
    mutable uint64_t seen[RowParameters];
    mutable Pair w[N][Pairs];
    mutable Pair sums[N][Pairs];
};

template <unsigned N>
Solver<N>::CachedFitObjective::CachedFitObjective(const Solver& engine)
    : engine(&engine), count(engine.neighbourhood.size()), cached(count <= Capacity) {
    if (!cached) return;
    for (unsigned e = 0; e < 2 * Pairs; ++e) {
        const bool listed = e < count;
        const Test* t = listed ? &engine.trials[engine.neighbourhood[e]] : nullptr;
        values[e / 2][e % 2] = listed ? t->evaluation.value : 0.0;
        for (unsigned j = 0; j < N; ++j) xs[j][e / 2][e % 2] = listed ? t->x[j] : 0.0;
    }
}

template <unsigned N>
double Solver<N>::CachedFitObjective::operator()(const double* parameters) const {
    if (!cached) return engine->FitError(parameters);
    const size_t usedPairs = (count + 2 * BlockPairs - 1) / (2 * BlockPairs) * BlockPairs;

    unsigned firstChanged = N;
    for (unsigned r = 0; r < N; ++r) {
        const double* row = parameters + r * (N + 1);
        uint64_t* seenRow = seen + r * (N + 1);
        uint64_t difference = 0;
        for (unsigned j = 0; j <= N; ++j) difference |= seenRow[j] ^ std::bit_cast<uint64_t>(row[j]);
        if (primed && difference == 0) continue;
        for (unsigned j = 0; j <= N; ++j) seenRow[j] = std::bit_cast<uint64_t>(row[j]);
        if (firstChanged == N) firstChanged = r;

        // w_r of every entry, with ModelValue's operations in its order.
        for (size_t first = 0; first < usedPairs; first += BlockPairs) {
            Pair lane[BlockPairs];
            for (unsigned k = 0; k < BlockPairs; ++k) lane[k] = Pair{0.0, 0.0};
            for (unsigned j = 0; j < N; ++j) {
                const Pair a = {row[j], row[j]};
                for (unsigned k = 0; k < BlockPairs; ++k) lane[k] = lane[k] + a * xs[j][first + k];
            }
            const Pair b = {row[N], row[N]};
            for (unsigned k = 0; k < BlockPairs; ++k) w[r][first + k] = lane[k] + b;
        }
    }
    primed = true;

    if (firstChanged == 0)
        for (size_t k = 0; k < usedPairs; ++k) sums[0][k] = Pair{0.0, 0.0} + w[0][k] * w[0][k];
    for (unsigned r = firstChanged == 0 ? 1 : firstChanged; r < N; ++r)
        for (size_t k = 0; k < usedPairs; ++k) sums[r][k] = sums[r - 1][k] + w[r][k] * w[r][k];

    const double c = parameters[N * (N + 1)];
    const Pair* q = sums[N - 1];
    double sum = 0.0;
    for (size_t e = 0; e < count; ++e) {
        const double residual = values[e / 2][e % 2] - (q[e / 2][e % 2] + c);
        sum = sum + residual * residual;
    }
    return sum / static_cast<double>(count);
}

}  // namespace QuorlithSolver
