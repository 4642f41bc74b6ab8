// Platform seam: what a host may do to its threads and its process while the
// library is in use. On POSIX systems a host may cancel one of its threads
// (pthread_cancel) or call fork() while other threads are inside a call. Windows
// has neither: there CancellationHeldOff and RunInForkChild do nothing.
#pragma once

#include <exception>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(__APPLE__)
#include <dlfcn.h>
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
    CancellationHeldOff() {}
    ~CancellationHeldOff() {}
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

// Has `child` run in the child of each fork() of the process, before anything
// else runs there; the child's only thread is the forking one. Nothing of the
// library runs before the fork or in the parent after it: the host's own fork
// handlers may wait there for its other threads, and those may be inside a
// call of the library, so no lock of the library may be taken or held across
// a fork. The child therefore finds the library's memory as the fork caught
// it, other threads anywhere in their calls; see ResetIfHeldAtFork.
//
// The C library of Linux drops the handlers of a shared library when it is
// unloaded. macOS keeps them, and a fork after the unload would call into
// unmapped code: there the library that registers them stays loaded for good.
// False when the handler could not be registered; forks are then not watched.
inline bool RunInForkChild(void (*child)()) {
#if defined(_WIN32)
    (void)child;
    return true;
#else
#if defined(__APPLE__)
    // The handle is kept on purpose: with it the image is never unloaded.
    Dl_info image{};
    if (dladdr(reinterpret_cast<const void*>(child), &image) != 0 && image.dli_fname != nullptr) {
        (void)dlopen(image.dli_fname, RTLD_NOLOAD | RTLD_NODELETE);
    }
#endif
    return pthread_atfork(nullptr, nullptr, child) == 0;
#endif
}

// Runs `make` while the library is loaded, for an object that a fork child
// handler reaches, so that no child meets it half made by another thread.
// Nothing may be thrown out of the loading, into the host's dlopen: should
// memory run out there, the object is left for its first use to make, under
// the guard of the call that uses it. True when it was made.
template <typename Make>
bool MakeAtLoad(Make&& make) noexcept {
    try {
        make();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// For a fork child handler: whether `mutex` was held when the process forked.
// A held one is made anew, free. Its holder was another thread, which does
// not exist in the child and would never let it go, or the forking thread
// itself, interrupted by a signal whose handler forked; a child made there
// must not return into the library. Either way, what the mutex guards may be
// half changed. Never waits.
inline bool ResetIfHeldAtFork(std::mutex& mutex) noexcept {
    if (mutex.try_lock()) {
        mutex.unlock();
        return false;
    }
    // The held mutex is neither unlocked nor destroyed: its memory simply
    // becomes a new one.
    new (&mutex) std::mutex();
    return true;
}
