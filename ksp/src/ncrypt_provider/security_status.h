// SECURITY_STATUS, DWORD and the status codes that the provider returns. On
// Windows they come from the system headers; elsewhere (the portable logic is
// also built natively for its tests) this header defines the same values.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#include <windows.h>
#include <winerror.h>

#else

typedef int32_t SECURITY_STATUS;
typedef uint32_t DWORD;

#define ERROR_SUCCESS 0L
#define ERROR_INVALID_DATA 13L
#define ERROR_PIPE_NOT_CONNECTED 233L
#define ERROR_CANCELLED 1223L
#define ERROR_UNIDENTIFIED_ERROR 1287L

#define NTE_BAD_ALGID static_cast<SECURITY_STATUS>(0x80090008)
#define NTE_BAD_FLAGS static_cast<SECURITY_STATUS>(0x80090009)
#define NTE_NO_KEY static_cast<SECURITY_STATUS>(0x8009000D)
#define NTE_NO_MEMORY static_cast<SECURITY_STATUS>(0x8009000E)
#define NTE_INVALID_HANDLE static_cast<SECURITY_STATUS>(0x80090026)
#define NTE_INVALID_PARAMETER static_cast<SECURITY_STATUS>(0x80090027)
#define NTE_BUFFER_TOO_SMALL static_cast<SECURITY_STATUS>(0x80090028)
#define NTE_NOT_SUPPORTED static_cast<SECURITY_STATUS>(0x80090029)
#define NTE_INTERNAL_ERROR static_cast<SECURITY_STATUS>(0x8009002D)
#define SEC_E_INTERNAL_ERROR static_cast<SECURITY_STATUS>(0x80090304)
#define SEC_E_INVALID_TOKEN static_cast<SECURITY_STATUS>(0x80090308)

#endif

// A Win32 error code as a failing status (facility WIN32, severity bit set), so that
// FAILED() sees the failure: 1223 becomes 0x800704C7.
constexpr SECURITY_STATUS Win32Failure(long code) {
    return static_cast<SECURITY_STATUS>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}

// Padding flags of a signing request (the rest of the flags is not read).
constexpr DWORD KSP_PAD_PKCS1 = 0x00000002;
constexpr DWORD KSP_PAD_PSS = 0x00000008;
