// The exported PKCS#11 functions and the function list handed out by
// C_GetFunctionList. Each working function is a thin edge in front of the Token
// singleton; the others answer with a fixed code and read nothing.
#include <new>

#include "cryptoki/cryptoki.h"
#include "host_threads.h"
#include "logger.h"
#include "token.h"

namespace {

// The one place where a failure inside the module becomes a return code: no
// exception ever reaches the host.
//
// A host may cancel a thread while it is inside a call, waiting for the token's
// lock or for Tavrin Desktop. The call then runs to its end as usual, and the
// cancellation takes effect once it has returned. Cut short, the call would
// leave the thread's place in the lock's queue behind, and the unwind that the
// system starts for it must not end in any `catch (...)` on its way.
template <typename Body>
CK_RV atHostEdge(Body&& body) noexcept {
    // Constructed before the try so that it spans the body and both handlers, and is destroyed
    // only as the call returns.
    const CancellationHeldOff cancellationHeldOff;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// Functions that need an initialised library read none of their arguments before
// that test. The flag is not held between the test and the operation.
template <typename Operation>
CK_RV whenInitialized(Operation&& operation) noexcept {
    // The test runs inside atHostEdge, so an exception from Token::Instance() also becomes a code;
    // on an uninitialised library the result is CKR_CRYPTOKI_NOT_INITIALIZED whatever the
    // arguments are, null pointers included.
    return atHostEdge([&]() -> CK_RV {
        if (!Token::Instance()->IsInitialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        return operation(*Token::Instance());
    });
}

// The one function list: the version, then one entry per line of function_list.def, the same file
// that lays out the fields of CK_FUNCTION_LIST, so entries and fields line up by construction.
// Declared const at namespace scope, it lives for the whole program.
const CK_FUNCTION_LIST functionList = {
    {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR},
#define CK_PKCS11_FUNCTION(name, parameters) name,
#include "cryptoki/function_list.def"
};

}  // namespace

// ---------------------------------------------------------------------------
// Working functions

CK_RV CK_CALL_SPEC C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    // Neither guarded nor wrapped: PKCS#11 lets a host call this before C_Initialize to find the
    // other functions, and nothing here can throw. A null out-pointer gives CKR_ARGUMENTS_BAD.
    if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
    // Hosts only read the list; it stays in read-only storage.
    *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&functionList);
    return CKR_OK;
}

CK_RV CK_CALL_SPEC C_Initialize(CK_VOID_PTR pInitArgs) {
    // Initialize and Finalize skip the initialisation test; the token receives the raw argument
    // and decides the result whatever the library's state.
    return atHostEdge([&] { return Token::Instance()->Initialize(pInitArgs); });
}

CK_RV CK_CALL_SPEC C_Finalize(CK_VOID_PTR pReserved) {
    return atHostEdge([&] { return Token::Instance()->Finalize(pReserved); });
}

CK_RV CK_CALL_SPEC C_GetInfo(CK_INFO_PTR pInfo) {
    // The working functions capture their arguments by reference; the lambda runs to its end
    // before the exported function returns, so the references never outlive their frame.
    return whenInitialized([&](Token& token) { return token.GetInfo(pInfo); });
}

CK_RV CK_CALL_SPEC C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return whenInitialized([&](Token& token) { return token.GetSlotList(tokenPresent, pSlotList, pulCount); });
}

CK_RV CK_CALL_SPEC C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return whenInitialized([&](Token& token) { return token.GetSlotInfo(slotID, pInfo); });
}

CK_RV CK_CALL_SPEC C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return whenInitialized([&](Token& token) { return token.GetTokenInfo(slotID, pInfo); });
}

CK_RV CK_CALL_SPEC C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return whenInitialized([&](Token& token) { return token.GetMechanismList(slotID, pMechanismList, pulCount); });
}

CK_RV CK_CALL_SPEC C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return whenInitialized([&](Token& token) { return token.GetMechanismInfo(slotID, type, pInfo); });
}

// pApplication and Notify are never used: the module makes no callbacks.
CK_RV CK_CALL_SPEC C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR /*pApplication*/,
                                 CK_NOTIFY /*Notify*/, CK_SESSION_HANDLE_PTR phSession) {
    // Only slot, flags and the handle pointer reach the token.
    return whenInitialized([&](Token& token) { return token.OpenSession(slotID, flags, phSession); });
}

CK_RV CK_CALL_SPEC C_CloseSession(CK_SESSION_HANDLE hSession) {
    return whenInitialized([&](Token& token) { return token.CloseSession(hSession); });
}

CK_RV CK_CALL_SPEC C_CloseAllSessions(CK_SLOT_ID slotID) {
    return whenInitialized([&](Token& token) { return token.CloseAllSessions(slotID); });
}

CK_RV CK_CALL_SPEC C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return whenInitialized([&](Token& token) { return token.GetSessionInfo(hSession, pInfo); });
}

// The token needs no login: C_Login and C_Logout are accepted and change nothing.
CK_RV CK_CALL_SPEC C_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    // Session handle and PIN are never read: once the library is initialised any handle, even one
    // never opened, gets CKR_OK, and before that CKR_CRYPTOKI_NOT_INITIALIZED.
    return whenInitialized([](Token&) -> CK_RV {
        LOG_DBG("[C_Login] Accepted (no-op)");
        return CKR_OK;
    });
}

CK_RV CK_CALL_SPEC C_Logout(CK_SESSION_HANDLE) {
    // Unlike C_Login, logs nothing.
    return whenInitialized([](Token&) -> CK_RV { return CKR_OK; });
}

CK_RV CK_CALL_SPEC C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return whenInitialized([&](Token& token) { return token.GetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}

CK_RV CK_CALL_SPEC C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    // PKCS#11 hosts call FindObjectsInit, then FindObjects any number of times, then
    // FindObjectsFinal on the same session; this file passes each step through and keeps no search
    // state itself.
    return whenInitialized([&](Token& token) { return token.FindObjectsInit(hSession, pTemplate, ulCount); });
}

CK_RV CK_CALL_SPEC C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                 CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    return whenInitialized(
        [&](Token& token) { return token.FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount); });
}

CK_RV CK_CALL_SPEC C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return whenInitialized([&](Token& token) { return token.FindObjectsFinal(hSession); });
}

CK_RV CK_CALL_SPEC C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    // SignInit and Sign are passed through the same way; any state linking the two lives in the
    // token, not here.
    return whenInitialized([&](Token& token) { return token.SignInit(hSession, pMechanism, hKey); });
}

CK_RV CK_CALL_SPEC C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return whenInitialized(
        [&](Token& token) { return token.Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen); });
}

// ---------------------------------------------------------------------------
// Fixed results: no guard, no lock, no argument read, nothing logged.

// The token is write-protected.
CK_RV CK_CALL_SPEC C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) { return CKR_TOKEN_WRITE_PROTECTED; }
// These functions, C_InitToken above included, run outside atHostEdge and whenInitialized, so they
// give the same code before C_Initialize and after C_Finalize, and none of them touches Token.
CK_RV CK_CALL_SPEC C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_TOKEN_WRITE_PROTECTED; }
CK_RV CK_CALL_SPEC C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_TOKEN_WRITE_PROTECTED; }
CK_RV CK_CALL_SPEC C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_TOKEN_WRITE_PROTECTED; }
CK_RV CK_CALL_SPEC C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_TOKEN_WRITE_PROTECTED; }
// Object creation, copying and destruction are all refused with the same code, so the object set
// never changes through this interface.
CK_RV CK_CALL_SPEC C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_TOKEN_WRITE_PROTECTED; }
CK_RV CK_CALL_SPEC C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_TOKEN_WRITE_PROTECTED; }

// There is no random number generator.
CK_RV CK_CALL_SPEC C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_RANDOM_NO_RNG; }
// Seeding is refused with the same code as generation, so no call reads the seed buffer.
CK_RV CK_CALL_SPEC C_GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_RANDOM_NO_RNG; }

// Legacy parallel-function management.
CK_RV CK_CALL_SPEC C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
// CKR_FUNCTION_NOT_PARALLEL is the answer PKCS#11 gives for these two whenever a library runs no
// parallel functions.
CK_RV CK_CALL_SPEC C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }

// Everything else the token does not offer.
CK_RV CK_CALL_SPEC C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
// Before C_Initialize these already answer CKR_FUNCTION_NOT_SUPPORTED, where a working function
// would answer CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV CK_CALL_SPEC C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
// Signing is single-part only: after C_SignInit a host must use C_Sign, since the update and final
// steps are refused.
CK_RV CK_CALL_SPEC C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
// No verification of any kind: every verify function, the recover variants included, is refused.
CK_RV CK_CALL_SPEC C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
// The dual-function updates are refused along with the single ones they combine.
CK_RV CK_CALL_SPEC C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
// No key generation, wrapping, unwrapping or derivation, so no function here adds a key object.
CK_RV CK_CALL_SPEC C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CK_CALL_SPEC C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
// No slot events are delivered: this call refuses, and C_OpenSession drops the Notify callback.
CK_RV CK_CALL_SPEC C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
