// Memory exhaustion on demand for the test programs that link
// failing_allocations.cpp: it replaces operator new, counts the allocations of
// each thread and makes the one a test chooses fail with std::bad_alloc.
#pragma once

namespace failing {

// From now on the n-th allocation of this thread fails (0: the next one);
// negative: none fails. With `onlyThatOne` the later ones succeed again,
// otherwise every allocation from that one on fails until the next call.
void FailAllocation(long n, bool onlyThatOne = true);

// Allocations of this thread since the last ResetAllocationCount().
long AllocationCount();
void ResetAllocationCount();

}  // namespace failing
