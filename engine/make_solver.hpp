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

// The memory that the first step of a search (Initialize) takes at its
// height: the two candidate queues and the slope statistics of every bucket
// (combination times function), the first trials and their rebuild stamps, the
// room reserved for the trials of the search, and the scratch of the first
// trials' neighbour rebuilds. Where the first trials outgrow the reservation,
// the store grows as a vector does, by doubling, and the old and the new
// buffer coexist while it copies.
struct FirstStepMemory {
    // The bytes written: what the machine's memory and a memory limit of the
    // process's group must hold.
    uint64_t resident = 0;
    // The address space taken, reserved room that is never written included:
    // what an address-space limit must allow.
    uint64_t addressSpace = 0;
};

// The first step's memory for an engine of N = dimension coordinates; zero
// for N outside 1..MaxDimension. Lets a caller refuse a problem before the
// engine touches memory that the process cannot have.
FirstStepMemory FirstStepBytes(size_t dimension, uint64_t combinationCount, uint64_t functionCount,
                               const Settings& settings);

// The factory of one instance, defined in that instance's translation unit.
template <unsigned N>
std::shared_ptr<SolverBase> MakeSolverOf(const std::vector<double>& bounds,
                                         const std::vector<uint32_t>& categoricalCounts,
                                         std::vector<FunctionInterface*>& functions,
                                         const Settings& settings);

}  // namespace QuorlithSolver
