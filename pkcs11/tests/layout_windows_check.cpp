// Compile-time check of the PKCS#11 structure layout under the Windows
// convention (32-bit CK_ULONG, every structure packed to 1 byte, 64-bit
// pointers), made on any build machine: the module's own type definitions are
// laid out a second time, in a namespace of their own, under that convention.
#include <cstddef>
#include <cstdint>

#define CK_ULONG_TYPE std::uint32_t
#define CK_LONG_TYPE std::int32_t
#define CK_STRUCT_PACK_1 1
namespace windows_layout {
#include "cryptoki/types.h"
#include "cryptoki/constants.h"

static_assert(sizeof(void*) == 8, "the Windows targets (ARM64, ARM64EC) have 64-bit pointers");
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG is 32 bits on Windows");
static_assert(CK_UNAVAILABLE_INFORMATION == 0xFFFFFFFFu, "all bits set of a 32-bit CK_ULONG");

static_assert(sizeof(CK_VERSION) == 2, "");

static_assert(offsetof(CK_INFO, manufacturerID) == 2, "");
static_assert(offsetof(CK_INFO, flags) == 34, "");
static_assert(offsetof(CK_INFO, libraryDescription) == 38, "");
static_assert(offsetof(CK_INFO, libraryVersion) == 70, "");
static_assert(sizeof(CK_INFO) == 72, "");

static_assert(offsetof(CK_SLOT_INFO, manufacturerID) == 64, "");
static_assert(offsetof(CK_SLOT_INFO, flags) == 96, "");
static_assert(offsetof(CK_SLOT_INFO, hardwareVersion) == 100, "");
static_assert(offsetof(CK_SLOT_INFO, firmwareVersion) == 102, "");
static_assert(sizeof(CK_SLOT_INFO) == 104, "");

static_assert(offsetof(CK_TOKEN_INFO, model) == 64, "");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "");
static_assert(offsetof(CK_TOKEN_INFO, flags) == 96, "");
static_assert(offsetof(CK_TOKEN_INFO, ulMaxSessionCount) == 100, "");
static_assert(offsetof(CK_TOKEN_INFO, ulFreePrivateMemory) == 136, "");
static_assert(offsetof(CK_TOKEN_INFO, hardwareVersion) == 140, "");
static_assert(offsetof(CK_TOKEN_INFO, firmwareVersion) == 142, "");
static_assert(offsetof(CK_TOKEN_INFO, utcTime) == 144, "");
static_assert(sizeof(CK_TOKEN_INFO) == 160, "");

static_assert(offsetof(CK_SESSION_INFO, state) == 4, "");
static_assert(offsetof(CK_SESSION_INFO, ulDeviceError) == 12, "");
static_assert(sizeof(CK_SESSION_INFO) == 16, "");

static_assert(offsetof(CK_ATTRIBUTE, pValue) == 4, "");
static_assert(offsetof(CK_ATTRIBUTE, ulValueLen) == 12, "");
static_assert(sizeof(CK_ATTRIBUTE) == 16, "");

static_assert(sizeof(CK_DATE) == 8, "");

static_assert(offsetof(CK_MECHANISM, pParameter) == 4, "");
static_assert(offsetof(CK_MECHANISM, ulParameterLen) == 12, "");
static_assert(sizeof(CK_MECHANISM) == 16, "");

static_assert(offsetof(CK_MECHANISM_INFO, flags) == 8, "");
static_assert(sizeof(CK_MECHANISM_INFO) == 12, "");

static_assert(offsetof(CK_C_INITIALIZE_ARGS, flags) == 32, "");
static_assert(offsetof(CK_C_INITIALIZE_ARGS, pReserved) == 36, "");
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 44, "");

// The first function pointer follows the two version bytes directly.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "");
static_assert(offsetof(CK_FUNCTION_LIST, C_GetFunctionList) == 2 + 3 * 8, "");
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == 2 + 67 * 8, "");
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * 8, "");
}  // namespace windows_layout
