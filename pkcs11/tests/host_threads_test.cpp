// Hosts that cancel one of their threads or fork while a call is under way. The
// fake Tavrin Desktop holds its reply to "SignHash" until the test releases it,
// so a signature keeps the token's lock while the host acts.
//
// A cancelled thread finishes the call it is in and ends at its next
// cancellation point, outside the module; the other threads' calls and every
// later call are served as usual. A child forked meanwhile finalises and
// initialises the module again and uses it; the parent does not notice.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "blocked_thread.h"
#include "fake_desktop_fixture.h"

namespace p11test {
namespace {

// Long enough that waiting this long means something is broken.
constexpr std::chrono::seconds patience{60};
constexpr unsigned childPatienceSeconds = 30;

// A host thread that the test may cancel with pthread_cancel. It runs `body`,
// then passes a cancellation point: a cancellation that arrived during the body
// ends the thread there.
class CancellableThread {
public:
    explicit CancellableThread(std::function<void()> body) : body(std::move(body)) {
        started = pthread_create(&thread, nullptr, &CancellableThread::run, this) == 0;
    }
    ~CancellableThread() {
        if (started) pthread_join(thread, nullptr);
    }
    CancellableThread(const CancellableThread&) = delete;
    CancellableThread& operator=(const CancellableThread&) = delete;

    bool Started() const { return started; }

    // The kernel id of the thread, once it runs.
    pid_t Id() const {
        while (id == 0) std::this_thread::yield();
        return id;
    }

    void Cancel() { pthread_cancel(thread); }

    // Waits for the end of the thread; true when it ended by cancellation after
    // its body had returned.
    bool JoinCancelledAfterBody() {
        void* result = nullptr;
        pthread_join(thread, &result);
        started = false;
        return result == PTHREAD_CANCELED && bodyReturned;
    }

private:
    static void* run(void* self) {
        auto* const cancellable = static_cast<CancellableThread*>(self);
        cancellable->id = CurrentThreadId();
        cancellable->body();
        cancellable->bodyReturned = true;
        pthread_testcancel();
        return nullptr;
    }

    std::function<void()> body;
    pthread_t thread{};
    bool started = false;
    std::atomic<pid_t> id{0};
    std::atomic<bool> bodyReturned{false};
};

class HostThreads : public FakeDesktopTest {
protected:
    void SetUp() override {
        FakeDesktopTest::SetUp();
        ListAliceAndBob();
        ASSERT_EQ(FindAll(session).size(), 6u);
        certificate = AttributeOf(session, 1, CKA_VALUE);
        HoldSignReplies(timeline);
    }

    void TearDown() override {
        ShapeSignReplies(nullptr);
        FakeDesktopTest::TearDown();
    }

    SignOutcome SignWithAlice() { return SignOnce(session, 3, DigestInfo("sha256", digest), 256); }

    void ExpectValidSignature(const SignOutcome& signing) {
        ASSERT_EQ(signing.signRv, CKR_OK);
        EXPECT_TRUE(VerifyWithCertificate(certificate, "sha256", digest, signing.signature));
    }

    // A thread whose C_GetInfo waits for the token's lock, held by the signature.
    std::thread QueuedGetInfo(CK_RV& rv) {
        std::atomic<pid_t> id{0};
        std::thread queued([&rv, &id] {
            id = CurrentThreadId();
            CK_INFO info;
            rv = P11()->C_GetInfo(&info);
        });
        while (id == 0) std::this_thread::yield();
        EXPECT_TRUE(WaitUntilBlockedInFutex(id, patience)) << "C_GetInfo did not wait";
        return queued;
    }

    // The token still serves calls: nothing is left holding or waiting for its lock.
    void ExpectTokenServesCalls() {
        CK_TOKEN_INFO info;
        EXPECT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
        CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
        EXPECT_EQ(P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &opened), CKR_OK);
    }

    Timeline timeline;
    Bytes certificate;
    const Bytes digest = Digest("sha256", ToBytes("while the host acts"));
};

TEST_F(HostThreads, ThreadCancelledWhileQueuedForTheTokenEndsAfterItsCall) {
    SignOutcome signing;
    std::thread signer([&] { signing = SignWithAlice(); });
    EXPECT_TRUE(timeline.WaitFor("SignHash received", patience));

    CK_RV infoRv = CKR_GENERAL_ERROR;
    CancellableThread reader([&] {
        CK_TOKEN_INFO info;
        infoRv = P11()->C_GetTokenInfo(0, &info);
    });
    ASSERT_TRUE(reader.Started());
    EXPECT_TRUE(WaitUntilBlockedInFutex(reader.Id(), patience)) << "C_GetTokenInfo did not wait";
    reader.Cancel();

    timeline.Record("reply released");
    signer.join();
    EXPECT_TRUE(reader.JoinCancelledAfterBody());
    EXPECT_EQ(infoRv, CKR_OK);
    ExpectValidSignature(signing);
    ExpectTokenServesCalls();
}

TEST_F(HostThreads, ThreadCancelledWhileItWaitsForTheDesktopEndsAfterItsCall) {
    SignOutcome signing;
    CancellableThread signer([&] { signing = SignWithAlice(); });
    ASSERT_TRUE(signer.Started());
    EXPECT_TRUE(timeline.WaitFor("SignHash received", patience));
    signer.Cancel();

    // Another thread queued meanwhile is served once the signature is done.
    CK_RV infoRv = CKR_GENERAL_ERROR;
    std::thread reader = QueuedGetInfo(infoRv);
    timeline.Record("reply released");
    reader.join();
    EXPECT_TRUE(signer.JoinCancelledAfterBody());
    EXPECT_EQ(infoRv, CKR_OK);
    ExpectValidSignature(signing);
    ExpectTokenServesCalls();
}

// What the forked child does, as the PKCS#11 standard asks of it: finalise,
// initialise, then open a session and search. Returns the child's exit code, 0
// when all went well.
int useModuleInForkedChild() {
    if (P11()->C_Finalize(nullptr) != CKR_OK) return 10;
    if (P11()->C_Initialize(nullptr) != CKR_OK) return 11;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return 12;
    try {
        if (FindAll(session).size() != 6) return 13;
    } catch (const std::exception&) {
        return 14;
    }
    return 0;
}

// Forks; the child runs `inChild` under an alarm, so that a call that blocks for
// good ends it with SIGALRM instead of hanging the test.
pid_t forkChild(const std::function<int()>& inChild) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(childPatienceSeconds);
        _exit(inChild());
    }
    return pid;
}

// The child's exit code, or -1 when it was ended by a signal or did not end in time.
int childResult(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child inherits a held lock and a thread queued for it, neither of which
// exists in the child.
TEST_F(HostThreads, ChildForkedWhileASignatureHoldsTheTokenInitialisesAgainAndSearches) {
    SignOutcome signing;
    std::thread signer([&] { signing = SignWithAlice(); });
    EXPECT_TRUE(timeline.WaitFor("SignHash received", patience));
    CK_RV infoRv = CKR_GENERAL_ERROR;
    std::thread reader = QueuedGetInfo(infoRv);

    const pid_t child = forkChild(useModuleInForkedChild);
    ASSERT_GT(child, 0);
    // The child's search reaches the fake desktop once it has answered the signature.
    timeline.Record("reply released");
    signer.join();
    reader.join();
    EXPECT_EQ(childResult(child), 0);
    EXPECT_EQ(infoRv, CKR_OK);
    ExpectValidSignature(signing);
    ExpectTokenServesCalls();
}

// With the lock free the child goes on with what it inherited, as before: the
// parent's session searches in the child too, until the child starts afresh.
TEST_F(HostThreads, ChildForkedWhileTheTokenIsFreeUsesTheInheritedSession) {
    const CK_SESSION_HANDLE inherited = session;
    const pid_t child = forkChild([inherited] {
        try {
            if (FindAll(inherited).size() != 6) return 20;
        } catch (const std::exception&) {
            return 21;
        }
        return useModuleInForkedChild();
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(childResult(child), 0);
    timeline.Record("reply released");
    ExpectValidSignature(SignWithAlice());
}

}  // namespace
}  // namespace p11test
