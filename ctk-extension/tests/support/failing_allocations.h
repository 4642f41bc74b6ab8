// Memory exhaustion on demand for the extension's test programs that link
// failing_allocations.cpp: it replaces operator new and makes one chosen
// allocation of the calling thread fail with std::bad_alloc.
#pragma once

namespace ctk_test {

// The allocation after `succeeding` more successful ones fails; the later
// ones succeed again.
void FailAllocationAfter(long succeeding);

// Ends the failure set by FailAllocationAfter and tells whether it happened.
bool StopFailingAllocations();

}  // namespace ctk_test
