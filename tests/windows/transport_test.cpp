// The named-pipe transport against real pipe servers in this process: replies in
// one piece, in many pieces and over 64 KiB, servers that disconnect early or add
// bytes after the reply, the 16 MiB rule, busy instances (also scripted through the
// system calls, for an exact count of waits), and the system calls' failures. Every
// case checks the result, the reply and the exact log lines.

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "import_hook.h"
#include "log_tail.h"
#include "test_pipe_server.h"
#include "test_report.h"
#include "transport.h"

namespace {

// The log file's base name for this program comes from the build configuration; LogTail rebuilds
// the file's path from it.
const char kLogBaseName[] = TAVRIN_TEST_LOG_BASE_NAME;
// Every single-client case sends this request, and the servers check that it arrives unchanged,
// byte for byte.
const std::string kRequest =
    R"({"command":"ListCertificates","id":"0123456789abcdef","params":{},"process":"transport_test.exe"})";
// A complete 45-byte reply, which most servers write in one piece.
const std::string kShortReply = R"({"success":true,"result":{"certificates":[]}})";

using Lines = std::vector<std::pair<std::string, std::string>>;

// These log messages are compared exactly, so any change to the transport's wording must also be
// made here.
const std::string kStartLine = "[SendIpcMessage] Starting. fullPipeName: '\\\\.\\pipe\\tavrin-ksp-pipe'";
const std::string kOpenedLine = "[SendIpcMessage] Handle opened, connection established. Writing content";
const std::string kWrittenLine = "[SendIpcMessage] Written content. Starting to read response (blocking operation)";
const std::string kBusyLine = "[SendIpcMessage] Pipe busy, awaiting";
const std::string kWaitFailedLine = "[SendIpcMessage] Could not open pipe: wait timed out";
const std::string kNotRunningLine = "[SendIpcMessage] CreateFile failed with ERROR_FILE_NOT_FOUND (app not running)";
// Every recorded WaitNamedPipeA call must carry this time-out.
const DWORD kBusyWaitMs = 5000;
const std::string kDisconnectedLine = "[SendIpcMessage] Pipe disconnected while reading.";

// Example: fullResponseLine(45) gives "[SendIpcMessage] Full response received (45 bytes)".
std::string fullResponseLine(size_t size) {
    return "[SendIpcMessage] Full response received (" + std::to_string(size) + " bytes)";
}

// A successful exchange logs four lines: start, opened, written, and the full-response line with
// the reply's size.
Lines successLines(size_t size) {
    return {{"DBG", kStartLine}, {"DBG", kOpenedLine}, {"DBG", kWrittenLine}, {"DBG", fullResponseLine(size)}};
}

// A read that fails after the open and write logs the three usual lines, then the failure line at
// its own level.
Lines readFailureLines(const std::string& level, const std::string& message) {
    return {{"DBG", kStartLine}, {"DBG", kOpenedLine}, {"DBG", kWrittenLine}, {level, message}};
}

// A reply envelope of exactly `size` bytes.
std::string replyOfSize(size_t size) {
    const std::string head = R"({"success":true,"result":{"pad":")";
    const std::string tail = R"("}})";
    // The head is 33 bytes and the tail 3, so replyOfSize(300000) pads with 299964 'a' bytes. Any
    // size below 36 wraps the subtraction around.
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// --- Observing and steering the transport's system calls -------------------------

using CreateFileAFunction = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WaitNamedPipeAFunction = BOOL(WINAPI*)(LPCSTR, DWORD);

// Records what one observed CreateFileA call received; the security attributes are recorded only
// as present or absent.
struct OpenCall {
    std::string name;
    DWORD access = 0;
    DWORD shareMode = 0;
    bool securityAttributes = false;
    DWORD disposition = 0;
    DWORD flags = 0;
};

// The result is the value handed back to the transport, whether it was scripted or came from the
// system.
struct WaitCall {
    std::string name;
    DWORD timeoutMs = 0;
    BOOL result = FALSE;
};

// installHooks fills these with the addresses ReplaceImport returns, and each hook forwards to its
// real function.
CreateFileAFunction realCreateFileA = nullptr;
WriteFileFunction realWriteFile = nullptr;
ReadFileFunction realReadFile = nullptr;
WaitNamedPipeAFunction realWaitNamedPipeA = nullptr;

// Only calls that the transport makes on the thread named here are recorded or steered.
std::atomic<DWORD> observedThread{0};
// callTransport sets this flag around the call, per thread, so the test's own CreateFileA calls on
// the same thread, such as the blocker's or ReleaseWaitingServer's, are not recorded.
thread_local bool insideTransportCall = false;

// A call is observed only when it is made inside SendIpcMessage and on the chosen thread, so calls
// from server threads are never recorded.
bool observed() { return insideTransportCall && GetCurrentThreadId() == observedThread; }
// Only the observed thread appends to these vectors. The cases read them after that thread's
// transport call has returned.
std::vector<OpenCall> openCalls;
std::vector<WaitCall> waitCalls;

// Scripted answers, one taken per observed call; once a list is empty the calls go
// to the system again.
std::deque<DWORD> scriptedOpenErrors;  // the next opens fail with these errors
std::deque<BOOL> scriptedWaitResults;  // the next waits return these at once

// The events are auto-reset and start unsignalled. The hook signals writeHookReached and then
// blocks until the test signals writeHookRelease.
HANDLE writeHookReached = nullptr;  // set by the hook before it lets a write through
HANDLE writeHookRelease = nullptr;  // set by the test when the write may go on
// exchange(false) clears this flag as it reads it, so only one write is held each time it is set.
std::atomic<bool> holdNextWrite{false};

// When set, the next observed pipe read returns fakeReadResult, with fakeReadError as the last
// error and zero bytes read, instead of reading.
std::atomic<bool> fakeNextRead{false};
BOOL fakeReadResult = FALSE;
DWORD fakeReadError = 0;

HANDLE WINAPI recordingCreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (observed()) {
        // Each call is recorded before any scripted failure, so scripted opens count among the
        // opens as well.
        openCalls.push_back({name, access, shareMode, attributes != nullptr, disposition, flags});
        if (!scriptedOpenErrors.empty()) {
            const DWORD error = scriptedOpenErrors.front();
            scriptedOpenErrors.pop_front();
            // The scripted error is left as the last error for the transport to read, as after a
            // real failed open.
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    return realCreateFileA(name, access, shareMode, attributes, disposition, flags, templateFile);
}

BOOL WINAPI recordingWaitNamedPipeA(LPCSTR name, DWORD timeoutMs) {
    if (!observed()) return realWaitNamedPipeA(name, timeoutMs);
    BOOL result = FALSE;
    if (!scriptedWaitResults.empty()) {
        result = scriptedWaitResults.front();
        scriptedWaitResults.pop_front();
    } else {
        result = realWaitNamedPipeA(name, timeoutMs);
    }
    // The wait's last error is saved and restored around the recording, so the recording can't
    // change what the transport reads.
    const DWORD error = GetLastError();
    waitCalls.push_back({name, timeoutMs, result});
    SetLastError(error);
    return result;
}

BOOL WINAPI steeredWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
    // Only pipe handles are held; writes to other kinds of file pass straight through.
    if (observed() && GetFileType(file) == FILE_TYPE_PIPE && holdNextWrite.exchange(false)) {
        SetEvent(writeHookReached);
        // The 20 s cap ends the hold even if the test never releases it.
        WaitForSingleObject(writeHookRelease, 20000);
    }
    return realWriteFile(file, data, length, written, overlapped);
}

BOOL WINAPI steeredReadFile(HANDLE file, LPVOID data, DWORD length, LPDWORD count, LPOVERLAPPED overlapped) {
    if (observed() && GetFileType(file) == FILE_TYPE_PIPE && fakeNextRead.exchange(false)) {
        // Zero bytes are reported whatever the result, which models both a failed read and an
        // empty successful one.
        if (count != nullptr) *count = 0;
        SetLastError(fakeReadError);
        return fakeReadResult;
    }
    return realReadFile(file, data, length, count, overlapped);
}

void installHooks() {
    // The address ReplaceImport returns is kept as the real function that the hook calls.
    realCreateFileA = reinterpret_cast<CreateFileAFunction>(
        ReplaceImport("kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&recordingCreateFileA)));
    realWriteFile = reinterpret_cast<WriteFileFunction>(
        ReplaceImport("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&steeredWriteFile)));
    realReadFile = reinterpret_cast<ReadFileFunction>(
        ReplaceImport("kernel32.dll", "ReadFile", reinterpret_cast<void*>(&steeredReadFile)));
    realWaitNamedPipeA = reinterpret_cast<WaitNamedPipeAFunction>(
        ReplaceImport("kernel32.dll", "WaitNamedPipeA", reinterpret_cast<void*>(&recordingWaitNamedPipeA)));
    writeHookReached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    writeHookRelease = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// --- Cases ------------------------------------------------------------------------

struct Exchange {
    // -1 and "left from before" are markers: if either is still present afterwards, the transport
    // never set that output.
    int result = -1;
    std::string response = "left from before";
};

Exchange callTransport(const std::string& request = kRequest) {
    Exchange exchange;
    // The flag marks this thread's calls as the transport's for the hooks. It is cleared
    // afterwards so the test's own calls stay unrecorded.
    insideTransportCall = true;
    exchange.result = SendIpcMessage(request, exchange.response);
    insideTransportCall = false;
    return exchange;
}

// The server may identify the caller but never impersonate it, on every open.
void checkOpenCall(TestReport& report, const OpenCall& call, const std::string& what) {
    report.CheckEqual(call.name, std::string(kTavrinPipeName), what + ": pipe name");
    report.CheckEqual(call.access, DWORD(GENERIC_READ | GENERIC_WRITE), what + ": desired access");
    report.CheckEqual(call.shareMode, DWORD(0), what + ": share mode");
    report.Check(!call.securityAttributes, what + ": no security attributes");
    report.CheckEqual(call.disposition, DWORD(OPEN_EXISTING), what + ": creation disposition");
    // SECURITY_SQOS_PRESENT with SECURITY_IDENTIFICATION lets the server learn the caller's
    // identity but not act as the caller.
    report.CheckEqual(call.flags, DWORD(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION),
                      what + ": flags: identification only");
}

void checkOpenCalls(TestReport& report, size_t expectedCount, const std::string& what) {
    // The count is checked first; each recorded open is then checked even when the count is wrong.
    report.CheckEqual(openCalls.size(), expectedCount, what + ": opens");
    for (size_t i = 0; i < openCalls.size(); ++i) {
        checkOpenCall(report, openCalls[i], what + ": open " + std::to_string(i + 1));
    }
}

void checkWaitCalls(TestReport& report, size_t expectedCount, const std::string& what) {
    report.CheckEqual(waitCalls.size(), expectedCount, what + ": waits");
    for (size_t i = 0; i < waitCalls.size(); ++i) {
        const std::string call = what + ": wait " + std::to_string(i + 1);
        report.CheckEqual(waitCalls[i].name, std::string(kTavrinPipeName), call + ": pipe name");
        // Every wait must use kBusyWaitMs, which is 5000 ms.
        report.CheckEqual(waitCalls[i].timeoutMs, kBusyWaitMs, call + ": time-out in ms");
    }
}

// Leftover scripted answers are dropped too, so a case that stopped early can't steer the next
// one.
void clearObservations() {
    openCalls.clear();
    waitCalls.clear();
    scriptedOpenErrors.clear();
    scriptedWaitResults.clear();
}

void checkLineDetails(TestReport& report, const std::vector<LogLine>& lines) {
    for (const LogLine& line : lines) {
        // The tag, the process id and the source file come from the build and from this process,
        // which ties each parsed line to the transport's own source file.
        report.CheckEqual(line.archTag, std::string(BRM_ARCH_TAG), "architecture tag in the line");
        report.CheckEqual(line.processId, std::to_string(GetCurrentProcessId()), "process id in the line");
        report.Check(line.source.rfind("transport_win.cpp:", 0) == 0, "source of the line: " + line.source);
    }
}

void noInstance(TestReport& report, LogTail& log) {
    log.Skip();
    // No instance exists here, so the open finds no pipe and the result is 1. The response keeps
    // its marker because nothing was written.
    const Exchange exchange = callTransport();
    report.CheckEqual(exchange.result, 1, "result");
    report.CheckEqual(exchange.response, std::string("left from before"), "response untouched before the write");
    ExpectLogMessages(report, log.TakeNewLines(),
                      {{"DBG", kStartLine},
                       {"WRN", kNotRunningLine}},
                      "no instance");
}

void wholeReply(TestReport& report, LogTail& log) {
    TestPipeInstance server;
    report.Check(server.Created(), "pipe instance created");
    std::string received;
    // After replying, the server waits for the close instead of disconnecting, so the client must
    // end the exchange on its own.
    ServerThread serverThread(server, [&] {
        if (!server.WaitForClient() || !server.ReadRequest(received)) return;
        server.Write(kShortReply);
        server.WaitForClientClose(20000);
    });
    log.Skip();
    clearObservations();
    const Exchange exchange = callTransport();
    // Finish joins the server thread, releasing it with a throw-away client if it is still waiting
    // for a client.
    serverThread.Finish();

    report.CheckEqual(exchange.result, 0, "result");
    report.CheckEqual(received, kRequest, "request as the server received it");
    report.CheckEqual(exchange.response, kShortReply, "response replaced by the reply");
    const std::vector<LogLine> lines = log.TakeNewLines();
    ExpectLogMessages(report, lines, successLines(kShortReply.size()), "whole reply");
    checkLineDetails(report, lines);

    // One open and no wait, because the instance was free.
    checkOpenCalls(report, 1, "free instance");
    checkWaitCalls(report, 0, "free instance");
}

// Replies that arrive in pieces: the call returns right after the piece that
// completes the reply, while the server still holds the connection open.
void replyInPieces(TestReport& report, LogTail& log) {
    struct Case {
        const char* name;
        std::string reply;
        size_t pieceSize;
    };
    // The 1 MiB reply is larger than the pipe's 64 KiB buffer, so the client needs several reads.
    // The last case puts " \t\r\n" after the JSON in the same piece, and the reply still counts as
    // complete.
    const std::vector<Case> cases = {
        {"one byte per read", kShortReply, 1},
        {"reply of 1 MiB in one write", replyOfSize(1 << 20), 1 << 20},
        {"reply of 300000 bytes in pieces of 7000", replyOfSize(300000), 7000},
        {"trailing white space in the last read", kShortReply + " \t\r\n", kShortReply.size() + 4},
    };
    for (const Case& c : cases) {
        TestPipeInstance server;
        bool clientClosed = false;
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            // substr shortens the last piece: 300000 bytes in pieces of 7000 gives 42 full pieces
            // and a last one of 6000.
            for (size_t offset = 0; offset < c.reply.size(); offset += c.pieceSize) {
                // Flushing waits until the client has read the piece, so each read
                // brings exactly one piece.
                if (!server.Write(c.reply.substr(offset, c.pieceSize)) || !server.Flush()) return;
            }
            // The server never disconnects, so clientClosed shows that the client returned as soon
            // as the reply was complete.
            clientClosed = server.WaitForClientClose(20000);
        });
        log.Skip();
        const Exchange exchange = callTransport();
        serverThread.Finish();
        report.CheckEqual(exchange.result, 0, std::string(c.name) + ": result");
        report.CheckEqual(exchange.response, c.reply, std::string(c.name) + ": response");
        report.Check(clientClosed, std::string(c.name) + ": client closed its end without waiting for the server");
        ExpectLogMessages(report, log.TakeNewLines(), successLines(c.reply.size()), c.name);
    }
}

// Bytes that never form one complete JSON text: the client reads on until the
// server disconnects, then gives up with 2.
void neverComplete(TestReport& report, LogTail& log) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"server closes without writing", ""},
        {"server closes in the middle of the reply", kShortReply.substr(0, kShortReply.size() / 2)},
        {"second value after the reply", kShortReply + "{}"},
        {"comment after the reply", kShortReply + " /* note */"},
        {"string that is not UTF-8", "{\"success\":true,\"result\":\"\xff\xfe\"}"},
    };
    for (const Case& c : cases) {
        // Each byte string must first be rejected by the JSON library itself, so the case can't
        // pass for some other reason.
        report.Check(!nlohmann::json::accept(c.bytes), std::string(c.name) + ": not one JSON text");
        TestPipeInstance server;
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            if (!c.bytes.empty()) {
                server.Write(c.bytes);
                server.Flush();
            }
            // Closing the handle ends the connection, and the client's next read reports the
            // disconnect line.
            server.Close();
        });
        log.Skip();
        const Exchange exchange = callTransport();
        serverThread.Finish();
        report.CheckEqual(exchange.result, 2, std::string(c.name) + ": result");
        ExpectLogMessages(report, log.TakeNewLines(), readFailureLines("WRN", kDisconnectedLine), c.name);
    }
}

// A complete value followed by a NUL byte is never accepted, although the JSON
// library's own test would stop reading at the NUL: the call reads on until the
// server disconnects.
void nulAfterReply(TestReport& report, LogTail& log) {
    // The string keeps the NUL and "tail", so 45 + 1 + 4 = 50 bytes are written.
    const std::string bytes = kShortReply + std::string(1, '\0') + "tail";
    TestPipeInstance server;
    ServerThread serverThread(server, [&] {
        std::string request;
        if (!server.WaitForClient() || !server.ReadRequest(request)) return;
        server.Write(bytes);
        server.Flush();
        server.Close();
    });
    log.Skip();
    const Exchange exchange = callTransport();
    serverThread.Finish();
    report.CheckEqual(exchange.result, 2, "result");
    ExpectLogMessages(report, log.TakeNewLines(), readFailureLines("WRN", kDisconnectedLine),
                      "NUL byte after the reply");
}

// The 16 MiB rule: an incomplete reply of exactly 16,777,216 bytes is read on, one
// byte more is refused at once; a reply completed by the read that crosses the
// limit is still returned.
void sizeLimit(TestReport& report, LogTail& log) {
    // BRM_MAX_RESPONSE_SIZE comes from the build configuration; the case names assume 16 MiB,
    // which is 16,777,216 bytes.
    const size_t limit = BRM_MAX_RESPONSE_SIZE;
    const std::string head = R"({"success":true,"result":")";
    struct Case {
        const char* name;
        size_t incompleteSize;  // bytes sent first, then flushed (all read by the client)
        std::string rest;       // sent afterwards, unless the client has already given up
        int expectedResult;
    };
    // In the third case, limit - 100 bytes are followed by 202 more, so the total passes the limit
    // by 102 bytes. The read that completes the JSON still returns it.
    const std::vector<Case> cases = {
        {"exactly 16 MiB incomplete, then completed", limit, "\"}", 0},
        {"16 MiB and one byte incomplete", limit + 1, "", 2},
        {"completed by the read that crosses the limit", limit - 100, std::string(200, 'b') + "\"}", 0},
    };
    for (const Case& c : cases) {
        // The 26-byte head is padded with 'a' to exactly incompleteSize bytes and never closes its
        // string, so these bytes can't parse on their own.
        const std::string incomplete = head + std::string(c.incompleteSize - head.size(), 'a');
        TestPipeInstance server;
        bool clientClosed = false;
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            if (!server.Write(incomplete) || !server.Flush()) return;
            // In the over-limit case rest is empty, because the client should already have given
            // up.
            if (!c.rest.empty()) server.Write(c.rest);
            // Held open: a client that ignores the limit would wait here.
            clientClosed = server.WaitForClientClose(30000);
        });
        log.Skip();
        const Exchange exchange = callTransport();
        serverThread.Finish();
        report.CheckEqual(exchange.result, c.expectedResult, std::string(c.name) + ": result");
        // In every case the client must close its end before the server's 30 s wait runs out.
        report.Check(clientClosed, std::string(c.name) + ": client closed its end");
        if (c.expectedResult == 0) {
            report.CheckEqual(exchange.response.size(), incomplete.size() + c.rest.size(),
                              std::string(c.name) + ": reply size");
            report.Check(exchange.response == incomplete + c.rest, std::string(c.name) + ": reply content");
            // The log's size must equal incomplete plus rest: for the first case, 16,777,216 + 2
            // bytes.
            ExpectLogMessages(report, log.TakeNewLines(), successLines(incomplete.size() + c.rest.size()), c.name);
        } else {
            ExpectLogMessages(report, log.TakeNewLines(),
                              readFailureLines("ERR", "[SendIpcMessage] Response exceeded maximum size"), c.name);
        }
    }
}

// Every instance busy: the client waits for one to come free, as often as needed.
void busyInstanceFrees(TestReport& report, LogTail& log) {
    TestPipeInstance server(1);
    // The blocker takes the only instance, so the transport's open finds the pipe busy.
    HANDLE blocker = CreateFileA(kTavrinPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    report.Check(blocker != INVALID_HANDLE_VALUE, "another client holds the only instance");
    report.Check(server.WaitForClient(), "server connected to the other client");

    log.Skip();
    clearObservations();
    Exchange exchange;
    std::thread client([&] {
        // The client runs on its own thread and becomes the observed thread, so this thread can
        // free the instance while the client waits.
        observedThread = GetCurrentThreadId();
        exchange = callTransport();
    });
    // The busy line shows that the client has met the busy pipe and gone on to wait.
    const bool waiting = log.WaitForMessage(kBusyLine, 10000);
    report.Check(waiting, "client reported the busy pipe");
    Sleep(200);  // well inside the client's 5 s wait
    CloseHandle(blocker);
    // The blocker is closed and the instance disconnected so that it can accept the transport. The
    // server thread starts only after that, and its scope ends after client.join, so Finish runs
    // once the exchange is over.
    server.Disconnect();
    {
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            server.Write(kShortReply);
            server.WaitForClientClose(20000);
        });
        client.join();
    }
    report.CheckEqual(exchange.result, 0, "result");
    report.CheckEqual(exchange.response, kShortReply, "response");
    ExpectLogMessages(report, log.TakeNewLines(),
                      {{"DBG", kStartLine},
                       {"INF", kBusyLine},
                       {"DBG", kOpenedLine},
                       {"DBG", kWrittenLine},
                       {"DBG", fullResponseLine(kShortReply.size())}},
                      "busy, then free");
    // Makes this thread the observed one again for the cases that follow.
    observedThread = GetCurrentThreadId();
    checkOpenCalls(report, 2, "busy, then free");
    checkWaitCalls(report, 1, "busy, then free");
    // Two opens around one wait that returned TRUE.
    report.Check(waitCalls.size() == 1 && waitCalls[0].result, "the wait ended with a free instance");
}

void busyInstanceStaysBusy(TestReport& report, LogTail& log) {
    TestPipeInstance server(1);
    HANDLE blocker = CreateFileA(kTavrinPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    report.Check(blocker != INVALID_HANDLE_VALUE, "another client holds the only instance");
    log.Skip();
    clearObservations();
    // With no server thread, the blocker holds the instance for the whole 5 s wait, so the wait
    // fails and the result is 2.
    const Exchange exchange = callTransport();
    CloseHandle(blocker);
    report.CheckEqual(exchange.result, 2, "result");
    report.CheckEqual(exchange.response, std::string("left from before"), "response untouched before the write");
    ExpectLogMessages(report, log.TakeNewLines(), {{"DBG", kStartLine}, {"INF", kBusyLine}, {"ERR", kWaitFailedLine}},
                      "busy for the whole wait");
    checkOpenCalls(report, 1, "busy for the whole wait");
    checkWaitCalls(report, 1, "busy for the whole wait");
    report.Check(waitCalls.size() == 1 && !waitCalls[0].result, "the system's wait failed");
}

// The busy loop, steered through the system calls: the open reports a busy pipe N
// times and every wait succeeds; the call waits N times, logs N busy lines, opens
// N + 1 times in the same way and then talks to the real instance.
void busyLoopScripted(TestReport& report, LogTail& log) {
    // Runs the loop once with 1 busy answer and once with 7.
    for (const size_t busyCount : {size_t(1), size_t(7)}) {
        const std::string what = std::to_string(busyCount) + " times busy";
        TestPipeInstance server;
        std::string received;
        ServerThread serverThread(server, [&] {
            if (!server.WaitForClient() || !server.ReadRequest(received)) return;
            server.Write(kShortReply);
            server.WaitForClientClose(20000);
        });
        log.Skip();
        clearObservations();
        // Every open but the last fails with ERROR_PIPE_BUSY, and every wait returns TRUE at once,
        // so there is no real waiting; the last open reaches the real instance.
        scriptedOpenErrors.assign(busyCount, ERROR_PIPE_BUSY);
        scriptedWaitResults.assign(busyCount, TRUE);
        const Exchange exchange = callTransport();
        serverThread.Finish();

        report.CheckEqual(exchange.result, 0, what + ": result");
        report.CheckEqual(received, kRequest, what + ": request as the server received it");
        report.CheckEqual(exchange.response, kShortReply, what + ": response");
        Lines expected = {{"DBG", kStartLine}};
        // Example: 7 busy answers give 1 start line, 7 busy lines and 3 success lines, 11 in all,
        // with 8 opens and 7 waits.
        expected.insert(expected.end(), busyCount, {"INF", kBusyLine});
        expected.push_back({"DBG", kOpenedLine});
        expected.push_back({"DBG", kWrittenLine});
        expected.push_back({"DBG", fullResponseLine(kShortReply.size())});
        ExpectLogMessages(report, log.TakeNewLines(), expected, what);
        checkOpenCalls(report, busyCount + 1, what);
        checkWaitCalls(report, busyCount, what);
        // An unused answer would mean the transport opened or waited fewer times than scripted.
        report.Check(scriptedOpenErrors.empty() && scriptedWaitResults.empty(), what + ": every scripted answer used");
    }
    clearObservations();
}

// The pipe goes away while the client waits for a busy instance: a wait that ends
// well but is followed by an open that finds no pipe gives 1 (Tavrin Desktop is not
// running); a wait that fails because the pipe is gone gives 2. No instance exists
// in either case; only the first open's busy answer is scripted.
void pipeVanishesDuringWait(TestReport& report, LogTail& log) {
    struct Case {
        const char* name;
        // An empty list means the real wait runs against a name with no instance, and it fails.
        std::deque<BOOL> waitResults;  // empty: the system's own wait
        int expectedResult;
        std::string lastLevel;
        std::string lastLine;
        size_t expectedOpens;
    };
    // In the first case the scripted wait returns TRUE, and the second, real open finds no pipe:
    // result 1 after 2 opens. In the second case the real wait fails and no open follows: result 2
    // after 1 open.
    const std::vector<Case> cases = {
        {"wait ends well, then no pipe", {TRUE}, 1, "WRN", kNotRunningLine, 2},
        {"wait fails, no pipe", {}, 2, "ERR", kWaitFailedLine, 1},
    };
    for (const Case& c : cases) {
        log.Skip();
        clearObservations();
        scriptedOpenErrors = {ERROR_PIPE_BUSY};
        scriptedWaitResults = c.waitResults;
        const Exchange exchange = callTransport();
        report.CheckEqual(exchange.result, c.expectedResult, std::string(c.name) + ": result");
        report.CheckEqual(exchange.response, std::string("left from before"),
                          std::string(c.name) + ": response untouched before the write");
        ExpectLogMessages(report, log.TakeNewLines(),
                          {{"DBG", kStartLine}, {"INF", kBusyLine}, {c.lastLevel, c.lastLine}}, c.name);
        checkOpenCalls(report, c.expectedOpens, c.name);
        checkWaitCalls(report, 1, c.name);
        if (c.waitResults.empty()) {
            report.Check(waitCalls.size() == 1 && !waitCalls[0].result, std::string(c.name) + ": the system's wait failed");
        }
    }
    clearObservations();
}

// More callers than instances: each call gets its own reply; the surplus callers
// wait for a free instance, again and again if others take it first.
void moreClientsThanInstances(TestReport& report, LogTail& log) {
    // Two instances each serve three connections in turn, so six clients connect at the same time.
    const int instances = 2;
    const int connectionsPerInstance = 3;
    const int clients = instances * connectionsPerInstance;
    std::vector<std::unique_ptr<TestPipeInstance>> servers;
    // Each instance is created with a maximum of 2, so both can exist under the one name.
    for (int i = 0; i < instances; ++i) servers.push_back(std::make_unique<TestPipeInstance>(instances));
    std::vector<std::unique_ptr<ServerThread>> serverThreads;
    for (auto& server : servers) {
        TestPipeInstance* instance = server.get();
        // The lambda captures a raw pointer. serverThreads is declared after servers, so its
        // destructors, which run Finish, complete before the instances are destroyed.
        serverThreads.push_back(std::make_unique<ServerThread>(*instance, [instance, connectionsPerInstance] {
            for (int served = 0; served < connectionsPerInstance; ++served) {
                std::string request;
                if (!instance->WaitForClient() || !instance->ReadRequest(request)) return;
                Sleep(300);  // keep the instance busy a little while
                // The reply wraps the request, so each client can check that the answer is its
                // own.
                instance->Write(R"({"echo":)" + request + "}");
                instance->WaitForClientClose(20000);
                // Disconnecting frees the instance for the next of its three clients.
                instance->Disconnect();
            }
        }));
    }
    log.Skip();
    std::vector<Exchange> exchanges(clients);
    std::vector<std::string> requests(clients);
    std::vector<std::thread> clientThreads;
    for (int i = 0; i < clients; ++i) {
        // Each request gets its own id, so every echoed reply is different.
        requests[i] = R"({"command":"ListCertificates","id":"client)" + std::to_string(i) + R"(","params":{}})";
        // main sets observedThread to 0 for this case, so the hooks pass every call from these six
        // threads straight through.
        clientThreads.emplace_back([&, i] { exchanges[i] = callTransport(requests[i]); });
    }
    for (auto& thread : clientThreads) thread.join();
    for (auto& thread : serverThreads) thread->Finish();
    for (int i = 0; i < clients; ++i) {
        report.CheckEqual(exchanges[i].result, 0, "client " + std::to_string(i) + ": result");
        report.CheckEqual(exchanges[i].response, R"({"echo":)" + requests[i] + "}",
                          "client " + std::to_string(i) + ": its own reply");
    }
    int busyLines = 0;
    for (const LogLine& line : log.TakeNewLines()) busyLines += line.message == kBusyLine ? 1 : 0;
    // At least one busy line is required, since how often the callers collide depends on timing.
    report.Check(busyLines >= 1,
                 "surplus callers waited for an instance (" + std::to_string(busyLines) + " busy lines)");
}

// A pipe whose server only reads: opening it for reading and writing is refused
// with an error other than "not found" or "busy".
void unexpectedOpenError(TestReport& report, LogTail& log) {
    // An inbound-only instance refuses the transport's read-write open with access denied, which
    // is error 5 in the expected line.
    TestPipeInstance server(1, PIPE_ACCESS_INBOUND);
    report.Check(server.Created(), "inbound-only instance created");
    log.Skip();
    const Exchange exchange = callTransport();
    report.CheckEqual(exchange.result, 2, "result");
    ExpectLogMessages(
        report, log.TakeNewLines(),
        {{"DBG", kStartLine}, {"ERR", "[SendIpcMessage] CreateFile failed with unexpected error. GLE=5"}},
        "open refused");
}

// The server goes away between the client's open and its write.
void writeFails(TestReport& report, LogTail& log) {
    TestPipeInstance server;
    ServerThread serverThread(server, [&] {
        // This server never reads. It waits for the hook to report the held write, closes its end,
        // and then lets the write go on against the closed pipe.
        if (!server.WaitForClient()) return;
        WaitForSingleObject(writeHookReached, 20000);
        server.Close();
        SetEvent(writeHookRelease);
    });
    log.Skip();
    holdNextWrite = true;
    const Exchange exchange = callTransport();
    holdNextWrite = false;
    serverThread.Finish();
    report.CheckEqual(exchange.result, 2, "result");
    report.CheckEqual(exchange.response, std::string("left from before"), "response untouched before the write");
    const std::vector<LogLine> lines = log.TakeNewLines();
    const std::string failurePrefix = "[SendIpcMessage] WriteFile to pipe failed. GLE=";
    // The error code varies, so the third line's own message is used when it has the expected
    // prefix. Otherwise the prefix followed by "?" is compared, and the check fails.
    const std::string failureLine =
        lines.size() == 3 && lines[2].message.rfind(failurePrefix, 0) == 0 ? lines[2].message : failurePrefix + "?";
    ExpectLogMessages(report, lines, {{"DBG", kStartLine}, {"DBG", kOpenedLine}, {"ERR", failureLine}},
                      "write failure");
    const std::string code = failureLine.substr(failurePrefix.size());
    // The code after "GLE=" must be a real error, not 0 and not the "?" placeholder.
    report.Check(code != "0" && code != "?", "write failure carries the system's error: " + code);
}

// Read failures other than a disconnect, and a read that "succeeds" with no bytes.
void readFails(TestReport& report, LogTail& log) {
    struct Case {
        const char* name;
        BOOL callResult;
        DWORD error;
        std::pair<std::string, std::string> line;
    };
    // ERROR_OPERATION_ABORTED is 995 and ERROR_INVALID_PARAMETER is 87. A successful read of zero
    // bytes is judged by the last error, and ERROR_BROKEN_PIPE counts as a disconnect.
    const std::vector<Case> cases = {
        {"read fails", FALSE, ERROR_OPERATION_ABORTED, {"ERR", "[SendIpcMessage] ReadFile failed. GLE=995"}},
        {"read succeeds with no bytes", TRUE, ERROR_INVALID_PARAMETER, {"ERR", "[SendIpcMessage] ReadFile failed. GLE=87"}},
        {"read succeeds with no bytes after a disconnect", TRUE, ERROR_BROKEN_PIPE, {"WRN", kDisconnectedLine}},
    };
    for (const Case& c : cases) {
        TestPipeInstance server;
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            server.WaitForClientClose(20000);
        });
        log.Skip();
        fakeReadResult = c.callResult;
        fakeReadError = c.error;
        // Only the first observed pipe read is faked; after that the server sees the client close.
        fakeNextRead = true;
        const Exchange exchange = callTransport();
        fakeNextRead = false;
        serverThread.Finish();
        report.CheckEqual(exchange.result, 2, std::string(c.name) + ": result");
        ExpectLogMessages(report, log.TakeNewLines(), readFailureLines(c.line.first, c.line.second), c.name);
    }
}

}  // namespace

int main() {
    TestReport report("transport");
    LogTail log(kLogBaseName);
    // The hooks are installed before any case, so every transport call passes through them, and
    // this thread is the observed one by default.
    installHooks();
    observedThread = GetCurrentThreadId();

    report.Case("no pipe instance gives 1", [&] { noInstance(report, log); });
    report.Case("whole reply, request unchanged, identification-only open", [&] { wholeReply(report, log); });
    report.Case("reply in pieces and over 64 KiB", [&] { replyInPieces(report, log); });
    report.Case("bytes that never complete the reply", [&] { neverComplete(report, log); });
    report.Case("NUL byte after the reply", [&] { nulAfterReply(report, log); });
    report.Case("16 MiB limit", [&] { sizeLimit(report, log); });
    report.Case("busy instance that frees within the wait", [&] { busyInstanceFrees(report, log); });
    report.Case("busy instance that stays busy", [&] { busyInstanceStaysBusy(report, log); });
    report.Case("busy again and again: one wait per busy open, every open identification-only",
                [&] { busyLoopScripted(report, log); });
    report.Case("pipe vanishes during the wait for a busy instance", [&] { pipeVanishesDuringWait(report, log); });
    // The clients run on their own threads, so observation is turned off for this case and
    // restored afterwards.
    report.Case("more callers than instances", [&] {
        observedThread = 0;
        moreClientsThanInstances(report, log);
        observedThread = GetCurrentThreadId();
    });
    report.Case("unexpected open error", [&] { unexpectedOpenError(report, log); });
    report.Case("write failure", [&] { writeFails(report, log); });
    report.Case("read failures", [&] { readFails(report, log); });
    // This case runs last, so it covers every line that TakeNewLines read during the earlier
    // cases.
    report.Case("log lines end with CR LF", [&] {
        report.Check(!log.SawBareLineFeed(), "no line ended in a bare line feed");
    });
    return report.Finish();
}
