/*
 * Runs each test against a fresh fake desktop and a freshly initialised module, with keys and
 * certificates made once per program. SetUp starts the desktop, installs a handler and only then
 * calls C_Initialize and opens `session`; TearDown finalises before it stops the desktop. List,
 * ListReply, ShapeSignReplies and SignWith store state in the fixture and reinstall the handler,
 * so each change applies to later requests.
 */
#include "fake_desktop_fixture.h"

#include <chrono>

namespace p11test {

const TestKeyring& TestKeyring::Get() {
    // The static local is built once, on first use, by this lambda, and C++ makes that
    // initialisation thread-safe; every later test reuses the same 2048-bit keys instead of
    // generating them again.
    static const TestKeyring keyring = [] {
        TestKeyring k;
        k.alice = GenerateRsaKey(2048);
        k.bob = GenerateRsaKey(2048);
        k.ec = GenerateEcKey();
        k.aliceCert = MakeCertificate(k.alice, "Alice Example", 1001);
        k.aliceRenewed = MakeCertificate(k.alice, "Alice Renewed", 1002);
        k.bobCert = MakeCertificate(k.bob, "Bob Example", 2001);
        k.noCommonName = MakeCertificate(k.alice, "", 3001);
        k.ecCert = MakeCertificate(k.ec, "Eve Curve", 4001);
        return k;
    }();
    return keyring;
}

void FakeDesktopTest::SetUp() {
    // Forces the keyring to be built before the desktop starts and the module is initialised.
    TestKeyring::Get();
    desktop.Start();
    // The handler holds the fixture's state at this moment (empty list reply, no keys, no shaper),
    // so the desktop can answer even before a test calls List.
    installHandler();
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    session = OpenSession();
}

void FakeDesktopTest::TearDown() {
    // Finalises while the desktop is still running, so anything the module sends during C_Finalize
    // still reaches it.
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
    desktop.Stop();
}

void FakeDesktopTest::List(const std::vector<ListedCertificate>& certificates) {
    ListReply(FakeDesktop::CertificateListReply(certificates));
}

void FakeDesktopTest::ListReply(const std::string& reply) {
    listReply = reply;
    installHandler();
}

void FakeDesktopTest::ShapeSignReplies(SignReplyShaper newShaper) {
    shaper = std::move(newShaper);
    installHandler();
}

void FakeDesktopTest::HoldSignReplies(Timeline& timeline) {
    // `timeline` is captured by reference, so it must outlive every signing request the test
    // makes; a request without "keyId" gets an empty key identifier.
    ShapeSignReplies([&timeline](const nlohmann::json& request, const Bytes& signature) {
        timeline.Record("SignHash received");
        timeline.WaitFor("reply released", std::chrono::seconds(60));
        return FakeDesktop::SignatureReply(request.at("params").value("keyId", ""), signature);
    });
}

void FakeDesktopTest::ListAliceAndBob() {
    const TestKeyring& k = TestKeyring::Get();
    // The keys are stored before List runs, because List reinstalls the handler and the handler
    // copies `keys` at that moment.
    keys["alice"] = k.alice;
    keys["bob"] = k.bob;
    List({{"alice", k.aliceCert, "0A1B"}, {"bob", k.bobCert, ""}});
}

std::vector<nlohmann::json> FakeDesktopTest::RequestsFor(const std::string& command) {
    std::vector<nlohmann::json> matching;
    for (const nlohmann::json& request : desktop.Requests()) {
        // value() with a default skips requests that have no "command" instead of throwing.
        if (request.value("command", "") == command) matching.push_back(request);
    }
    return matching;
}

// The handler works on copies, handed over under the fake's lock.
void FakeDesktopTest::installHandler() { desktop.SetHandler(FakeDesktop::SigningHandler(listReply, keys, shaper)); }

}  // namespace p11test
