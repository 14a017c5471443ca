#pragma once

// The local minima that a Result shows.

#include <cstdint>
#include <vector>

#include "engine/interface/solver_base.hpp"

// The indexes of the trials that Result.locals shows, in ascending value:
// among the trials flagged LocalMinimum, the up to ten smallest distinct
// values, each by the trial with the lowest index that has it. One walk over
// the trials in index order; the kept set never holds more than eleven
// entries. Throws std::bad_alloc.
std::vector<uint32_t> LocalMinimaOf(const QuorlithSolver::SolverBase& engine);
