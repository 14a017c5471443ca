#include "engine/make_solver.hpp"

#include <stdexcept>

#include "engine/solver_dimensions.hpp"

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

}  // namespace

std::shared_ptr<SolverBase> MakeSolver(const std::vector<double>& bounds,
                                       const std::vector<uint32_t>& categoricalCounts,
                                       std::vector<FunctionInterface*>& functions,
                                       const Settings& settings) {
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
