// Platform conventions of the PKCS#11 interface.
//
// Unix and macOS: CK_ULONG is unsigned long (64 bits on LP64) and structures keep
// their natural alignment. Windows: CK_ULONG is unsigned long (32 bits there),
// every structure is packed to 1 byte and functions use the C calling convention.
//
// CK_ULONG_TYPE and CK_STRUCT_PACK_1 may be defined before inclusion to lay the
// same definitions out under the other convention (the layout checks do that).
#pragma once

#ifndef CK_ULONG_TYPE
#define CK_ULONG_TYPE unsigned long
#endif
#ifndef CK_LONG_TYPE
#define CK_LONG_TYPE long
#endif

#ifndef CK_STRUCT_PACK_1
#if defined(_WIN32)
#define CK_STRUCT_PACK_1 1
#else
#define CK_STRUCT_PACK_1 0
#endif
#endif

#define CK_PTR *

#if defined(_WIN32)
#define CK_CALL_SPEC __cdecl
#if defined(CK_BUILDING_MODULE)
#define CK_EXPORT_SPEC __declspec(dllexport)
#else
#define CK_EXPORT_SPEC
#endif
#else
#define CK_CALL_SPEC
#if defined(__GNUC__) || defined(__clang__)
#define CK_EXPORT_SPEC __attribute__((visibility("default")))
#else
#define CK_EXPORT_SPEC
#endif
#endif

#ifndef NULL_PTR
#define NULL_PTR 0
#endif
