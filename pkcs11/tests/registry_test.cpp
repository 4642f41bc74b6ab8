// The certificate registry behind the objects, against the fake Tavrin Desktop:
// the handle scheme across changing lists, skipped certificates, labels, the
// attribute table with its CK_ULONG width, C_GetAttributeValue's rules and the
// template test of searches.
#include <algorithm>
#include <optional>

#include "fake_desktop_fixture.h"
#include "module_log.h"

namespace p11test {
namespace {

using Handles = std::vector<CK_OBJECT_HANDLE>;

// Copies the bytes one for one into a std::string, with no terminator added or expected, so CKA_ID
// and CKA_LABEL values compare directly against string literals.
std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Adds shortcuts that read one attribute of an object through the fixture's own session, so each
// test works with handles alone.
class Registry : public FakeDesktopTest {
protected:
    // Returns only the status of the read and drops the value. rv is preset to CKR_OK, so a read
    // that leaves rv unchanged is reported as success.
    CK_RV attributeRv(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        Bytes value;
        CK_RV rv = CKR_OK;
        ReadAttribute(session, object, type, value, &rv);
        return rv;
    }
    // Both helpers read with AttributeOf and turn the bytes into text for readable comparisons.
    std::string idOf(CK_OBJECT_HANDLE object) { return textOf(AttributeOf(session, object, CKA_ID)); }
    std::string labelOf(CK_OBJECT_HANDLE object) { return textOf(AttributeOf(session, object, CKA_LABEL)); }
};

// Two listed keys give six handles, three per key. Per AttributeTable the order is certificate,
// public key, private key, so alice holds 1 to 3 and bob 4 to 6.
TEST_F(Registry, HandlesKeepTheirObjectWhileTheListChanges) {
    const TestKeyring& k = TestKeyring::Get();
    ListAliceAndBob();
    EXPECT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    // The label joins the certificate's common name with the entry's serial text in parentheses,
    // as LabelsComeFromCommonNameKeyIdentifierAndSerialText spells out.
    EXPECT_EQ(labelOf(1), "Alice Example (0A1B)");

    // Listing only bob leaves alice's entry in the registry, marked absent, rather than removing
    // it.
    List({{"bob", k.bobCert, ""}});
    EXPECT_EQ(FindAll(session), (Handles{4, 5, 6}));
    // An absent entry answers no attribute. Its handles report CKR_OBJECT_HANDLE_INVALID rather
    // than the old data.
    for (CK_OBJECT_HANDLE absent : {1, 2, 3}) EXPECT_EQ(attributeRv(absent, CKA_ID), CKR_OBJECT_HANDLE_INVALID);
    for (CK_OBJECT_HANDLE kept : {4, 5, 6}) EXPECT_EQ(idOf(kept), "bob");

    // Listed again with a renewed certificate: the same handles, the new data.
    List({{"bob", k.bobCert, ""}, {"alice", k.aliceRenewed, ""}});
    // alice now comes second in the reply yet gets 1 to 3 again. Handles follow the key
    // identifier, not the position in the reply.
    EXPECT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    // The renewed certificate's common name with no serial text gives a label without parentheses.
    EXPECT_EQ(labelOf(3), "Alice Renewed");
    // The certificate object now returns the renewed certificate's bytes, not the ones from the
    // first listing.
    EXPECT_EQ(AttributeOf(session, 1, CKA_VALUE), k.aliceRenewed);
}

// C_Finalize forgets the registry. After C_Initialize an old object handle is
// invalid until a search, which assigns handles afresh from position 0 in the
// order of its reply, so handle 1 may then name another key. The session handle
// is reused too, without the old session's operations.
TEST_F(Registry, ReinitialisationStartsTheRegistryAfresh) {
    const TestKeyring& k = TestKeyring::Get();
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(idOf(1), "alice");
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    // A signing operation on alice's private key and an open search are started on purpose, so the
    // test can show that neither survives C_Finalize.
    ASSERT_EQ(P11()->C_SignInit(session, &mechanism, 3), CKR_OK);
    ASSERT_EQ(P11()->C_FindObjectsInit(session, nullptr, 0), CKR_OK);

    ASSERT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE old = session;
    session = OpenSession();
    ASSERT_EQ(session, old);
    // Before any search the registry is empty, even though the fake would still list both keys.
    // Every old handle is invalid until a search fills it again.
    for (CK_OBJECT_HANDLE object = 1; object <= 6; ++object) {
        EXPECT_EQ(attributeRv(object, CKA_ID), CKR_OBJECT_HANDLE_INVALID) << object;
    }
    CK_OBJECT_HANDLE handles[2];
    CK_ULONG count = 0;
    // The search opened before C_Finalize is gone, so C_FindObjects reports that no operation was
    // started.
    EXPECT_EQ(P11()->C_FindObjects(session, handles, 2, &count), CKR_OPERATION_NOT_INITIALIZED);
    Bytes input = DigestInfo("sha256", Digest("sha256", ToBytes("data")));
    Bytes signature(256);
    CK_ULONG length = 256;
    // The C_SignInit on key 3 did not carry over either, so C_Sign is refused without sending
    // anything.
    EXPECT_EQ(P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), signature.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);

    // bob is listed first now. In a fresh registry he takes 1 to 3 and alice 4 to 6, the reverse
    // of the handles before C_Finalize.
    List({{"bob", k.bobCert, ""}, {"alice", k.aliceRenewed, ""}});
    EXPECT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    for (CK_OBJECT_HANDLE object : {1, 2, 3}) EXPECT_EQ(idOf(object), "bob") << object;
    for (CK_OBJECT_HANDLE object : {4, 5, 6}) EXPECT_EQ(idOf(object), "alice") << object;
    EXPECT_EQ(labelOf(4), "Alice Renewed");
}

// After alice and bob have held 1 to 6, a listing with only carol marks both absent. carol gets 7
// to 9: handles of absent entries are never reused by a new key.
TEST_F(Registry, NewKeyIdentifierIsAppendedBehindAbsentEntries) {
    const TestKeyring& k = TestKeyring::Get();
    ListAliceAndBob();
    FindAll(session);
    List({{"carol", k.noCommonName, ""}});
    EXPECT_EQ(FindAll(session), (Handles{7, 8, 9}));
    EXPECT_EQ(idOf(9), "carol");
    // 10 lies past the last handle ever handed out, so it is invalid rather than empty.
    EXPECT_EQ(attributeRv(10, CKA_ID), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(Registry, KeyIdentifiersAreComparedByteForByte) {
    const TestKeyring& k = TestKeyring::Get();
    // The third entry repeats the identifier "alice" with another certificate and serial text
    // "7F". "Alice" differs in one byte.
    List({{"alice", k.aliceCert, ""}, {"Alice", k.aliceRenewed, ""}, {"alice", k.aliceRenewed, "7F"}});
    // "alice" listed twice updates one entry (the last listing wins); "Alice" is another key.
    EXPECT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    // Handle 1 keeps the first listing's position but carries the data of the last listing: the
    // renewed certificate and serial 7F.
    EXPECT_EQ(labelOf(1), "Alice Renewed (7F)");
    // "Alice" is a key of its own. It took the second entry, handles 4 to 6.
    EXPECT_EQ(idOf(4), "Alice");
}

// Five thousand keys, with alternate certificates so that neighbouring entries differ.
TEST_F(Registry, ThousandsOfCertificatesKeepTheirHandles) {
    const TestKeyring& k = TestKeyring::Get();
    constexpr size_t count = 5000;
    std::vector<ListedCertificate> listed;
    for (size_t i = 0; i < count; ++i) {
        listed.push_back({"key-" + std::to_string(i), i % 2 == 0 ? k.aliceCert : k.bobCert, ""});
    }
    List(listed);
    const Handles found = FindAll(session);
    // Three objects per key give 15000 handles.
    ASSERT_EQ(found.size(), 3 * count);
    // In the first reply the handles run from 1 without a gap, in reply order.
    for (size_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i], i + 1);
    // Key i owns 3i+1 to 3i+3. For key-4999 that is 14998 to 15000, so 15000 is its private key.
    EXPECT_EQ(idOf(3 * 4999 + 3), "key-4999");

    // Listed in reverse order and with one more: every key keeps its handles.
    std::reverse(listed.begin(), listed.end());
    // key-new comes last in the reversed reply, behind every existing key.
    listed.push_back({"key-new", k.bobCert, ""});
    List(listed);
    ASSERT_EQ(FindAll(session).size(), 3 * (count + 1));
    // key-0 is now second to last in the reply but still owns handle 1.
    EXPECT_EQ(idOf(1), "key-0");
    // 3*2500+2 is 7502, the public key of key-2500 as in the first numbering.
    EXPECT_EQ(idOf(3 * 2500 + 2), "key-2500");
    // 3*5000+1 is 15001, the first handle after all 5000 known entries, so the new key is
    // appended.
    EXPECT_EQ(idOf(3 * count + 1), "key-new");
}

TEST_F(Registry, CertificatesThatAreNotUsableRsaAreSkipped) {
    const TestKeyring& k = TestKeyring::Get();
    ListAliceAndBob();
    FindAll(session);

    ModuleLog log;
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The reply names eve with an EC certificate and bob and mallory with bytes that do not parse,
    // per the expected log lines. alice is not listed at all.
    List({{"eve", k.ecCert, ""}, {"bob", garbage, ""}, {"mallory", garbage, ""}});
    // Nothing is found. eve is skipped as not RSA, both unparsable entries are skipped, and alice
    // is absent.
    EXPECT_EQ(FindAll(session), Handles{});
    EXPECT_TRUE(log.HasLine("INF", "[refreshCertificates] Certificate for keyId eve is not RSA, skipping"))
        << log.NewText();
    EXPECT_TRUE(log.HasLine("WRN", "[refreshCertificates] Could not parse certificate for keyId bob, skipping"))
        << log.NewText();
    EXPECT_TRUE(log.HasLine("WRN", "[refreshCertificates] Could not parse certificate for keyId mallory, skipping"))
        << log.NewText();
    // Only entries accepted at least once are counted.
    EXPECT_TRUE(log.HasLine("INF", "[refreshCertificates] Registry now holds 2 certificates")) << log.NewText();
    // bob's entry is absent now but keeps its data for a later listing.
    EXPECT_EQ(attributeRv(4, CKA_ID), CKR_OBJECT_HANDLE_INVALID);
}

// Entries that pass the client (valid base64) but are no usable RSA certificate:
// of one reply the first ten are logged one by one, whichever the reason, and
// one line counts the rest. Every reply starts its own count.
TEST_F(Registry, SkippedCertificatesOfOneReplyLogTenLinesThenACount) {
    const TestKeyring& k = TestKeyring::Get();
    // These bytes fail to parse as a certificate, as the expected WRN lines below show.
    const Bytes notACertificate = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Far more junk than the log limit, so the count line has something large to report.
    constexpr int junkEntries = 100000;
    std::vector<ListedCertificate> listed = {{"eve", k.ecCert, ""}};
    for (int i = 0; i < junkEntries; ++i) listed.push_back({"junk-" + std::to_string(i), notACertificate, ""});
    listed.push_back({"alice", k.aliceCert, ""});
    // eve-again comes after the limit is reached, so it is counted rather than logged, even though
    // its reason differs from the junk.
    listed.push_back({"eve-again", k.ecCert, ""});
    List(listed);

    // Ten lines in reply order: eve's line and then junk-0 to junk-8.
    std::vector<std::string> expected = {"INF [refreshCertificates] Certificate for keyId eve is not RSA, skipping"};
    for (int i = 0; i < 9; ++i) {
        expected.push_back("WRN [refreshCertificates] Could not parse certificate for keyId junk-" +
                           std::to_string(i) + ", skipping");
    }
    // Unlogged are junk-9 to junk-99999 (99991 entries) plus eve-again, giving 100000-9+1 = 99992.
    // It is a WRN because parse failures are among them.
    expected.push_back("WRN [refreshCertificates] " + std::to_string(junkEntries - 9 + 1) +
                       " more certificates skipped, not logged one by one");
    // Only alice is accepted, so the registry holds 1 entry.
    expected.push_back("INF [refreshCertificates] Registry now holds 1 certificates");
    // Each search asks the fake again, so the second pass shows the ten-line limit starting over
    // for a new reply. A fresh ModuleLog each pass keeps earlier lines out.
    for (int search = 1; search <= 2; ++search) {
        ModuleLog log;
        EXPECT_EQ(FindAll(session), (Handles{1, 2, 3})) << "search " << search;
        std::vector<std::string> registryLines;
        for (const std::string& line : log.NewLines()) {
            // Only lines with the refresh tag are compared, so other logging during the search
            // does not disturb the exact list.
            if (line.find(" [refreshCertificates] ") != std::string::npos) registryLines.push_back(line);
        }
        EXPECT_EQ(registryLines, expected) << "search " << search;
    }
    // alice is the only accepted entry, so it takes handles 1 to 3, and 3 is its private key.
    EXPECT_EQ(idOf(3), "alice");
}

// When every entry left unlogged is only not RSA, the count is no warning.
TEST_F(Registry, CountOfSkippedCertificatesThatAreOnlyNotRsaIsInformation) {
    const TestKeyring& k = TestKeyring::Get();
    std::vector<ListedCertificate> listed;
    // Twelve EC entries: ec-0 to ec-9 fill the ten logged lines and ec-10 and ec-11 are left for
    // the count.
    for (int i = 0; i < 12; ++i) listed.push_back({"ec-" + std::to_string(i), k.ecCert, ""});
    List(listed);
    ModuleLog log;
    EXPECT_EQ(FindAll(session), Handles{});
    // ec-9 is the tenth entry and still gets its own line, at INF.
    EXPECT_EQ(log.LevelsOf("[refreshCertificates] Certificate for keyId ec-9 is not RSA, skipping"),
              std::vector<std::string>{"INF"});
    EXPECT_TRUE(log.LevelsOf("[refreshCertificates] Certificate for keyId ec-10 is not RSA, skipping").empty());
    // The count of 2 covers ec-10 and ec-11. Both were skipped only as not RSA, so the line is INF
    // rather than WRN.
    EXPECT_EQ(log.LevelsOf("[refreshCertificates] 2 more certificates skipped, not logged one by one"),
              std::vector<std::string>{"INF"});
}

TEST_F(Registry, FailedListingMarksEveryEntryAbsent) {
    // Each case pairs a raw reply with the status number the log line is expected to carry for it.
    struct BadListing {
        const char* what;
        std::string reply;
        long status;
    };
    const std::vector<BadListing> cases = {
        {"error reply", FakeDesktop::ErrorReply("Unknown", "busy"), 8},
        {"success is not a boolean", R"({"success":"yes"})", 5},
        {"success without result", R"({"success":true})", 7},
        {"result without certificates", R"({"success":true,"result":{}})", 7},
        {"reply cut off", R"({"success":true,"result":{"certifi)", 2},
    };
    for (const BadListing& c : cases) {
        // Each case lists alice and bob again first, so there are six present handles for the
        // failure to remove.
        ListAliceAndBob();
        ASSERT_EQ(FindAll(session).size(), 6u) << c.what;
        ModuleLog log;
        // The fake sends this text as the reply to the next listing request.
        ListReply(c.reply);
        // The failed listing finds nothing, even though the registry held both keys a moment
        // before.
        EXPECT_EQ(FindAll(session), Handles{}) << c.what;
        EXPECT_TRUE(log.HasLine("WRN", "[refreshCertificates] ListCertificates failed with status " +
                                 std::to_string(c.status) + ", marking all certificates absent"))
            << c.what << "\n" << log.NewText();
        // Handle 1 and handle 6, the first and last entries, are both invalid, so every entry was
        // marked absent.
        EXPECT_EQ(attributeRv(1, CKA_CLASS), CKR_OBJECT_HANDLE_INVALID) << c.what;
        EXPECT_EQ(attributeRv(6, CKA_CLASS), CKR_OBJECT_HANDLE_INVALID) << c.what;
    }
}

TEST_F(Registry, LabelsComeFromCommonNameKeyIdentifierAndSerialText) {
    const TestKeyring& k = TestKeyring::Get();
    // Three cases: no common name and no serial text, no common name with serial text, and a
    // common name with serial text.
    List({{"no-cn", k.noCommonName, ""}, {"no-cn-serial", k.noCommonName, "7F"}, {"cn", k.bobCert, "0A1B"}});
    ASSERT_EQ(FindAll(session).size(), 9u);
    // With no common name and no serial text the label is the key identifier alone.
    EXPECT_EQ(labelOf(1), "no-cn");
    // With no common name the key identifier takes the name's place in front of the serial text.
    EXPECT_EQ(labelOf(4), "no-cn-serial (7F)");
    EXPECT_EQ(labelOf(7), "Bob Example (0A1B)");
    // All three objects of an entry carry the same label.
    EXPECT_EQ(labelOf(8), "Bob Example (0A1B)");
    EXPECT_EQ(labelOf(9), "Bob Example (0A1B)");
}

// The attribute table: what each of the three objects answers, and with which bytes.
TEST_F(Registry, AttributeTable) {
    const TestKeyring& k = TestKeyring::Get();
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session).size(), 6u);
    const CertificateParts parts = PartsOf(k.aliceCert);
    // A 256-byte modulus is a 2048-bit key, which matches the CKA_MODULUS_BITS row below.
    ASSERT_EQ(parts.modulus.size(), 256u);
    // One-byte CK_BBOOL encodings of true and false.
    const Bytes t = {1}, f = {0};
    using Answer = std::optional<Bytes>;
    // An empty Answer means that object must reject the attribute with CKR_ATTRIBUTE_TYPE_INVALID.
    const Answer none;
    struct Row {
        const char* name;
        CK_ATTRIBUTE_TYPE type;
        // One expected answer per object, in handle order: certificate, public key, private key.
        Answer certificate, publicKey, privateKey;
    };
    // CK_ULONG-valued attributes are compared against UlongBytes of the constant, which ties the
    // table to the width checked after the loop.
    const std::vector<Row> table = {
        {"CKA_CLASS", CKA_CLASS, UlongBytes(CKO_CERTIFICATE), UlongBytes(CKO_PUBLIC_KEY), UlongBytes(CKO_PRIVATE_KEY)},
        {"CKA_TOKEN", CKA_TOKEN, t, t, t},
        {"CKA_PRIVATE", CKA_PRIVATE, f, f, f},
        {"CKA_LABEL", CKA_LABEL, ToBytes("Alice Example (0A1B)"), ToBytes("Alice Example (0A1B)"), ToBytes("Alice Example (0A1B)")},
        {"CKA_VALUE", CKA_VALUE, k.aliceCert, none, none},
        {"CKA_CERTIFICATE_TYPE", CKA_CERTIFICATE_TYPE, UlongBytes(CKC_X_509), none, none},
        {"CKA_ISSUER", CKA_ISSUER, parts.issuer, none, none},
        {"CKA_SERIAL_NUMBER", CKA_SERIAL_NUMBER, parts.serialNumber, none, none},
        {"CKA_TRUSTED", CKA_TRUSTED, f, none, none},
        {"CKA_KEY_TYPE", CKA_KEY_TYPE, none, UlongBytes(CKK_RSA), UlongBytes(CKK_RSA)},
        {"CKA_SUBJECT", CKA_SUBJECT, parts.subject, parts.subject, parts.subject},
        {"CKA_ID", CKA_ID, ToBytes("alice"), ToBytes("alice"), ToBytes("alice")},
        {"CKA_SENSITIVE", CKA_SENSITIVE, none, none, t},
        {"CKA_ENCRYPT", CKA_ENCRYPT, none, f, none},
        {"CKA_DECRYPT", CKA_DECRYPT, none, none, f},
        {"CKA_WRAP", CKA_WRAP, none, f, none},
        {"CKA_UNWRAP", CKA_UNWRAP, none, none, f},
        {"CKA_SIGN", CKA_SIGN, none, none, t},
        {"CKA_SIGN_RECOVER", CKA_SIGN_RECOVER, none, none, f},
        {"CKA_VERIFY", CKA_VERIFY, none, t, none},
        {"CKA_VERIFY_RECOVER", CKA_VERIFY_RECOVER, none, f, none},
        {"CKA_DERIVE", CKA_DERIVE, none, none, none},
        {"CKA_START_DATE", CKA_START_DATE, none, none, none},
        {"CKA_END_DATE", CKA_END_DATE, none, none, none},
        {"CKA_MODULUS", CKA_MODULUS, none, parts.modulus, parts.modulus},
        {"CKA_MODULUS_BITS", CKA_MODULUS_BITS, none, UlongBytes(2048), none},
        {"CKA_PUBLIC_EXPONENT", CKA_PUBLIC_EXPONENT, none, parts.publicExponent, parts.publicExponent},
        {"CKA_PRIVATE_EXPONENT", CKA_PRIVATE_EXPONENT, none, none, none},
        {"CKA_PRIME_1", CKA_PRIME_1, none, none, none},
        {"CKA_COEFFICIENT", CKA_COEFFICIENT, none, none, none},
        {"CKA_EXTRACTABLE", CKA_EXTRACTABLE, none, none, f},
        {"CKA_LOCAL", CKA_LOCAL, none, f, f},
        {"CKA_NEVER_EXTRACTABLE", CKA_NEVER_EXTRACTABLE, none, none, t},
        {"CKA_ALWAYS_SENSITIVE", CKA_ALWAYS_SENSITIVE, none, none, t},
        {"CKA_MODIFIABLE", CKA_MODIFIABLE, f, f, f},
        {"CKA_ALWAYS_AUTHENTICATE", CKA_ALWAYS_AUTHENTICATE, none, none, f},
        {"CKA_OWNER", CKA_OWNER, none, none, none},
        {"CKA_AC_ISSUER", CKA_AC_ISSUER, none, none, none},
        {"CKA_ATTR_TYPES", CKA_ATTR_TYPES, none, none, none},
        {"vendor defined", CKA_VENDOR_DEFINED | 1, none, none, none},
    };
    for (const Row& row : table) {
        // The column is picked by handle: alice's 1 is the certificate, 2 the public key and 3 the
        // private key.
        const Answer* answers[] = {&row.certificate, &row.publicKey, &row.privateKey};
        for (CK_OBJECT_HANDLE object = 1; object <= 3; ++object) {
            const Answer& expected = *answers[object - 1];
            Bytes value;
            CK_RV rv = CKR_OK;
            const bool answered = ReadAttribute(session, object, row.type, value, &rv);
            if (expected) {
                EXPECT_TRUE(answered) << row.name << " of object " << object << " rv " << rv;
                EXPECT_EQ(value, *expected) << row.name << " of object " << object;
            } else {
                // For rejected attributes only the status is checked, not what ReadAttribute left
                // in value.
                EXPECT_EQ(rv, CKR_ATTRIBUTE_TYPE_INVALID) << row.name << " of object " << object;
            }
        }
    }
    // A CK_ULONG value has the width of the platform's unsigned long (8 bytes here); a CK_BBOOL is one byte.
    CK_ATTRIBUTE sizes[] = {{CKA_CLASS, nullptr, 0}, {CKA_TOKEN, nullptr, 0}};
    // With NULL pValue entries, C_GetAttributeValue only fills in the lengths.
    ASSERT_EQ(P11()->C_GetAttributeValue(session, 1, sizes, 2), CKR_OK);
    EXPECT_EQ(sizes[0].ulValueLen, sizeof(unsigned long));
    EXPECT_EQ(sizes[1].ulValueLen, 1u);
}

TEST_F(Registry, GetAttributeValueAnswersEveryEntryAndReportsTheLastFailure) {
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session).size(), 6u);
    // Four bytes is shorter than alice's 20-character label, so the label read fails with
    // CKR_BUFFER_TOO_SMALL.
    char small[4];
    CK_BYTE modulus[256];
    CK_ULONG bits = 0;

    // Too-small label, then an attribute nobody answers: the last failure wins.
    CK_ATTRIBUTE labelThenSecret[] = {{CKA_LABEL, small, sizeof small}, {CKA_PRIVATE_EXPONENT, small, sizeof small}};
    // On private key 3 the label fails as too small and then the private exponent fails as an
    // invalid type. The later failure is the one returned.
    EXPECT_EQ(P11()->C_GetAttributeValue(session, 3, labelThenSecret, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    // Each failed entry has its length set to CK_UNAVAILABLE_INFORMATION, whatever the reason.
    EXPECT_EQ(labelThenSecret[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(labelThenSecret[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    CK_ATTRIBUTE secretThenLabel[] = {{CKA_PRIVATE_EXPONENT, small, sizeof small}, {CKA_LABEL, small, sizeof small}};
    // With the order reversed, the buffer failure comes last and is returned instead.
    EXPECT_EQ(P11()->C_GetAttributeValue(session, 3, secretThenLabel, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(secretThenLabel[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(secretThenLabel[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    // Entries around a failing one are still answered.
    CK_ATTRIBUTE mixed[] = {
        {CKA_MODULUS, modulus, sizeof modulus}, {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_LABEL, nullptr, 0}};
    // The middle entry fails, but the modulus before it and the label length after it are still
    // filled in.
    EXPECT_EQ(P11()->C_GetAttributeValue(session, 3, mixed, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(mixed[0].ulValueLen, 256u);
    EXPECT_EQ(Bytes(modulus, modulus + 256), PartsOf(TestKeyring::Get().aliceCert).modulus);
    EXPECT_EQ(mixed[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);  // the private key has no CKA_MODULUS_BITS
    // A NULL pValue gets the label's length, 20, and is not counted as a failure.
    EXPECT_EQ(mixed[2].ulValueLen, std::string("Alice Example (0A1B)").size());

    // The public key answers it; a NULL pValue only reports the length and fails nothing.
    CK_ATTRIBUTE publicKey[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_ID, nullptr, 0}};
    // Handle 2 is the public key, which does answer CKA_MODULUS_BITS.
    EXPECT_EQ(P11()->C_GetAttributeValue(session, 2, publicKey, 2), CKR_OK);
    EXPECT_EQ(bits, 2048u);
    // 5 is the length of "alice".
    EXPECT_EQ(publicKey[1].ulValueLen, 5u);

    // A buffer of exactly the right size is enough.
    char exact[5];
    CK_ATTRIBUTE id = {CKA_ID, exact, sizeof exact};
    // A five-byte buffer for the five-byte "alice" succeeds, so no room for a terminator is
    // needed.
    EXPECT_EQ(P11()->C_GetAttributeValue(session, 2, &id, 1), CKR_OK);
    EXPECT_EQ(std::string(exact, 5), "alice");

    // An empty template is answered with CKR_OK for a valid object.
    EXPECT_EQ(P11()->C_GetAttributeValue(session, 2, nullptr, 0), CKR_OK);
}

TEST_F(Registry, HandleZeroAndHandlesBeyondTheRegistryAreInvalid) {
    ListAliceAndBob();
    FindAll(session);
    // 0 is never a handle, 7 and 8 lie just past the six handed out, and the all-ones value is the
    // largest CK_OBJECT_HANDLE.
    for (CK_OBJECT_HANDLE invalid : {CK_OBJECT_HANDLE{0}, CK_OBJECT_HANDLE{7}, CK_OBJECT_HANDLE{8},
                                     ~CK_OBJECT_HANDLE{0}}) {
        EXPECT_EQ(attributeRv(invalid, CKA_CLASS), CKR_OBJECT_HANDLE_INVALID) << invalid;
    }
    // The last handle actually handed out still answers, so the boundary sits right after 6.
    EXPECT_EQ(attributeRv(6, CKA_CLASS), CKR_OK);
}

TEST_F(Registry, TemplateTestOfSearches) {
    ListAliceAndBob();
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    // A four-byte CKA_CLASS value. Where CK_ULONG is wider than four bytes, the lengths differ and
    // the search below matches nothing.
    uint32_t narrowPrivateKey = CKO_PRIVATE_KEY;
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    // The char arrays are passed with explicit lengths, so their terminators are never compared.
    char bob[] = "bob";
    char bobPrefix[] = "bo";
    char bbb[] = "bbb";
    char bobby[] = "bobby";
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE secret[4] = {1, 2, 3, 4};
    struct Search {
        const char* what;
        std::vector<CK_ATTRIBUTE> pattern;
        Handles expected;
    };
    // A template entry matches only when the object answers the attribute with equal length and
    // equal bytes, and every entry must match. A prefix, other bytes or a longer value all miss;
    // an attribute no object answers, or a NULL value, excludes everything. CKA_VERIFY is answered
    // only by public keys, so with bob's ID just 5 remains.
    const std::vector<Search> searches = {
        {"everything", {}, {1, 2, 3, 4, 5, 6}},
        {"private keys, native width", {{CKA_CLASS, &privateKey, sizeof privateKey}}, {3, 6}},
        {"private keys, 4-byte width", {{CKA_CLASS, &narrowPrivateKey, sizeof narrowPrivateKey}}, {}},
        {"by key identifier", {{CKA_ID, bob, 3}}, {4, 5, 6}},
        {"identifier prefix", {{CKA_ID, bobPrefix, 2}}, {}},
        {"same length, other bytes", {{CKA_ID, bbb, 3}}, {}},
        {"identifier with more bytes", {{CKA_ID, bobby, 5}}, {}},
        {"certificate of bob", {{CKA_CLASS, &certificate, sizeof certificate}, {CKA_ID, bob, 3}}, {4}},
        {"signing keys", {{CKA_SIGN, &yes, 1}}, {3, 6}},
        {"attribute no object answers", {{CKA_PRIVATE_EXPONENT, secret, sizeof secret}}, {}},
        {"NULL value never matches", {{CKA_ID, nullptr, 3}}, {}},
        {"answered by some objects only", {{CKA_VERIFY, &yes, 1}, {CKA_ID, bob, 3}}, {5}},
    };
    for (const Search& search : searches) {
        ModuleLog log;
        EXPECT_EQ(FindAll(session, search.pattern), search.expected) << search.what;
        // The debug line reports how many objects the template matched, which must equal the
        // expected list.
        EXPECT_TRUE(log.HasLine("DBG", "[C_FindObjectsInit] " + std::to_string(search.expected.size()) +
                                           " objects matched"))
            << search.what << "\n" << log.NewText();
    }
}

}  // namespace
}  // namespace p11test
