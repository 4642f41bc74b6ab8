// One server instance of Tavrin Desktop's named pipe, driven step by step by a
// test: a real pipe server for the client's transport to talk to.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

extern const char kTavrinPipeName[];

class TestPipeInstance {
public:
    // Creates the instance at once, so that a client started afterwards finds it.
    explicit TestPipeInstance(DWORD maxInstances = 1, DWORD openMode = PIPE_ACCESS_DUPLEX);
    ~TestPipeInstance();
    TestPipeInstance(const TestPipeInstance&) = delete;
    TestPipeInstance& operator=(const TestPipeInstance&) = delete;

    bool Created() const { return pipe_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return pipe_; }

    bool WaitForClient();
    // Reads until the bytes received form one complete JSON text; false on disconnect.
    bool ReadRequest(std::string& request);
    bool Write(const std::string& bytes);
    // Returns once the client has read everything written so far.
    bool Flush();
    // Waits until the client closes its end, at most `timeoutMs`; true when it did.
    bool WaitForClientClose(unsigned timeoutMs);
    // Ends the current client's connection so that the instance can take another one.
    void Disconnect();
    void Close();
    // Connects and drops a throw-away client, so that a server thread still waiting
    // for a client (the code under test never came) gets going and ends.
    void ReleaseWaitingServer();

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// The server side of one case, on its own thread. Finish() (also run by the
// destructor) ends it even when the client under test never connected.
class ServerThread {
public:
    ServerThread(TestPipeInstance& pipe, std::function<void()> body);
    ~ServerThread() { Finish(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;
    void Finish();

private:
    TestPipeInstance& pipe_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};
