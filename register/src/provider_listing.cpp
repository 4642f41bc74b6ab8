// The listing of every provider registered with CNG (-enum, or no argument).

#include "cng_declarations/bcrypt_registration.h"
#include "commands.h"
#include "tool_output.h"

// Prints each provider name on its own line, or one failure line when the listing cannot be had.
void EnumerateProviders() {
    ULONG size = 0;
    PCRYPT_PROVIDERS providers = nullptr;
    // With a null buffer pointer, CNG allocates the list itself.
    const NTSTATUS status = BCryptEnumRegisteredProviders(&size, &providers);
    if (!BCRYPT_SUCCESS(status)) {
        PrintLine({L"BCryptEnumRegisteredProviders failed with error code ", StatusText(status)});
    } else if (providers == nullptr) {
        PrintLine({L"BCryptEnumRegisteredProviders returned a NULL ptr"});
    } else {
        for (ULONG i = 0; i < providers->cProviders; ++i) PrintLine({providers->rgpszProviders[i]});
    }
    // Freed whenever a buffer came back, the failure paths included.
    if (providers != nullptr) BCryptFreeBuffer(providers);
}
