#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/interface/function_interface.hpp"
#include "engine/interface/settings.hpp"
#include "engine/interface/solver_base.hpp"

namespace QuorlithSolver {

// Makes the engine for N = bounds.size() / 2 coordinates (an odd last value is
// dropped). For N outside 1..MaxDimension, and for an empty functions vector
// (the target is its last element), the result is empty; nothing is reported. The
// engine keeps a reference to functions, which must outlive it.
std::shared_ptr<SolverBase> MakeSolver(const std::vector<double>& bounds,
                                       const std::vector<uint32_t>& categoricalCounts,
                                       std::vector<FunctionInterface*>& functions,
                                       const Settings& settings);

// The memory in bytes that the first step of an engine for N = dimension
// coordinates takes, before any trial of the search proper: the two candidate
// queues and the slope statistics of every bucket (combination times
// function), the first trials (the centre and, unless settings.cross is 0, two
// points on every coordinate axis, for every combination) and the scratch of
// their neighbour rebuilds. 0 for N outside 1..MaxDimension. Lets a caller refuse a
// problem before the engine touches memory that the machine does not have.
uint64_t FirstStepBytes(size_t dimension, uint64_t combinationCount, uint64_t functionCount,
                        const Settings& settings);

// The factory of one instance, defined in that instance's translation unit.
template <unsigned N>
std::shared_ptr<SolverBase> MakeSolverOf(const std::vector<double>& bounds,
                                         const std::vector<uint32_t>& categoricalCounts,
                                         std::vector<FunctionInterface*>& functions,
                                         const Settings& settings);

}  // namespace QuorlithSolver
