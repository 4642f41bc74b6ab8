// Replies that the stand-in never gives, from a scripted Tavrin Desktop: missing
// and malformed members, a modulus with a leading zero byte, and what the
// provider puts into its "SignHash" requests.
#include <mutex>

#include "fake_desktop.h"
#include "ksp_test_support.h"
#include "test_pki.h"

namespace ksptest {
namespace {

using p11test::FakeDesktop;

// Wraps a result object in the reply envelope {"success": true, "result": ...} and serializes it
// to text, which is the shape every scripted handler here returns.
std::string success(const nlohmann::json& result) { return nlohmann::json{{"success", true}, {"result", result}}.dump(); }

// The fake desktop is started before each test and stopped after it, and each test installs its
// own handler to choose the replies.
class ScriptedDesktop : public ::testing::Test {
protected:
    void SetUp() override { desktop.Start(); }
    void TearDown() override { desktop.Stop(); }

    // Counts the recorded requests whose "command" member equals the given name, adding each bool
    // comparison as 0 or 1. A request with no "command" member reads as "", so it never matches a
    // non-empty name.
    int requestsOf(const std::string& command) {
        int count = 0;
        for (const nlohmann::json& request : desktop.Requests()) count += request.value("command", "") == command;
        return count;
    }

    FakeDesktop desktop;
};

// The reply has no rsaModulus, so the export fails with SEC_E_INVALID_TOKEN and the size is reset
// from 77 to 0. Length still answers 2048, the value given before any key has been fetched. The
// failure is not kept: the second export sends a fresh ExportKey, so two are recorded.
TEST_F(ScriptedDesktop, MissingModulusLeavesTheKeyUnloadedAndTheNextExportAsksAgain) {
    desktop.SetHandler([](const nlohmann::json&) {
        return success({{"keyId", "k"}, {"rsaPublicExponent", "AQAB"}});
    });
    const KspHandleValue key = OpenKey(u"missing modulus");
    DWORD size = 77;
    EXPECT_EQ(KeyStorage::ExportKey(key, u"PUBLICBLOB", nullptr, 0, &size), SEC_E_INVALID_TOKEN);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(KeyWord(key, "Length"), 2048u);
    EXPECT_EQ(KeyStorage::ExportKey(key, u"PUBLICBLOB", nullptr, 0, &size), SEC_E_INVALID_TOKEN);
    EXPECT_EQ(requestsOf("ExportKey"), 2);
}

// A 257-byte modulus whose first byte is zero counts in full: 257 × 8 = 2056 bits and a 257-byte
// signature. The blob is a 24-byte header, plus 3 exponent bytes decoded from "AQAB", plus 257
// modulus bytes. The sign, the Length query and the export share one fetched key, so only one
// ExportKey is sent.
TEST_F(ScriptedDesktop, LeadingZeroOfTheModulusCountsInTheSizes) {
    p11test::Bytes modulus(257, 0xB5);
    modulus[0] = 0;
    desktop.SetHandler([&](const nlohmann::json&) {
        return success({{"keyId", "k"}, {"rsaPublicExponent", "AQAB"}, {"rsaModulus", p11test::Base64(modulus)}});
    });
    const KspHandleValue key = OpenKey(u"leading zero");
    const Pkcs1PaddingInfo padding{u"SHA256"};
    uint8_t digest[32] = {};
    DWORD size = 0;
    // There is no output buffer, so this call only asks for the signature size.
    EXPECT_EQ(KeyStorage::SignHash(key, &padding, digest, 32, nullptr, 0, &size, KSP_PAD_PKCS1), ERROR_SUCCESS);
    EXPECT_EQ(size, 257u);
    EXPECT_EQ(KeyWord(key, "Length"), 2056u);
    SECURITY_STATUS status = 0;
    const Bytes blob = ExportBlob(key, status);
    ASSERT_EQ(blob.size(), 24u + 3u + 257u);
    // The bit-length word at offset 4 is little-endian: 2056 = 0x0808, giving 08 08 00 00.
    EXPECT_EQ(Bytes(blob.begin() + 4, blob.begin() + 8), (Bytes{0x08, 0x08, 0, 0}));
    EXPECT_EQ(requestsOf("ExportKey"), 1);
}

// With a named algorithm, the provider forwards the caller's 51 bytes unchanged as "hash" under
// the given name. With no name, it sends the lowercase "sha256" and only the 32-byte digest taken
// out of the DigestInfo. In both cases keyId is the opened name, not the "k" in the replies.
TEST_F(ScriptedDesktop, WhatTheSignatureRequestCarries) {
    const p11test::Bytes signature(256, 0x5A);
    desktop.SetHandler([&](const nlohmann::json& request) {
        if (request.value("command", "") == "ExportKey") {
            return success({{"keyId", "k"}, {"rsaPublicExponent", "AQAB"}, {"rsaModulus", p11test::Base64(Bytes(256, 0xC1))}});
        }
        // Every command other than ExportKey gets the same 256-byte signature, so both sign calls
        // return identical bytes.
        return FakeDesktop::SignatureReply("k", signature);
    });
    const KspHandleValue key = OpenKey(u"request contents");
    const Bytes digest = p11test::Digest("sha256", p11test::ToBytes("contents"));
    const Bytes digestInfo = p11test::DigestInfo("sha256", digest);
    Bytes out(256);
    DWORD size = 0;
    const Pkcs1PaddingInfo named{u"SHA256"};
    const Pkcs1PaddingInfo unnamed{nullptr};
    ASSERT_EQ(KeyStorage::SignHash(key, &named, digestInfo.data(), 51, out.data(), 256, &size, KSP_PAD_PKCS1),
              ERROR_SUCCESS);
    // The same call again with no algorithm name and the extra 0x40 flag; it must still succeed.
    ASSERT_EQ(KeyStorage::SignHash(key, &unnamed, digestInfo.data(), 51, out.data(), 256, &size,
                                   KSP_PAD_PKCS1 | 0x40 /* silent */),
              ERROR_SUCCESS);
    EXPECT_EQ(out, signature);
    // Collects the params of each SignHash request in the order they were sent.
    std::vector<nlohmann::json> signRequests;
    for (const nlohmann::json& request : desktop.Requests()) {
        if (request.value("command", "") == "SignHash") signRequests.push_back(request.at("params"));
    }
    ASSERT_EQ(signRequests.size(), 2u);
    const nlohmann::json expectedNamed = {
        {"keyId", "request contents"}, {"hashAlgorithm", "SHA256"}, {"hash", p11test::Base64(digestInfo)}};
    const nlohmann::json expectedRecovered = {
        {"keyId", "request contents"}, {"hashAlgorithm", "sha256"}, {"hash", p11test::Base64(digest)}};
    EXPECT_EQ(signRequests[0], expectedNamed);
    EXPECT_EQ(signRequests[1], expectedRecovered);
}

// The key's export reply is valid, but the sign reply is malformed. A missing "signature" gives
// SEC_E_INVALID_TOKEN, and a non-base64 one gives 0x8007000D. Either way the size drops from 77 to
// 0 and the output buffer still holds its 0xAA fill.
TEST_F(ScriptedDesktop, MalformedSignatureRepliesFailWithNoSize) {
    const struct {
        const char* what;
        nlohmann::json result;
        SECURITY_STATUS status;
    } replies[] = {
        {"no signature", {{"keyId", "k"}}, SEC_E_INVALID_TOKEN},
        {"signature not base64", {{"keyId", "k"}, {"signature", "@@@@"}}, static_cast<SECURITY_STATUS>(0x8007000D)},
    };
    const KspHandleValue key = OpenKey(u"malformed replies");
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.what);
        // The handler is replaced on every pass. It captures the current row by reference, which
        // stays valid for that pass.
        desktop.SetHandler([&](const nlohmann::json& request) {
            if (request.value("command", "") == "ExportKey") {
                return success({{"keyId", "k"}, {"rsaPublicExponent", "AQAB"}, {"rsaModulus", p11test::Base64(Bytes(256, 0xC1))}});
            }
            return success(reply.result);
        });
        const Pkcs1PaddingInfo padding{u"SHA256"};
        uint8_t digest[32] = {};
        Bytes out(256, 0xAA);
        DWORD size = 77;
        EXPECT_EQ(KeyStorage::SignHash(key, &padding, digest, 32, out.data(), 256, &size, KSP_PAD_PKCS1), reply.status);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(out, Bytes(256, 0xAA));
    }
}

}  // namespace
}  // namespace ksptest
