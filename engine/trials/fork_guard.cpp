#include "engine/trials/fork_guard.hpp"

#include <pthread.h>

namespace QuorlithSolver::detail {

bool forkedChild = false;

namespace {

void MarkForkedChild() { forkedChild = true; }

// Registered at load time: a handler registered at the engine's first pass
// would miss a fork that follows another library's team and precedes any
// search. The handlers of a shared object are dropped if it is ever unloaded.
// Registration fails only when memory is short at load; children would then
// open the default team as they did before, and may hang.
const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, MarkForkedChild);

}  // namespace

}  // namespace QuorlithSolver::detail
