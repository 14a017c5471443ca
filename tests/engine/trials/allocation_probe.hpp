#pragma once

// Replacements of the global allocation functions (allocation_probe.cpp) that
// let a test count the allocations of a stretch of code, or make them fail on
// every OpenMP team thread but the caller's.

#include <atomic>

namespace QuorlithTest {

extern std::atomic<bool> countAllocations;
extern std::atomic<long> allocations;
extern std::atomic<bool> failOffTheCallersThread;

}  // namespace QuorlithTest
