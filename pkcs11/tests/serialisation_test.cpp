// All PKCS#11 calls of a process are serialised by the token's one lock, which
// stays held while Tavrin Desktop is asked: a call of another thread waits for
// the reply, even one that reads no shared state. The fake Tavrin Desktop holds
// its reply to "SignHash" until the test releases it; the threads write down
// what happened, so the order is asserted without timing.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blocked_thread.h"
#include "fake_desktop_fixture.h"
#include "timeline.h"

namespace p11test {
namespace {

// Long enough that waiting this long means something is broken.
constexpr std::chrono::seconds patience{60};
// A C_GetInfo that does not wait returns in microseconds.
constexpr std::chrono::milliseconds generousDelay{500};

class Serialisation : public FakeDesktopTest {};

TEST_F(Serialisation, GetInfoWaitsWhileASignatureWaitsForTheDesktop) {
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session).size(), 6u);
    const Bytes certificate = AttributeOf(session, 1, CKA_VALUE);

    Timeline timeline;
    HoldSignReplies(timeline);

    const Bytes digest = Digest("sha256", ToBytes("held back"));
    SignOutcome signing;
    std::thread signer([&] {
        signing = SignOnce(session, 3, DigestInfo("sha256", digest), 256);
        timeline.Record("C_Sign returned");
    });
    // The signer holds the token lock from now until the reply is released.
    EXPECT_TRUE(timeline.WaitFor("SignHash received", patience));

    CK_RV infoRv = CKR_GENERAL_ERROR;
    std::thread reader([&] {
        CK_INFO info;
        timeline.Record("C_GetInfo called");
        infoRv = P11()->C_GetInfo(&info);
        timeline.Record("C_GetInfo returned");
    });
    EXPECT_TRUE(timeline.WaitFor("C_GetInfo called", patience));
    EXPECT_FALSE(timeline.WaitFor("C_GetInfo returned", generousDelay)) << "C_GetInfo did not wait";

    timeline.Record("reply released");
    signer.join();
    reader.join();
    ShapeSignReplies(nullptr);

    const std::vector<std::string> events = timeline.Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"SignHash received", "C_GetInfo called", "reply released"}));
    // Once the reply is in, both calls return, in either order.
    EXPECT_EQ(std::set<std::string>(events.begin() + 3, events.end()),
              (std::set<std::string>{"C_GetInfo returned", "C_Sign returned"}));
    EXPECT_EQ(infoRv, CKR_OK);
    ASSERT_EQ(signing.signRv, CKR_OK);
    EXPECT_TRUE(VerifyWithCertificate(certificate, "sha256", digest, signing.signature));
}

// C_OpenSession passes its unlocked initialisation test, then C_Finalize takes
// the lock first: the session must not be created in the finalised library, or it
// would survive into the next initialisation. The signer holds the lock while
// the opener and then the finaliser queue behind it; the lock serves them in that
// order, so the finaliser runs between the opener's test and its operation.
TEST_F(Serialisation, SessionOpenedDuringFinalizeDoesNotSurviveReinitialisation) {
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session).size(), 6u);
    Timeline timeline;
    HoldSignReplies(timeline);
    std::thread signer([&] { SignOnce(session, 3, DigestInfo("sha256", Digest("sha256", ToBytes("x"))), 256); });
    ASSERT_TRUE(timeline.WaitFor("SignHash received", patience));

    std::atomic<pid_t> openerId{0};
    CK_RV openRv = CKR_GENERAL_ERROR;
    CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
    std::thread opener([&] {
        openerId = CurrentThreadId();
        openRv = P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &opened);
    });
    while (openerId == 0) std::this_thread::yield();
    EXPECT_TRUE(WaitUntilBlockedInFutex(openerId, patience));

    std::atomic<pid_t> finaliserId{0};
    CK_RV finalizeRv = CKR_GENERAL_ERROR;
    std::thread finaliser([&] {
        finaliserId = CurrentThreadId();
        finalizeRv = P11()->C_Finalize(nullptr);
    });
    while (finaliserId == 0) std::this_thread::yield();
    EXPECT_TRUE(WaitUntilBlockedInFutex(finaliserId, patience));

    timeline.Record("reply released");
    signer.join();
    opener.join();
    finaliser.join();
    ShapeSignReplies(nullptr);

    EXPECT_EQ(finalizeRv, CKR_OK);
    EXPECT_EQ(openRv, CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 0u);
    EXPECT_EQ(OpenSession(), 1u);
}

}  // namespace
}  // namespace p11test
