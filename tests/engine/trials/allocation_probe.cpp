// Kept out of the tests' own translation units, where the compiler would see
// the replacements inlined and take free() of operator new's memory for a
// mismatch.

#include "tests/engine/trials/allocation_probe.hpp"

#include <omp.h>

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace QuorlithTest {

std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
std::atomic<bool> failOffTheCallersThread{false};
std::atomic<bool> countBytes{false};
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

}  // namespace QuorlithTest

void* operator new(std::size_t size) {
    using namespace QuorlithTest;
    // Outside a parallel region the thread number is 0, so only the other members of a team fail.
    // Throwing first keeps a failed request out of the counts.
    if (failOffTheCallersThread.load(std::memory_order_relaxed) && omp_get_thread_num() != 0) throw std::bad_alloc();
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        if (countBytes.load(std::memory_order_relaxed)) {
            const auto usable = static_cast<long long>(malloc_usable_size(p));
            // fetch_add returns the old total; adding usable again gives the level that includes
            // this block.
            const long long live = liveBytes.fetch_add(usable, std::memory_order_relaxed) + usable;
            long long peak = peakBytes.load(std::memory_order_relaxed);
            // A failed exchange reloads peak, so the loop ends once this level is stored or
            // another thread has stored one at least as high.
            while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
            }
        }
        return p;
    }
    throw std::bad_alloc();
}

namespace {

void Free(void* p) noexcept {
    using namespace QuorlithTest;
    // The size must be read before the block is freed, and by the same measure that operator new
    // added.
    if (p != nullptr && countBytes.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
