// The listing of every provider registered with CNG (-enum, or no argument).

#include <cwchar>

#include "cng_declarations/bcrypt_registration.h"
#include "commands.h"

void EnumerateProviders() {
    ULONG size = 0;
    PCRYPT_PROVIDERS providers = nullptr;
    const NTSTATUS status = BCryptEnumRegisteredProviders(&size, &providers);
    if (!BCRYPT_SUCCESS(status)) {
        wprintf(L"BCryptEnumRegisteredProviders failed with error code 0x%08x\n", static_cast<unsigned int>(status));
    } else if (providers == nullptr) {
        wprintf(L"BCryptEnumRegisteredProviders returned a NULL ptr\n");
    } else {
        for (ULONG i = 0; i < providers->cProviders; ++i) wprintf(L"%ls\n", providers->rgpszProviders[i]);
    }
    if (providers != nullptr) BCryptFreeBuffer(providers);
}
