// The process's operator new, counting while a test asks.
#include <atomic>
#include <cstdlib>
#include <new>

#include "alloc_counter.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tolvane::testing {

void StartCountingAllocations() {
    g_allocations = 0;
    g_counting = true;
}

int StopCountingAllocations() {
    g_counting = false;
    return g_allocations;
}

}  // namespace tolvane::testing
