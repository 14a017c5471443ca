#pragma once

// The engine: a derivative-free global minimiser over the unit cube for 1 to 32
// continuous coordinates and any number of categorical variables. This header
// only gathers its components.

#include "engine/trials/settings.hpp"
#include "engine/trials/function_interface.hpp"
#include "engine/trials/evaluation.hpp"
#include "engine/trials/solver_base.hpp"
#include "engine/queues/candidate_queue.hpp"
#include "engine/trials/solver_frame.hpp"
#include "engine/trials/trial_records.hpp"
#include "engine/trials/engine_frame.hpp"
#include "engine/trials/queries.hpp"
#include "engine/trials/neighbour_selection.hpp"
#include "engine/trials/neighbourhood_listing.hpp"
#include "engine/trials/parallel_rebuild.hpp"
#include "engine/queues/queue_update.hpp"
#include "engine/queues/candidate_choice.hpp"
#include "engine/queues/best_trial.hpp"
#include "engine/trials/trial_insertion.hpp"
#include "engine/search/first_trials.hpp"
#include "engine/search/search_step.hpp"
#include "engine/model/quadratic_model.hpp"
#include "engine/model/cached_fit_objective.hpp"
#include "engine/model/pattern_search.hpp"
#include "engine/model/model_step.hpp"
#include "engine/make_solver.hpp"

namespace QuorlithSolver {

// Every instance is compiled once, in its own translation unit.
#define QUORLITH_EXTERN_SOLVER(n) extern template class Solver<n>;
QUORLITH_EXTERN_SOLVER(1) QUORLITH_EXTERN_SOLVER(2) QUORLITH_EXTERN_SOLVER(3) QUORLITH_EXTERN_SOLVER(4)
QUORLITH_EXTERN_SOLVER(5) QUORLITH_EXTERN_SOLVER(6) QUORLITH_EXTERN_SOLVER(7) QUORLITH_EXTERN_SOLVER(8)
QUORLITH_EXTERN_SOLVER(9) QUORLITH_EXTERN_SOLVER(10) QUORLITH_EXTERN_SOLVER(11) QUORLITH_EXTERN_SOLVER(12)
QUORLITH_EXTERN_SOLVER(13) QUORLITH_EXTERN_SOLVER(14) QUORLITH_EXTERN_SOLVER(15) QUORLITH_EXTERN_SOLVER(16)
QUORLITH_EXTERN_SOLVER(17) QUORLITH_EXTERN_SOLVER(18) QUORLITH_EXTERN_SOLVER(19) QUORLITH_EXTERN_SOLVER(20)
QUORLITH_EXTERN_SOLVER(21) QUORLITH_EXTERN_SOLVER(22) QUORLITH_EXTERN_SOLVER(23) QUORLITH_EXTERN_SOLVER(24)
QUORLITH_EXTERN_SOLVER(25) QUORLITH_EXTERN_SOLVER(26) QUORLITH_EXTERN_SOLVER(27) QUORLITH_EXTERN_SOLVER(28)
QUORLITH_EXTERN_SOLVER(29) QUORLITH_EXTERN_SOLVER(30) QUORLITH_EXTERN_SOLVER(31) QUORLITH_EXTERN_SOLVER(32)
#undef QUORLITH_EXTERN_SOLVER

}  // namespace QuorlithSolver
