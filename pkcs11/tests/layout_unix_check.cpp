// Compile-time check of the PKCS#11 structure layout under the Unix/macOS
// convention: 64-bit CK_ULONG, natural alignment (LP64).
#include <cstddef>

#include "cryptoki/cryptoki.h"

// Pins the byte offsets and sizes the PKCS#11 structures must have when CK_ULONG is 8 bytes and
// each field is naturally aligned, so headers that lay any of them out otherwise stop the build.
static_assert(sizeof(CK_ULONG) == 8, "CK_ULONG is unsigned long, 64 bits on LP64");
static_assert(sizeof(CK_ULONG) == sizeof(unsigned long), "CK_ULONG is unsigned long");
static_assert(CK_UNAVAILABLE_INFORMATION == 0xFFFFFFFFFFFFFFFFUL, "all bits set");

static_assert(sizeof(CK_VERSION) == 2, "");

static_assert(offsetof(CK_INFO, manufacturerID) == 2, "");
// manufacturerID is 32 bytes and ends at 34; the 8-byte flags is padded up to 40.
static_assert(offsetof(CK_INFO, flags) == 40, "");
static_assert(offsetof(CK_INFO, libraryDescription) == 48, "");
static_assert(offsetof(CK_INFO, libraryVersion) == 80, "");
// libraryVersion ends at 82, and the size rounds up to 88, a multiple of 8.
static_assert(sizeof(CK_INFO) == 88, "");

static_assert(offsetof(CK_SLOT_INFO, manufacturerID) == 64, "");
static_assert(offsetof(CK_SLOT_INFO, flags) == 96, "");
static_assert(offsetof(CK_SLOT_INFO, hardwareVersion) == 104, "");
static_assert(offsetof(CK_SLOT_INFO, firmwareVersion) == 106, "");
// The two versions end at 108, and the size rounds up to 112.
static_assert(sizeof(CK_SLOT_INFO) == 112, "");

static_assert(offsetof(CK_TOKEN_INFO, model) == 64, "");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "");
static_assert(offsetof(CK_TOKEN_INFO, flags) == 96, "");
static_assert(offsetof(CK_TOKEN_INFO, ulMaxSessionCount) == 104, "");
// Ten CK_ULONG counters start at 104, so the ninth sits at 104 + 8 × 8 = 176.
static_assert(offsetof(CK_TOKEN_INFO, ulFreePrivateMemory) == 176, "");
static_assert(offsetof(CK_TOKEN_INFO, hardwareVersion) == 184, "");
static_assert(offsetof(CK_TOKEN_INFO, firmwareVersion) == 186, "");
static_assert(offsetof(CK_TOKEN_INFO, utcTime) == 188, "");
// utcTime is 16 bytes and ends at 204, which pads to 208.
static_assert(sizeof(CK_TOKEN_INFO) == 208, "");

static_assert(offsetof(CK_SESSION_INFO, state) == 8, "");
static_assert(offsetof(CK_SESSION_INFO, ulDeviceError) == 24, "");
static_assert(sizeof(CK_SESSION_INFO) == 32, "");

static_assert(offsetof(CK_ATTRIBUTE, pValue) == 8, "");
static_assert(offsetof(CK_ATTRIBUTE, ulValueLen) == 16, "");
static_assert(sizeof(CK_ATTRIBUTE) == 24, "");

static_assert(sizeof(CK_DATE) == 8, "");

static_assert(offsetof(CK_MECHANISM, pParameter) == 8, "");
static_assert(offsetof(CK_MECHANISM, ulParameterLen) == 16, "");
static_assert(sizeof(CK_MECHANISM) == 24, "");

static_assert(offsetof(CK_MECHANISM_INFO, flags) == 16, "");
static_assert(sizeof(CK_MECHANISM_INFO) == 24, "");

static_assert(offsetof(CK_C_INITIALIZE_ARGS, flags) == 32, "");
static_assert(offsetof(CK_C_INITIALIZE_ARGS, pReserved) == 40, "");
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 48, "");

static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 8, "");
// The 2-byte version is padded to 8, and C_GetFunctionList is the fourth pointer, at index 3.
static_assert(offsetof(CK_FUNCTION_LIST, C_GetFunctionList) == 8 + 3 * 8, "");
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == 8 + 67 * 8, "");
// The list holds 68 pointers, and C_WaitForSlotEvent is the last.
static_assert(sizeof(CK_FUNCTION_LIST) == 8 + 68 * 8, "");
