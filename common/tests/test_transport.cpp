// SendIpcMessage against real TCP peers on 127.0.0.1:36523, served by this
// process. Runs inside a private network namespace (tests/run-in-netns.sh), so
// nothing else listens on the port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_seams.h"
#include "logger.h"
#include "nolt_client.h"
#include "test_logger_support.h"
#include "transport.h"

namespace {

constexpr int appPort = 36523;
// Set in main before any test runs; each fixture's LogTail reads this file.
std::string logFilePath;

void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ----- the peer ----------------------------------------------------------------

int listenOnAppPort(int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return -1;
    const int on = 1;
    // SO_REUSEADDR lets the next test bind the port again while connections from the previous test
    // linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(appPort);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // Any failure gives -1, which Peer reports through Listening() and ExpectListening turns into
    // a test failure.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int acceptOne(int listener) {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        // Only an interrupted accept is retried; a descriptor or any other error is returned to
        // the caller.
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

std::string readExactly(int fd, size_t count) {
    std::string text;
    std::vector<char> buffer(65536);
    while (text.size() < count) {
        // Asking for at most the remaining count leaves bytes sent after the request in the
        // socket, where waitForClientClose counts them. A close or error ends the loop early with
        // fewer than count bytes.
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), count - text.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<size_t>(n));
    }
    return text;
}

// Sends everything it can; a client that has gone only ends the sending.
void sendAll(int fd, const std::string& text) {
    size_t offset = 0;
    while (offset < text.size()) {
        // MSG_NOSIGNAL keeps a send to a client that has already closed from raising SIGPIPE,
        // which SetUp resets to its default of ending the process.
        const ssize_t n = send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        offset += static_cast<size_t>(n);
    }
}

// Waits until the client closes its side; returns how many bytes came first.
size_t waitForClientClose(int fd) {
    size_t extra = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        // Both an orderly close (0) and an error such as a reset end the wait. A result of 0
        // therefore means the client sent nothing beyond what the handler had already read.
        if (n <= 0) return extra;
        extra += static_cast<size_t>(n);
    }
}

// A listener on the app's port that serves one connection on its own thread.
class Peer {
public:
    // Binding happens in the constructor so a test can check Listening() before any client starts.
    // A backlog of 0 is what the connect test uses to keep the accept queue full.
    explicit Peer(int backlog = 8) : listener_(listenOnAppPort(backlog)) {}
    ~Peer() {
        // Joining comes before closing the listener, so a peer thread still blocked in accept
        // keeps the destructor waiting; the connect test shuts the listener down to release it.
        Join();
        if (listener_ >= 0) close(listener_);
    }

    bool Listening() const { return listener_ >= 0; }
    int Listener() const { return listener_; }

    // Accepts the next connection, hands it to `handler` and closes it afterwards.
    void ServeOne(std::function<void(int)> handler) {
        // The handler is copied into the thread, but several handlers capture test locals by
        // reference. That is why each test joins the peer before reading them.
        thread_ = std::thread([this, handler] {
            const int connection = acceptOne(listener_);
            // A failed accept, such as after the listener is shut down, ends the thread without
            // calling the handler.
            if (connection < 0) return;
            handler(connection);
            // This close, after the handler returns, is the peer's close as the client sees it;
            // with request bytes still unread it sends a reset.
            close(connection);
        });
    }

    void Join() {
        // The joinable check lets both the test and the destructor call Join.
        if (thread_.joinable()) thread_.join();
    }

private:
    int listener_;
    // ServeOne must not be called again before Join, since assigning to a still-joinable
    // std::thread calls std::terminate.
    std::thread thread_;
};

// ----- observing the client ----------------------------------------------------

size_t openDescriptorCount() {
    size_t count = 0;
    // The count includes "." and ".." and the descriptor opendir itself holds. These are the same
    // on every call, so only differences between two counts carry meaning.
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) ++count;
        closedir(directory);
    }
    return count;
}

// Counts every run of the handler across all tests; each test compares it against a value taken
// before it sends signals.
std::atomic<int> interruptions{0};

void countInterruption(int) {
    // Atomic because the handler runs on the signalled client thread while the test thread reads
    // the count.
    interruptions.fetch_add(1);
}

// SIGUSR1 interrupts blocking calls (no SA_RESTART), as a host's own signals may.
void installInterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    // Leaving out SA_RESTART makes a signalled blocking call fail with EINTR, so the tests
    // exercise the transport's own retry.
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_DFL);  // a broken-pipe signal would end this process
        fake::ResetSeams();
        // The log writer keeps its directory open once a line was written: open it
        // before counting, so that only the transport's own descriptors are compared.
        LOG_DBG("[TransportTest] %s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Drains earlier lines, including the one just written, so each test's NewLogLines sees
        // only its own lines.
        NewLogLines();
        descriptorsBefore_ = openDescriptorCount();
    }

    void TearDown() override {
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore_) << "a socket was left open";
    }

    std::vector<std::string> NewLogLines() {
        std::vector<std::string> lines;
        for (const std::string& raw : tail_.NewLines()) {
            testlog::LogLine line;
            // Each line becomes "LEVEL message", e.g. "WRN [SendIpcMessage] Connection refused
            // (app not running)". A line that does not parse is kept with an UNPARSED prefix, so
            // expected-line comparisons fail instead of skipping it.
            lines.push_back(testlog::ParseLogLine(raw, line) ? line.level + " " + line.message : "UNPARSED " + raw);
        }
        return lines;
    }

    std::string LastLogLine() {
        const auto lines = NewLogLines();
        // Empty when nothing new was logged, so the startsWith and equality checks that use it
        // then fail.
        return lines.empty() ? std::string() : lines.back();
    }

    // Creates the peer of one test; the test fails at once when the port is taken.
    void ExpectListening(const Peer& peer) {
        // ASSERT_TRUE returns only from this helper; the failure is recorded, but the calling test
        // body goes on.
        ASSERT_TRUE(peer.Listening()) << "cannot listen on 127.0.0.1:" << appPort
                                      << " (run this test through tests/run-in-netns.sh)";
    }

private:
    // Each test builds its own tail starting at offset 0, which is why SetUp drains the file
    // before counting.
    testlog::LogTail tail_{logFilePath};
    size_t descriptorsBefore_ = 0;
};

// The process value holds non-ASCII bytes, so the byte-exact comparison in the reply test also
// covers them.
const std::string sampleRequest =
    "{\"command\":\"ListCertificates\",\"id\":\"0123456789abcdef\",\"params\":{},\"process\":\"h\xc3\xb4te\"}";
// One complete JSON object whose certificate content "AQID" decodes to bytes 1, 2, 3, as the
// command test checks.
const std::string sampleReply =
    R"({"success":true,"result":{"certificates":[{"keyId":"k1","content":"AQID","serialNumber":"0A"}]},"id":"x"})";

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare returns nonzero when text is shorter than prefix, so a short text never matches.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ----- connection outcomes -----------------------------------------------------

TEST_F(TransportTest, NothingListeningMeansTheAppIsNotRunning) {
    std::string response = "stale";
    // 1 is the refused-connection outcome, apart from the 2 that the transport-error tests expect.
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 1);
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
                                 "WRN [SendIpcMessage] Connection refused (app not running)",
                             }));
}

TEST_F(TransportTest, OtherConnectFailureIsATransportError) {
    // In a network namespace of its own, without even the loopback interface,
    // the address cannot be reached at all.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(100);
        std::string response;
        // SendIpcMessage's return value becomes the exit status that the parent reads. The child
        // writes to the same log file, so its lines show up in the parent's tail.
        _exit(SendIpcMessage(sampleRequest, response));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no network namespace could be made";
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
                                 "ERR [SendIpcMessage] Socket connect failed. errno=" + std::to_string(ENETUNREACH),
                             }));
}

TEST_F(TransportTest, PeerThatClosesWithoutAnsweringIsATransportError) {
    Peer peer;
    ExpectListening(peer);
    // Reads the request and returns, so ServeOne closes the connection without any reply.
    peer.ServeOne([](int fd) { readExactly(fd, sampleRequest.size()); });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 2);
    peer.Join();
    EXPECT_TRUE(startsWith(LastLogLine(), "WRN [SendIpcMessage] Socket closed or read failed. errno="));
}

TEST_F(TransportTest, ReplyIsReturnedWholeAndTheRequestArrivesUnchanged) {
    Peer peer;
    ExpectListening(peer);
    std::string received;
    // Starts nonzero so a handler that never ran cannot pass the zero check below.
    size_t extra = 1;
    peer.ServeOne([&](int fd) {
        received = readExactly(fd, sampleRequest.size());
        sendAll(fd, sampleReply);
        extra = waitForClientClose(fd);  // the peer keeps the connection open
    });
    // Preset text shows that a successful call replaces the response rather than appending to it.
    std::string response = "text from an earlier call";

    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 0);

    peer.Join();
    EXPECT_EQ(response, sampleReply);
    EXPECT_EQ(received, sampleRequest);
    EXPECT_EQ(extra, 0u);  // no terminator, no second write
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
                                 "DBG [SendIpcMessage] Connected. Writing content",
                                 "DBG [SendIpcMessage] Written content. Starting to read response (blocking operation)",
                                 "DBG [SendIpcMessage] Full response received (" + std::to_string(sampleReply.size()) +
                                     " bytes)",
                             }));
}

TEST_F(TransportTest, EmptyRequestWritesNothingAndReads) {
    Peer peer;
    ExpectListening(peer);
    size_t received = 1;
    peer.ServeOne([&](int fd) {
        sendAll(fd, "{}");
        received = waitForClientClose(fd);
    });
    std::string response;
    // With an empty request the client sends nothing, yet it still reads and returns the reply, as
    // received == 0 confirms.
    EXPECT_EQ(SendIpcMessage("", response), 0);
    peer.Join();
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(response, "{}");
}

// ----- how the reply arrives ---------------------------------------------------

TEST_F(TransportTest, ReplyTrickledOneBytePerReadIsReturnedAsItsLastByteArrives) {
    Peer peer;
    ExpectListening(peer);
    peer.ServeOne([](int fd) {
        const int on = 1;
        // TCP_NODELAY sends each single byte in its own segment instead of holding it back, so the
        // client's reads really do arrive one byte at a time.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        readExactly(fd, sampleRequest.size());
        for (const char byte : sampleReply) {
            sendAll(fd, std::string(1, byte));
            pause(1);
        }
        waitForClientClose(fd);  // never closed from this side first
    });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 0);
    peer.Join();
    // The peer never closes first, so the client can only have stopped because the bytes so far
    // form a complete JSON text.
    EXPECT_EQ(response, sampleReply);
}

TEST_F(TransportTest, BareNumberIsCompleteWhereAReadEndsInsideIt) {
    Peer peer;
    ExpectListening(peer);
    bool clientClosedBeforeRest = false;
    peer.ServeOne([&](int fd) {
        readExactly(fd, sampleRequest.size());
        // "12" already parses as a complete number although more digits could follow; the test
        // expects the client to stop there.
        sendAll(fd, "12");
        // Zero extra bytes followed by the client's close means it ended after "12" instead of
        // waiting for more.
        clientClosedBeforeRest = waitForClientClose(fd) == 0;
        // Sent after the client has closed; MSG_NOSIGNAL keeps this from raising SIGPIPE in the
        // test process.
        sendAll(fd, "34");
    });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 0);
    peer.Join();
    EXPECT_EQ(response, "12");
    EXPECT_TRUE(clientClosedBeforeRest);
}

TEST_F(TransportTest, TrailingLineBreakInTheLastReadIsKept) {
    Peer peer;
    ExpectListening(peer);
    peer.ServeOne([](int fd) {
        readExactly(fd, sampleRequest.size());
        sendAll(fd, sampleReply + "\n");
        waitForClientClose(fd);
    });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 0);
    peer.Join();
    EXPECT_EQ(response, sampleReply + "\n");
}

TEST_F(TransportTest, SecondValueInTheSameReadKeepsTheReplyIncomplete) {
    Peer peer;
    ExpectListening(peer);
    peer.ServeOne([](int fd) {
        readExactly(fd, sampleRequest.size());
        // Two objects back to back never form one JSON text. The client keeps reading until the
        // handler returns and the connection closes, then reports a transport error.
        sendAll(fd, R"({"success":true,"result":{}}{"success":true})");
    });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 2);
    peer.Join();
    EXPECT_TRUE(startsWith(LastLogLine(), "WRN [SendIpcMessage] Socket closed or read failed. errno="));
}

// ----- the 16 MiB limit ---------------------------------------------------------

TEST_F(TransportTest, IncompleteReplyOfExactlyTheLimitIsReadFurther) {
    Peer peer;
    ExpectListening(peer);
    peer.ServeOne([](int fd) {
        readExactly(fd, sampleRequest.size());
        // One bracket plus limit−1 spaces is exactly BRM_MAX_RESPONSE_SIZE bytes and still not a
        // complete text.
        std::string incomplete = "[" + std::string(BRM_MAX_RESPONSE_SIZE - 1, ' ');
        sendAll(fd, incomplete);
        // The pause lets the client take in the full limit before the closing bracket arrives.
        pause(50);
        sendAll(fd, "]");
        waitForClientClose(fd);
    });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 0);
    peer.Join();
    // The final reply is one byte over the limit, so the limit refuses only incomplete data beyond
    // it, not a reply that the last read completes.
    EXPECT_EQ(response.size(), BRM_MAX_RESPONSE_SIZE + 1);
    EXPECT_EQ(response.back(), ']');
}

TEST_F(TransportTest, IncompleteReplyOneByteOverTheLimitIsRefused) {
    Peer peer;
    ExpectListening(peer);
    peer.ServeOne([](int fd) {
        readExactly(fd, sampleRequest.size());
        // limit+1 bytes of a still-open array: the smallest incomplete reply that is refused.
        sendAll(fd, "[" + std::string(BRM_MAX_RESPONSE_SIZE, ' '));
        waitForClientClose(fd);  // the peer never closes first
    });
    std::string response;
    EXPECT_EQ(SendIpcMessage(sampleRequest, response), 2);
    peer.Join();
    EXPECT_EQ(LastLogLine(), "ERR [SendIpcMessage] Response exceeded maximum size");
}

// ----- signals and a peer that has gone ------------------------------------------

TEST_F(TransportTest, WriteToAPeerThatHasGoneFailsWithoutBrokenPipeSignal) {
    // The peer ends its side, then closes with the request unread: its reset
    // makes the client's next send fail with EPIPE, which raises the
    // broken-pipe signal unless the send suppresses it.
    Peer peer;
    ExpectListening(peer);
    peer.ServeOne([](int fd) {
        shutdown(fd, SHUT_WR);
        pause(100);
    });
    // 32 MiB cannot fit in the socket buffers, so the client is still sending when the peer's
    // reset arrives.
    const std::string largeRequest(32 * 1024 * 1024, 'x');
    std::string response;
    EXPECT_EQ(SendIpcMessage(largeRequest, response), 2);
    peer.Join();
    EXPECT_EQ(LastLogLine(), "ERR [SendIpcMessage] Could not write message to socket. errno=" + std::to_string(EPIPE));
}

// Runs SendIpcMessage on a thread of its own, which `interrupt` may signal.
struct ClientThread {
    explicit ClientThread(std::string request) : request_(std::move(request)) {
        // The thread starts at construction and writes result_ and response_, which the test reads
        // only after Join.
        thread_ = std::thread([this] { result_ = SendIpcMessage(request_, response_); });
    }
    void Interrupt(int times, int gapMilliseconds) {
        for (int i = 0; i < times; ++i) {
            // Targets the client thread, so the signal interrupts its blocking call and not some
            // other thread's.
            pthread_kill(thread_.native_handle(), SIGUSR1);
            pause(gapMilliseconds);
        }
    }
    void Join() { thread_.join(); }

    std::string request_;
    std::string response_;
    // Stays -1 until the thread has stored SendIpcMessage's result.
    int result_ = -1;
    std::thread thread_;
};

TEST_F(TransportTest, ReadInterruptedBySignalsIsResumed) {
    Peer peer;
    ExpectListening(peer);
    std::promise<void> requestRead;
    std::promise<void> interrupted;
    peer.ServeOne([&](int fd) {
        readExactly(fd, sampleRequest.size());
        requestRead.set_value();
        // The reply is held back until all signals are sent, so the client is blocked in its read
        // while it is interrupted.
        interrupted.get_future().wait();
        sendAll(fd, sampleReply);
        waitForClientClose(fd);
    });
    const int before = interruptions.load();
    ClientThread client(sampleRequest);
    requestRead.get_future().wait();
    pause(50);  // the client is waiting in read by now
    client.Interrupt(3, 20);
    interrupted.set_value();
    client.Join();
    peer.Join();
    EXPECT_EQ(client.result_, 0);
    EXPECT_EQ(client.response_, sampleReply);
    // At least three, because the counter also counts any delivery beyond those sent here.
    EXPECT_GE(interruptions.load() - before, 3);
}

TEST_F(TransportTest, WriteInterruptedBySignalsIsResumed) {
    Peer peer;
    ExpectListening(peer);
    const std::string largeRequest(32 * 1024 * 1024, 'w');
    std::promise<void> interrupted;
    std::string received;
    peer.ServeOne([&](int fd) {
        interrupted.get_future().wait();  // nothing read: the client's sends block
        received = readExactly(fd, largeRequest.size());
        sendAll(fd, sampleReply);
        waitForClientClose(fd);
    });
    const int before = interruptions.load();
    ClientThread client(largeRequest);
    // Gives the client time to fill the socket buffers and block in send.
    pause(200);
    client.Interrupt(3, 50);
    interrupted.set_value();
    client.Join();
    peer.Join();
    EXPECT_EQ(client.result_, 0);
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing two 32 MiB strings on
    // failure.
    EXPECT_TRUE(received == largeRequest) << "received " << received.size() << " bytes";
    EXPECT_GE(interruptions.load() - before, 3);
}

TEST_F(TransportTest, ConnectInterruptedBySignalWaitsForTheConnection) {
    // A listener whose accept queue is full drops new connection attempts, so
    // the client's connect blocks until the queue has room and its attempt is
    // repeated (about a second later).
    Peer peer(0);
    ExpectListening(peer);
    const int filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(appPort);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The filler takes the only queue slot and is not accepted until the client is already waiting
    // in connect.
    ASSERT_EQ(connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    const int before = interruptions.load();
    ClientThread client(sampleRequest);
    pause(200);
    // Only the starting line, with no "Connected" line, shows the client has not connected yet.
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523"})
        << "the client is not waiting in connect";
    client.Interrupt(1, 100);

    // Make room: take the filler off the queue, then serve the client.
    const int fillerConnection = acceptOne(peer.Listener());
    close(fillerConnection);
    close(filler);
    // Served only after the queue has room, so the client's repeated attempt is the connection
    // accepted here.
    peer.ServeOne([](int fd) {
        readExactly(fd, sampleRequest.size());
        sendAll(fd, sampleReply);
        waitForClientClose(fd);
    });
    client.Join();
    shutdown(peer.Listener(), SHUT_RDWR);  // a client that gave up must not leave the peer waiting
    peer.Join();
    EXPECT_EQ(client.result_, 0);
    EXPECT_EQ(client.response_, sampleReply);
    EXPECT_GE(interruptions.load() - before, 1);
}

// ----- the command client over the real channel ---------------------------------

TEST_F(TransportTest, CommandOverLoopbackLogsItsStepsInOrder) {
    Peer peer;
    ExpectListening(peer);
    std::string received;
    peer.ServeOne([&](int fd) {
        // The request has no terminator: read until it is one JSON text.
        std::string text;
        char byte;
        while (!nlohmann::json::accept(text) && recv(fd, &byte, 1, 0) == 1) text += byte;
        received = text;
        sendAll(fd, sampleReply);
        waitForClientClose(fd);
    });
    ListCertificatesResponse response;
    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);
    peer.Join();

    ASSERT_EQ(response.certificates.size(), 1u);
    EXPECT_EQ(response.certificates[0].keyId, "k1");
    EXPECT_EQ(response.certificates[0].content, (std::vector<uint8_t>{1, 2, 3}));
    const auto request = nlohmann::json::parse(received);
    EXPECT_EQ(request["command"], "ListCertificates");
    EXPECT_EQ(request["process"], "test-process");
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "DBG [sendRequest] Sending command ListCertificates",
                                 "DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
                                 "DBG [SendIpcMessage] Connected. Writing content",
                                 "DBG [SendIpcMessage] Written content. Starting to read response (blocking operation)",
                                 "DBG [SendIpcMessage] Full response received (" + std::to_string(sampleReply.size()) +
                                     " bytes)",
                                 "DBG [sendRequest] Completed.",
                                 "INF [ListCertificates] Received 1 certificates",
                             }));
}

TEST_F(TransportTest, CommandWhileNothingListensStartsTheAppAndRetriesOnce) {
    ListCertificatesResponse response;
    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_APP_UNAVAILABLE);
    // Exactly one start and one wait come between the two refused attempts, and the command then
    // gives up with BRM_STATUS_APP_UNAVAILABLE.
    EXPECT_EQ(fake::SeamEvents(), (std::vector<std::string>{"start", "wait"}));
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "DBG [sendRequest] Sending command ListCertificates",
                                 "DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
                                 "WRN [SendIpcMessage] Connection refused (app not running)",
                                 "INF [sendWithSelfStart] Attempt to ensure application is started",
                                 "DBG [sendWithSelfStart] Delay end, retrying",
                                 "DBG [SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
                                 "WRN [SendIpcMessage] Connection refused (app not running)",
                             }));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string directory = testlog::UseFreshTemporaryDirectory();
    if (directory.empty()) return 1;
    // The fixtures' log path uses the base name "test_client" under the fresh TMPDIR.
    logFilePath = testlog::LogFilePathFor(directory, "test_client");
    // Installed once, before any test sends SIGUSR1, whose default action would otherwise end the
    // process.
    installInterruptingSignal();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    testlog::RemoveTemporaryDirectory();
    return result;
}
