// Scripted proc_pidpath for the process-name tests (on the include path before the real one).
#pragma once

#include <stdint.h>

struct FakeProcPidPath {
    const char* path = nullptr;  // reported path; nullptr makes the call fail
    int result = 0;              // value returned (the path is copied only when it is > 0)
    int requestedPid = 0;
    uint32_t requestedSize = 0;
};

extern FakeProcPidPath fakeProcPidPath;

int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
