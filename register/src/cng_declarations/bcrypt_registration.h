// The CNG configuration functions that mingw-w64's bcrypt.h leaves out, declared from
// their documented signatures. bcrypt.dll exports them and the import library carries
// them; the records they take (CRYPT_PROVIDER_REG and its family) are in bcrypt.h.
#pragma once

// NTSTATUS values come from ntstatus.h, so windows.h leaves them out.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <bcrypt.h>

extern "C" {

NTSTATUS WINAPI BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags, PCRYPT_PROVIDER_REG pReg);

NTSTATUS WINAPI BCryptUnregisterProvider(LPCWSTR pszProvider);

NTSTATUS WINAPI BCryptAddContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                                 LPCWSTR pszFunction, LPCWSTR pszProvider, ULONG dwPosition);

NTSTATUS WINAPI BCryptRemoveContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                                    LPCWSTR pszFunction, LPCWSTR pszProvider);

}
