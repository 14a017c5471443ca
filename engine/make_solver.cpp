/*
 * Turns a coordinate count known only at run time into the matching compile-time Solver instance.
 * Both entry points switch over cases that QUORLITH_FOR_EACH_DIMENSION generates, so the list of
 * dimensions is kept in one place. Creation passes through a build check first; the memory
 * estimate does not.
 */
#include "engine/make_solver.hpp"

#include <stdexcept>

#include "engine/solver_dimensions.hpp"
#include "engine/search/first_trials.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

namespace {

template <unsigned N>
std::shared_ptr<SolverBase> MakeIfBuilt(const std::vector<double>& bounds, const std::vector<uint32_t>& counts,
                                        std::vector<FunctionInterface*>& functions, const Settings& settings) {
    // The condition is a compile-time constant, so for a left-out N the call to MakeSolverOf is
    // discarded and the linker needs no definition of it.
    if constexpr (DimensionBuilt(N)) {
        return MakeSolverOf<N>(bounds, counts, functions, settings);
    } else {
        // Only a development build leaves instances out.
        throw std::logic_error("This build of the engine leaves out the requested dimension.");
    }
}

}  // namespace

// Calls a static member, so no engine is constructed; of the settings only cross is read.
FirstStepMemory FirstStepBytes(size_t dimension, uint64_t combinationCount, uint64_t functionCount,
                               const Settings& settings) {
    switch (dimension) {
#define QUORLITH_CASE(k) \
    case k:              \
        return Solver<k>::FirstStepBytes(combinationCount, functionCount, settings.cross);
        QUORLITH_FOR_EACH_DIMENSION(QUORLITH_CASE)
#undef QUORLITH_CASE
        default:
            return {};
    }
}

std::shared_ptr<SolverBase> MakeSolver(const std::vector<double>& bounds,
                                       const std::vector<uint32_t>& categoricalCounts,
                                       std::vector<FunctionInterface*>& functions,
                                       const Settings& settings) {
    // The engine evaluates its target as the last function: without one it has
    // nothing to search.
    if (functions.empty()) return nullptr;
    // Each coordinate takes two values: 5 values give n = 2, and fewer than 2 give n = 0, which
    // ends in the default case.
    const size_t n = bounds.size() / 2;
    switch (n) {
#define QUORLITH_CASE(k) \
    case k:              \
        return MakeIfBuilt<k>(bounds, categoricalCounts, functions, settings);
        QUORLITH_FOR_EACH_DIMENSION(QUORLITH_CASE)
#undef QUORLITH_CASE
        default:
            return nullptr;
    }
}

}  // namespace QuorlithSolver
