// The work of the provider's entries over plain types: handle values, UTF-16
// texts, byte buffers and DWORD sizes. ksp.cpp adapts CNG's types to these and
// keeps every exception away from CNG. None of these functions logs the entry's
// own DBG line; the entry does.
#pragma once

#include <cstdint>

#include "context.h"
#include "ncrypt_provider/security_status.h"

// The one member of the PKCS#1 v1.5 padding information.
struct Pkcs1PaddingInfo {
    const char16_t* algId;  // hash algorithm identifier, may be NULL
};

class KeyStorage {
public:
    static SECURITY_STATUS OpenProvider(KspHandleValue* phProvider);
    static SECURITY_STATUS FreeProvider(KspHandleValue hProvider);
    static SECURITY_STATUS OpenKey(KspHandleValue hProvider, KspHandleValue* phKey, const char16_t* keyName);
    static SECURITY_STATUS FreeKey(KspHandleValue hKey);

    static SECURITY_STATUS GetProviderProperty(const char16_t* property, uint8_t* pbOutput, DWORD cbOutput,
                                               DWORD* pcbResult);
    static SECURITY_STATUS GetKeyProperty(KspHandleValue hKey, const char16_t* property, uint8_t* pbOutput,
                                          DWORD cbOutput, DWORD* pcbResult);

    static SECURITY_STATUS ExportKey(KspHandleValue hKey, const char16_t* blobType, uint8_t* pbOutput,
                                     DWORD cbOutput, DWORD* pcbResult);
    static SECURITY_STATUS SignHash(KspHandleValue hKey, const Pkcs1PaddingInfo* paddingInfo,
                                    const uint8_t* pbHashValue, DWORD cbHashValue, uint8_t* pbSignature,
                                    DWORD cbSignature, DWORD* pcbResult, DWORD dwFlags);
};
