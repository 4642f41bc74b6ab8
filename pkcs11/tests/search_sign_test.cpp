// Object search and signing against the fake Tavrin Desktop: paging, operation
// states, the checks of C_SignInit and C_Sign, what "SignHash" carries, the
// translation of failures, and signatures whose length differs from the modulus.
#include "fake_desktop_fixture.h"
#include "module_log.h"

namespace p11test {
namespace {

using Handles = std::vector<CK_OBJECT_HANDLE>;

// A fixed message, so signatures can be checked against the certificates afterwards.
const Bytes someData = ToBytes("data to be signed");

// Wraps the SHA-256 digest of the data in a DigestInfo, the input that C_Sign with CKM_RSA_PKCS
// accepts in these tests.
Bytes sha256DigestInfo(const Bytes& data = someData) {
    return DigestInfo("sha256", Digest("sha256", data));
}

class SearchAndSign : public FakeDesktopTest {
protected:
    // Every test starts with alice and bob listed. Handles exist only after a search, so the tests
    // call FindAll before using them.
    void SetUp() override {
        FakeDesktopTest::SetUp();
        ListAliceAndBob();
    }

    // C_Sign on an active operation, with a buffer of `bufferLength` bytes filled with 0xEE.
    CK_RV sign(const Bytes& data, CK_ULONG bufferLength, CK_ULONG& length, Bytes& buffer) {
        // C_Sign takes a non-const pointer, so the input is copied.
        Bytes input = data;
        // At least one byte is allocated, so data() has storage even when bufferLength is 0. The
        // 0xEE fill shows afterwards whether anything was written.
        buffer.assign(std::max<CK_ULONG>(bufferLength, 1), 0xEE);
        // length is in and out: the buffer size going in, and what the module reports coming out.
        length = bufferLength;
        return P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), buffer.data(), &length);
    }

    CK_RV signInit(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type = CKM_RSA_PKCS) {
        // CKM_RSA_PKCS takes no parameter, so the mechanism carries none.
        CK_MECHANISM mechanism = {type, nullptr, 0};
        return P11()->C_SignInit(session, &mechanism, key);
    }
};

TEST_F(SearchAndSign, ResultsAreHandedOutInPages) {
    ModuleLog log;
    ASSERT_EQ(P11()->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    EXPECT_TRUE(log.HasLine("DBG", "[C_FindObjectsInit] 6 objects matched")) << log.NewText();
    CK_OBJECT_HANDLE page[4] = {};
    // count is preset to 99, so a call that did not set it would show.
    CK_ULONG count = 99;
    // A page of four takes the first four of the six matches.
    ASSERT_EQ(P11()->C_FindObjects(session, page, 4, &count), CKR_OK);
    EXPECT_EQ(Handles(page, page + count), (Handles{1, 2, 3, 4}));
    // A request for zero handles returns a count of 0 and uses up nothing; the next call still
    // gets 5 and 6.
    ASSERT_EQ(P11()->C_FindObjects(session, page, 0, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(P11()->C_FindObjects(session, page, 4, &count), CKR_OK);
    EXPECT_EQ(Handles(page, page + count), (Handles{5, 6}));
    // An exhausted search still returns CKR_OK, with a count of 0.
    ASSERT_EQ(P11()->C_FindObjects(session, page, 4, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(P11()->C_FindObjectsFinal(session), CKR_OK);
    // After C_FindObjectsFinal the search is gone, and a second Final is refused the same way.
    EXPECT_EQ(P11()->C_FindObjects(session, page, 4, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(P11()->C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SearchAndSign, EverySearchAsksOnceAndASecondInitIsRefusedWithoutAsking) {
    ASSERT_EQ(P11()->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    // C_FindObjectsInit sends exactly one ListCertificates request.
    EXPECT_EQ(RequestsFor("ListCertificates").size(), 1u);
    // A second init while the search is open is refused before any request is sent.
    EXPECT_EQ(P11()->C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(RequestsFor("ListCertificates").size(), 1u);
    CK_OBJECT_HANDLE handles[8];
    CK_ULONG count = 0;
    // Paging through the results sends no further request.
    ASSERT_EQ(P11()->C_FindObjects(session, handles, 8, &count), CKR_OK);
    EXPECT_EQ(RequestsFor("ListCertificates").size(), 1u);
    ASSERT_EQ(P11()->C_FindObjectsFinal(session), CKR_OK);
    FindAll(session);
    // The next search asks again, so each search sees a new listing.
    EXPECT_EQ(RequestsFor("ListCertificates").size(), 2u);
}

TEST_F(SearchAndSign, ResultsOfAnOpenSearchAreNotCheckedAgain) {
    // A second session, used to change the registry while the first session's search stays open.
    const CK_SESSION_HANDLE other = OpenSession();
    ASSERT_EQ(P11()->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    List({{"bob", TestKeyring::Get().bobCert, ""}});
    // The other session's search sees only bob, so alice's entry is now absent.
    EXPECT_EQ(FindAll(other), (Handles{4, 5, 6}));
    // The first search still hands out alice's handles, which are absent by now.
    CK_OBJECT_HANDLE handles[8];
    CK_ULONG count = 0;
    ASSERT_EQ(P11()->C_FindObjects(session, handles, 8, &count), CKR_OK);
    // The open search hands out all six handles fixed when it was initialised, absent ones
    // included.
    EXPECT_EQ(Handles(handles, handles + count), (Handles{1, 2, 3, 4, 5, 6}));
}

TEST_F(SearchAndSign, SignInitChecksMechanismAndKey) {
    FindAll(session);
    // The certificate and the public key cannot sign, so their type is refused rather than their
    // handle.
    EXPECT_EQ(signInit(1), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(signInit(2), CKR_KEY_TYPE_INCONSISTENT);
    // 0 is never a handle and 9 lies past the six handed out.
    EXPECT_EQ(signInit(0), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(signInit(9), CKR_KEY_HANDLE_INVALID);
    // Only CKM_RSA_PKCS is accepted, and the hashing variant is refused as a mechanism.
    EXPECT_EQ(signInit(3, CKM_SHA256_RSA_PKCS), CKR_MECHANISM_INVALID);
    EXPECT_EQ(signInit(3), CKR_OK);
    // The session already has a signing operation on key 3, so any second init is refused, even
    // for a valid key.
    EXPECT_EQ(signInit(6), CKR_OPERATION_ACTIVE);

    List({{"bob", TestKeyring::Get().bobCert, ""}});
    // A search in another session marks alice absent.
    FindAll(OpenSession());
    const CK_SESSION_HANDLE fresh = OpenSession();
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    // A fresh session is needed because session still holds its operation. The absent key is
    // refused at init.
    EXPECT_EQ(P11()->C_SignInit(fresh, &mechanism, 3), CKR_KEY_HANDLE_INVALID);  // alice is absent now
    // None of these checks sent a signing request.
    EXPECT_EQ(RequestsFor("SignHash").size(), 0u);
}

TEST_F(SearchAndSign, SizeQueriesKeepTheOperationAndSendNothing) {
    FindAll(session);
    ASSERT_EQ(signInit(3), CKR_OK);
    Bytes input = sha256DigestInfo();
    CK_ULONG length = 0;
    // A NULL signature buffer returns the needed length, the modulus size of 256, and leaves the
    // operation active.
    EXPECT_EQ(P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    Bytes buffer;
    // One byte short returns CKR_BUFFER_TOO_SMALL with the needed length, and none of the buffer's
    // bytes are changed.
    EXPECT_EQ(sign(input, 255, length, buffer), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(buffer, Bytes(255, 0xEE));
    // Neither size query reached the desktop.
    EXPECT_EQ(RequestsFor("SignHash").size(), 0u);

    ASSERT_EQ(sign(input, 256, length, buffer), CKR_OK);
    EXPECT_EQ(length, 256u);
    // Handle 1 is alice's certificate, so the signature made with key 3 must verify against it.
    EXPECT_TRUE(VerifyWithCertificate(AttributeOf(session, 1, CKA_VALUE), "sha256", Digest("sha256", someData), buffer));
    // A successful C_Sign ends the operation.
    EXPECT_EQ(sign(input, 256, length, buffer), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SearchAndSign, InputThatIsNotADigestInfoEndsTheOperation) {
    FindAll(session);
    ASSERT_EQ(signInit(3), CKR_OK);
    ModuleLog log;
    CK_ULONG length = 0;
    Bytes buffer;
    // A bare digest without the DigestInfo wrapping is refused as invalid data.
    EXPECT_EQ(sign(Digest("sha256", someData), 256, length, buffer), CKR_DATA_INVALID);
    EXPECT_TRUE(log.HasLine("ERR", "[C_Sign] Data is not a supported DigestInfo structure")) << log.NewText();
    // The refusal ends the operation too; the host must call C_SignInit again.
    EXPECT_EQ(sign(sha256DigestInfo(), 256, length, buffer), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(RequestsFor("SignHash").size(), 0u);
}

TEST_F(SearchAndSign, SignHashCarriesAlgorithmDigestAndSerialText) {
    FindAll(session);
    const Bytes aliceCert = AttributeOf(session, 1, CKA_VALUE);
    const Bytes bobCert = AttributeOf(session, 4, CKA_VALUE);
    // The same six names are used as hashAlgorithm in the request and for the local DigestInfo and
    // check.
    for (const char* hashName : {"sha1", "sha224", "sha256", "sha384", "sha512", "md5"}) {
        // Requests are cleared each pass, so exactly this pass's two signatures are counted.
        desktop.ClearRequests();
        ModuleLog log;
        const Bytes digest = Digest(hashName, someData);
        // Key 3 is alice's private key and 6 is bob's.
        const SignOutcome alice = SignOnce(session, 3, DigestInfo(hashName, digest), 256);
        ASSERT_EQ(alice.signRv, CKR_OK) << hashName;
        EXPECT_TRUE(VerifyWithCertificate(aliceCert, hashName, digest, alice.signature)) << hashName;
        const SignOutcome bob = SignOnce(session, 6, DigestInfo(hashName, digest), 256);
        ASSERT_EQ(bob.signRv, CKR_OK) << hashName;
        EXPECT_TRUE(VerifyWithCertificate(bobCert, hashName, digest, bob.signature)) << hashName;

        const std::vector<nlohmann::json> requests = RequestsFor("SignHash");
        ASSERT_EQ(requests.size(), 2u);
        // alice's request carries her serial text. bob's has no serialNumber field. The hash sent
        // is the raw digest in base64, not the DigestInfo.
        const nlohmann::json expectedAlice = {
            {"keyId", "alice"}, {"hashAlgorithm", hashName}, {"hash", Base64(digest)}, {"serialNumber", "0A1B"}};
        const nlohmann::json expectedBob = {{"keyId", "bob"}, {"hashAlgorithm", hashName}, {"hash", Base64(digest)}};
        EXPECT_EQ(requests[0].at("params"), expectedAlice);
        EXPECT_EQ(requests[1].at("params"), expectedBob);
        EXPECT_TRUE(log.HasLine("INF", "[C_Sign] Signing " + std::string(hashName) + " hash with keyId alice"))
            << log.NewText();
        EXPECT_TRUE(log.HasLine("INF", "[C_Sign] Signing " + std::string(hashName) + " hash with keyId bob"))
            << log.NewText();
    }
}

TEST_F(SearchAndSign, FailedSignaturesAreTranslatedAndEndTheOperation) {
    struct Failure {
        const char* what;
        std::string reply;
        CK_RV expected;
        long status;
    };
    // Error codes are matched case-sensitively: "userCancelled" differs from "UserCancelled" only
    // in case and becomes CKR_DEVICE_ERROR.
    const std::vector<Failure> failures = {
        {"user cancelled", FakeDesktop::ErrorReply("UserCancelled", "no"), CKR_FUNCTION_CANCELED, 9},
        {"unknown error", FakeDesktop::ErrorReply("Unknown", "?"), CKR_DEVICE_ERROR, 8},
        {"unmapped error", FakeDesktop::ErrorReply("userCancelled", "?"), CKR_DEVICE_ERROR, 8},
        {"no signature in the result", R"({"success":true,"result":{"keyId":"alice"}})", CKR_DEVICE_ERROR, 7},
        {"signature not base64", R"({"success":true,"result":{"keyId":"alice","signature":"#!"}})", CKR_DEVICE_ERROR, 5},
        {"reply cut off", R"({"success":true,"res)", CKR_DEVICE_ERROR, 2},
    };
    FindAll(session);
    for (const Failure& failure : failures) {
        // Every signing request gets this fixed reply, whatever it asks for.
        ShapeSignReplies([reply = failure.reply](const nlohmann::json&, const Bytes&) { return reply; });
        ModuleLog log;
        // A 300-byte buffer, so an unchanged length of 300 shows that nothing was reported.
        const SignOutcome outcome = SignOnce(session, 3, sha256DigestInfo(), 300);
        EXPECT_EQ(outcome.signRv, failure.expected) << failure.what;
        EXPECT_EQ(outcome.length, 300u) << failure.what;  // left as it was
        // The log names the failure by its status number.
        EXPECT_TRUE(log.HasLine("ERR", "[C_Sign] SignHash failed with status " + std::to_string(failure.status)))
            << failure.what << "\n" << log.NewText();
        CK_ULONG length = 0;
        Bytes buffer;
        // Each failure ends the operation, so a further C_Sign is refused.
        EXPECT_EQ(sign(sha256DigestInfo(), 300, length, buffer), CKR_OPERATION_NOT_INITIALIZED) << failure.what;
    }
    // After a refusal the host starts again with C_SignInit.
    ShapeSignReplies(nullptr);
    EXPECT_EQ(SignOnce(session, 3, sha256DigestInfo(), 256).signRv, CKR_OK);
}

// A signature is as long as the modulus. A short one (leading zero bytes lost)
// is padded back, a long one with zero surplus bytes is trimmed; everything else
// is a device error with nothing handed out.
TEST_F(SearchAndSign, SignatureLengthIsAlwaysTheModulusLength) {
    FindAll(session);
    const Bytes certificate = AttributeOf(session, 1, CKA_VALUE);
    // The common start of every size warning, used to check that the exact case logs none.
    const std::string sizeWarning = "[C_Sign] Signature size (";

    // A genuine signature that begins with a zero byte: its signer may drop that byte.
    Bytes data, zeroLed;
    // Tries numbered messages until alice's genuine signature starts with a zero byte, which the
    // shapes below can drop or pad.
    for (int i = 0; zeroLed.empty() || zeroLed[0] != 0; ++i) {
        data = ToBytes("message " + std::to_string(i));
        zeroLed = SignDigestInfo(TestKeyring::Get().alice, sha256DigestInfo(data));
    }
    struct Shape {
        const char* what;
        std::function<Bytes(const Bytes&)> reshape;
        CK_RV expected;
        const char* warning;  // the WRN line, or nullptr when none is expected
    };
    // A 255-byte reply is padded back; 257 or 258 bytes with zero surplus are trimmed; a non-zero
    // surplus byte or an empty reply is a device error. Every size that differs is logged.
    const std::vector<Shape> shapes = {
        {"exact", [](const Bytes& s) { return s; }, CKR_OK, nullptr},
        {"leading zero byte dropped", [](const Bytes& s) { return Bytes(s.begin() + 1, s.end()); }, CKR_OK,
         "[C_Sign] Signature size (255) differs from modulus size (256)"},
        {"one zero byte added", [](const Bytes& s) { Bytes l = s; l.insert(l.begin(), 0); return l; }, CKR_OK,
         "[C_Sign] Signature size (257) differs from modulus size (256)"},
        {"two zero bytes added", [](const Bytes& s) { Bytes l = s; l.insert(l.begin(), 2, 0); return l; }, CKR_OK,
         "[C_Sign] Signature size (258) differs from modulus size (256)"},
        {"non-zero byte added", [](const Bytes& s) { Bytes l = s; l.insert(l.begin(), 1); return l; }, CKR_DEVICE_ERROR,
         "[C_Sign] Signature size (257) differs from modulus size (256)"},
        {"empty", [](const Bytes&) { return Bytes(); }, CKR_DEVICE_ERROR,
         "[C_Sign] Signature size (0) differs from modulus size (256)"},
    };
    for (const Shape& shape : shapes) {
        ShapeSignReplies([reshape = shape.reshape](const nlohmann::json& request, const Bytes& signature) {
            // The fake signs as usual, and the reply carries the reshaped signature for the keyId
            // the request named.
            return FakeDesktop::SignatureReply(request.at("params").value("keyId", ""), reshape(signature));
        });
        ModuleLog log;
        // The buffer is larger than the modulus, so the reported length is the module's own
        // choice.
        const SignOutcome outcome = SignOnce(session, 3, sha256DigestInfo(data), 300);
        ASSERT_EQ(outcome.signRv, shape.expected) << shape.what;
        if (shape.expected == CKR_OK) {
            // Each accepted shape yields exactly 256 bytes equal to the genuine signature, leading
            // zero included.
            EXPECT_EQ(outcome.length, 256u) << shape.what;
            EXPECT_EQ(outcome.signature, zeroLed) << shape.what;
            EXPECT_TRUE(VerifyWithCertificate(certificate, "sha256", Digest("sha256", data), outcome.signature))
                << shape.what;
        } else {
            // A refused shape leaves the length at the caller's 300.
            EXPECT_EQ(outcome.length, 300u) << shape.what;
        }
        if (shape.warning != nullptr) {
            EXPECT_TRUE(log.HasLine("WRN", shape.warning)) << shape.what << "\n" << log.NewText();
        } else {
            // The exact size logs no size warning at all.
            EXPECT_FALSE(log.Contains(sizeWarning)) << shape.what;
        }
    }
}

TEST_F(SearchAndSign, NoBytesAreWrittenWhenTheSignatureCannotBeUsed) {
    FindAll(session);
    ShapeSignReplies([](const nlohmann::json&, const Bytes& signature) {
        // A leading 0x01 makes 257 bytes that cannot be trimmed.
        Bytes longer = signature;
        longer.insert(longer.begin(), 0x01);
        return FakeDesktop::SignatureReply("alice", longer);
    });
    ASSERT_EQ(signInit(3), CKR_OK);
    CK_ULONG length = 0;
    Bytes buffer;
    EXPECT_EQ(sign(sha256DigestInfo(), 300, length, buffer), CKR_DEVICE_ERROR);
    EXPECT_EQ(length, 300u);
    // All 300 bytes are still the 0xEE fill: nothing was written before the failure was found.
    EXPECT_EQ(buffer, Bytes(300, 0xEE));
}

TEST_F(SearchAndSign, KeyMarkedAbsentAfterSignInitEndsTheOperation) {
    FindAll(session);
    ASSERT_EQ(signInit(3), CKR_OK);
    List({{"bob", TestKeyring::Get().bobCert, ""}});
    // The search in another session marks alice absent after C_SignInit has accepted key 3.
    FindAll(OpenSession());
    CK_ULONG length = 0;
    Bytes buffer;
    // C_Sign checks the key again, refuses the absent one, and ends the operation.
    EXPECT_EQ(sign(sha256DigestInfo(), 256, length, buffer), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(sign(sha256DigestInfo(), 256, length, buffer), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SearchAndSign, ASessionSignsWhileItsSearchIsOpen) {
    ASSERT_EQ(P11()->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE handles[3];
    CK_ULONG count = 0;
    // The first page holds 1 to 3, so handles[2] is 3, alice's private key.
    ASSERT_EQ(P11()->C_FindObjects(session, handles, 3, &count), CKR_OK);
    ASSERT_EQ(count, 3u);
    const SignOutcome outcome = SignOnce(session, handles[2], sha256DigestInfo(), 256);
    ASSERT_EQ(outcome.signRv, CKR_OK);
    EXPECT_TRUE(VerifyWithCertificate(TestKeyring::Get().aliceCert, "sha256", Digest("sha256", someData),
                                      outcome.signature));
    // The search resumes after the signature with 4 to 6, so the two operations do not disturb
    // each other.
    ASSERT_EQ(P11()->C_FindObjects(session, handles, 3, &count), CKR_OK);
    EXPECT_EQ(Handles(handles, handles + count), (Handles{4, 5, 6}));
    EXPECT_EQ(P11()->C_FindObjectsFinal(session), CKR_OK);
}

TEST_F(SearchAndSign, UnsupportedFunctionsLeaveAnActiveOperationAlone) {
    FindAll(session);
    ASSERT_EQ(signInit(3), CKR_OK);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE part[4] = {};
    CK_ULONG length = 0;
    // Each unsupported call returns its own code without touching the active signing operation.
    EXPECT_EQ(P11()->C_SignUpdate(session, part, sizeof part), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(P11()->C_SignFinal(session, nullptr, &length), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(P11()->C_VerifyInit(session, &mechanism, 2), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(P11()->C_GenerateRandom(session, part, sizeof part), CKR_RANDOM_NO_RNG);
    EXPECT_EQ(P11()->C_CancelFunction(session), CKR_FUNCTION_NOT_PARALLEL);
    Bytes buffer;
    // The operation started before those calls still signs.
    EXPECT_EQ(sign(sha256DigestInfo(), 256, length, buffer), CKR_OK);
}

// Closing a session, alone or with all the others, discards its search and its
// signing operation: the closed handle is unknown to every search and signing
// call, and a session opened afterwards starts idle.
TEST_F(SearchAndSign, ClosingTheSessionEndsItsOperations) {
    struct Closing {
        const char* what;
        std::function<CK_RV(CK_SESSION_HANDLE)> close;
    };
    // C_CloseAllSessions is given slot 0 and closes every session of it, including the one just
    // opened.
    const std::vector<Closing> closings = {
        {"C_CloseSession", [](CK_SESSION_HANDLE closed) { return P11()->C_CloseSession(closed); }},
        {"C_CloseAllSessions", [](CK_SESSION_HANDLE) { return P11()->C_CloseAllSessions(0); }},
    };
    FindAll(session);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    Bytes input = sha256DigestInfo();
    const CK_ULONG inputLength = static_cast<CK_ULONG>(input.size());
    Bytes signature(256);
    CK_OBJECT_HANDLE handles[2];
    CK_ULONG count = 0;
    for (const Closing& closing : closings) {
        const CK_SESSION_HANDLE closed = OpenSession();
        // Both a signing operation and a search are opened on the session about to be closed.
        ASSERT_EQ(P11()->C_SignInit(closed, &mechanism, 3), CKR_OK) << closing.what;
        ASSERT_EQ(P11()->C_FindObjectsInit(closed, nullptr, 0), CKR_OK) << closing.what;
        ASSERT_EQ(closing.close(closed), CKR_OK) << closing.what;

        CK_ULONG length = 256;
        // Every search and signing call on the closed handle reports CKR_SESSION_HANDLE_INVALID,
        // not a missing operation.
        EXPECT_EQ(P11()->C_FindObjects(closed, handles, 2, &count), CKR_SESSION_HANDLE_INVALID) << closing.what;
        EXPECT_EQ(P11()->C_FindObjectsFinal(closed), CKR_SESSION_HANDLE_INVALID) << closing.what;
        EXPECT_EQ(P11()->C_FindObjectsInit(closed, nullptr, 0), CKR_SESSION_HANDLE_INVALID) << closing.what;
        EXPECT_EQ(P11()->C_Sign(closed, input.data(), inputLength, signature.data(), &length),
                  CKR_SESSION_HANDLE_INVALID)
            << closing.what;
        EXPECT_EQ(P11()->C_SignInit(closed, &mechanism, 3), CKR_SESSION_HANDLE_INVALID) << closing.what;

        const CK_SESSION_HANDLE fresh = OpenSession();
        // Within one initialisation a closed handle is not handed out again.
        EXPECT_NE(fresh, closed) << closing.what;
        // The new session starts with neither a search nor a signing operation.
        EXPECT_EQ(P11()->C_FindObjects(fresh, handles, 2, &count), CKR_OPERATION_NOT_INITIALIZED) << closing.what;
        EXPECT_EQ(P11()->C_FindObjectsFinal(fresh), CKR_OPERATION_NOT_INITIALIZED) << closing.what;
        EXPECT_EQ(P11()->C_Sign(fresh, input.data(), inputLength, signature.data(), &length),
                  CKR_OPERATION_NOT_INITIALIZED)
            << closing.what;
    }
    // No signing request was sent in either case.
    EXPECT_EQ(RequestsFor("SignHash").size(), 0u);
}

// Tavrin Desktop gone and impossible to start (the test's environment gives the
// opener a data directory that cannot exist): searches find nothing, signing
// reports the device as removed. Each call waits the fixed start-up delay once.
TEST_F(SearchAndSign, UnreachableDesktop) {
    FindAll(session);
    ASSERT_EQ(signInit(3), CKR_OK);
    // From here on the fake neither answers nor can be started.
    desktop.Stop();
    CK_ULONG length = 0;
    Bytes buffer;
    // The unreachable desktop is reported as a removed device.
    EXPECT_EQ(sign(sha256DigestInfo(), 256, length, buffer), CKR_DEVICE_REMOVED);
    // The length is left as the caller gave it.
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(FindAll(session), Handles{});
    Bytes value;
    CK_RV rv = CKR_OK;
    // Handle 1, valid before, is now invalid: the failed listing of the last search left no entry
    // present.
    EXPECT_FALSE(ReadAttribute(session, 1, CKA_ID, value, &rv));
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
}

}  // namespace
}  // namespace p11test
