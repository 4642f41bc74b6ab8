#include "standin_fixture.h"

namespace p11test {

std::unique_ptr<StandinProcess> StandinTest::standin;

void StandinTest::SetUpTestSuite() {
    standin = std::make_unique<StandinProcess>(MakeTempDir("standin"));
    standin->Start();
}

void StandinTest::TearDownTestSuite() {
    standin.reset();
}

void StandinTest::SetUp() {
    if (!standin->Running()) standin->Start();
    standin->Control({{"signatureMode", "normal"}, {"failSign", ""}});
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    session = OpenSession();
}

void StandinTest::TearDown() {
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
}

CK_OBJECT_HANDLE StandinTest::objectOf(const std::string& keyId, CK_OBJECT_CLASS objectClass) {
    std::string id = keyId;
    const std::vector<CK_OBJECT_HANDLE> found =
        FindAll(session, {{CKA_ID, &id[0], static_cast<CK_ULONG>(id.size())},
                          {CKA_CLASS, &objectClass, sizeof objectClass}});
    // No match or several matches both give CK_INVALID_HANDLE, so a test can assert that a key is
    // absent.
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

}  // namespace p11test
