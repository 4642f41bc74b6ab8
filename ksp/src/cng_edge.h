// The one place where a failure inside the provider becomes a status for CNG: no
// exception ever leaves an entry. Running out of memory is NTE_NO_MEMORY, anything
// else unexpected NTE_INTERNAL_ERROR; either way the result size reads 0.
#pragma once

#include <new>

#include "logger.h"
#include "ncrypt_provider/security_status.h"

template <typename Body>
SECURITY_STATUS atCngEdge(const char* entry, DWORD* pcbResult, Body&& body) noexcept {
    SECURITY_STATUS status = NTE_INTERNAL_ERROR;
    const char* statusName = "NTE_INTERNAL_ERROR";
    try {
        return body();
    } catch (const std::bad_alloc&) {
        status = NTE_NO_MEMORY;
        statusName = "NTE_NO_MEMORY";
    } catch (...) {
    }
    if (pcbResult != nullptr) *pcbResult = 0;
    LOG_ERR("[%s] Unexpected failure inside the provider. Exited with %s", entry, statusName);
    return status;
}
