#pragma once

// Replacements of the global allocation functions (allocation_probe.cpp) that
// let a test count the allocations of a stretch of code, or make them fail on
// every OpenMP team thread but the caller's, or count the bytes that they
// hold at their height.

#include <atomic>

namespace QuorlithTest {

extern std::atomic<bool> countAllocations;
extern std::atomic<long> allocations;
extern std::atomic<bool> failOffTheCallersThread;

// While countBytes is set, liveBytes follows the usable size of every block
// allocated and freed (a block allocated before and freed during the count
// lowers it), and peakBytes keeps its largest value; the caller zeroes both.
extern std::atomic<bool> countBytes;
extern std::atomic<long long> liveBytes;
extern std::atomic<long long> peakBytes;

// The bytes that body's allocations hold at its end and at their height.
struct HeldBytes {
    long long live;
    long long peak;
};
template <class Body>
HeldBytes CountBytes(Body&& body) {
    liveBytes.store(0);
    peakBytes.store(0);
    countBytes.store(true);
    body();
    countBytes.store(false);
    return {liveBytes.load(), peakBytes.load()};
}

}  // namespace QuorlithTest
