// Many host threads on one loaded module: each thread has its own session and
// searches, reads attributes and signs at the same time as the others; every
// signature is verified against the certificate the thread read itself.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "standin_fixture.h"

namespace p11test {
namespace {

constexpr int threadCount = 16;
constexpr int roundsPerThread = 3;

class Concurrency : public StandinTest {};

// One thread's work; returns what went wrong, empty when nothing did.
std::string searchAndSign(int thread) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return "C_OpenSession";
    for (int round = 0; round < roundsPerThread; ++round) {
        CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
        const std::vector<CK_OBJECT_HANDLE> keys = FindAll(session, {{CKA_CLASS, &privateKey, sizeof privateKey}});
        if (keys.size() != 2) return "found " + std::to_string(keys.size()) + " private keys";
        for (CK_OBJECT_HANDLE key : keys) {
            // This thread's session and the fixture's are open; the other threads' may be.
            CK_TOKEN_INFO info;
            if (P11()->C_GetTokenInfo(0, &info) != CKR_OK) return "C_GetTokenInfo";
            if (info.ulSessionCount < 2 || info.ulSessionCount > static_cast<CK_ULONG>(threadCount + 1)) {
                return "C_GetTokenInfo counts " + std::to_string(info.ulSessionCount) + " sessions";
            }
            const Bytes certificate = AttributeOf(session, key - 2, CKA_VALUE);
            const CK_ULONG size = static_cast<CK_ULONG>(AttributeOf(session, key, CKA_MODULUS).size());
            const Bytes data = ToBytes("thread " + std::to_string(thread) + " round " + std::to_string(round) +
                                       " key " + std::to_string(key));
            const Bytes digest = Digest("sha256", data);
            const SignOutcome outcome = SignOnce(session, key, DigestInfo("sha256", digest), size);
            if (outcome.initRv != CKR_OK || outcome.signRv != CKR_OK) {
                return "signing failed: " + std::to_string(outcome.initRv) + "/" + std::to_string(outcome.signRv);
            }
            if (!VerifyWithCertificate(certificate, "sha256", digest, outcome.signature)) {
                return "signature of key " + std::to_string(key) + " does not verify";
            }
        }
    }
    return P11()->C_CloseSession(session) == CKR_OK ? "" : "C_CloseSession";
}

TEST_F(Concurrency, SixteenThreadsSearchAndSignAtOnce) {
    std::mutex mutex;
    std::condition_variable startSignal;
    bool started = false;
    std::vector<std::string> problems;
    std::atomic<int> finished{0};

    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                startSignal.wait(lock, [&] { return started; });
            }
            std::string problem;
            try {
                problem = searchAndSign(i);
            } catch (const std::exception& e) {
                problem = e.what();
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!problem.empty()) problems.push_back("thread " + std::to_string(i) + ": " + problem);
            ++finished;
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    startSignal.notify_all();
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(finished.load(), threadCount);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    CK_TOKEN_INFO info;
    ASSERT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 1u);  // only the fixture's own session is left
}

}  // namespace
}  // namespace p11test
