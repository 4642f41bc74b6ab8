#include "support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {
// When not negative: the number of allocations of this thread that still
// succeed before one fails.
thread_local long allocationsBeforeFailure = -1;
}  // namespace

void* operator new(std::size_t size) {
  if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ctk_test {

void FailAllocationAfter(long succeeding) { allocationsBeforeFailure = succeeding; }

bool StopFailingAllocations() {
  const bool failed = allocationsBeforeFailure < 0;
  allocationsBeforeFailure = -1;
  return failed;
}

}  // namespace ctk_test
