/* Declarations of the 68 exported PKCS#11 functions. */
#pragma once

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CK_PKCS11_FUNCTION(name, parameters) CK_EXPORT_SPEC CK_RV CK_CALL_SPEC name parameters;
#include "function_list.def"

#ifdef __cplusplus
}
#endif
