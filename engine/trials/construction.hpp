/*
 * Derives the sizes and coordinate scales that the engine works from, leaving the per-bucket
 * vectors for Initialize to size.
 */
#pragma once

// Construction of the engine. Nothing is validated: bounds, counts and
// settings are used as the caller passed them.

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

// The engine keeps a reference to the caller's function vector, which must therefore outlive it,
// while functionCount is fixed here.
template <unsigned N>
Solver<N>::Solver(const std::vector<double>& bounds, const std::vector<uint32_t>& counts,
                  std::vector<FunctionInterface*>& functions_, const Settings& settings_)
    : settings(settings_),
      cosSpread(std::cos(6.283185307179586 / settings_.spread)),
      functions(functions_),
      functionCount(static_cast<uint32_t>(functions_.size())),
      best{-1, DBL_MAX},
      maxSlope(0.0),
      categoricalCounts(counts),
      combinationCount(1),
      bucketCount(0),
      localCredit(0.0) {
    for (unsigned j = 0; j < N; ++j) {
        width[j] = bounds[2 * j + 1] - bounds[2 * j];
        lower[j] = bounds[2 * j];
    }
    // Starting from 1 gives one combination without categorical variables; counts 3 and 2 give 6.
    uint32_t combinations = 1;
    for (uint32_t count : categoricalCounts) combinations *= count;
    combinationCount = combinations;
    // With 6 combinations and 2 functions, 12 buckets.
    bucketCount = combinationCount * functionCount;
    pointCategorical.resize(categoricalCounts.size());
}

}  // namespace QuorlithSolver
