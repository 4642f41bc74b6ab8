// Export and signing against the project's Tavrin Desktop stand-in with its real
// keys: blobs compared with the certificates, every signature verified with
// OpenSSL, the stand-in's own request log counted.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ksp_test_support.h"
#include "nolt_client.h"
#include "standin_process.h"
#include "test_pki.h"

namespace ksptest {
namespace {

using p11test::CertificateParts;

// One standin process is shared by the suite: SetUpTestSuite starts it and records each listed
// certificate's content under its key id, TearDownTestSuite stops it by releasing the pointer, and
// SetUp restores the normal signing controls before every test so a fault set by one test does not
// reach the next.
class Standin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standin.reset(new p11test::StandinProcess(p11test::MakeTempDir("ksp-standin")));
        standin->Start();
        ListCertificatesResponse listed;
        ASSERT_EQ(NoltNativeClient::ListCertificates(&listed), BRM_STATUS_SUCCESS);
        for (const NoltCertificate& certificate : listed.certificates) {
            certificates[certificate.keyId] = certificate.content;
        }
    }
    static void TearDownTestSuite() { standin.reset(); }
    void SetUp() override { standin->Control({{"failSign", ""}, {"signatureMode", "normal"}}); }

    // Requests of `command` that the stand-in has logged so far.
    static int requestsOf(const std::string& command) {
        // Reads the whole log on each call, so counts only grow over the suite; tests compare
        // against counts taken before their own requests. A line counts only when the command name
        // sits between the fixed prefix and " from ".
        std::ifstream log(standin->DataDir() + "/standin-output.log");
        std::string line;
        int count = 0;
        while (std::getline(log, line)) {
            if (line.find(" tavrin-desktop-standin: " + command + " from ") != std::string::npos) ++count;
        }
        return count;
    }

    // Two calls: the first passes no output buffer to learn the size, reported through announced
    // even when it fails; the second signs into a buffer of that size. Any failure yields an empty
    // result with status set. A null algId is used below with a hash already wrapped in a
    // DigestInfo.
    static Bytes sign(KspHandleValue key, const char16_t* algId, const Bytes& hash, SECURITY_STATUS& status,
                      DWORD* announced = nullptr) {
        const Pkcs1PaddingInfo padding{algId};
        DWORD size = 0;
        status = KeyStorage::SignHash(key, &padding, hash.data(), static_cast<DWORD>(hash.size()), nullptr, 0, &size,
                                      KSP_PAD_PKCS1);
        if (announced != nullptr) *announced = size;
        if (status != ERROR_SUCCESS) return {};
        Bytes signature(size);
        status = KeyStorage::SignHash(key, &padding, hash.data(), static_cast<DWORD>(hash.size()), signature.data(),
                                      size, &size, KSP_PAD_PKCS1);
        // Trims to the length the second call reports, or to nothing on failure.
        signature.resize(status == ERROR_SUCCESS ? size : 0);
        return signature;
    }

    static std::unique_ptr<p11test::StandinProcess> standin;
    static std::map<std::string, Bytes> certificates;
};

std::unique_ptr<p11test::StandinProcess> Standin::standin;
std::map<std::string, Bytes> Standin::certificates;

TEST_F(Standin, ExportedBlobIsTheCertificatesPublicKey) {
    for (const std::string keyId : {"demo-rsa2048", "demo-rsa3072"}) {
        SCOPED_TRACE(keyId);
        const CertificateParts parts = p11test::PartsOf(certificates.at(keyId));
        const KspHandleValue key = OpenKey(U16(keyId));
        const KspHandleValue sameName = OpenKey(U16(keyId));
        // For demo-rsa3072 this is also 2048: the value a key reports before its public part has
        // been fetched.
        EXPECT_EQ(KeyWord(sameName, "Length"), 2048u);  // not fetched yet
        SECURITY_STATUS status = 0;
        const Bytes blob = ExportBlob(key, status);
        ASSERT_EQ(status, ERROR_SUCCESS);
        // The expected blob: four fixed bytes, then five 32-bit words written low byte first (bit
        // length, exponent length, modulus length, 0, 0), then the exponent and the modulus. A
        // 256-byte modulus gives 2048 bits, 0x800, written as 00 08 00 00.
        Bytes expected = {0x52, 0x53, 0x41, 0x31};
        const uint32_t bits = static_cast<uint32_t>(parts.modulus.size() * 8);
        for (const uint32_t word : {bits, uint32_t(parts.publicExponent.size()), uint32_t(parts.modulus.size()), 0u, 0u}) {
            for (int shift = 0; shift < 32; shift += 8) expected.push_back(uint8_t(word >> shift));
        }
        expected.insert(expected.end(), parts.publicExponent.begin(), parts.publicExponent.end());
        expected.insert(expected.end(), parts.modulus.begin(), parts.modulus.end());
        EXPECT_EQ(blob, expected);
        // The other handle on the name sees the real size now; both blob names give the same bytes.
        EXPECT_EQ(KeyWord(sameName, "Length"), bits);
        EXPECT_EQ(KeyWord(sameName, "PublicKeyLength"), bits);
        Bytes publicBlob(blob.size());
        DWORD size = 0;
        // The PUBLICBLOB name on the second handle must give the same bytes as RSAPUBLICBLOB on
        // the first.
        EXPECT_EQ(KeyStorage::ExportKey(sameName, u"PUBLICBLOB", publicBlob.data(), static_cast<DWORD>(publicBlob.size()),
                                        &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(publicBlob, blob);
        Bytes shortBuffer(blob.size() - 1);
        // A buffer one byte short is refused with NTE_BUFFER_TOO_SMALL, and size is set to the
        // full blob length.
        EXPECT_EQ(KeyStorage::ExportKey(key, u"RSAPUBLICBLOB", shortBuffer.data(), static_cast<DWORD>(shortBuffer.size()),
                                        &size),
                  NTE_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, blob.size());
    }
}

TEST_F(Standin, SignsEveryHashWithAndWithoutAlgorithmIdentifier) {
    const struct {
        const char* name;
        const char16_t* algId;
    } hashes[] = {{"sha1", u"SHA1"}, {"sha256", u"SHA256"}, {"sha384", u"SHA384"}, {"sha512", u"SHA512"}};
    for (const std::string keyId : {"demo-rsa2048", "demo-rsa3072"}) {
        const KspHandleValue key = OpenKey(U16(keyId));
        for (const auto& hash : hashes) {
            SCOPED_TRACE(keyId + " " + hash.name);
            // Each digest is signed twice: once with the algorithm named in the padding info, once
            // with no algorithm and the digest wrapped in a DigestInfo by the test; both
            // signatures must verify against the certificate.
            const Bytes digest = p11test::Digest(hash.name, p11test::ToBytes("signed through the provider"));
            SECURITY_STATUS status = 0;
            DWORD announced = 0;
            const Bytes named = sign(key, hash.algId, digest, status, &announced);
            ASSERT_EQ(status, ERROR_SUCCESS);
            // The size query announces the modulus length in bytes, 256 for demo-rsa2048 and 384
            // for demo-rsa3072.
            EXPECT_EQ(announced, p11test::PartsOf(certificates.at(keyId)).modulus.size());
            EXPECT_EQ(named.size(), announced);
            EXPECT_TRUE(p11test::VerifyWithCertificate(certificates.at(keyId), hash.name, digest, named));
            const Bytes fromDigestInfo = sign(key, nullptr, p11test::DigestInfo(hash.name, digest), status);
            ASSERT_EQ(status, ERROR_SUCCESS);
            EXPECT_TRUE(p11test::VerifyWithCertificate(certificates.at(keyId), hash.name, digest, fromDigestInfo));
        }
    }
}

TEST_F(Standin, OneExportPerKeyObjectForItsLifetime) {
    // A fresh 2048-bit key, so its public part has not been fetched by any earlier test.
    standin->AddKey("ksp-counted", {"--bits", "2048"});
    const int exportsBefore = requestsOf("ExportKey");
    const int signaturesBefore = requestsOf("SignHash");
    const KspHandleValue first = OpenKey(u"ksp-counted");
    const KspHandleValue second = OpenKey(u"ksp-counted");
    SECURITY_STATUS status = 0;
    DWORD size = 0;
    ASSERT_EQ(KeyStorage::ExportKey(first, u"PUBLICBLOB", nullptr, 0, &size), ERROR_SUCCESS);
    EXPECT_EQ(requestsOf("ExportKey"), exportsBefore + 1);  // a size query fetches
    const Bytes blob = ExportBlob(second, status);
    const Bytes digest = p11test::Digest("sha256", p11test::ToBytes("counted"));
    // Rounds alternate the two handles. Each sign() makes two SignHash calls, yet only three
    // SignHash requests are counted at the end, so the size query sends nothing and neither handle
    // exports again.
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(sign(round % 2 == 0 ? first : second, u"SHA256", digest, status).empty());
    }
    // A buffer one byte short is refused before anything is sent.
    Bytes shortBuffer(255);
    const Pkcs1PaddingInfo padding{u"SHA256"};
    EXPECT_EQ(KeyStorage::SignHash(first, &padding, digest.data(), 32, shortBuffer.data(), 255, &size, KSP_PAD_PKCS1),
              NTE_BUFFER_TOO_SMALL);
    // The size needed for a 2048-bit key, 256 bytes.
    EXPECT_EQ(size, 256u);
    // A bare digest without an algorithm is not a DigestInfo: refused without a signature request.
    const Pkcs1PaddingInfo noAlgorithm{nullptr};
    Bytes signature(256);
    EXPECT_EQ(KeyStorage::SignHash(first, &noAlgorithm, digest.data(), 32, signature.data(), 256, &size, KSP_PAD_PKCS1),
              NTE_BAD_ALGID);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(requestsOf("ExportKey"), exportsBefore + 1);
    // Exactly one export for two handles on the name, and one request per completed signature; the
    // two refusals above sent none.
    EXPECT_EQ(requestsOf("SignHash"), signaturesBefore + 3);
}

// Each fault setting must turn into a negative status with size 0 and the caller's buffer
// untouched; its 0xAA filling shows that nothing was written. Unknown and SomethingElse give the
// same status.
TEST_F(Standin, RefusedAndFaultySignaturesFailWithNoSize) {
    const KspHandleValue key = OpenKey(u"demo-rsa2048");
    const Bytes digest = p11test::Digest("sha256", p11test::ToBytes("faults"));
    const Pkcs1PaddingInfo padding{u"SHA256"};
    const struct {
        nlohmann::json control;
        uint32_t status;
    } faults[] = {
        {{{"failSign", "UserCancelled"}}, 0x800704C7},
        {{{"failSign", "Unknown"}}, 0x80070507},
        {{{"failSign", "SomethingElse"}}, 0x80070507},
        {{{"signatureMode", "empty"}}, 0x8007000D},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.control.dump());
        standin->Control(fault.control);
        Bytes signature(256, 0xAA);
        DWORD size = 77;
        const SECURITY_STATUS status =
            KeyStorage::SignHash(key, &padding, digest.data(), 32, signature.data(), 256, &size, KSP_PAD_PKCS1);
        EXPECT_EQ(static_cast<uint32_t>(status), fault.status);
        EXPECT_LT(status, 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(signature, Bytes(256, 0xAA));
        // Restored after each row so the next row sees only its own setting.
        standin->Control({{"failSign", ""}, {"signatureMode", "normal"}});
    }
}

// The returned length is not forced to the modulus size: a 255-byte signature comes back as 255,
// and a 257-byte one is refused because the buffer holds 256, with size set to 257.
TEST_F(Standin, SignaturesOfAnotherLengthAreReturnedAsSent) {
    const KspHandleValue key = OpenKey(u"demo-rsa2048");
    const Bytes digest = p11test::Digest("sha256", p11test::ToBytes("lengths"));
    const Pkcs1PaddingInfo padding{u"SHA256"};
    Bytes signature(256);
    DWORD size = 0;
    standin->Control({{"signatureMode", "short"}});
    EXPECT_EQ(KeyStorage::SignHash(key, &padding, digest.data(), 32, signature.data(), 256, &size, KSP_PAD_PKCS1),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 255u);
    standin->Control({{"signatureMode", "long"}});
    EXPECT_EQ(KeyStorage::SignHash(key, &padding, digest.data(), 32, signature.data(), 256, &size, KSP_PAD_PKCS1),
              NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 257u);
}

TEST_F(Standin, UnknownKeyFailsAtItsFirstExport) {
    // Opening a key on an unknown name succeeds; the failure shows only when the first export asks
    // for the public part, and Length keeps its 2048 default.
    const KspHandleValue key = OpenKey(u"no-such-key");
    SECURITY_STATUS status = 0;
    EXPECT_TRUE(ExportBlob(key, status).empty());
    EXPECT_EQ(static_cast<uint32_t>(status), 0x80070507u);
    EXPECT_EQ(KeyWord(key, "Length"), 2048u);
}

}  // namespace
}  // namespace ksptest
