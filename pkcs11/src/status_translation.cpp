#include "status_translation.h"

namespace {

struct StatusTranslation {
    BRM_STATUS status;
    CK_RV result;
};

// Every status not listed here is a failure of the device as far as the host can tell.
const StatusTranslation statusTranslations[] = {
    {BRM_STATUS_SUCCESS, CKR_OK},
    {BRM_STATUS_APP_UNAVAILABLE, CKR_DEVICE_REMOVED},      // Tavrin Desktop not running and not started
    {BRM_STATUS_USER_CANCELLED, CKR_FUNCTION_CANCELED},    // the user refused in Tavrin Desktop
    {BRM_STATUS_NO_MEMORY, CKR_HOST_MEMORY},               // memory ran out inside the client
};

}  // namespace

CK_RV CkRvFromClientStatus(BRM_STATUS status) {
    for (const StatusTranslation& translation : statusTranslations) {
        if (translation.status == status) return translation.result;
    }
    return CKR_DEVICE_ERROR;
}
