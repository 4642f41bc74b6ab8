// Linux stand-in for the one call of macOS's <libproc.h> that the client core uses.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define PROC_PIDPATHINFO_MAXSIZE 4096

// Writes the absolute path of process `pid`'s executable, NUL-terminated, into
// `buffer` and returns its length; returns 0 when it cannot be obtained or does
// not fit in `buffersize` bytes.
static inline int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
    if (buffer == NULL || buffersize == 0) return 0;
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", pid);
    char* out = (char*)buffer;
    const ssize_t length = readlink(link, out, buffersize);
    if (length <= 0 || (size_t)length >= buffersize) {
        out[0] = '\0';
        return 0;
    }
    out[length] = '\0';
    return (int)length;
}
