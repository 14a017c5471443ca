#include "engine/make_solver.hpp"

#include <stdexcept>

#include "engine/solver_dimensions.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

namespace {

template <unsigned N>
std::shared_ptr<SolverBase> MakeIfBuilt(const std::vector<double>& bounds, const std::vector<uint32_t>& counts,
                                        std::vector<FunctionInterface*>& functions, const Settings& settings) {
    if constexpr (DimensionBuilt(N)) {
        return MakeSolverOf<N>(bounds, counts, functions, settings);
    } else {
        // Only a development build leaves instances out.
        throw std::logic_error("This build of the engine leaves out the requested dimension.");
    }
}

template <unsigned N>
uint64_t FirstStepBytesOf(uint64_t combinationCount, uint64_t functionCount, const Settings& settings) {
    const uint64_t buckets = combinationCount * functionCount;
    // Two queues, the slope, its grown marker and the filter marker.
    const uint64_t perBucket = 2 * sizeof(CandidateQueue) + sizeof(double) + 2 * sizeof(uint8_t);
    const uint64_t trials = combinationCount * (settings.cross != 0.0 ? 1 + 2 * N : 1);
    // Every first trial is a candidate of every rebuild among them; each has
    // a rebuild stamp.
    const uint64_t perTrial =
        sizeof(typename Solver<N>::Test) + Solver<N>::CandidateColumns::BytesPerCandidate + sizeof(uint32_t);
    return buckets * perBucket + trials * perTrial;
}

}  // namespace

uint64_t FirstStepBytes(size_t dimension, uint64_t combinationCount, uint64_t functionCount,
                        const Settings& settings) {
    switch (dimension) {
#define QUORLITH_CASE(k) \
    case k:              \
        return FirstStepBytesOf<k>(combinationCount, functionCount, settings);
        QUORLITH_FOR_EACH_DIMENSION(QUORLITH_CASE)
#undef QUORLITH_CASE
        default:
            return 0;
    }
}

std::shared_ptr<SolverBase> MakeSolver(const std::vector<double>& bounds,
                                       const std::vector<uint32_t>& categoricalCounts,
                                       std::vector<FunctionInterface*>& functions,
                                       const Settings& settings) {
    // The engine evaluates its target as the last function: without one it has
    // nothing to search.
    if (functions.empty()) return nullptr;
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
