#pragma once

// The limits on the memory that this process may take, read where the system
// states them, and the test of a search's first step against them.
//
// Three limits can apply, and each is read only when it can be:
// - the machine's physical memory;
// - the memory limit of the process's control group (a container's or a
//   batch job's), v2 and v1 alike: the group's limit and its ancestors', as a
//   limit set on an enclosing group binds too;
// - the soft address-space limit (RLIMIT_AS, `ulimit -v`), which counts every
//   mapping, reserved room that is never written included, and the address
//   space that the process holds already.
//
// Weaknesses: the group's limit is compared as a whole, though other
// processes of the group and the page cache take from it too; the address
// space in use is read once, before the search, and the threads that the
// first rebuild pass starts add their stacks after it.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/make_solver.hpp"

namespace QuorlithModule {

// The kinds in the order in which a refusal names them: a search that the
// machine cannot hold is refused for the machine, whatever the process's
// limits, as no setting of those would let it run.
enum class LimitKind { Machine, ControlGroup, AddressSpace };

struct ProcessLimits {
    std::optional<uint64_t> machine;
    std::optional<uint64_t> controlGroup;
    std::optional<uint64_t> addressSpace;
    // The address space that the process holds now (VmSize).
    std::optional<uint64_t> addressSpaceInUse;
};

// The smallest memory limit of the control groups that cgroupFile names
// (as /proc/self/cgroup does) below the mounts that mountinfoFile lists (as
// /proc/self/mountinfo does): for v2, the `0::/path` line and memory.max ("max"
// meaning none) of that group under the cgroup2 mount and of each group above
// it; for v1, the line of the `memory` controller and memory.limit_in_bytes
// under that controller's mount, where a value of 2**62 bytes or more means
// none. Nothing when no limit is set or none can be read.
std::optional<uint64_t> ControlGroupMemoryLimit(const std::string& cgroupFile, const std::string& mountinfoFile);

// The VmSize line of a /proc/<pid>/status file, in bytes.
std::optional<uint64_t> AddressSpaceInUse(const std::string& statusFile);

// Every limit of this process, from the system's own files.
ProcessLimits ReadProcessLimits();

struct Refusal {
    LimitKind kind;
    // The limit and the estimate compared with it.
    uint64_t limit;
    uint64_t needed;
    // For the address-space limit, what the process held already; 0 if unknown.
    uint64_t inUse;
};

// The first limit, in the order of LimitKind, that the first step's memory
// exceeds: its written bytes for the machine and the group, its address space
// plus the address space in use for the address-space limit. Nothing when it
// fits every limit that was read.
std::optional<Refusal> FirstRefusal(const ProcessLimits& limits, const QuorlithSolver::FirstStepMemory& need);

}  // namespace QuorlithModule
