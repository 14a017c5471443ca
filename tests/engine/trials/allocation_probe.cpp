// Kept out of the tests' own translation units, where the compiler would see
// the replacements inlined and take free() of operator new's memory for a
// mismatch.

#include "tests/engine/trials/allocation_probe.hpp"

#include <omp.h>

#include <cstdlib>
#include <new>

namespace QuorlithTest {

std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
std::atomic<bool> failOffTheCallersThread{false};

}  // namespace QuorlithTest

void* operator new(std::size_t size) {
    using namespace QuorlithTest;
    if (failOffTheCallersThread.load(std::memory_order_relaxed) && omp_get_thread_num() != 0) throw std::bad_alloc();
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
