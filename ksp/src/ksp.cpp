// GetKeyStorageInterface and the 26 entries of the function table. Every entry
// logs its own name, adapts CNG's types and hands the work to KeyStorage; the
// entries that CNG may call but this provider does not support answer at once.
#include <windows.h>

#include <type_traits>

#include "cng_edge.h"
#include "key_storage.h"
#include "logger.h"
#include "ncrypt_provider/key_storage_interface.h"
#include "utf16_text.h"

// utf16() below reinterprets LPCWSTR as const char16_t*, and this check keeps that cast sound by
// requiring both units to be 16 bits.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "CNG texts are UTF-16");
// CNG's handle values go into KeyStorage and come back from it with no conversion, which needs the
// types to be one and the same.
static_assert(std::is_same<NCRYPT_PROV_HANDLE, KspHandleValue>::value, "handle values are the records' addresses");
static_assert(std::is_same<NCRYPT_KEY_HANDLE, KspHandleValue>::value, "handle values are the records' addresses");
static_assert(NTE_NO_MEMORY == static_cast<SECURITY_STATUS>(0x8009000E), "status values");
// The status map in ksp_util.cpp builds failures with Win32Failure; this ties it to the system's
// HRESULT_FROM_WIN32, so both give the same value for any Win32 code.
static_assert(Win32Failure(ERROR_CANCELLED) == HRESULT_FROM_WIN32(ERROR_CANCELLED), "Win32 codes as failures");
// dwFlags is handed to KeyStorage::SignHash as CNG passed it, so the provider's own padding
// constants must equal the BCrypt ones.
static_assert(KSP_PAD_PKCS1 == BCRYPT_PAD_PKCS1 && KSP_PAD_PSS == BCRYPT_PAD_PSS, "padding flags");

// Each line of the .def becomes one prototype here, so the table initialiser below can name every
// entry before its definition; a definition whose parameters differ from its .def line would be a
// separate overload and leave the declared entry undefined at link time.
#define KSP_FUNCTION(member, entry, parameters) SECURITY_STATUS WINAPI entry parameters;
#include "ncrypt_provider/key_storage_functions.def"
#undef KSP_FUNCTION

namespace {

// The same .def expands both the table's members and this initialiser, so after the version field
// each entry lands in its own member's slot.
const NCRYPT_KEY_STORAGE_FUNCTION_TABLE functionTable = {
    {KSP_INTERFACE_VERSION_MAJOR, KSP_INTERFACE_VERSION_MINOR},
#define KSP_FUNCTION(member, entry, parameters) entry,
#include "ncrypt_provider/key_storage_functions.def"
#undef KSP_FUNCTION
};

// Only a pointer cast: no text is copied, and a null text stays null.
const char16_t* utf16(LPCWSTR text) { return reinterpret_cast<const char16_t*>(text); }

// Unsupported entries clear their out-parameter so CNG does not read a handle, size or count left
// from before the call; a null pointer is skipped.
template <typename T>
void storeZero(T* output) {
    if (output != nullptr) *output = 0;
}

}  // namespace

// The provider name and flags are not read, so every caller gets the same table.
extern "C" NTSTATUS WINAPI GetKeyStorageInterface(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE** ppFunctionTable,
                                                  DWORD) {
    LOG_DBG("GetKeyStorageInterface");
    // The export returns NTSTATUS rather than SECURITY_STATUS, so the refusal is an NT status and
    // not an NTE_ code.
    if (ppFunctionTable == nullptr) return static_cast<NTSTATUS>(0xC000000D);  // STATUS_INVALID_PARAMETER
    // CNG only reads the table; it stays in read-only storage.
    *ppFunctionTable = const_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE*>(&functionTable);
    // 0 is success as an NTSTATUS.
    return 0;
}

// ---------------------------------------------------------------------------
// Working entries

SECURITY_STATUS WINAPI KSPOpenProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR, DWORD) {
    LOG_DBG("KSPOpenProvider");
    // Entries that report a size give atCngEdge their pcbResult as its second argument; entries
    // with none pass nullptr.
    return atCngEdge("KSPOpenProvider", nullptr, [&] { return KeyStorage::OpenProvider(phProvider); });
}

SECURITY_STATUS WINAPI KSPOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName, DWORD,
                                  DWORD) {
    LOG_DBG("KSPOpenKey");
    // The legacy key spec and flags are ignored; the key is picked by its name alone.
    return atCngEdge("KSPOpenKey", nullptr,
                     [&] { return KeyStorage::OpenKey(hProvider, phKey, utf16(pszKeyName)); });
}

SECURITY_STATUS WINAPI KSPGetProviderProperty(NCRYPT_PROV_HANDLE, LPCWSTR pszProperty, PBYTE pbOutput,
                                              DWORD cbOutput, DWORD* pcbResult, DWORD) {
    LOG_DBG("KSPGetProviderProperty");
    return atCngEdge("KSPGetProviderProperty", pcbResult, [&] {
        // The provider handle is not passed on, so every provider handle gets the same answers.
        return KeyStorage::GetProviderProperty(utf16(pszProperty), pbOutput, cbOutput, pcbResult);
    });
}

SECURITY_STATUS WINAPI KSPGetKeyProperty(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult, DWORD) {
    LOG_DBG("KSPGetKeyProperty");
    return atCngEdge("KSPGetKeyProperty", pcbResult, [&] {
        // The key handle alone picks the key; it is not checked against the provider handle.
        return KeyStorage::GetKeyProperty(hKey, utf16(pszProperty), pbOutput, cbOutput, pcbResult);
    });
}

SECURITY_STATUS WINAPI KSPSetKeyProperty(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR pszProperty, PBYTE, DWORD,
                                         DWORD) {
    LOG_DBG("KSPSetKeyProperty");
    // Accepted and ignored: nothing is stored.
    return atCngEdge("KSPSetKeyProperty", nullptr, [&] {
        // The name is only logged; a null one is shown as "(null)" instead of being converted.
        LOG_DBG("Attempt to set property: %s",
                pszProperty == nullptr ? "(null)" : WideToUtf8(utf16(pszProperty)).c_str());
        return ERROR_SUCCESS;
    });
}

SECURITY_STATUS WINAPI KSPFinalizeKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, DWORD) {
    LOG_DBG("KSPFinalizeKey");
    // Returns success without touching the key.
    return ERROR_SUCCESS;
}

// The provider cannot delete a key of Tavrin Desktop; the key stays usable.
SECURITY_STATUS WINAPI KSPDeleteKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, DWORD) {
    LOG_DBG("KSPDeleteKey");
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI KSPFreeProvider(NCRYPT_PROV_HANDLE hProvider) {
    LOG_DBG("KSPFreeProvider");
    return atCngEdge("KSPFreeProvider", nullptr, [&] { return KeyStorage::FreeProvider(hProvider); });
}

SECURITY_STATUS WINAPI KSPFreeKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE hKey) {
    LOG_DBG("KSPFreeKey");
    return atCngEdge("KSPFreeKey", nullptr, [&] { return KeyStorage::FreeKey(hKey); });
}

// No entry of this provider hands out a buffer of its own, so there is never one
// to free; a pointer passed here belongs to someone else and is left alone.
SECURITY_STATUS WINAPI KSPFreeBuffer(PVOID) {
    LOG_DBG("KSPFreeBuffer");
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI KSPExportKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE,
                                    LPCWSTR pszBlobType, NCryptBufferDesc*, PBYTE pbOutput, DWORD cbOutput,
                                    DWORD* pcbResult, DWORD) {
    LOG_DBG("KSPExportKey");
    return atCngEdge("KSPExportKey", pcbResult, [&] {
        // The export key handle and the parameter list are not read; only the blob type and the
        // output buffer reach KeyStorage.
        return KeyStorage::ExportKey(hKey, utf16(pszBlobType), pbOutput, cbOutput, pcbResult);
    });
}

SECURITY_STATUS WINAPI KSPSignHash(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE hKey, VOID* pPaddingInfo, PBYTE pbHashValue,
                                   DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature, DWORD* pcbResult,
                                   DWORD dwFlags) {
    LOG_DBG("KSPSignHash");
    return atCngEdge("KSPSignHash", pcbResult, [&] {
        // pszAlgId is the only field read from pPaddingInfo. The text itself is not copied, so
        // padding points into the caller's structure for the rest of this call.
        Pkcs1PaddingInfo padding{nullptr};
        if (pPaddingInfo != nullptr) {
            padding.algId = utf16(static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo)->pszAlgId);
        }
        // A null pPaddingInfo reaches KeyStorage as a null pointer, not as padding with a null
        // algorithm, and dwFlags goes through unchanged.
        return KeyStorage::SignHash(hKey, pPaddingInfo != nullptr ? &padding : nullptr, pbHashValue, cbHashValue,
                                    pbSignature, cbSignature, pcbResult, dwFlags);
    });
}

// ---------------------------------------------------------------------------
// Operations this provider does not offer

SECURITY_STATUS WINAPI KSPCreatePersistedKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE* phKey, LPCWSTR, LPCWSTR, DWORD,
                                             DWORD) {
    LOG_DBG("KSPCreatePersistedKey");
    // phKey is cleared so the caller does not keep a value from before the failed call.
    storeZero(phKey);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPSetProviderProperty(NCRYPT_PROV_HANDLE, LPCWSTR, PBYTE, DWORD, DWORD) {
    LOG_DBG("KSPSetProviderProperty");
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPEncrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, VOID*, PBYTE, DWORD,
                                  DWORD* pcbResult, DWORD) {
    LOG_DBG("KSPEncrypt");
    // The needed size reads 0, as it also does for Decrypt and DeriveKey below.
    storeZero(pcbResult);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPDecrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, VOID*, PBYTE, DWORD,
                                  DWORD* pcbResult, DWORD) {
    LOG_DBG("KSPDecrypt");
    storeZero(pcbResult);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPIsAlgSupported(NCRYPT_PROV_HANDLE, LPCWSTR, DWORD) {
    LOG_DBG("KSPIsAlgSupported");
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPEnumAlgorithms(NCRYPT_PROV_HANDLE, DWORD, DWORD* pdwAlgCount, NCryptAlgorithmName**, DWORD) {
    LOG_DBG("KSPEnumAlgorithms");
    // The algorithm count reads 0; the list pointer is left untouched.
    storeZero(pdwAlgCount);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPEnumKeys(NCRYPT_PROV_HANDLE, LPCWSTR, NCryptKeyName**, PVOID*, DWORD) {
    LOG_DBG("KSPEnumKeys");
    // Neither the key list nor the enumeration state is written.
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPImportKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*,
                                    NCRYPT_KEY_HANDLE* phKey, PBYTE, DWORD, DWORD) {
    LOG_DBG("KSPImportKey");
    storeZero(phKey);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPVerifySignature(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, VOID*, PBYTE, DWORD, PBYTE, DWORD,
                                          DWORD) {
    LOG_DBG("KSPVerifySignature");
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPPromptUser(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, DWORD) {
    LOG_DBG("KSPPromptUser");
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPNotifyChangeKey(NCRYPT_PROV_HANDLE, HANDLE*, DWORD) {
    LOG_DBG("KSPNotifyChangeKey");
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPSecretAgreement(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE,
                                          NCRYPT_SECRET_HANDLE* phAgreedSecret, DWORD) {
    LOG_DBG("KSPSecretAgreement");
    // The secret handle is cleared, since no entry of this provider ever creates a secret.
    storeZero(phAgreedSecret);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPDeriveKey(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE, LPCWSTR, NCryptBufferDesc*, PBYTE,
                                    DWORD, DWORD* pcbResult, ULONG) {
    LOG_DBG("KSPDeriveKey");
    storeZero(pcbResult);
    return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS WINAPI KSPFreeSecret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) {
    LOG_DBG("KSPFreeSecret");
    // This entry returns a failure, unlike KSPFreeBuffer and KSPDeleteKey, which return success
    // without doing anything.
    return NTE_NOT_SUPPORTED;
}
