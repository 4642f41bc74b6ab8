// The key storage provider interface of CNG, as far as this provider uses it:
// the function table that GetKeyStorageInterface hands out and the prototypes of
// its entries. Written from the interface's public description; the basic types
// (handles, NCryptBufferDesc, NCryptAlgorithmName, NCryptKeyName) come from
// mingw-w64's <ncrypt.h>.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>

// One pointer type per table member: <Member>Fn.
#define KSP_FUNCTION(member, entry, parameters) typedef SECURITY_STATUS(WINAPI* Ksp##member##Fn) parameters;
#include "key_storage_functions.def"
#undef KSP_FUNCTION

struct NCRYPT_KEY_STORAGE_FUNCTION_TABLE {
    BCRYPT_INTERFACE_VERSION Version;
#define KSP_FUNCTION(member, entry, parameters) Ksp##member##Fn member;
#include "key_storage_functions.def"
#undef KSP_FUNCTION
};

// The table's version: 1.0.
constexpr USHORT KSP_INTERFACE_VERSION_MAJOR = 1;
constexpr USHORT KSP_INTERFACE_VERSION_MINOR = 0;
// Number of entries in the table.
constexpr int KSP_FUNCTION_COUNT = 26;

// The provider DLL's one export.
typedef NTSTATUS(WINAPI* GetKeyStorageInterfaceFn)(LPCWSTR pszProviderName,
                                                   NCRYPT_KEY_STORAGE_FUNCTION_TABLE** ppFunctionTable,
                                                   DWORD dwFlags);

static_assert(sizeof(NCRYPT_KEY_STORAGE_FUNCTION_TABLE) == sizeof(void*) * (KSP_FUNCTION_COUNT + 1),
              "version (padded to a pointer) and 26 entry pointers");
