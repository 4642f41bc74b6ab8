// Hosts that fork while their other threads are busy in the module, in two
// ways that must never hang:
//
//   fork_host own-fork-handler
//     The host serialises its PKCS#11 calls with a mutex of its own, and its own
//     fork handler takes that mutex before each fork. The handler is registered
//     before the module is loaded, so the system runs it after any the module
//     would run before a fork. Worker threads open sessions, search and sign in
//     a loop, each call under the host's mutex; the main thread forks again and
//     again, and each child finalises, initialises, opens a session and searches.
//
//   fork_host fork-in-signal-handler
//     A worker initialises the module, opens sessions and finalises it in a loop; a
//     signal interrupts it again and again, mostly inside the module (writing a
//     log line, taking the token's lock), and its handler forks. The child ends
//     at once.
//
// The program runs against the in-test fake Tavrin Desktop, so it must run in a
// network namespace of its own. It prints what it did and exits with 0 when all
// went well, 1 on a failure, and 3 when it made no progress for a while: a hang.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exit_host.h"
#include "fake_desktop.h"
#include "loaded_module.h"
#include "test_pki.h"

namespace {

using p11test::Bytes;
using p11test::P11;

constexpr int forkCount = 200;
constexpr unsigned childPatienceSeconds = 15;
// No fork or child end for this long means the host hangs.
constexpr std::chrono::seconds stuckAfter{30};

// ---- what every scenario shares ----------------------------------------------

std::atomic<int> progress{0};  // forks made and children reaped so far
std::atomic<int> failures{0};

void fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    failures.fetch_add(1);
}

bool expectOk(const char* call, CK_RV rv) {
    if (rv == CKR_OK) return true;
    char text[96];
    std::snprintf(text, sizeof(text), "%s returned 0x%lX", call, static_cast<unsigned long>(rv));
    fail(text);
    return false;
}

// Ends the process with exit code 3 when `progress` stands still for too long;
// it runs beside a fork that may hang and needs nothing that the hang holds.
void startWatchdog() {
    std::thread([] {
        int seen = progress.load();
        auto lastChange = std::chrono::steady_clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int now = progress.load();
            if (now != seen) {
                seen = now;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange > stuckAfter) {
                std::fprintf(stderr, "STUCK: no progress for %lld s, at step %d (a fork or a child hangs)\n",
                             static_cast<long long>(stuckAfter.count()), now);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }).detach();
}

// The exit code of the child, or 1000 + the number of the signal that ended it
// (SIGALRM: it hung), or -1 when it cannot be waited for.
int reapChild(pid_t child) {
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The fake Tavrin Desktop, listing two certificates and signing with their keys.
struct Desktop {
    p11test::Pkey alice = p11test::GenerateRsaKey(2048);
    p11test::Pkey bob = p11test::GenerateRsaKey(2048);
    Bytes aliceCertificate = p11test::MakeCertificate(alice, "Alice Example", 1);
    p11test::FakeDesktop fake;

    Desktop() {
        fake.SetHandler(p11test::FakeDesktop::SigningHandler(
            p11test::FakeDesktop::CertificateListReply(
                {{"alice", aliceCertificate, "0A1B"}, {"bob", p11test::MakeCertificate(bob, "Bob Example", 2), ""}}),
            {{"alice", alice}, {"bob", bob}}));
        fake.Start();
    }
};

// A complete search; the number of objects found, or -1 when a call failed.
long searchAll(CK_SESSION_HANDLE session, std::mutex* serialised = nullptr) {
    auto call = [serialised](auto&& body) {
        if (serialised == nullptr) return body();
        std::lock_guard<std::mutex> lock(*serialised);
        return body();
    };
    if (call([&] { return P11()->C_FindObjectsInit(session, nullptr, 0); }) != CKR_OK) return -1;
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    const CK_RV rv = call([&] { return P11()->C_FindObjects(session, found, 16, &count); });
    if (call([&] { return P11()->C_FindObjectsFinal(session); }) != CKR_OK || rv != CKR_OK) return -1;
    return static_cast<long>(count);
}

// What a child does, as the PKCS#11 standard asks of it; its exit code, 0 when
// all went well.
int useModuleInChild() {
    alarm(childPatienceSeconds);
    if (P11()->C_Finalize(nullptr) != CKR_OK) return 10;
    if (P11()->C_Initialize(nullptr) != CKR_OK) return 11;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return 12;
    return searchAll(session) == 6 ? 0 : 13;
}

// ---- own-fork-handler --------------------------------------------------------

std::mutex hostLock;  // every PKCS#11 call of the workers is made under it

void takeHostLock() { hostLock.lock(); }
void releaseHostLock() { hostLock.unlock(); }

// One round of a worker: open a session, search, sign and verify, close.
void workerRound(const Desktop& desktop, const Bytes& digestInfo, const Bytes& digest, std::atomic<int>& verified) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv;
    {
        std::lock_guard<std::mutex> lock(hostLock);
        rv = P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    }
    if (!expectOk("C_OpenSession", rv)) return;
    const long found = searchAll(session, &hostLock);
    if (found != 6) fail("a worker's search found " + std::to_string(found) + " objects instead of 6");
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    {
        std::lock_guard<std::mutex> lock(hostLock);
        rv = P11()->C_SignInit(session, &mechanism, 3);
    }
    if (expectOk("C_SignInit", rv)) {
        Bytes signature(512);
        CK_ULONG length = static_cast<CK_ULONG>(signature.size());
        {
            std::lock_guard<std::mutex> lock(hostLock);
            rv = P11()->C_Sign(session, const_cast<CK_BYTE_PTR>(digestInfo.data()),
                               static_cast<CK_ULONG>(digestInfo.size()), signature.data(), &length);
        }
        if (expectOk("C_Sign", rv)) {
            signature.resize(length);
            if (p11test::VerifyWithCertificate(desktop.aliceCertificate, "sha256", digest, signature)) {
                verified.fetch_add(1);
            } else {
                fail("a worker's signature does not verify");
            }
        }
    }
    std::lock_guard<std::mutex> lock(hostLock);
    expectOk("C_CloseSession", P11()->C_CloseSession(session));
}

int ownForkHandler() {
    // Registered before the module is loaded: before a fork the system runs it
    // after every handler the module registers.
    if (pthread_atfork(takeHostLock, releaseHostLock, releaseHostLock) != 0) {
        std::fprintf(stderr, "pthread_atfork failed\n");
        return 2;
    }
    Desktop desktop;
    if (!expectOk("C_Initialize", P11()->C_Initialize(nullptr))) return 1;

    const Bytes digest = p11test::Digest("sha256", p11test::ToBytes("signed while the host forks"));
    const Bytes digestInfo = p11test::DigestInfo("sha256", digest);
    std::atomic<bool> stop{false};
    std::atomic<int> verified{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            while (!stop) workerRound(desktop, digestInfo, digest, verified);
        });
    }

    startWatchdog();
    int childrenWell = 0;
    for (int i = 0; i < forkCount; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(useModuleInChild());
        if (child < 0) {
            fail("fork failed");
            break;
        }
        progress.fetch_add(1);
        const int code = reapChild(child);
        progress.fetch_add(1);
        if (code == 0) {
            ++childrenWell;
        } else {
            fail("child " + std::to_string(i) + " ended with " + std::to_string(code));
        }
        if (i % 20 == 0) desktop.fake.ClearRequests();
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();

    std::printf("own-fork-handler: %d forks, %d children searched well, %d signatures made meanwhile and verified\n",
                forkCount, childrenWell, verified.load());
    if (verified == 0) fail("no worker signed while the host forked");
    return failures == 0 ? 0 : 1;
}

// ---- fork-in-signal-handler --------------------------------------------------

std::atomic<bool> workerInModule{false};
std::atomic<int> forksFromHandler{0};
std::atomic<int> forksInsideModule{0};
std::atomic<int> forkFailures{0};
pid_t forkedChildren[forkCount];

void forkFromSignalHandler(int) {
    const int savedErrno = errno;
    const bool insideModule = workerInModule.load();
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0) {
        forkFailures.fetch_add(1);
    } else {
        const int made = forksFromHandler.load();
        if (made < forkCount) forkedChildren[made] = child;
        if (insideModule) forksInsideModule.fetch_add(1);
    }
    // Published last: the signalling thread reads the child's id after it.
    forksFromHandler.fetch_add(1);
    errno = savedErrno;
}

// Rounds of calls that log and take the token's lock, until `stop`. None of
// them asks Tavrin Desktop: a large allocation, which the exchanges make, holds
// a lock of the C library's allocator, and a fork from a handler that
// interrupted it would wait for it however the module behaved.
void signalledWorker(const std::atomic<bool>& stop, std::atomic<int>& rounds) {
    while (!stop) {
        workerInModule = true;
        expectOk("C_Initialize", P11()->C_Initialize(nullptr));
        for (int i = 0; i < 3; ++i) {
            CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
            expectOk("C_OpenSession", P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
        }
        CK_TOKEN_INFO info;
        expectOk("C_GetTokenInfo", P11()->C_GetTokenInfo(0, &info));
        expectOk("C_Finalize", P11()->C_Finalize(nullptr));
        workerInModule = false;
        rounds.fetch_add(1);
    }
}

int forkInSignalHandler() {
    struct sigaction action {};
    action.sa_handler = forkFromSignalHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0) return 2;
    P11();  // loaded before the worker starts, so that the first signal finds it

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] { signalledWorker(stop, rounds); });
    // The first rounds fill the worker's allocation caches; from then on its
    // allocations take no lock of the C library.
    while (rounds < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    startWatchdog();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseMicroseconds(0, 400);
    int childrenWell = 0;
    for (int i = 0; i < forkCount; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds(random)));
        pthread_kill(worker.native_handle(), SIGUSR1);
        while (forksFromHandler.load() <= i) std::this_thread::sleep_for(std::chrono::microseconds(50));
        progress.fetch_add(1);
        if (reapChild(forkedChildren[i]) == 0) ++childrenWell;
        progress.fetch_add(1);
    }
    stop = true;
    worker.join();
    // Left initialised for the exit handler's C_Finalize, as the other hosts do.
    expectOk("C_Initialize", P11()->C_Initialize(nullptr));

    std::printf("fork-in-signal-handler: %d forks from the handler, %d of them during a round of module calls, "
                "%d children ended well, %d rounds of calls\n",
                forksFromHandler.load(), forksInsideModule.load(), childrenWell, rounds.load());
    if (forkFailures > 0) fail("fork failed in the handler");
    if (childrenWell != forkCount) fail("not every child ended well");
    // Fewer would show little: almost all of the worker's time is spent in the module.
    if (forksInsideModule < 20) fail("too few forks landed during a round of module calls");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario != "own-fork-handler" && scenario != "fork-in-signal-handler") {
        std::fprintf(stderr, "usage: %s own-fork-handler|fork-in-signal-handler\n", argv[0]);
        return 2;
    }
    if (!p11test::UsePrivateTemporaryDirectory()) return 2;
    if (std::atexit(p11test::FinalizeAtExit) != 0) return 2;
    try {
        return scenario == "own-fork-handler" ? ownForkHandler() : forkInSignalHandler();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "FAIL: %s\n", error.what());
        return 1;
    }
}
