// Token: the singleton's life, the fixed descriptions of library, slot, token and
// mechanism, and the sessions.
#include "token.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "build_config.h"
#include "host_threads.h"
#include "logger.h"

namespace {

const char appName[] = "Tavrin Desktop";
const char manufacturer[] = "QUENDAR";
const char tokenModel[] = "P11";
const char tokenSerial[] = "1";

constexpr CK_SLOT_ID theSlot = 0;
constexpr CK_ULONG minRsaKeyBits = 1024;
constexpr CK_ULONG maxRsaKeyBits = 4096;

// Text fields of the PKCS#11 descriptions: the text, then blanks to the full width, no NUL.
template <size_t width>
void fillBlankPadded(CK_UTF8CHAR (&field)[width], const char* text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text, std::min(std::strlen(text), width));
}

// The two-call rule for a list with exactly one entry.
template <typename Entry>
CK_RV answerSingleEntryList(Entry entry, Entry* list, CK_ULONG_PTR pulCount) {
    if (list == nullptr) {
        *pulCount = 1;
        return CKR_OK;
    }
    if (*pulCount == 0) {
        *pulCount = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    list[0] = entry;
    *pulCount = 1;
    return CKR_OK;
}

// The token, for the fork handler. Set before the handler is registered; it
// reads no function-local static, whose first construction might be under way
// in a thread that the fork leaves behind.
std::atomic<Token*> tokenWatchedOverFork{nullptr};

}  // namespace

// Created on first use and never destroyed: a host may still call in from its own
// exit handlers (C_Finalize from atexit is common), and a thread may still be
// blocked in a call when the process exits. Both must find the token whole.
Token* Token::Instance() {
    static Token* const instance = [] {
        Token* const token = new Token();
        tokenWatchedOverFork = token;
        RunInForkChild(&Token::afterForkInChild);
        return token;
    }();
    return instance;
}

namespace {

// Made when the library is loaded, before any host thread can call in.
const bool tokenMadeAtLoad = MakeAtLoad([] { Token::Instance(); });

}  // namespace

// A host may fork() while another of its threads waits for Tavrin Desktop in
// C_Sign. The child must find a token it can finalise and initialise again, as
// the PKCS#11 standard asks a forked child to do before it uses the module.
// What the child may assume of the lock is written down with the lock.
void Token::afterForkInChild() noexcept {
    Token* const token = tokenWatchedOverFork.load();
    if (token != nullptr && token->mutex.AfterForkInChild()) token->dropStateOfVanishedHolder();
}

// A thread that may have held the lock at the fork does not exist in the child,
// and it may have left the sessions and the registry half changed. They are
// neither read nor destroyed: fresh empty ones take their place, and the memory
// of the old ones is simply not given back in the child. `initialized` stays as
// it was, so the child's C_Finalize and C_Initialize answer as they would have.
void Token::dropStateOfVanishedHolder() noexcept {
    new (&registry) std::vector<P11Certificate>();
    new (&registryIndex) std::unordered_map<std::string, size_t>();
    new (&sessions) std::map<CK_SESSION_HANDLE, P11Session>();
}

bool Token::IsInitialized() {
    std::lock_guard<TokenLock> lock(mutex);
    return initialized;
}

CK_RV Token::Initialize(CK_VOID_PTR pInitArgs) {
    std::lock_guard<TokenLock> lock(mutex);
    if (initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Only pReserved is read: the library always locks with its own OS mutex.
    if (pInitArgs != nullptr && static_cast<CK_C_INITIALIZE_ARGS_PTR>(pInitArgs)->pReserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    LOG_INF("[C_Initialize] %s PKCS#11 module build %d (%s)", appName, BRM_BUILD_NUMBER, BRM_ARCH_TAG);
    initialized = true;
    return CKR_OK;
}

CK_RV Token::Finalize(CK_VOID_PTR pReserved) {
    std::lock_guard<TokenLock> lock(mutex);
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    LOG_INF("[C_Finalize]");
    // The token itself is never destroyed, so everything it holds is given back
    // here, capacity included: a host that loads and unloads the library again
    // and again keeps only the empty token of each load.
    sessions.clear();
    clearRegistry();
    nextSessionHandle = 1;
    initialized = false;
    return CKR_OK;
}

CK_RV Token::GetInfo(CK_INFO_PTR pInfo) {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    pInfo->cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
    fillBlankPadded(pInfo->manufacturerID, manufacturer);
    pInfo->flags = 0;
    fillBlankPadded(pInfo->libraryDescription, appName);
    pInfo->libraryVersion = {1, 2};
    return CKR_OK;
}

CK_RV Token::GetSlotList(CK_BBOOL /*tokenPresent: the one slot always holds the token*/, CK_SLOT_ID_PTR pSlotList,
                         CK_ULONG_PTR pulCount) {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    return answerSingleEntryList(theSlot, pSlotList, pulCount);
}

CK_RV Token::GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    if (slotID != theSlot) return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    fillBlankPadded(pInfo->slotDescription, appName);
    fillBlankPadded(pInfo->manufacturerID, manufacturer);
    pInfo->flags = CKF_TOKEN_PRESENT;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV Token::GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    if (slotID != theSlot) return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&] {
        fillBlankPadded(pInfo->label, appName);
        fillBlankPadded(pInfo->manufacturerID, manufacturer);
        fillBlankPadded(pInfo->model, tokenModel);
        fillBlankPadded(pInfo->serialNumber, tokenSerial);
        pInfo->flags = CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED;
        pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulSessionCount = static_cast<CK_ULONG>(sessions.size());
        pInfo->ulMaxRwSessionCount = 0;
        pInfo->ulRwSessionCount = 0;
        pInfo->ulMaxPinLen = 0;
        pInfo->ulMinPinLen = 0;
        pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->hardwareVersion = {1, 0};
        pInfo->firmwareVersion = {1, 2};
        fillBlankPadded(pInfo->utcTime, "");
        return CKR_OK;
    });
}

CK_RV Token::GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    if (slotID != theSlot) return CKR_SLOT_ID_INVALID;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    return answerSingleEntryList(static_cast<CK_MECHANISM_TYPE>(CKM_RSA_PKCS), pMechanismList, pulCount);
}

CK_RV Token::GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    if (slotID != theSlot) return CKR_SLOT_ID_INVALID;
    if (type != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    pInfo->ulMinKeySize = minRsaKeyBits;
    pInfo->ulMaxKeySize = maxRsaKeyBits;
    pInfo->flags = CKF_SIGN;
    return CKR_OK;
}

CK_RV Token::OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_SESSION_HANDLE_PTR phSession) {
    if (slotID != theSlot) return CKR_SLOT_ID_INVALID;
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    return whileInitialized([&]() -> CK_RV {
        const CK_SESSION_HANDLE handle = nextSessionHandle;
        // Only a 32-bit counter can run out (after 2^32 sessions); a handle is never 0 nor reused.
        if (handle == CK_INVALID_HANDLE || sessions.count(handle) != 0) return CKR_SESSION_COUNT;
        P11Session session;
        session.flags = flags;
        sessions.emplace(handle, std::move(session));
        ++nextSessionHandle;
        *phSession = handle;
        LOG_DBG("[C_OpenSession] Session %lu opened", static_cast<unsigned long>(handle));
        return CKR_OK;
    });
}

CK_RV Token::CloseSession(CK_SESSION_HANDLE hSession) {
    return whileInitialized([&] { return sessions.erase(hSession) == 1 ? CKR_OK : CKR_SESSION_HANDLE_INVALID; });
}

CK_RV Token::CloseAllSessions(CK_SLOT_ID slotID) {
    if (slotID != theSlot) return CKR_SLOT_ID_INVALID;
    return whileInitialized([&] {
        sessions.clear();
        return CKR_OK;
    });
}

CK_RV Token::GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&]() -> CK_RV {
        const P11Session* session = findSession(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        pInfo->slotID = theSlot;
        pInfo->state = (session->flags & CKF_RW_SESSION) != 0 ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        pInfo->flags = session->flags;
        pInfo->ulDeviceError = 0;
        return CKR_OK;
    });
}

P11Session* Token::findSession(CK_SESSION_HANDLE hSession) {
    const auto found = sessions.find(hSession);
    return found == sessions.end() ? nullptr : &found->second;
}
