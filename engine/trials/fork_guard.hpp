#pragma once

// Whether this process is a child of fork(). The threads of an OpenMP team do
// not survive fork(): in a child of a process that had opened a team, the
// runtime waits for ever on the lost ones when a region of the default size
// opens. Any code of the process may have opened one (another library built
// on the same runtime), and nothing tells whether it did; so the rebuild pass
// runs on a team of one in every forked child.
//
// The flag is set by a child handler of fork() that is registered by a static
// initialiser of fork_guard.cpp, when the program starts or the shared object
// holding the engine loads, before any code of its user can fork. Defining the
// flag there also makes every user of the rebuild pass pull that object out of
// the static engine library, initialiser and all.
//
// Threads: only the child handler writes the flag, in a child that has no
// other thread yet; in the parent it stays false. Reads need no ordering.

namespace QuorlithSolver::detail {

extern bool forkedChild;

}  // namespace QuorlithSolver::detail
