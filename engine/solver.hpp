#pragma once

// The engine: a derivative-free global minimiser over the unit cube for 1 to
// MaxDimension continuous coordinates and any number of categorical variables.
// This header gathers its components and declares every instance Solver<1> ..
// Solver<MaxDimension> as compiled elsewhere: each built one is compiled once,
// in a translation unit of its own, and no file that includes this compiles it
// again.

#include "engine/interface/settings.hpp"
#include "engine/interface/function_interface.hpp"
#include "engine/interface/evaluation.hpp"
#include "engine/interface/solver_base.hpp"
#include "engine/queues/candidate_queue.hpp"
#include "engine/solver_class.hpp"
#include "engine/trials/trial_records.hpp"
#include "engine/trials/construction.hpp"
#include "engine/trials/queries.hpp"
#include "engine/trials/column_store.hpp"
#include "engine/trials/neighbour_choice.hpp"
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
#include "engine/solver_dimensions.hpp"

namespace QuorlithSolver {

#define QUORLITH_EXTERN_SOLVER(n) extern template class Solver<n>;
QUORLITH_FOR_EACH_DIMENSION(QUORLITH_EXTERN_SOLVER)
#undef QUORLITH_EXTERN_SOLVER

}  // namespace QuorlithSolver
