// Platform seam: what a host may do to its threads while the library is in use.
// On POSIX systems a host may cancel one of its threads (pthread_cancel) while it
// is inside a call; Windows has no such thing, and there the helper below does
// nothing.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

// Holds off the cancellation of the calling thread for its lifetime. A request
// to cancel the thread that arrives meanwhile stays pending and takes effect at
// the first cancellation point after the previous state is restored: outside
// the library, once the call has returned. Inside, a wait for a lock or for
// Tavrin Desktop is then never cut short, no frame is unwound by the system and
// every lock taken is released again.
class CancellationHeldOff {
public:
#if defined(_WIN32)
    CancellationHeldOff() = default;
#else
    CancellationHeldOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous); }
    ~CancellationHeldOff() { pthread_setcancelstate(previous, nullptr); }
#endif
    CancellationHeldOff(const CancellationHeldOff&) = delete;
    CancellationHeldOff& operator=(const CancellationHeldOff&) = delete;

#if !defined(_WIN32)
private:
    int previous = PTHREAD_CANCEL_ENABLE;
#endif
};
