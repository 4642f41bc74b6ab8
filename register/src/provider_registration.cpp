// -register and -unregister: the provider's CNG registration and its place at the top
// of the local context's key storage providers.

#include "cng_declarations/bcrypt_registration.h"
#include "commands.h"
#include "tool_output.h"

#include <ncrypt.h>

namespace {

// CNG's records take non-const pointers but never write through them; the data
// stays in read-only storage.
PWSTR registrationText(const wchar_t* text) { return const_cast<PWSTR>(text); }

PWSTR keyStorageFunctions[] = {registrationText(BRM_KEY_STORAGE_FUNCTION)};

CRYPT_INTERFACE_REG keyStorageInterface = {
    NCRYPT_KEY_STORAGE_INTERFACE,  // dwInterface
    CRYPT_LOCAL,                   // dwFlags
    1,                             // cFunctions
    keyStorageFunctions,           // rgpszFunctions
};

PCRYPT_INTERFACE_REG userModeInterfaces[] = {&keyStorageInterface};

CRYPT_IMAGE_REG userModeImage = {
    registrationText(BRM_PROVIDER_IMAGE),  // pszImage
    1,                                     // cInterfaces
    userModeInterfaces,                    // rgpInterfaces
};

CRYPT_PROVIDER_REG providerRegistration = {
    0,               // cAliases
    nullptr,         // rgpszAliases
    &userModeImage,  // pUM
    nullptr,         // pKM: no kernel-mode image
};

// Prints "<api> failed with error code 0x%08x" and returns the status.
NTSTATUS reportFailure(const wchar_t* api, NTSTATUS status) {
    PrintLine({api, L" failed with error code ", StatusText(status)});
    return status;
}

bool failedUnlessAbsent(NTSTATUS status) { return !BCRYPT_SUCCESS(status) && status != STATUS_NOT_FOUND; }

}  // namespace

NTSTATUS RegisterProvider() {
    NTSTATUS status = BCryptRegisterProvider(BRM_PROVIDER_NAME, CRYPT_OVERWRITE, &providerRegistration);
    if (!BCRYPT_SUCCESS(status)) return reportFailure(L"BCryptRegisterProvider", status);

    status = BCryptAddContextFunction(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE, BRM_KEY_STORAGE_FUNCTION,
                                      CRYPT_PRIORITY_TOP);
    if (!BCRYPT_SUCCESS(status)) return reportFailure(L"BCryptAddContextFunction", status);

    status = BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                              BRM_KEY_STORAGE_FUNCTION, BRM_PROVIDER_NAME, CRYPT_PRIORITY_TOP);
    if (!BCRYPT_SUCCESS(status)) return reportFailure(L"BCryptAddContextFunctionProvider", status);
    return STATUS_SUCCESS;
}

// Both calls are always made; what is already absent counts as removed. The
// "KEY_STORAGE" context function itself stays, as other providers may be listed there.
NTSTATUS UnregisterProvider() {
    NTSTATUS result = STATUS_SUCCESS;
    const NTSTATUS removed = BCryptRemoveContextFunctionProvider(
        CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE, BRM_KEY_STORAGE_FUNCTION, BRM_PROVIDER_NAME);
    if (failedUnlessAbsent(removed)) result = reportFailure(L"BCryptRemoveContextFunctionProvider", removed);

    const NTSTATUS unregistered = BCryptUnregisterProvider(BRM_PROVIDER_NAME);
    if (failedUnlessAbsent(unregistered)) {
        reportFailure(L"BCryptUnregisterProvider", unregistered);
        if (BCRYPT_SUCCESS(result)) result = unregistered;
    }
    return result;
}
