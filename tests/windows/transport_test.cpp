// The named-pipe transport against real pipe servers in this process: replies in
// one piece, in many pieces and over 64 KiB, servers that disconnect early or add
// bytes after the reply, the 16 MiB rule, busy instances, and the system calls'
// failures. Every case checks the result, the reply and the exact log lines.

#include <windows.h>

#include <atomic>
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

const char kLogBaseName[] = TAVRIN_TEST_LOG_BASE_NAME;
const std::string kRequest =
    R"({"command":"ListCertificates","id":"0123456789abcdef","params":{},"process":"transport_test.exe"})";
const std::string kShortReply = R"({"success":true,"result":{"certificates":[]}})";

using Lines = std::vector<std::pair<std::string, std::string>>;

const std::string kStartLine = "[SendIpcMessage] Starting. fullPipeName: '\\\\.\\pipe\\tavrin-ksp-pipe'";
const std::string kOpenedLine = "[SendIpcMessage] Handle opened, connection established. Writing content";
const std::string kWrittenLine = "[SendIpcMessage] Written content. Starting to read response (blocking operation)";
const std::string kBusyLine = "[SendIpcMessage] Pipe busy, awaiting";
const std::string kDisconnectedLine = "[SendIpcMessage] Pipe disconnected while reading.";

std::string fullResponseLine(size_t size) {
    return "[SendIpcMessage] Full response received (" + std::to_string(size) + " bytes)";
}

Lines successLines(size_t size) {
    return {{"DBG", kStartLine}, {"DBG", kOpenedLine}, {"DBG", kWrittenLine}, {"DBG", fullResponseLine(size)}};
}

Lines readFailureLines(const std::string& level, const std::string& message) {
    return {{"DBG", kStartLine}, {"DBG", kOpenedLine}, {"DBG", kWrittenLine}, {level, message}};
}

// A reply envelope of exactly `size` bytes.
std::string replyOfSize(size_t size) {
    const std::string head = R"({"success":true,"result":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// --- Observing and steering the transport's system calls -------------------------

using CreateFileAFunction = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

struct OpenCall {
    std::string name;
    DWORD access = 0;
    DWORD shareMode = 0;
    bool securityAttributes = false;
    DWORD disposition = 0;
    DWORD flags = 0;
};

CreateFileAFunction realCreateFileA = nullptr;
WriteFileFunction realWriteFile = nullptr;
ReadFileFunction realReadFile = nullptr;

// Only calls that the transport makes on the thread named here are recorded or steered.
std::atomic<DWORD> observedThread{0};
thread_local bool insideTransportCall = false;

bool observed() { return insideTransportCall && GetCurrentThreadId() == observedThread; }
std::vector<OpenCall> openCalls;

HANDLE writeHookReached = nullptr;  // set by the hook before it lets a write through
HANDLE writeHookRelease = nullptr;  // set by the test when the write may go on
std::atomic<bool> holdNextWrite{false};

std::atomic<bool> fakeNextRead{false};
BOOL fakeReadResult = FALSE;
DWORD fakeReadError = 0;

HANDLE WINAPI recordingCreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (observed()) {
        openCalls.push_back({name, access, shareMode, attributes != nullptr, disposition, flags});
    }
    return realCreateFileA(name, access, shareMode, attributes, disposition, flags, templateFile);
}

BOOL WINAPI steeredWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
    if (observed() && GetFileType(file) == FILE_TYPE_PIPE && holdNextWrite.exchange(false)) {
        SetEvent(writeHookReached);
        WaitForSingleObject(writeHookRelease, 20000);
    }
    return realWriteFile(file, data, length, written, overlapped);
}

BOOL WINAPI steeredReadFile(HANDLE file, LPVOID data, DWORD length, LPDWORD count, LPOVERLAPPED overlapped) {
    if (observed() && GetFileType(file) == FILE_TYPE_PIPE && fakeNextRead.exchange(false)) {
        if (count != nullptr) *count = 0;
        SetLastError(fakeReadError);
        return fakeReadResult;
    }
    return realReadFile(file, data, length, count, overlapped);
}

void installHooks() {
    realCreateFileA = reinterpret_cast<CreateFileAFunction>(
        ReplaceImport("kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&recordingCreateFileA)));
    realWriteFile = reinterpret_cast<WriteFileFunction>(
        ReplaceImport("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&steeredWriteFile)));
    realReadFile = reinterpret_cast<ReadFileFunction>(
        ReplaceImport("kernel32.dll", "ReadFile", reinterpret_cast<void*>(&steeredReadFile)));
    writeHookReached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    writeHookRelease = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// --- Cases ------------------------------------------------------------------------

struct Exchange {
    int result = -1;
    std::string response = "left from before";
};

Exchange callTransport(const std::string& request = kRequest) {
    Exchange exchange;
    insideTransportCall = true;
    exchange.result = SendIpcMessage(request, exchange.response);
    insideTransportCall = false;
    return exchange;
}

void checkLineDetails(TestReport& report, const std::vector<LogLine>& lines) {
    for (const LogLine& line : lines) {
        report.CheckEqual(line.archTag, std::string(BRM_ARCH_TAG), "architecture tag in the line");
        report.CheckEqual(line.processId, std::to_string(GetCurrentProcessId()), "process id in the line");
        report.Check(line.source.rfind("transport_win.cpp:", 0) == 0, "source of the line: " + line.source);
    }
}

void noInstance(TestReport& report, LogTail& log) {
    log.Skip();
    const Exchange exchange = callTransport();
    report.CheckEqual(exchange.result, 1, "result");
    report.CheckEqual(exchange.response, std::string("left from before"), "response untouched before the write");
    ExpectLogMessages(report, log.TakeNewLines(),
                      {{"DBG", kStartLine},
                       {"WRN", "[SendIpcMessage] CreateFile failed with ERROR_FILE_NOT_FOUND (app not running)"}},
                      "no instance");
}

void wholeReply(TestReport& report, LogTail& log) {
    TestPipeInstance server;
    report.Check(server.Created(), "pipe instance created");
    std::string received;
    ServerThread serverThread(server, [&] {
        if (!server.WaitForClient() || !server.ReadRequest(received)) return;
        server.Write(kShortReply);
        server.WaitForClientClose(20000);
    });
    log.Skip();
    openCalls.clear();
    const Exchange exchange = callTransport();
    serverThread.Finish();

    report.CheckEqual(exchange.result, 0, "result");
    report.CheckEqual(received, kRequest, "request as the server received it");
    report.CheckEqual(exchange.response, kShortReply, "response replaced by the reply");
    const std::vector<LogLine> lines = log.TakeNewLines();
    ExpectLogMessages(report, lines, successLines(kShortReply.size()), "whole reply");
    checkLineDetails(report, lines);

    // The server may identify the caller but never impersonate it.
    if (report.CheckEqual(openCalls.size(), size_t(1), "pipe opened once")) {
        const OpenCall& call = openCalls[0];
        report.CheckEqual(call.name, std::string(kTavrinPipeName), "pipe name");
        report.CheckEqual(call.access, DWORD(GENERIC_READ | GENERIC_WRITE), "desired access");
        report.CheckEqual(call.shareMode, DWORD(0), "share mode");
        report.Check(!call.securityAttributes, "no security attributes");
        report.CheckEqual(call.disposition, DWORD(OPEN_EXISTING), "creation disposition");
        report.CheckEqual(call.flags, DWORD(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION),
                          "flags: identification only");
    }
}

// Replies that arrive in pieces: the call returns right after the piece that
// completes the reply, while the server still holds the connection open.
void replyInPieces(TestReport& report, LogTail& log) {
    struct Case {
        const char* name;
        std::string reply;
        size_t pieceSize;
    };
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
            for (size_t offset = 0; offset < c.reply.size(); offset += c.pieceSize) {
                // Flushing waits until the client has read the piece, so each read
                // brings exactly one piece.
                if (!server.Write(c.reply.substr(offset, c.pieceSize)) || !server.Flush()) return;
            }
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
        report.Check(!nlohmann::json::accept(c.bytes), std::string(c.name) + ": not one JSON text");
        TestPipeInstance server;
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            if (!c.bytes.empty()) {
                server.Write(c.bytes);
                server.Flush();
            }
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
    const size_t limit = BRM_MAX_RESPONSE_SIZE;
    const std::string head = R"({"success":true,"result":")";
    struct Case {
        const char* name;
        size_t incompleteSize;  // bytes sent first, then flushed (all read by the client)
        std::string rest;       // sent afterwards, unless the client has already given up
        int expectedResult;
    };
    const std::vector<Case> cases = {
        {"exactly 16 MiB incomplete, then completed", limit, "\"}", 0},
        {"16 MiB and one byte incomplete", limit + 1, "", 2},
        {"completed by the read that crosses the limit", limit - 100, std::string(200, 'b') + "\"}", 0},
    };
    for (const Case& c : cases) {
        const std::string incomplete = head + std::string(c.incompleteSize - head.size(), 'a');
        TestPipeInstance server;
        bool clientClosed = false;
        ServerThread serverThread(server, [&] {
            std::string request;
            if (!server.WaitForClient() || !server.ReadRequest(request)) return;
            if (!server.Write(incomplete) || !server.Flush()) return;
            if (!c.rest.empty()) server.Write(c.rest);
            // Held open: a client that ignores the limit would wait here.
            clientClosed = server.WaitForClientClose(30000);
        });
        log.Skip();
        const Exchange exchange = callTransport();
        serverThread.Finish();
        report.CheckEqual(exchange.result, c.expectedResult, std::string(c.name) + ": result");
        report.Check(clientClosed, std::string(c.name) + ": client closed its end");
        if (c.expectedResult == 0) {
            report.CheckEqual(exchange.response.size(), incomplete.size() + c.rest.size(),
                              std::string(c.name) + ": reply size");
            report.Check(exchange.response == incomplete + c.rest, std::string(c.name) + ": reply content");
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
    HANDLE blocker = CreateFileA(kTavrinPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    report.Check(blocker != INVALID_HANDLE_VALUE, "another client holds the only instance");
    report.Check(server.WaitForClient(), "server connected to the other client");

    log.Skip();
    Exchange exchange;
    std::thread client([&] { exchange = callTransport(); });
    const bool waiting = log.WaitForMessage(kBusyLine, 10000);
    report.Check(waiting, "client reported the busy pipe");
    Sleep(200);  // well inside the client's 5 s wait
    CloseHandle(blocker);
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
}

void busyInstanceStaysBusy(TestReport& report, LogTail& log) {
    TestPipeInstance server(1);
    HANDLE blocker = CreateFileA(kTavrinPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    report.Check(blocker != INVALID_HANDLE_VALUE, "another client holds the only instance");
    log.Skip();
    const Exchange exchange = callTransport();
    CloseHandle(blocker);
    report.CheckEqual(exchange.result, 2, "result");
    report.CheckEqual(exchange.response, std::string("left from before"), "response untouched before the write");
    ExpectLogMessages(report, log.TakeNewLines(),
                      {{"DBG", kStartLine},
                       {"INF", kBusyLine},
                       {"ERR", "[SendIpcMessage] Could not open pipe: wait timed out"}},
                      "busy for the whole wait");
}

// More callers than instances: each call gets its own reply; the surplus callers
// wait for a free instance, again and again if others take it first.
void moreClientsThanInstances(TestReport& report, LogTail& log) {
    const int instances = 2;
    const int connectionsPerInstance = 3;
    const int clients = instances * connectionsPerInstance;
    std::vector<std::unique_ptr<TestPipeInstance>> servers;
    for (int i = 0; i < instances; ++i) servers.push_back(std::make_unique<TestPipeInstance>(instances));
    std::vector<std::unique_ptr<ServerThread>> serverThreads;
    for (auto& server : servers) {
        TestPipeInstance* instance = server.get();
        serverThreads.push_back(std::make_unique<ServerThread>(*instance, [instance, connectionsPerInstance] {
            for (int served = 0; served < connectionsPerInstance; ++served) {
                std::string request;
                if (!instance->WaitForClient() || !instance->ReadRequest(request)) return;
                Sleep(300);  // keep the instance busy a little while
                instance->Write(R"({"echo":)" + request + "}");
                instance->WaitForClientClose(20000);
                instance->Disconnect();
            }
        }));
    }
    log.Skip();
    std::vector<Exchange> exchanges(clients);
    std::vector<std::string> requests(clients);
    std::vector<std::thread> clientThreads;
    for (int i = 0; i < clients; ++i) {
        requests[i] = R"({"command":"ListCertificates","id":"client)" + std::to_string(i) + R"(","params":{}})";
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
    report.Check(busyLines >= 1,
                 "surplus callers waited for an instance (" + std::to_string(busyLines) + " busy lines)");
}

// A pipe whose server only reads: opening it for reading and writing is refused
// with an error other than "not found" or "busy".
void unexpectedOpenError(TestReport& report, LogTail& log) {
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
    const std::string failureLine =
        lines.size() == 3 && lines[2].message.rfind(failurePrefix, 0) == 0 ? lines[2].message : failurePrefix + "?";
    ExpectLogMessages(report, lines, {{"DBG", kStartLine}, {"DBG", kOpenedLine}, {"ERR", failureLine}},
                      "write failure");
    const std::string code = failureLine.substr(failurePrefix.size());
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
    report.Case("more callers than instances", [&] {
        observedThread = 0;
        moreClientsThanInstances(report, log);
        observedThread = GetCurrentThreadId();
    });
    report.Case("unexpected open error", [&] { unexpectedOpenError(report, log); });
    report.Case("write failure", [&] { writeFails(report, log); });
    report.Case("read failures", [&] { readFails(report, log); });
    report.Case("log lines end with CR LF", [&] {
        report.Check(!log.SawBareLineFeed(), "no line ended in a bare line feed");
    });
    return report.Finish();
}
