#include "engine/make_solver.hpp"

#include <stdexcept>

#include "engine/solver_dimensions.hpp"
#include "engine/trials/solver_frame.hpp"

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
    const uint64_t perBucket = 2 * sizeof(CandidateQueue) + sizeof(double) + sizeof(uint8_t);
    const uint64_t trials = combinationCount * (settings.cross != 0.0 ? 1 + 2 * N : 1);
    // Every first trial is a candidate of every rebuild among them.
    const uint64_t perTrial = sizeof(typename Solver<N>::Test) + sizeof(typename Solver<N>::NeighbourCandidate);
    return buckets * perBucket + trials * perTrial;
}

}  // namespace

uint64_t FirstStepBytes(size_t dimension, uint64_t combinationCount, uint64_t functionCount,
                        const Settings& settings) {
    switch (dimension) {
#define QUORLITH_CASE(k) \
    case k:              \
        return FirstStepBytesOf<k>(combinationCount, functionCount, settings);
        QUORLITH_CASE(1) QUORLITH_CASE(2) QUORLITH_CASE(3) QUORLITH_CASE(4)
        QUORLITH_CASE(5) QUORLITH_CASE(6) QUORLITH_CASE(7) QUORLITH_CASE(8)
        QUORLITH_CASE(9) QUORLITH_CASE(10) QUORLITH_CASE(11) QUORLITH_CASE(12)
        QUORLITH_CASE(13) QUORLITH_CASE(14) QUORLITH_CASE(15) QUORLITH_CASE(16)
        QUORLITH_CASE(17) QUORLITH_CASE(18) QUORLITH_CASE(19) QUORLITH_CASE(20)
        QUORLITH_CASE(21) QUORLITH_CASE(22) QUORLITH_CASE(23) QUORLITH_CASE(24)
        QUORLITH_CASE(25) QUORLITH_CASE(26) QUORLITH_CASE(27) QUORLITH_CASE(28)
        QUORLITH_CASE(29) QUORLITH_CASE(30) QUORLITH_CASE(31) QUORLITH_CASE(32)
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
        QUORLITH_CASE(1) QUORLITH_CASE(2) QUORLITH_CASE(3) QUORLITH_CASE(4)
        QUORLITH_CASE(5) QUORLITH_CASE(6) QUORLITH_CASE(7) QUORLITH_CASE(8)
        QUORLITH_CASE(9) QUORLITH_CASE(10) QUORLITH_CASE(11) QUORLITH_CASE(12)
        QUORLITH_CASE(13) QUORLITH_CASE(14) QUORLITH_CASE(15) QUORLITH_CASE(16)
        QUORLITH_CASE(17) QUORLITH_CASE(18) QUORLITH_CASE(19) QUORLITH_CASE(20)
        QUORLITH_CASE(21) QUORLITH_CASE(22) QUORLITH_CASE(23) QUORLITH_CASE(24)
        QUORLITH_CASE(25) QUORLITH_CASE(26) QUORLITH_CASE(27) QUORLITH_CASE(28)
        QUORLITH_CASE(29) QUORLITH_CASE(30) QUORLITH_CASE(31) QUORLITH_CASE(32)
#undef QUORLITH_CASE
        default:
            return nullptr;
    }
}

}  // namespace QuorlithSolver
