// Platform seam: what a host may do to its threads and its process while the
// library is in use. On POSIX systems a host may cancel one of its threads
// (pthread_cancel) or call fork() while other threads are inside a call; Windows
// has neither, and there both helpers below do nothing.
#pragma once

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

// Has `prepare` run in the forking thread just before each fork() of the process,
// `parent` in that thread once the child exists, and `child` in the child, whose
// only thread is the forking one. The C library of Linux drops the handlers of a
// shared library when it is unloaded. macOS keeps them, and a fork after the
// unload would call into unmapped code: there the library that registers them
// stays loaded for good. False when they could not be registered; forks are then
// not watched.
inline bool RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
#if defined(_WIN32)
    (void)prepare;
    (void)parent;
    (void)child;
    return true;
#else
#if defined(__APPLE__)
    // The handle is kept on purpose: with it the image is never unloaded.
    Dl_info image{};
    if (dladdr(reinterpret_cast<const void*>(prepare), &image) != 0 && image.dli_fname != nullptr) {
        (void)dlopen(image.dli_fname, RTLD_NOLOAD | RTLD_NODELETE);
    }
#endif
    return pthread_atfork(prepare, parent, child) == 0;
#endif
}
