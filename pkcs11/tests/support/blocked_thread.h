// Tells when another thread of this process sleeps in a lock, so that tests can
// line threads up in a known order without guessing at delays.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace p11test {

// The kernel id of the calling thread.
pid_t CurrentThreadId();

// Waits until thread `tid` of this process sleeps in a futex (as a thread waiting
// for a mutex or a condition variable does). False when `limit` passed first.
bool WaitUntilBlockedInFutex(pid_t tid, std::chrono::milliseconds limit);

}  // namespace p11test
