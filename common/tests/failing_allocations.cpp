/*
 * Replaces the global operator new and delete so that a test can make a chosen allocation throw
 * std::bad_alloc. Each thread has its own countdown, count and once-only flag. An allocation is
 * counted, fails at zero, and otherwise comes from malloc; free gives it back.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations of this thread until the first failing one; negative: never fail.
thread_local long allocationsBeforeFailure = -1;
thread_local long allocationsCounted = 0;
thread_local bool failOnlyOnce = true;

void* allocate(std::size_t size) {
    ++allocationsCounted;
    if (allocationsBeforeFailure == 0) {
        // In once-only mode the countdown becomes negative, so later allocations succeed;
        // otherwise it stays at zero and each one fails.
        if (failOnlyOnce) allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    // malloc(0) may return null, so one byte is asked for.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

namespace failing {

void FailAllocation(long n, bool onlyThatOne) {
    allocationsBeforeFailure = n;
    failOnlyOnce = onlyThatOne;
}

long AllocationCount() { return allocationsCounted; }
void ResetAllocationCount() { allocationsCounted = 0; }

}  // namespace failing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
