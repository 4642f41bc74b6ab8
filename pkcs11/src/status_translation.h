// Translation of the client's status codes into PKCS#11 return values.
#pragma once

#include "brm_status.h"
#include "cryptoki/cryptoki.h"

// The CK_RV that C_Sign returns for a status of NoltNativeClient::SignHash, and
// that C_FindObjectsInit returns when "ListCertificates" ran out of memory.
CK_RV CkRvFromClientStatus(BRM_STATUS status);
