// The few PKCS#11 v2.40 definitions this test host needs, written for the host on
// its own (not shared with the module), laid out by the standard's Windows
// convention: CK_ULONG is the 32-bit unsigned long and structures are packed to 1.
#pragma once

#include <cstdint>

namespace host {

typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_BBOOL;
// Windows keeps unsigned long at 32 bits even in 64-bit builds, which matches the standard's
// Windows layout.
typedef unsigned long CK_ULONG;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_USER_TYPE;

// This check stops the build on any platform where CK_ULONG is wider, since every count and handle
// passed across would then have the wrong size.
static_assert(sizeof(CK_ULONG) == 4, "Windows PKCS#11 uses a 32-bit CK_ULONG");

const CK_RV CKR_OK = 0x00000000UL;
const CK_RV CKR_ARGUMENTS_BAD = 0x00000007UL;
// By the standard, an output buffer that is too short gives this code with the needed length
// written back. A caller can therefore ask for the length first with a null buffer and then call
// again.
const CK_RV CKR_BUFFER_TOO_SMALL = 0x00000150UL;

// Flags for C_OpenSession: the standard requires CKF_SERIAL_SESSION in every call, and
// CKF_RW_SESSION asks for read-write access.
const CK_FLAGS CKF_RW_SESSION = 0x00000002UL;
const CK_FLAGS CKF_SERIAL_SESSION = 0x00000004UL;
// A bit of CK_SLOT_INFO.flags; it shares the value 1 with no conflict because each flag set is
// read from its own field.
const CK_FLAGS CKF_TOKEN_PRESENT = 0x00000001UL;

// Values of the CKA_CLASS attribute, used for example in a C_FindObjectsInit template to find only
// private keys.
const CK_OBJECT_CLASS CKO_CERTIFICATE = 0x00000001UL;
const CK_OBJECT_CLASS CKO_PUBLIC_KEY = 0x00000002UL;
const CK_OBJECT_CLASS CKO_PRIVATE_KEY = 0x00000003UL;

const CK_ATTRIBUTE_TYPE CKA_CLASS = 0x00000000UL;
const CK_ATTRIBUTE_TYPE CKA_VALUE = 0x00000011UL;
const CK_ATTRIBUTE_TYPE CKA_ID = 0x00000102UL;
const CK_ATTRIBUTE_TYPE CKA_MODULUS = 0x00000120UL;

// PKCS#1 v1.5 RSA, which takes no mechanism parameter, so pParameter is null and ulParameterLen is
// 0.
const CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x00000001UL;

#pragma pack(push, 1)

struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

// With 1-byte packing, flags sits at offset 34, right after manufacturerID. Natural alignment
// would move it to 36 and grow the structure from 72 to 76 bytes, so the module's fields would be
// read at the wrong offsets.
struct CK_INFO {
    CK_VERSION cryptokiVersion;
    // By the standard, these text fields are padded with blanks and carry no NUL terminator.
    CK_BYTE manufacturerID[32];
    CK_FLAGS flags;
    CK_BYTE libraryDescription[32];
    CK_VERSION libraryVersion;
};

// 64 + 32 + 4 + 2 + 2 = 104 bytes, with no padding.
struct CK_SLOT_INFO {
    CK_BYTE slotDescription[64];
    CK_BYTE manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
};

// A template entry: with 1-byte packing and 8-byte pointers it is 16 bytes, with pValue at offset
// 4. Arrays of these must use that exact stride.
struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    void* pValue;
    // By the standard, C_GetAttributeValue with a null pValue writes the value's length here; with
    // a buffer, it writes the number of bytes it filled.
    CK_ULONG ulValueLen;
};

struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    void* pParameter;
    CK_ULONG ulParameterLen;
};

// Marks table slots the host never calls; only the pointer size matters, so the slots after them
// keep their offsets.
typedef CK_RV(__cdecl* CK_GENERIC_FUNCTION)();

// The function table in the standard's order; the host calls only the typed entries.
struct CK_FUNCTION_LIST {
    // The 2-byte version puts the first function pointer at offset 2, unaligned, which the packing
    // keeps.
    CK_VERSION version;
    CK_RV(__cdecl* C_Initialize)(void* pInitArgs);
    CK_RV(__cdecl* C_Finalize)(void* pReserved);
    CK_RV(__cdecl* C_GetInfo)(CK_INFO* pInfo);
    CK_RV(__cdecl* C_GetFunctionList)(CK_FUNCTION_LIST** ppFunctionList);
    CK_RV(__cdecl* C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
    CK_RV(__cdecl* C_GetSlotInfo)(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
    CK_GENERIC_FUNCTION C_GetTokenInfo;
    CK_GENERIC_FUNCTION C_GetMechanismList;
    CK_GENERIC_FUNCTION C_GetMechanismInfo;
    CK_GENERIC_FUNCTION C_InitToken;
    CK_GENERIC_FUNCTION C_InitPIN;
    CK_GENERIC_FUNCTION C_SetPIN;
    CK_RV(__cdecl* C_OpenSession)(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, void* Notify,
                                  CK_SESSION_HANDLE* phSession);
    CK_RV(__cdecl* C_CloseSession)(CK_SESSION_HANDLE hSession);
    CK_GENERIC_FUNCTION C_CloseAllSessions;
    CK_GENERIC_FUNCTION C_GetSessionInfo;
    CK_GENERIC_FUNCTION C_GetOperationState;
    CK_GENERIC_FUNCTION C_SetOperationState;
    CK_GENERIC_FUNCTION C_Login;
    CK_GENERIC_FUNCTION C_Logout;
    CK_GENERIC_FUNCTION C_CreateObject;
    CK_GENERIC_FUNCTION C_CopyObject;
    CK_GENERIC_FUNCTION C_DestroyObject;
    CK_GENERIC_FUNCTION C_GetObjectSize;
    CK_RV(__cdecl* C_GetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
    CK_GENERIC_FUNCTION C_SetAttributeValue;
    CK_RV(__cdecl* C_FindObjectsInit)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
    CK_RV(__cdecl* C_FindObjects)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                  CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
    CK_RV(__cdecl* C_FindObjectsFinal)(CK_SESSION_HANDLE hSession);
    CK_GENERIC_FUNCTION C_EncryptInit;
    CK_GENERIC_FUNCTION C_Encrypt;
    CK_GENERIC_FUNCTION C_EncryptUpdate;
    CK_GENERIC_FUNCTION C_EncryptFinal;
    CK_GENERIC_FUNCTION C_DecryptInit;
    CK_GENERIC_FUNCTION C_Decrypt;
    CK_GENERIC_FUNCTION C_DecryptUpdate;
    CK_GENERIC_FUNCTION C_DecryptFinal;
    CK_GENERIC_FUNCTION C_DigestInit;
    CK_GENERIC_FUNCTION C_Digest;
    CK_GENERIC_FUNCTION C_DigestUpdate;
    CK_GENERIC_FUNCTION C_DigestKey;
    CK_GENERIC_FUNCTION C_DigestFinal;
    CK_RV(__cdecl* C_SignInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV(__cdecl* C_Sign)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                           CK_ULONG* pulSignatureLen);
    CK_GENERIC_FUNCTION C_SignUpdate;
    CK_GENERIC_FUNCTION C_SignFinal;
    CK_GENERIC_FUNCTION C_SignRecoverInit;
    CK_GENERIC_FUNCTION C_SignRecover;
    CK_GENERIC_FUNCTION C_VerifyInit;
    CK_GENERIC_FUNCTION C_Verify;
    CK_GENERIC_FUNCTION C_VerifyUpdate;
    CK_GENERIC_FUNCTION C_VerifyFinal;
    CK_GENERIC_FUNCTION C_VerifyRecoverInit;
    CK_GENERIC_FUNCTION C_VerifyRecover;
    CK_GENERIC_FUNCTION C_DigestEncryptUpdate;
    CK_GENERIC_FUNCTION C_DecryptDigestUpdate;
    CK_GENERIC_FUNCTION C_SignEncryptUpdate;
    CK_GENERIC_FUNCTION C_DecryptVerifyUpdate;
    CK_GENERIC_FUNCTION C_GenerateKey;
    CK_GENERIC_FUNCTION C_GenerateKeyPair;
    CK_GENERIC_FUNCTION C_WrapKey;
    CK_GENERIC_FUNCTION C_UnwrapKey;
    CK_GENERIC_FUNCTION C_DeriveKey;
    CK_GENERIC_FUNCTION C_SeedRandom;
    CK_GENERIC_FUNCTION C_GenerateRandom;
    CK_GENERIC_FUNCTION C_GetFunctionStatus;
    CK_GENERIC_FUNCTION C_CancelFunction;
    CK_GENERIC_FUNCTION C_WaitForSlotEvent;
};

#pragma pack(pop)

// The signature of the exported C_GetFunctionList entry point, which fills in a pointer to the
// module's table.
typedef CK_RV(__cdecl* CK_C_GetFunctionList)(CK_FUNCTION_LIST** ppFunctionList);

// 2 + 32 + 4 + 32 + 2 = 72 bytes; any padding would make the sum larger.
static_assert(sizeof(CK_INFO) == 2 + 32 + 4 + 32 + 2, "CK_INFO packed to 1 byte");
static_assert(sizeof(CK_ATTRIBUTE) == 4 + 8 + 4, "CK_ATTRIBUTE packed to 1 byte");
// In a 64-bit build this is 2 + 68 × 8 = 546 bytes. A missing or extra entry would shift every
// later slot, so C_Sign would be read from the wrong place.
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * sizeof(void*), "68 entries after the version");

// The 68 exported names, in the order of the function table.
const char* const kFunctionNames[68] = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
    "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
    "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
    "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
    "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
    "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate", "C_DigestKey",
    "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit", "C_SignRecover",
    "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit", "C_VerifyRecover",
    "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate", "C_DecryptVerifyUpdate",
    "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey", "C_SeedRandom",
    "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent"};

}  // namespace host
