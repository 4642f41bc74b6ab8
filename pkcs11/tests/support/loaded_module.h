// The built module, loaded the way a PKCS#11 host loads it: dlopen, then
// C_GetFunctionList. Nothing of the module is linked into the tests.
#pragma once

#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "test_pki.h"

namespace p11test {

// Path of the built library (compiled in by the build).
const char* ModulePath();

// The dlopen handle of the module, loaded once per process.
void* ModuleHandle();

// The module's function list.
CK_FUNCTION_LIST_PTR P11();

// A slot-0 session opened on an initialised module.
CK_SESSION_HANDLE OpenSession(CK_FLAGS flags = CKF_SERIAL_SESSION);

// The handles matched by a complete search (init, all results, final).
std::vector<CK_OBJECT_HANDLE> FindAll(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> pattern = {});

// One attribute read with the two-call pattern; `rv` receives the return value of
// the first (size) call when it fails.
bool ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value,
                   CK_RV* rv = nullptr);
Bytes AttributeOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

// The native bytes of a CK_ULONG attribute value.
Bytes UlongBytes(CK_ULONG value);

// C_SignInit with CKM_RSA_PKCS, then C_Sign with a buffer of `bufferLength` bytes.
struct SignOutcome {
    CK_RV initRv = CKR_GENERAL_ERROR;
    CK_RV signRv = CKR_GENERAL_ERROR;
    CK_ULONG length = 0;   // *pulSignatureLen after C_Sign
    Bytes signature;       // the first `length` bytes of the buffer when signRv is CKR_OK
};
SignOutcome SignOnce(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Bytes& data, CK_ULONG bufferLength);

}  // namespace p11test
