// All PKCS#11 calls of a process are serialised by the token's one lock, which
// stays held while Tavrin Desktop is asked: a call of another thread waits for
// the reply, even one that reads no shared state. The fake Tavrin Desktop holds
// its reply to "SignHash" until the test releases it; the threads write down
// what happened, so the order is asserted without timing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop_fixture.h"

namespace p11test {
namespace {

// Long enough that waiting this long means something is broken.
constexpr std::chrono::seconds patience{60};
// A C_GetInfo that does not wait returns in microseconds.
constexpr std::chrono::milliseconds generousDelay{500};

// The events of the test's threads, in the order they happened.
class Timeline {
public:
    void Record(const std::string& event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        changed.notify_all();
    }

    // Waits until `event` was recorded; false when `limit` passed first.
    template <typename Duration>
    bool WaitFor(const std::string& event, Duration limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return recorded(event); });
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    bool recorded(const std::string& event) const {
        for (const std::string& e : events) {
            if (e == event) return true;
        }
        return false;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

class Serialisation : public FakeDesktopTest {};

TEST_F(Serialisation, GetInfoWaitsWhileASignatureWaitsForTheDesktop) {
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session).size(), 6u);
    const Bytes certificate = AttributeOf(session, 1, CKA_VALUE);

    Timeline timeline;
    ShapeSignReplies([&timeline](const nlohmann::json& request, const Bytes& signature) {
        timeline.Record("SignHash received");
        timeline.WaitFor("reply released", patience);
        return FakeDesktop::SignatureReply(request.at("params").value("keyId", ""), signature);
    });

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

}  // namespace
}  // namespace p11test
