#pragma once

#include <memory>
#include <vector>

#include "engine/interface/function_interface.hpp"
#include "engine/interface/settings.hpp"
#include "engine/interface/solver_base.hpp"

namespace QuorlithSolver {

// Makes the engine for N = bounds.size() / 2 coordinates (an odd last value is
// dropped). For N outside 1..MaxDimension the result is empty; nothing is reported. The
// engine keeps a reference to functions, which must outlive it.
std::shared_ptr<SolverBase> MakeSolver(const std::vector<double>& bounds,
                                       const std::vector<uint32_t>& categoricalCounts,
                                       std::vector<FunctionInterface*>& functions,
                                       const Settings& settings);

// The factory of one instance, defined in that instance's translation unit.
template <unsigned N>
std::shared_ptr<SolverBase> MakeSolverOf(const std::vector<double>& bounds,
                                         const std::vector<uint32_t>& categoricalCounts,
                                         std::vector<FunctionInterface*>& functions,
                                         const Settings& settings);

}  // namespace QuorlithSolver
