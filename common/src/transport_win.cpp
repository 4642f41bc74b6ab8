// Windows channel to Tavrin Desktop: one named-pipe connection per request.

#include "transport.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "logger.h"
#include "reply_accumulator.h"

namespace {

const char kPipeName[] = "\\\\.\\pipe\\tavrin-ksp-pipe";
const DWORD kBusyPipeWaitMs = 5000;

// The server may identify the caller but never act in its name.
const DWORD kPipeOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

class PipeHandle {
public:
    explicit PipeHandle(HANDLE handle) : handle_(handle) {}
    ~PipeHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    PipeHandle(const PipeHandle&) = delete;
    PipeHandle& operator=(const PipeHandle&) = delete;

    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE openPipe() {
    return CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       kPipeOpenFlags, nullptr);
}

// Opens the pipe, waiting for a free instance as often as the server reports all busy.
// Returns INVALID_HANDLE_VALUE with `failure` set to 1 or 2 when no handle could be had.
HANDLE connectToPipe(int& failure) {
    HANDLE handle = openPipe();
    while (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            LOG_WRN("[SendIpcMessage] CreateFile failed with ERROR_FILE_NOT_FOUND (app not running)");
            failure = 1;
            return INVALID_HANDLE_VALUE;
        }
        if (error != ERROR_PIPE_BUSY) {
            LOG_ERR("[SendIpcMessage] CreateFile failed with unexpected error. GLE=%d", static_cast<int>(error));
            failure = 2;
            return INVALID_HANDLE_VALUE;
        }
        LOG_INF("[SendIpcMessage] Pipe busy, awaiting");
        if (!WaitNamedPipeA(kPipeName, kBusyPipeWaitMs)) {
            LOG_ERR("[SendIpcMessage] Could not open pipe: wait timed out");
            failure = 2;
            return INVALID_HANDLE_VALUE;
        }
        handle = openPipe();
    }
    return handle;
}

// A blocking byte-mode pipe write completes whole or fails; the loop only splits
// requests beyond what one WriteFile call can carry.
bool writeRequest(HANDLE pipe, const std::string& request) {
    size_t offset = 0;
    do {
        const DWORD pieceLength = static_cast<DWORD>(std::min<size_t>(request.size() - offset, MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(pipe, request.data() + offset, pieceLength, &written, nullptr)) {
            LOG_ERR("[SendIpcMessage] WriteFile to pipe failed. GLE=%d", static_cast<int>(GetLastError()));
            return false;
        }
        offset += pieceLength;
    } while (offset < request.size());
    return true;
}

int readReply(HANDLE pipe, std::string& response) {
    response.clear();
    // Left unfilled: a read overwrites what it reports, and nothing else is looked at.
    const std::unique_ptr<char[]> buffer(new char[BRM_READ_CHUNK_SIZE]);
    ReplyAccumulator reply(response);
    for (;;) {
        DWORD count = 0;
        const BOOL ok = ReadFile(pipe, buffer.get(), static_cast<DWORD>(BRM_READ_CHUNK_SIZE), &count, nullptr);
        if (!ok || count == 0) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                LOG_WRN("[SendIpcMessage] Pipe disconnected while reading.");
            } else {
                LOG_ERR("[SendIpcMessage] ReadFile failed. GLE=%d", static_cast<int>(error));
            }
            return 2;
        }
        switch (reply.Add(buffer.get(), count)) {
            case ReplyAccumulator::Step::Complete:
                LOG_DBG("[SendIpcMessage] Full response received (%zu bytes)", response.size());
                return 0;
            case ReplyAccumulator::Step::TooLarge:
                LOG_ERR("[SendIpcMessage] Response exceeded maximum size");
                return 2;
            case ReplyAccumulator::Step::ReadMore:
                break;
        }
    }
}

}  // namespace

int SendIpcMessage(const std::string& request, std::string& response) {
    LOG_DBG("[SendIpcMessage] Starting. fullPipeName: '%s'", kPipeName);

    int failure = 2;
    PipeHandle pipe(connectToPipe(failure));
    if (pipe.Get() == INVALID_HANDLE_VALUE) return failure;

    LOG_DBG("[SendIpcMessage] Handle opened, connection established. Writing content");
    if (!writeRequest(pipe.Get(), request)) return 2;

    LOG_DBG("[SendIpcMessage] Written content. Starting to read response (blocking operation)");
    return readReply(pipe.Get(), response);
}
