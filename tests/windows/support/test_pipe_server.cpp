/*
 * Drives one server end of the fixed pipe name with blocking byte-mode calls, which a test runs in
 * order: wait for a client, read one request, write, flush, wait for the close, and disconnect.
 * ServerThread runs such a sequence on its own thread. Its Finish keeps connecting throw-away
 * clients through ReleaseWaitingServer until the body has returned, so a ConnectNamedPipe that the
 * client under test never satisfies still ends.
 */
#include "test_pipe_server.h"

#include <nlohmann/json.hpp>

#include <vector>

const char kTavrinPipeName[] = "\\\\.\\pipe\\tavrin-ksp-pipe";

TestPipeInstance::TestPipeInstance(DWORD maxInstances, DWORD openMode) {
    // Creates a byte-mode pipe with 64 KiB buffers each way. A failed creation leaves
    // INVALID_HANDLE_VALUE, which Created reports.
    pipe_ = CreateNamedPipeA(kTavrinPipeName, openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances,
                             65536, 65536, 0, nullptr);
}

TestPipeInstance::~TestPipeInstance() { Close(); }

bool TestPipeInstance::WaitForClient() {
    // A client that connected between creation and this call makes ConnectNamedPipe fail with
    // ERROR_PIPE_CONNECTED, which still counts as connected.
    return ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

bool TestPipeInstance::ReadRequest(std::string& request) {
    request.clear();
    std::vector<char> buffer(4096);
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) return false;
        request.append(buffer.data(), count);
        // Requests carry no length or end mark, so a request counts as complete as soon as the
        // bytes received so far parse as one JSON text.
        if (nlohmann::json::accept(request)) return true;
    }
}

bool TestPipeInstance::Write(const std::string& bytes) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(pipe_, bytes.data() + offset, static_cast<DWORD>(bytes.size() - offset), &written, nullptr)) {
            return false;
        }
        offset += written;
    }
    return true;
}

bool TestPipeInstance::Flush() { return FlushFileBuffers(pipe_) != FALSE; }

bool TestPipeInstance::WaitForClientClose(unsigned timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        // Once the client has closed its end, the peek fails, and that failure is taken as the
        // close.
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(10);
    }
}

void TestPipeInstance::Disconnect() { DisconnectNamedPipe(pipe_); }

void TestPipeInstance::Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
}

void TestPipeInstance::ReleaseWaitingServer() {
    const HANDLE client =
        CreateFileA(kTavrinPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
}

ServerThread::ServerThread(TestPipeInstance& pipe, std::function<void()> body)
    : pipe_(pipe), thread_([this, body] {
          body();
          // done_ is set only after the body returns, so Finish knows when to stop connecting
          // throw-away clients.
          done_ = true;
      }) {}

void ServerThread::Finish() {
    if (!thread_.joinable()) return;
    // Each pass connects and drops a client, 20 ms apart, in case the body is still blocked
    // waiting for one.
    while (!done_) {
        pipe_.ReleaseWaitingServer();
        Sleep(20);
    }
    thread_.join();
}
