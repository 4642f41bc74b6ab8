// The entry points that never reach Tavrin Desktop: fixed codes, the
// initialisation guard, library life, slot, token, mechanism and sessions, and
// the order in which arguments are checked (one bad argument per case).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "loaded_module.h"
#include "module_log.h"

namespace p11test {
namespace {

using Call = std::function<CK_RV(CK_FUNCTION_LIST_PTR)>;

struct CodeCase {
    const char* what;
    Call call;
    CK_RV expected;
};

// Copies exactly `width` bytes of a fixed-width, unterminated info field into a string. Trailing
// padding and any stray byte therefore stay visible in a comparison instead of being cut at a NUL.
std::string text(const CK_UTF8CHAR* field, size_t width) {
    return std::string(reinterpret_cast<const char*>(field), width);
}

// Builds the expected form of a fixed-width field: the value followed by spaces up to `width`. For
// example, "P11" at width 16 becomes "P11" plus 13 spaces. The value must not be longer than
// `width`.
std::string padded(const std::string& value, size_t width) {
    return value + std::string(width - value.size(), ' ');
}

// Every function that answers with a fixed code, called with nothing valid.
std::vector<CodeCase> fixedResultCases() {
    // The short names keep each row on one line. Functions that would change the token expect wp,
    // the random-number pair expects rng, the two parallel-execution functions expect np, and
    // everything else expects ns.
    const CK_RV wp = CKR_TOKEN_WRITE_PROTECTED, rng = CKR_RANDOM_NO_RNG, np = CKR_FUNCTION_NOT_PARALLEL,
                ns = CKR_FUNCTION_NOT_SUPPORTED;
    // Every call passes zero handles and null pointers. A match therefore shows that the fixed
    // code is returned before any argument is read. The same table runs both before and after
    // C_Initialize, so a change to which functions are supported must be made here.
    return {
        {"C_InitToken", [](CK_FUNCTION_LIST_PTR f) { return f->C_InitToken(0, nullptr, 0, nullptr); }, wp},
        {"C_InitPIN", [](CK_FUNCTION_LIST_PTR f) { return f->C_InitPIN(0, nullptr, 0); }, wp},
        {"C_SetPIN", [](CK_FUNCTION_LIST_PTR f) { return f->C_SetPIN(0, nullptr, 0, nullptr, 0); }, wp},
        {"C_CreateObject", [](CK_FUNCTION_LIST_PTR f) { return f->C_CreateObject(0, nullptr, 0, nullptr); }, wp},
        {"C_CopyObject", [](CK_FUNCTION_LIST_PTR f) { return f->C_CopyObject(0, 0, nullptr, 0, nullptr); }, wp},
        {"C_DestroyObject", [](CK_FUNCTION_LIST_PTR f) { return f->C_DestroyObject(0, 0); }, wp},
        {"C_SetAttributeValue", [](CK_FUNCTION_LIST_PTR f) { return f->C_SetAttributeValue(0, 0, nullptr, 0); }, wp},
        {"C_SeedRandom", [](CK_FUNCTION_LIST_PTR f) { return f->C_SeedRandom(0, nullptr, 0); }, rng},
        {"C_GenerateRandom", [](CK_FUNCTION_LIST_PTR f) { return f->C_GenerateRandom(0, nullptr, 0); }, rng},
        {"C_GetFunctionStatus", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetFunctionStatus(0); }, np},
        {"C_CancelFunction", [](CK_FUNCTION_LIST_PTR f) { return f->C_CancelFunction(0); }, np},
        {"C_GetOperationState", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetOperationState(0, nullptr, nullptr); }, ns},
        {"C_SetOperationState", [](CK_FUNCTION_LIST_PTR f) { return f->C_SetOperationState(0, nullptr, 0, 0, 0); }, ns},
        {"C_GetObjectSize", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetObjectSize(0, 0, nullptr); }, ns},
        {"C_EncryptInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_EncryptInit(0, nullptr, 0); }, ns},
        {"C_Encrypt", [](CK_FUNCTION_LIST_PTR f) { return f->C_Encrypt(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_EncryptUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_EncryptUpdate(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_EncryptFinal", [](CK_FUNCTION_LIST_PTR f) { return f->C_EncryptFinal(0, nullptr, nullptr); }, ns},
        {"C_DecryptInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_DecryptInit(0, nullptr, 0); }, ns},
        {"C_Decrypt", [](CK_FUNCTION_LIST_PTR f) { return f->C_Decrypt(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_DecryptUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_DecryptUpdate(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_DecryptFinal", [](CK_FUNCTION_LIST_PTR f) { return f->C_DecryptFinal(0, nullptr, nullptr); }, ns},
        {"C_DigestInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_DigestInit(0, nullptr); }, ns},
        {"C_Digest", [](CK_FUNCTION_LIST_PTR f) { return f->C_Digest(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_DigestUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_DigestUpdate(0, nullptr, 0); }, ns},
        {"C_DigestKey", [](CK_FUNCTION_LIST_PTR f) { return f->C_DigestKey(0, 0); }, ns},
        {"C_DigestFinal", [](CK_FUNCTION_LIST_PTR f) { return f->C_DigestFinal(0, nullptr, nullptr); }, ns},
        {"C_SignUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_SignUpdate(0, nullptr, 0); }, ns},
        {"C_SignFinal", [](CK_FUNCTION_LIST_PTR f) { return f->C_SignFinal(0, nullptr, nullptr); }, ns},
        {"C_SignRecoverInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_SignRecoverInit(0, nullptr, 0); }, ns},
        {"C_SignRecover", [](CK_FUNCTION_LIST_PTR f) { return f->C_SignRecover(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_VerifyInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_VerifyInit(0, nullptr, 0); }, ns},
        {"C_Verify", [](CK_FUNCTION_LIST_PTR f) { return f->C_Verify(0, nullptr, 0, nullptr, 0); }, ns},
        {"C_VerifyUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_VerifyUpdate(0, nullptr, 0); }, ns},
        {"C_VerifyFinal", [](CK_FUNCTION_LIST_PTR f) { return f->C_VerifyFinal(0, nullptr, 0); }, ns},
        {"C_VerifyRecoverInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_VerifyRecoverInit(0, nullptr, 0); }, ns},
        {"C_VerifyRecover", [](CK_FUNCTION_LIST_PTR f) { return f->C_VerifyRecover(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_DigestEncryptUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_DigestEncryptUpdate(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_DecryptDigestUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_DecryptDigestUpdate(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_SignEncryptUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_SignEncryptUpdate(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_DecryptVerifyUpdate", [](CK_FUNCTION_LIST_PTR f) { return f->C_DecryptVerifyUpdate(0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_GenerateKey", [](CK_FUNCTION_LIST_PTR f) { return f->C_GenerateKey(0, nullptr, nullptr, 0, nullptr); }, ns},
        {"C_GenerateKeyPair", [](CK_FUNCTION_LIST_PTR f) { return f->C_GenerateKeyPair(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }, ns},
        {"C_WrapKey", [](CK_FUNCTION_LIST_PTR f) { return f->C_WrapKey(0, nullptr, 0, 0, nullptr, nullptr); }, ns},
        {"C_UnwrapKey", [](CK_FUNCTION_LIST_PTR f) { return f->C_UnwrapKey(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }, ns},
        {"C_DeriveKey", [](CK_FUNCTION_LIST_PTR f) { return f->C_DeriveKey(0, nullptr, 0, nullptr, 0, nullptr); }, ns},
        {"C_WaitForSlotEvent", [](CK_FUNCTION_LIST_PTR f) { return f->C_WaitForSlotEvent(0, nullptr, nullptr); }, ns},
    };
}

// Every function behind the initialisation guard, with arguments that would be
// refused if they were read.
std::vector<CodeCase> guardedCases() {
    // Every row expects this one code.
    const CK_RV ni = CKR_CRYPTOKI_NOT_INITIALIZED;
    // Slot 7, session 99, key 0 and a null template with count 3 would all be refused once the
    // library is initialised. A check that ran before the guard would therefore surface as a
    // different code. For example, C_FindObjectsInit(99, nullptr, 3) would give CKR_ARGUMENTS_BAD.
    return {
        {"C_GetInfo", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetInfo(nullptr); }, ni},
        {"C_GetSlotList", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetSlotList(CK_TRUE, nullptr, nullptr); }, ni},
        {"C_GetSlotInfo", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetSlotInfo(7, nullptr); }, ni},
        {"C_GetTokenInfo", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetTokenInfo(7, nullptr); }, ni},
        {"C_GetMechanismList", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismList(7, nullptr, nullptr); }, ni},
        {"C_GetMechanismInfo", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismInfo(7, 99, nullptr); }, ni},
        {"C_OpenSession", [](CK_FUNCTION_LIST_PTR f) { return f->C_OpenSession(7, 0, nullptr, nullptr, nullptr); }, ni},
        {"C_CloseSession", [](CK_FUNCTION_LIST_PTR f) { return f->C_CloseSession(99); }, ni},
        {"C_CloseAllSessions", [](CK_FUNCTION_LIST_PTR f) { return f->C_CloseAllSessions(7); }, ni},
        {"C_GetSessionInfo", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetSessionInfo(99, nullptr); }, ni},
        {"C_Login", [](CK_FUNCTION_LIST_PTR f) { return f->C_Login(99, CKU_USER, nullptr, 0); }, ni},
        {"C_Logout", [](CK_FUNCTION_LIST_PTR f) { return f->C_Logout(99); }, ni},
        {"C_GetAttributeValue", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetAttributeValue(99, 0, nullptr, 3); }, ni},
        {"C_FindObjectsInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_FindObjectsInit(99, nullptr, 3); }, ni},
        {"C_FindObjects", [](CK_FUNCTION_LIST_PTR f) { return f->C_FindObjects(99, nullptr, 3, nullptr); }, ni},
        {"C_FindObjectsFinal", [](CK_FUNCTION_LIST_PTR f) { return f->C_FindObjectsFinal(99); }, ni},
        {"C_SignInit", [](CK_FUNCTION_LIST_PTR f) { return f->C_SignInit(99, nullptr, 0); }, ni},
        {"C_Sign", [](CK_FUNCTION_LIST_PTR f) { return f->C_Sign(99, nullptr, 0, nullptr, nullptr); }, ni},
    };
}

// Runs each case against the loaded module's function list. The case name is attached to any
// mismatch, and EXPECT lets every failing row be reported in one run.
void expectCodes(const std::vector<CodeCase>& cases) {
    for (const CodeCase& c : cases) {
        EXPECT_EQ(c.call(P11()), c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Before C_Initialize

TEST(BeforeInitialize, FixedResultsDoNotDependOnInitialisation) {
    // No test in this group initialises the library. These calls therefore meet a module that has
    // not seen C_Initialize.
    expectCodes(fixedResultCases());
}

// Passes only if the initialisation guard answers before any slot, session or pointer argument is
// examined.
TEST(BeforeInitialize, GuardedFunctionsReadNoArgument) {
    expectCodes(guardedCases());
}

// Finalising is refused when there is nothing to finalise.
TEST(BeforeInitialize, FinalizeIsRefused) {
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// ---------------------------------------------------------------------------
// Initialisation and finalisation

TEST(Lifecycle, SecondInitializeIsRefusedWithoutSecondBanner) {
    // The log reader is created before the first C_Initialize, so the banner line is within what
    // it inspects.
    ModuleLog log;
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    // A refused second initialisation must leave the library initialised and must not log the
    // banner again.
    EXPECT_EQ(P11()->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    // One banner, written at level INF.
    EXPECT_EQ(log.LevelsOf("[C_Initialize] Tavrin Desktop PKCS#11 module build 2 (x64)"),
              std::vector<std::string>{"INF"})
        << log.NewText();
    // Finalising restores the uninitialised state that the next test in this group expects.
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
}

// Counts the entries under /proc/self/task, which on Linux hold one entry per thread of the
// process. Only the number of entries matters; each entry itself is ignored.
size_t threadsOfThisProcess() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Hosts load modules into processes that must not be disturbed: initialising
// starts no thread and sends nothing to Tavrin Desktop.
TEST(Lifecycle, InitializeStartsNoThreadAndContactsNobody) {
    ModuleLog log;
    // The thread count is taken before initialisation so any thread started by the module shows up
    // as a difference.
    const size_t threadsBefore = threadsOfThisProcess();
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    // Opening a session and reading token info are the first things a host does after
    // initialising. Neither may start a thread or send a request.
    const CK_SESSION_HANDLE session = OpenSession();
    CK_TOKEN_INFO info;
    EXPECT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(P11()->C_CloseSession(session), CKR_OK);
    // Only the count is compared, so a thread that was started and had already ended by this point
    // would go unnoticed.
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore);
    // A "[sendRequest]" entry anywhere in the log would mean the module contacted the desktop
    // service.
    EXPECT_FALSE(log.Contains("[sendRequest]")) << log.NewText();
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
}

// The last field of CK_C_INITIALIZE_ARGS is reserved and must be null. A non-null value must be
// refused even when the flags are valid.
TEST(Lifecycle, InitializeArgumentsWithReservedPointerAreRefused) {
    int reserved = 0;
    // The fields are, in order: CreateMutex, DestroyMutex, LockMutex, UnlockMutex, flags and
    // pReserved.
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, &reserved};
    EXPECT_EQ(P11()->C_Initialize(&args), CKR_ARGUMENTS_BAD);
    CK_INFO info;
    // The refused call must leave the library uninitialised, which C_GetInfo confirms.
    EXPECT_EQ(P11()->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// The application's mutex callbacks are never called: the module uses its own lock.
CK_RV CK_CALL_SPEC failingCreateMutex(CK_VOID_PTR_PTR) {
    // ADD_FAILURE records the call but lets the test continue. The error code returned would also
    // make C_Initialize fail visibly.
    ADD_FAILURE() << "CreateMutex called";
    return CKR_GENERAL_ERROR;
}
CK_RV CK_CALL_SPEC failingMutexOperation(CK_VOID_PTR) {
    // One callback stands in for DestroyMutex, LockMutex and UnlockMutex, since none of them may
    // be called either.
    ADD_FAILURE() << "mutex callback called";
    return CKR_GENERAL_ERROR;
}

// Both accepted argument shapes are tried: all four callbacks with no flags, and flags with no
// callbacks.
TEST(Lifecycle, InitializeArgumentsWithMutexCallbacksOrFlagsAreAccepted) {
    CK_C_INITIALIZE_ARGS callbacks = {failingCreateMutex, failingMutexOperation, failingMutexOperation,
                                      failingMutexOperation, 0, nullptr};
    CK_C_INITIALIZE_ARGS flagsOnly = {nullptr, nullptr, nullptr, nullptr,
                                      CKF_OS_LOCKING_OK | CKF_LIBRARY_CANT_CREATE_OS_THREADS, nullptr};
    // Each shape gets a full initialise, open, close and finalise cycle. ASSERT on the finalise
    // stops the loop, because the next C_Initialize would otherwise fail as already initialised
    // and hide the real fault.
    for (CK_C_INITIALIZE_ARGS* args : {&callbacks, &flagsOnly}) {
        ASSERT_EQ(P11()->C_Initialize(args), CKR_OK);
        const CK_SESSION_HANDLE session = OpenSession();
        EXPECT_EQ(P11()->C_CloseSession(session), CKR_OK);
        ASSERT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
    }
}

TEST(Lifecycle, FinalizeWithArgumentKeepsTheLibraryUsable) {
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    ModuleLog log;
    int reserved = 0;
    // A non-null reserved pointer is refused. The library must stay initialised, as the successful
    // C_GetInfo that follows shows.
    EXPECT_EQ(P11()->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    CK_INFO info;
    EXPECT_EQ(P11()->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
    // Once finalised, a further C_Finalize is refused, just as before any initialisation.
    EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Only the call that finalised logs, at level INF.
    EXPECT_EQ(log.LevelsOf("[C_Finalize]"), std::vector<std::string>{"INF"}) << log.NewText();
}

// Sessions are left open on purpose: finalising must end them, and session handles restart from 1
// after reinitialising.
TEST(Lifecycle, FinalizeEndsSessionsAndHandlesStartAgainAtOne) {
    ModuleLog log;
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE first = OpenSession();
    const CK_SESSION_HANDLE second = OpenSession();
    // Handles are issued in opening order starting at 1.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    ASSERT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_INFO info;
    // Handle 2 was issued before finalising and is not reissued after reinitialising, so it must
    // be unknown.
    EXPECT_EQ(P11()->C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
    // The counter restarted, so the first session of the new initialisation is handle 1 again.
    EXPECT_EQ(OpenSession(), 1u);
    ASSERT_EQ(P11()->C_Finalize(nullptr), CKR_OK);
    // "Session 1 opened" appears once per initialisation and "Session 2 opened" appears once, both
    // at DBG level.
    EXPECT_EQ(log.LevelsOf("[C_OpenSession] Session 1 opened"), (std::vector<std::string>{"DBG", "DBG"}))
        << log.NewText();
    EXPECT_EQ(log.LevelsOf("[C_OpenSession] Session 2 opened"), std::vector<std::string>{"DBG"}) << log.NewText();
}

// ---------------------------------------------------------------------------
// With the library initialised

class Initialized : public ::testing::Test {
protected:
    // Each test starts from a freshly initialised library. Sessions a test leaves open are ended
    // by the finalise in TearDown.
    void SetUp() override { ASSERT_EQ(P11()->C_Initialize(nullptr), CKR_OK); }
    // A test that finalises by itself would make this EXPECT fail, so every test in the group must
    // leave the library initialised.
    void TearDown() override { EXPECT_EQ(P11()->C_Finalize(nullptr), CKR_OK); }
};

TEST_F(Initialized, FixedResultsStayTheSame) {
    // With a live session open, the fixed codes cannot be put down to the absence of any session.
    OpenSession();
    expectCodes(fixedResultCases());
}

TEST_F(Initialized, LibraryInfo) {
    CK_INFO info;
    // Filling the struct with a byte pattern makes any field the module leaves unwritten show up
    // as a mismatch rather than pass on zeroed memory.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(P11()->C_GetInfo(&info), CKR_OK);
    // The reported Cryptoki version is 2.40.
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);
    // Text fields are space-padded to their full width with no terminator, which is why they are
    // compared with text() and padded().
    EXPECT_EQ(text(info.manufacturerID, 32), padded("QUENDAR", 32));
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(text(info.libraryDescription, 32), padded("Tavrin Desktop", 32));
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 2);
    // After initialisation the guard no longer answers first, so a null output pointer gets
    // CKR_ARGUMENTS_BAD.
    EXPECT_EQ(P11()->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
}

// Under the two-call rule, a first call with a null list learns the count and a second call with a
// buffer receives the IDs.
TEST_F(Initialized, SlotListFollowsTheTwoCallRule) {
    CK_ULONG count = 99;
    // A null count pointer is refused even when the list pointer is also null.
    EXPECT_EQ(P11()->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The count starts at 99 so the test can see it being overwritten with the real count.
    EXPECT_EQ(P11()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);

    // The 77 sentinels reveal any write past the reported count or into a buffer declared too
    // small.
    CK_SLOT_ID slots[5] = {77, 77, 77, 77, 77};
    count = 0;
    // With room for zero IDs, the call reports the required count of 1 and leaves the buffer
    // untouched.
    EXPECT_EQ(P11()->C_GetSlotList(CK_TRUE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 77u);

    // One slot, ID 0, is listed whether or not only slots with a token are asked for. Slot 1 of
    // the buffer must stay at its sentinel.
    for (CK_BBOOL tokenPresent : {CK_BBOOL{CK_TRUE}, CK_BBOOL{CK_FALSE}}) {
        count = 5;
        EXPECT_EQ(P11()->C_GetSlotList(tokenPresent, slots, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(slots[0], 0u);
        EXPECT_EQ(slots[1], 77u);
    }
}

TEST_F(Initialized, SlotInfo) {
    CK_SLOT_INFO info;
    ASSERT_EQ(P11()->C_GetSlotInfo(0, &info), CKR_OK);
    EXPECT_EQ(text(info.slotDescription, 64), padded("Tavrin Desktop", 64));
    EXPECT_EQ(text(info.manufacturerID, 32), padded("QUENDAR", 32));
    // The flags are exactly CKF_TOKEN_PRESENT, with no removable-device or hardware-slot flag.
    EXPECT_EQ(info.flags, CKF_TOKEN_PRESENT);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 0);
    EXPECT_EQ(info.firmwareVersion.major, 1);
    EXPECT_EQ(info.firmwareVersion.minor, 0);
}

TEST_F(Initialized, TokenInfoCountsSessions) {
    OpenSession();
    // Of the three sessions, only the middle one is opened read-write.
    OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    OpenSession();
    CK_TOKEN_INFO info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(text(info.label, 32), padded("Tavrin Desktop", 32));
    EXPECT_EQ(text(info.manufacturerID, 32), padded("QUENDAR", 32));
    EXPECT_EQ(text(info.model, 16), padded("P11", 16));
    EXPECT_EQ(text(info.serialNumber, 16), padded("1", 16));
    // The token flags are compared as one raw value, so adding or removing any flag in the module
    // changes this expectation.
    EXPECT_EQ(info.flags, 0x402u);
    EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
    // All three sessions are counted, yet the read-write count is expected to be 0 even though one
    // session asked for CKF_RW_SESSION.
    EXPECT_EQ(info.ulSessionCount, 3u);
    EXPECT_EQ(info.ulMaxRwSessionCount, 0u);
    EXPECT_EQ(info.ulRwSessionCount, 0u);
    EXPECT_EQ(info.ulMaxPinLen, 0u);
    EXPECT_EQ(info.ulMinPinLen, 0u);
    // Memory figures are reported as unavailable rather than as zero.
    EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulTotalPrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 0);
    EXPECT_EQ(info.firmwareVersion.major, 1);
    EXPECT_EQ(info.firmwareVersion.minor, 2);
    // utcTime is all spaces, the same as an empty padded field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.utcTime), 16), std::string(16, ' '));

    EXPECT_EQ(P11()->C_CloseAllSessions(0), CKR_OK);
    ASSERT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
    // C_CloseAllSessions on slot 0 ends all three sessions.
    EXPECT_EQ(info.ulSessionCount, 0u);
    // Handles 1 to 3 were used by the sessions above, so the next one is 4.
    EXPECT_EQ(OpenSession(), 4u);  // the handle counter is not reset
}

TEST_F(Initialized, MechanismListAndInfo) {
    CK_ULONG count = 0;
    EXPECT_EQ(P11()->C_GetMechanismList(0, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // The 99 sentinels reveal whether the too-small call below writes into the buffer.
    CK_MECHANISM_TYPE mechanisms[3] = {99, 99, 99};
    count = 0;
    // A count of 0 is too small for the one mechanism. The required count is written back and the
    // buffer stays unchanged.
    EXPECT_EQ(P11()->C_GetMechanismList(0, mechanisms, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    count = 3;
    EXPECT_EQ(P11()->C_GetMechanismList(0, mechanisms, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // CKM_RSA_PKCS is the only mechanism listed.
    EXPECT_EQ(mechanisms[0], CKM_RSA_PKCS);

    CK_MECHANISM_INFO info;
    ASSERT_EQ(P11()->C_GetMechanismInfo(0, CKM_RSA_PKCS, &info), CKR_OK);
    // Key sizes are given in bits, and the mechanism is offered for signing only.
    EXPECT_EQ(info.ulMinKeySize, 1024u);
    EXPECT_EQ(info.ulMaxKeySize, 4096u);
    EXPECT_EQ(info.flags, CKF_SIGN);
}

TEST_F(Initialized, SessionInfoReflectsTheFlags) {
    CK_SESSION_INFO info;
    const CK_SESSION_HANDLE readWrite = OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    ASSERT_EQ(P11()->C_GetSessionInfo(readWrite, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 0u);
    // The session state follows the RW flag alone and stays "public", since login is accepted
    // without changing any state.
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(info.ulDeviceError, 0u);

    const CK_SESSION_HANDLE readOnly = OpenSession();
    ASSERT_EQ(P11()->C_GetSessionInfo(readOnly, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);

    EXPECT_EQ(P11()->C_CloseSession(readOnly), CKR_OK);
    // A closed handle is unknown to every session call, including a second close.
    EXPECT_EQ(P11()->C_CloseSession(readOnly), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(P11()->C_GetSessionInfo(readOnly, &info), CKR_SESSION_HANDLE_INVALID);
}

// This file-scope flag is set only by recordingNotify and is never reset. The test relies on
// nothing else in the file passing that callback.
bool notifyCalled = false;
CK_RV CK_CALL_SPEC recordingNotify(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR) {
    notifyCalled = true;
    return CKR_OK;
}

TEST_F(Initialized, NotifyCallbackIsAcceptedAndNeverCalled) {
    CK_SESSION_HANDLE session = 0;
    int application = 0;
    // Both an application pointer and a notify callback are accepted, even though the module never
    // uses the callback.
    ASSERT_EQ(P11()->C_OpenSession(0, CKF_SERIAL_SESSION, &application, recordingNotify, &session), CKR_OK);
    CK_SESSION_INFO info;
    EXPECT_EQ(P11()->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(P11()->C_CloseSession(session), CKR_OK);
    EXPECT_FALSE(notifyCalled);
}

TEST_F(Initialized, LoginAndLogoutAreAcceptedForAnything) {
    {
        ModuleLog log;
        // Login succeeds for a handle that was never opened, for any user type, and with a null
        // PIN of any stated length.
        EXPECT_EQ(P11()->C_Login(12345, CKU_SO, nullptr, 0), CKR_OK);
        EXPECT_EQ(P11()->C_Login(12345, CKU_CONTEXT_SPECIFIC, nullptr, 99), CKR_OK);
        // Each accepted login writes one DBG line.
        EXPECT_EQ(log.LevelsOf("[C_Login] Accepted (no-op)"), (std::vector<std::string>{"DBG", "DBG"}))
            << log.NewText();
    }
    {
        ModuleLog log;
        EXPECT_EQ(P11()->C_Logout(12345), CKR_OK);
        // Logout writes nothing at all to the log.
        EXPECT_EQ(log.NewText(), "");
    }
}

// One bad argument per case; the others valid or irrelevant. The expected code
// shows which test comes first.
TEST_F(Initialized, ArgumentsAreCheckedInOrder) {
    const CK_SESSION_HANDLE session = OpenSession();
    // Adding 100 to the only live handle gives a handle the module never issued.
    const CK_SESSION_HANDLE unknown = session + 100;
    // These objects are static because the captureless lambdas below can refer to local statics
    // but not to ordinary locals.
    static CK_SLOT_INFO slotInfo;
    static CK_TOKEN_INFO tokenInfo;
    static CK_MECHANISM_INFO mechanismInfo;
    static CK_SESSION_INFO sessionInfo;
    static CK_SESSION_HANDLE newSession;
    static CK_ULONG count;
    static CK_OBJECT_HANDLE objects[4];
    // A null value pointer with length 0 makes this a size query for CKA_CLASS, so it is not a
    // bad-argument case by itself.
    static CK_ATTRIBUTE attribute = {CKA_CLASS, nullptr, 0};
    static CK_MECHANISM rsaPkcs = {CKM_RSA_PKCS, nullptr, 0};
    // CKM_SHA256_RSA_PKCS is a real mechanism but not one this module offers, so it exercises
    // CKR_MECHANISM_INVALID.
    static CK_MECHANISM sha256RsaPkcs = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    static CK_BYTE data[4];
    // Slot 0 is the only valid slot and slot 1 is the invalid one. For slot-level calls the slot
    // is checked before the output pointer, and the mechanism is checked before the pointer.
    const std::vector<CodeCase> cases = {
        {"slot before pointer (slot info)", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetSlotInfo(1, nullptr); }, CKR_SLOT_ID_INVALID},
        {"slot info pointer", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetSlotInfo(0, nullptr); }, CKR_ARGUMENTS_BAD},
        {"slot before pointer (token info)", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetTokenInfo(1, nullptr); }, CKR_SLOT_ID_INVALID},
        {"token info slot", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetTokenInfo(1, &tokenInfo); }, CKR_SLOT_ID_INVALID},
        {"token info pointer", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetTokenInfo(0, nullptr); }, CKR_ARGUMENTS_BAD},
        {"slot before count (mechanism list)", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismList(1, nullptr, nullptr); }, CKR_SLOT_ID_INVALID},
        {"mechanism list count", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismList(0, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"slot before mechanism", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismInfo(1, CKM_SHA256_RSA_PKCS, nullptr); }, CKR_SLOT_ID_INVALID},
        {"mechanism before pointer", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismInfo(0, CKM_SHA256_RSA_PKCS, nullptr); }, CKR_MECHANISM_INVALID},
        {"mechanism info pointer", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr); }, CKR_ARGUMENTS_BAD},
        {"mechanism info slot", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetMechanismInfo(1, CKM_RSA_PKCS, &mechanismInfo); }, CKR_SLOT_ID_INVALID},
        {"open session slot first", [](CK_FUNCTION_LIST_PTR f) { return f->C_OpenSession(1, 0, nullptr, nullptr, nullptr); }, CKR_SLOT_ID_INVALID},
        {"open session pointer before flags", [](CK_FUNCTION_LIST_PTR f) { return f->C_OpenSession(0, 0, nullptr, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"open session without serial flag", [](CK_FUNCTION_LIST_PTR f) { return f->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &newSession); }, CKR_SESSION_PARALLEL_NOT_SUPPORTED},
        {"close all sessions slot", [](CK_FUNCTION_LIST_PTR f) { return f->C_CloseAllSessions(1); }, CKR_SLOT_ID_INVALID},
        {"slot info valid", [](CK_FUNCTION_LIST_PTR f) { return f->C_GetSlotInfo(0, &slotInfo); }, CKR_OK},
    };
    // The slot-level table ends with a valid call, showing that the checks reject only what they
    // are meant to.
    expectCodes(cases);

    // Session-level functions: pointer tests come before the session test.
    struct SessionCase {
        const char* what;
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
        CK_SESSION_HANDLE handle;
        CK_RV expected;
    };
    // At session level the order is: pointer checks before the session lookup, then the session,
    // then operation state, mechanism and key. An empty template with a null pointer is not a bad
    // argument and goes on to the session check.
    const std::vector<SessionCase> sessionCases = {
        {"session info pointer before session", [](CK_SESSION_HANDLE h) { return P11()->C_GetSessionInfo(h, nullptr); }, unknown, CKR_ARGUMENTS_BAD},
        {"session info session", [](CK_SESSION_HANDLE h) { return P11()->C_GetSessionInfo(h, &sessionInfo); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"close session", [](CK_SESSION_HANDLE h) { return P11()->C_CloseSession(h); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"attribute template before session", [](CK_SESSION_HANDLE h) { return P11()->C_GetAttributeValue(h, 1, nullptr, 1); }, unknown, CKR_ARGUMENTS_BAD},
        {"empty NULL template goes on to the session", [](CK_SESSION_HANDLE h) { return P11()->C_GetAttributeValue(h, 1, nullptr, 0); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"attribute session before object", [](CK_SESSION_HANDLE h) { return P11()->C_GetAttributeValue(h, 0, &attribute, 1); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"attribute object", [](CK_SESSION_HANDLE h) { return P11()->C_GetAttributeValue(h, 1, &attribute, 1); }, session, CKR_OBJECT_HANDLE_INVALID},
        {"attribute object 0 with empty template", [](CK_SESSION_HANDLE h) { return P11()->C_GetAttributeValue(h, 0, nullptr, 0); }, session, CKR_OBJECT_HANDLE_INVALID},
        {"search template before session", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjectsInit(h, nullptr, 1); }, unknown, CKR_ARGUMENTS_BAD},
        {"search session", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjectsInit(h, nullptr, 0); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"find objects output before session", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjects(h, nullptr, 0, &count); }, unknown, CKR_ARGUMENTS_BAD},
        {"find objects count before session", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjects(h, objects, 4, nullptr); }, unknown, CKR_ARGUMENTS_BAD},
        {"find objects session", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjects(h, objects, 4, &count); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"find objects without search", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjects(h, objects, 4, &count); }, session, CKR_OPERATION_NOT_INITIALIZED},
        {"find final session", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjectsFinal(h); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"find final without search", [](CK_SESSION_HANDLE h) { return P11()->C_FindObjectsFinal(h); }, session, CKR_OPERATION_NOT_INITIALIZED},
        {"sign init mechanism before session", [](CK_SESSION_HANDLE h) { return P11()->C_SignInit(h, nullptr, 3); }, unknown, CKR_ARGUMENTS_BAD},
        {"sign init session", [](CK_SESSION_HANDLE h) { return P11()->C_SignInit(h, &rsaPkcs, 3); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"sign init mechanism before key", [](CK_SESSION_HANDLE h) { return P11()->C_SignInit(h, &sha256RsaPkcs, 0); }, session, CKR_MECHANISM_INVALID},
        {"sign init key", [](CK_SESSION_HANDLE h) { return P11()->C_SignInit(h, &rsaPkcs, 0); }, session, CKR_KEY_HANDLE_INVALID},
        {"sign init key beyond the registry", [](CK_SESSION_HANDLE h) { return P11()->C_SignInit(h, &rsaPkcs, 3); }, session, CKR_KEY_HANDLE_INVALID},
        {"sign data before session", [](CK_SESSION_HANDLE h) { return P11()->C_Sign(h, nullptr, 4, nullptr, &count); }, unknown, CKR_ARGUMENTS_BAD},
        {"sign length before session", [](CK_SESSION_HANDLE h) { return P11()->C_Sign(h, data, 4, nullptr, nullptr); }, unknown, CKR_ARGUMENTS_BAD},
        {"sign session", [](CK_SESSION_HANDLE h) { return P11()->C_Sign(h, data, 4, nullptr, &count); }, unknown, CKR_SESSION_HANDLE_INVALID},
        {"sign without sign init", [](CK_SESSION_HANDLE h) { return P11()->C_Sign(h, data, 4, nullptr, &count); }, session, CKR_OPERATION_NOT_INITIALIZED},
    };
    // Each case runs against its own handle and reports its name on a mismatch.
    for (const SessionCase& c : sessionCases) {
        EXPECT_EQ(c.call(c.handle), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace p11test
