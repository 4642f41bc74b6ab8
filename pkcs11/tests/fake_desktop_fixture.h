// Fixture of the tests that run the module against the in-test fake Tavrin
// Desktop: it lists the certificates a test chooses and signs for real with the
// test keys, unless a test shapes the reply to "SignHash" itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "loaded_module.h"
#include "test_pki.h"
#include "timeline.h"

namespace p11test {

// Keys and certificates made once per test program.
struct TestKeyring {
    static const TestKeyring& Get();

    Pkey alice;            // RSA 2048
    Pkey bob;              // RSA 2048
    Pkey ec;               // P-256
    Bytes aliceCert;       // CN "Alice Example"
    Bytes aliceRenewed;    // same key, CN "Alice Renewed"
    Bytes bobCert;         // CN "Bob Example"
    Bytes noCommonName;    // alice's key, subject without CN
    Bytes ecCert;          // CN "Eve Curve"
};

class FakeDesktopTest : public ::testing::Test {
protected:
    using SignReplyShaper = FakeDesktop::SignReplyShaper;

    void SetUp() override;
    void TearDown() override;

    // From now on "ListCertificates" answers with these entries; "SignHash" signs
    // with the key registered for the key identifier.
    void List(const std::vector<ListedCertificate>& certificates);
    // From now on "ListCertificates" answers with this text.
    void ListReply(const std::string& reply);
    void ShapeSignReplies(SignReplyShaper shaper);
    // From now on each "SignHash" records "SignHash received" on `timeline` and is
    // answered with its signature once "reply released" is recorded there (at
    // most a minute later).
    void HoldSignReplies(Timeline& timeline);
    void SignWith(const std::string& keyId, const Pkey& key) { keys[keyId] = key; installHandler(); }

    std::vector<nlohmann::json> RequestsFor(const std::string& command);

    // The usual pair: "alice" (serial text "0A1B") and "bob" (no serial text).
    void ListAliceAndBob();

    FakeDesktop desktop;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

private:
    void installHandler();

    std::string listReply;
    std::map<std::string, Pkey> keys;
    SignReplyShaper shaper;
};

}  // namespace p11test
