// The module against the project's Tavrin Desktop stand-in with real RSA keys:
// what it lists, signatures verified with OpenSSL against the certificate read
// through the module, the stand-in's signing faults, the list following its data
// directory, and Tavrin Desktop gone or started by the module itself.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "module_log.h"
#include "standin_fixture.h"

namespace p11test {
namespace {

using Handles = std::vector<CK_OBJECT_HANDLE>;

const std::string alice = "demo-rsa2048";
const std::string bob = "demo-rsa3072";

// Copies the bytes one by one, with no terminator expected, so CKA_LABEL and CKA_ID values compare
// as text.
std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// CKM_RSA_PKCS signs its input as given, so callers pass a ready DER DigestInfo rather than raw
// data.
Bytes sha256DigestInfo(const Bytes& data) {
    return DigestInfo("sha256", Digest("sha256", data));
}

// Two keys of three objects each give the six objects a full search returns.
TEST_F(StandinTest, DemoSetIsListedWithConsistentAttributes) {
    EXPECT_EQ(FindAll(session).size(), 6u);
    struct Expected {
        std::string keyId;
        std::string label;
        CK_ULONG bits;
    };
    for (const Expected& expected : {Expected{alice, "Alice Example (0A1B2C)", 2048}, Expected{bob, "Bob Example", 3072}}) {
        const CK_OBJECT_HANDLE certificate = objectOf(expected.keyId, CKO_CERTIFICATE);
        const CK_OBJECT_HANDLE publicKey = objectOf(expected.keyId, CKO_PUBLIC_KEY);
        const CK_OBJECT_HANDLE privateKey = objectOf(expected.keyId, CKO_PRIVATE_KEY);
        ASSERT_NE(certificate, CK_INVALID_HANDLE) << expected.keyId;
        // Three consecutive handles per key: certificate, public key, private key.
        EXPECT_EQ(publicKey, certificate + 1);
        EXPECT_EQ(privateKey, certificate + 2);
        // Each key takes three consecutive handles counted from 1 (1–3 and 4–6), so every
        // certificate handle leaves remainder 1 when divided by 3.
        EXPECT_EQ(certificate % 3, 1u);

        // The module's attributes must match what OpenSSL parses from the certificate it serves,
        // and the private key carries the same modulus and public exponent.
        const CertificateParts parts = PartsOf(AttributeOf(session, certificate, CKA_VALUE));
        EXPECT_EQ(AttributeOf(session, certificate, CKA_SUBJECT), parts.subject);
        EXPECT_EQ(AttributeOf(session, certificate, CKA_ISSUER), parts.issuer);
        EXPECT_EQ(AttributeOf(session, certificate, CKA_SERIAL_NUMBER), parts.serialNumber);
        EXPECT_EQ(AttributeOf(session, publicKey, CKA_MODULUS), parts.modulus);
        EXPECT_EQ(AttributeOf(session, privateKey, CKA_MODULUS), parts.modulus);
        EXPECT_EQ(AttributeOf(session, privateKey, CKA_PUBLIC_EXPONENT), parts.publicExponent);
        // CKA_MODULUS_BITS is a CK_ULONG, so it is compared as its raw bytes.
        EXPECT_EQ(AttributeOf(session, publicKey, CKA_MODULUS_BITS), UlongBytes(expected.bits));
        for (CK_OBJECT_HANDLE object : {certificate, publicKey, privateKey}) {
            EXPECT_EQ(textOf(AttributeOf(session, object, CKA_LABEL)), expected.label);
            EXPECT_EQ(textOf(AttributeOf(session, object, CKA_ID)), expected.keyId);
        }
    }
}

TEST_F(StandinTest, SignaturesVerifyAgainstTheListedCertificate) {
    const Bytes data = ToBytes("signed through the module");
    for (const std::string& keyId : {alice, bob}) {
        const Bytes certificate = AttributeOf(session, objectOf(keyId, CKO_CERTIFICATE), CKA_VALUE);
        const CK_OBJECT_HANDLE key = objectOf(keyId, CKO_PRIVATE_KEY);
        // The signature is as long as the modulus: 2048/8 = 256 bytes for alice, 3072/8 = 384 for
        // bob.
        const CK_ULONG size = keyId == alice ? 256 : 384;
        // The same hash name builds the DigestInfo and drives verification, so a wrong hash prefix
        // would fail to verify.
        for (const char* hashName : {"sha1", "sha224", "sha256", "sha384", "sha512", "md5"}) {
            const Bytes digest = Digest(hashName, data);
            const SignOutcome outcome = SignOnce(session, key, DigestInfo(hashName, digest), size);
            ASSERT_EQ(outcome.signRv, CKR_OK) << keyId << " " << hashName;
            EXPECT_EQ(outcome.length, size);
            EXPECT_TRUE(VerifyWithCertificate(certificate, hashName, digest, outcome.signature))
                << keyId << " " << hashName;
        }
    }
}

TEST_F(StandinTest, TwoCallSigningAsksTavrinDesktopOnce) {
    const CK_OBJECT_HANDLE key = objectOf(bob, CKO_PRIVATE_KEY);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(P11()->C_SignInit(session, &mechanism, key), CKR_OK);
    Bytes input = sha256DigestInfo(ToBytes("two calls"));
    CK_ULONG length = 0;
    // Created just before the two C_Sign calls, so the SignHash count below covers only them.
    ModuleLog log;
    // A null signature buffer only asks for the length, which is 384 for bob's 3072-bit key. The
    // second call fills the buffer.
    ASSERT_EQ(P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 384u);
    Bytes signature(length);
    ASSERT_EQ(P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), signature.data(), &length),
              CKR_OK);
    EXPECT_TRUE(VerifyWithCertificate(AttributeOf(session, objectOf(bob, CKO_CERTIFICATE), CKA_VALUE), "sha256",
                                      Digest("sha256", ToBytes("two calls")), signature));
    const std::string written = log.NewText();
    const std::string request = "[sendRequest] Sending command SignHash";
    ASSERT_NE(written.find(request), std::string::npos) << written;
    // The second search starts one past the first match, so any second SignHash request is caught.
    EXPECT_EQ(written.find(request, written.find(request) + 1), std::string::npos) << "sent twice";
}

TEST_F(StandinTest, SignatureLengthsFromTheStandin) {
    const CK_OBJECT_HANDLE key = objectOf(alice, CKO_PRIVATE_KEY);
    const Bytes certificate = AttributeOf(session, objectOf(alice, CKO_CERTIFICATE), CKA_VALUE);
    const Bytes data = ToBytes("length check");
    struct Mode {
        const char* mode;
        CK_RV expected;
        const char* warning;
        bool verifies;
    };
    // Each mode is checked against a 256-byte modulus. A 257-byte answer is still accepted and
    // verifies when its extra byte is zero, but is rejected when it is not. A 255-byte answer is
    // padded to 256 and no longer verifies. An empty answer is rejected.
    const std::vector<Mode> modes = {
        {"normal", CKR_OK, nullptr, true},
        {"long-zero", CKR_OK, "[C_Sign] Signature size (257) differs from modulus size (256)", true},
        // The stand-in drops a byte that is usually not zero: padded back it is the
        // right length but no longer the right signature.
        {"short", CKR_OK, "[C_Sign] Signature size (255) differs from modulus size (256)", false},
        {"long", CKR_DEVICE_ERROR, "[C_Sign] Signature size (257) differs from modulus size (256)", false},
        {"empty", CKR_DEVICE_ERROR, "[C_Sign] Signature size (0) differs from modulus size (256)", false},
    };
    for (const Mode& mode : modes) {
        // Only signatureMode changes inside the loop. SetUp sets it back to "normal", so the last
        // mode cannot reach the next test.
        Standin().Control({{"signatureMode", mode.mode}});
        ModuleLog log;
        // The 300-byte buffer is larger than needed: on success the length shrinks to 256, on
        // failure it stays 300.
        const SignOutcome outcome = SignOnce(session, key, sha256DigestInfo(data), 300);
        ASSERT_EQ(outcome.signRv, mode.expected) << mode.mode;
        if (mode.expected == CKR_OK) {
            EXPECT_EQ(outcome.length, 256u) << mode.mode;
            EXPECT_EQ(VerifyWithCertificate(certificate, "sha256", Digest("sha256", data), outcome.signature),
                      mode.verifies)
                << mode.mode;
            if (std::string(mode.mode) == "short") {
                // The padding is placed in front of the shorter signature, so its first byte is
                // zero.
                EXPECT_EQ(outcome.signature[0], 0) << "padded with a zero byte";
            }
        } else {
            EXPECT_EQ(outcome.length, 300u) << mode.mode;
        }
        if (mode.warning != nullptr) {
            EXPECT_TRUE(log.HasLine("WRN", mode.warning)) << mode.mode << "\n" << log.NewText();
        }
    }
}

TEST_F(StandinTest, RefusedSignaturesAreTranslated) {
    const CK_OBJECT_HANDLE key = objectOf(alice, CKO_PRIVATE_KEY);
    const Bytes input = sha256DigestInfo(ToBytes("refused"));
    struct Refusal {
        const char* errorCode;
        CK_RV expected;
    };
    for (const Refusal& refusal : {Refusal{"UserCancelled", CKR_FUNCTION_CANCELED}, Refusal{"Unknown", CKR_DEVICE_ERROR},
                                   Refusal{"KeyLocked", CKR_DEVICE_ERROR}}) {
        // With failCount 1 only the next signature is refused, which is why the retry after a new
        // C_SignInit succeeds.
        Standin().Control({{"failSign", refusal.errorCode}, {"failCount", 1}});
        EXPECT_EQ(SignOnce(session, key, input, 256).signRv, refusal.expected) << refusal.errorCode;
        // The operation has ended; signing again needs a new C_SignInit, and then succeeds.
        Bytes data = input;
        CK_ULONG length = 0;
        EXPECT_EQ(P11()->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &length),
                  CKR_OPERATION_NOT_INITIALIZED);
        EXPECT_EQ(SignOnce(session, key, input, 256).signRv, CKR_OK) << refusal.errorCode;
    }
}

class StandinDataDir : public StandinTest {
protected:
    void TearDown() override {
        StandinTest::TearDown();
        const std::string dir = Standin().DataDir();
        std::rename((dir + "/" + alice + ".cert.pem.hidden").c_str(), (dir + "/" + alice + ".cert.pem").c_str());
        for (const char* added : {"carol", "eve"}) {
            for (const char* suffix : {".key.pem", ".cert.pem", ".serial"}) {
                std::remove((dir + "/" + added + suffix).c_str());
            }
        }
    }
    void hideAlice(bool hide) {
        const std::string shown = Standin().DataDir() + "/" + alice + ".cert.pem";
        const std::string hidden = shown + ".hidden";
        ASSERT_EQ(hide ? std::rename(shown.c_str(), hidden.c_str()) : std::rename(hidden.c_str(), shown.c_str()), 0);
    }
};

TEST_F(StandinDataDir, HandlesFollowTheListedCertificates) {
    const CK_OBJECT_HANDLE aliceCertificate = objectOf(alice, CKO_CERTIFICATE);
    const CK_OBJECT_HANDLE bobKey = objectOf(bob, CKO_PRIVATE_KEY);
    const Bytes aliceValue = AttributeOf(session, aliceCertificate, CKA_VALUE);

    hideAlice(true);
    const Handles listed = FindAll(session);
    // Bob's handles keep their numbers after alice disappears. They are not renumbered to 1–3.
    EXPECT_EQ(listed, (Handles{bobKey - 2, bobKey - 1, bobKey}));
    Bytes value;
    CK_RV rv = CKR_OK;
    // All three of alice's handles become invalid together: certificate, public key and private
    // key.
    for (CK_OBJECT_HANDLE gone = aliceCertificate; gone < aliceCertificate + 3; ++gone) {
        EXPECT_FALSE(ReadAttribute(session, gone, CKA_CLASS, value, &rv));
        EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
    }
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    // Alice's old private-key handle is refused at C_SignInit, while bob's key below still signs.
    EXPECT_EQ(P11()->C_SignInit(session, &mechanism, aliceCertificate + 2), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(SignOnce(session, bobKey, sha256DigestInfo(ToBytes("still here")), 384).signRv, CKR_OK);

    hideAlice(false);
    EXPECT_EQ(FindAll(session).size(), 6u);
    // When the certificate reappears, alice gets her old handles back with the same certificate
    // value.
    EXPECT_EQ(AttributeOf(session, aliceCertificate, CKA_VALUE), aliceValue);
    EXPECT_EQ(objectOf(alice, CKO_PRIVATE_KEY), aliceCertificate + 2);
}

TEST_F(StandinDataDir, NewKeysAreAppendedAndNonRsaKeysSkipped) {
    // Loads the current list first, so keys added afterwards are appended after the six existing
    // objects.
    FindAll(session);
    Standin().AddKey("carol", {"--bits", "1024", "--serial", "7F"});
    Standin().AddKey("eve", {"--ec", "--cn", "Eve Curve"});
    ModuleLog log;
    EXPECT_EQ(FindAll(session).size(), 9u);
    EXPECT_TRUE(log.HasLine("INF", "[refreshCertificates] Certificate for keyId eve is not RSA, skipping"))
        << log.NewText();
    // Carol takes the next three handles, 7 to 9. Eve's EC key gets none and is only logged as
    // skipped.
    EXPECT_EQ(objectOf("carol", CKO_CERTIFICATE), 7u);
    // Carol's label is her key id followed by her serial 7F in parentheses.
    EXPECT_EQ(textOf(AttributeOf(session, 9, CKA_LABEL)), "carol (7F)");
    EXPECT_EQ(objectOf("eve", CKO_CERTIFICATE), CK_INVALID_HANDLE);
    // Carol's 1024-bit key gives 1024/8 = 128-byte signatures.
    const SignOutcome outcome = SignOnce(session, 9, sha256DigestInfo(ToBytes("carol")), 128);
    ASSERT_EQ(outcome.signRv, CKR_OK);
    EXPECT_TRUE(VerifyWithCertificate(AttributeOf(session, 7, CKA_VALUE), "sha256", Digest("sha256", ToBytes("carol")),
                                      outcome.signature));
}

// Tavrin Desktop stopped, and the opener cannot start it (the test program gives
// it a data directory that cannot exist): each call waits the start-up delay once.
TEST_F(StandinTest, StoppedDesktopThatCannotBeStarted) {
    const CK_OBJECT_HANDLE key = objectOf(alice, CKO_PRIVATE_KEY);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(P11()->C_SignInit(session, &mechanism, key), CKR_OK);
    Standin().Stop();
    ModuleLog log;
    Bytes input = sha256DigestInfo(ToBytes("nobody home"));
    Bytes signature(256);
    CK_ULONG length = 256;
    EXPECT_EQ(P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), signature.data(), &length),
              CKR_DEVICE_REMOVED);
    EXPECT_TRUE(log.HasLine("INF", "[sendWithSelfStart] Attempt to ensure application is started")) << log.NewText();
    // With Tavrin Desktop unreachable the search lists nothing, and the old key handle is invalid.
    EXPECT_EQ(FindAll(session), Handles{});
    Bytes value;
    CK_RV rv = CKR_OK;
    EXPECT_FALSE(ReadAttribute(session, key, CKA_ID, value, &rv));
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
}

// With a usable data directory the module starts Tavrin Desktop itself (through
// the compiled-in opener) and its search then finds the certificates.
TEST_F(StandinTest, StoppedDesktopIsStartedByTheModule) {
    Standin().Stop();
    const std::string unusable = std::getenv("TAVRIN_STANDIN_DIR");
    // The test program points this variable at an unusable directory. Pointing it at the real data
    // directory lets the module's start attempt succeed, and it is set back right after the
    // search.
    setenv("TAVRIN_STANDIN_DIR", Standin().DataDir().c_str(), 1);
    ModuleLog log;
    const Handles found = FindAll(session);
    setenv("TAVRIN_STANDIN_DIR", unusable.c_str(), 1);

    // Stop the stand-in the module started, by the pid it wrote.
    std::ifstream pidFile(Standin().DataDir() + "/standin.pid");
    long pid = 0;
    // The check pid > 1 keeps kill away from 0 and 1, which would signal the whole process group
    // or init.
    if (pidFile >> pid && pid > 1) {
        kill(static_cast<pid_t>(pid), SIGTERM);
        // kill with signal 0 only tests whether the process exists. The loop waits at most 500 ×
        // 10 ms = 5 s for it to exit.
        for (int i = 0; i < 500 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_GT(pid, 1) << "no stand-in was started";
    EXPECT_EQ(found.size(), 6u) << log.NewText();
    EXPECT_TRUE(log.HasLine("INF", "[sendWithSelfStart] Attempt to ensure application is started")) << log.NewText();
}

}  // namespace
}  // namespace p11test
