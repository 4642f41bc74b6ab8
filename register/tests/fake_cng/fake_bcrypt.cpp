// A fake of CNG's configuration functions, linked into the test build of the tool in
// place of bcrypt's import library (Wine's are stubs, and its listing aborts). Every
// call is recorded; state lives in the file-backed FakeStore. It models what the tool
// relies on: registrations overwritten with CRYPT_OVERWRITE, the local context's
// functions and their providers in priority order, STATUS_NOT_FOUND on removing what
// is absent, the listing buffer that CNG hands out (a buffer never released, or
// released twice, shows in the "buffers" record) and a chosen status for any call.

#include "cng_declarations/bcrypt_registration.h"
#include "fake_store.h"
#include "wide_text.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

constexpr size_t kFunctionProvidersStart = 5;  // "function" table context interface name, then providers

// Listing buffers this process handed out and has not had back.
std::set<void*>& liveBuffers() {
    static std::set<void*>* buffers = new std::set<void*>();
    return *buffers;
}

// Fields of the "buffers" record.
constexpr size_t kHandedOut = 1;
constexpr size_t kReleased = 2;
constexpr size_t kBadReleases = 3;

void countBuffer(FakeStore& store, size_t field) {
    FakeRecord* counts = store.Find({"buffers"});
    if (counts == nullptr) {
        store.Records().push_back({"buffers", "0", "0", "0"});
        counts = &store.Records().back();
    }
    (*counts)[field] = std::to_string(std::stoul((*counts)[field]) + 1);
}

std::string describeInterfaces(const CRYPT_IMAGE_REG& image) {
    std::string text;
    for (ULONG i = 0; i < image.cInterfaces; ++i) {
        const CRYPT_INTERFACE_REG& entry = *image.rgpInterfaces[i];
        text += (i == 0 ? "" : ";") + FakeHex(entry.dwInterface) + "/flags=" + FakeHex(entry.dwFlags) + "/functions=";
        for (ULONG f = 0; f < entry.cFunctions; ++f) text += (f == 0 ? "" : ",") + FakeText(entry.rgpszFunctions[f]);
    }
    return text;
}

std::string describeImage(const CRYPT_IMAGE_REG* image) {
    if (image == nullptr) return "none";
    return FakeText(image->pszImage) + " interfaces=" + describeInterfaces(*image);
}

std::string describeRegistration(const CRYPT_PROVIDER_REG* registration) {
    if (registration == nullptr) return "(null)";
    std::string aliases = std::to_string(registration->cAliases);
    for (ULONG i = 0; i < registration->cAliases; ++i) aliases += "," + FakeText(registration->rgpszAliases[i]);
    return "aliases=" + aliases + " user=" + describeImage(registration->pUM) +
           " kernel=" + describeImage(registration->pKM);
}

// A NULL context names the machine's default context.
std::string contextName(LPCWSTR context) { return context == nullptr ? "Default" : FakeText(context); }

FakeRecord functionKey(ULONG table, LPCWSTR context, ULONG interfaceId, LPCWSTR function) {
    return {"function", std::to_string(table), contextName(context), FakeHex(interfaceId), FakeText(function)};
}

// Index into a list of `count` entries for a CNG priority (CRYPT_PRIORITY_TOP is 0,
// CRYPT_PRIORITY_BOTTOM and any larger value mean the end).
size_t positionIndex(ULONG position, size_t count) { return std::min<size_t>(position, count); }

// Every call's frame: load the store, record the call, honour an injected failure,
// apply the change and save. A store the fake cannot read or write, or a malformed
// record, fails the call with STATUS_INTERNAL_ERROR.
template <typename Change>
NTSTATUS fakeCall(const FakeRecord& callAndArguments, Change change) {
    try {
        FakeStore store;
        if (!store.Load()) return STATUS_INTERNAL_ERROR;
        NTSTATUS status = store.RecordCall(callAndArguments);
        if (status == STATUS_SUCCESS) status = change(store);
        return store.Save() ? status : STATUS_INTERNAL_ERROR;
    } catch (...) {
        return STATUS_INTERNAL_ERROR;
    }
}

}  // namespace

extern "C" {

NTSTATUS WINAPI BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags, PCRYPT_PROVIDER_REG pReg) {
    const std::string name = FakeText(pszProvider);
    const std::string registration = describeRegistration(pReg);
    return fakeCall({"BCryptRegisterProvider", name, "flags=" + FakeHex(dwFlags), registration},
                    [&](FakeStore& store) -> NTSTATUS {
                        if (pszProvider == nullptr || pReg == nullptr) return STATUS_INVALID_PARAMETER;
                        if (FakeRecord* existing = store.Find({"provider", name})) {
                            if ((dwFlags & CRYPT_OVERWRITE) == 0) return STATUS_OBJECT_NAME_COLLISION;
                            *existing = {"provider", name, registration};
                        } else {
                            store.Records().push_back({"provider", name, registration});
                        }
                        return STATUS_SUCCESS;
                    });
}

NTSTATUS WINAPI BCryptUnregisterProvider(LPCWSTR pszProvider) {
    const std::string name = FakeText(pszProvider);
    return fakeCall({"BCryptUnregisterProvider", name}, [&](FakeStore& store) -> NTSTATUS {
        FakeRecord* existing = store.Find({"provider", name});
        if (existing == nullptr) return STATUS_NOT_FOUND;
        auto& records = store.Records();
        records.erase(records.begin() + (existing - records.data()));
        return STATUS_SUCCESS;
    });
}

NTSTATUS WINAPI BCryptAddContextFunction(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface, LPCWSTR pszFunction,
                                         ULONG dwPosition) {
    const FakeRecord key = functionKey(dwTable, pszContext, dwInterface, pszFunction);
    return fakeCall({"BCryptAddContextFunction", "table=" + std::to_string(dwTable), "context=" + FakeText(pszContext),
                     "interface=" + FakeHex(dwInterface), "function=" + FakeText(pszFunction),
                     "position=" + FakeHex(dwPosition)},
                    [&](FakeStore& store) -> NTSTATUS {
                        if (dwTable != CRYPT_LOCAL || pszFunction == nullptr) return STATUS_INVALID_PARAMETER;
                        auto& records = store.Records();
                        FakeRecord entry = key;
                        if (FakeRecord* existing = store.Find(key)) {
                            entry = *existing;  // kept once, with its providers, at the new place
                            records.erase(records.begin() + (existing - records.data()));
                        }
                        // The context's functions for this interface, in priority order.
                        const FakeRecord siblingKey(key.begin(), key.begin() + 4);
                        std::vector<size_t> siblings;
                        for (size_t i = 0; i < records.size(); ++i) {
                            if (records[i].size() >= 4 && std::equal(siblingKey.begin(), siblingKey.end(), records[i].begin()))
                                siblings.push_back(i);
                        }
                        const size_t place = positionIndex(dwPosition, siblings.size());
                        const size_t at = place < siblings.size() ? siblings[place]
                                          : siblings.empty()      ? records.size()
                                                                  : siblings.back() + 1;
                        records.insert(records.begin() + at, entry);
                        return STATUS_SUCCESS;
                    });
}

NTSTATUS WINAPI BCryptAddContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                                 LPCWSTR pszFunction, LPCWSTR pszProvider, ULONG dwPosition) {
    const FakeRecord key = functionKey(dwTable, pszContext, dwInterface, pszFunction);
    const std::string provider = FakeText(pszProvider);
    return fakeCall({"BCryptAddContextFunctionProvider", "table=" + std::to_string(dwTable),
                     "context=" + FakeText(pszContext), "interface=" + FakeHex(dwInterface),
                     "function=" + FakeText(pszFunction), "provider=" + provider, "position=" + FakeHex(dwPosition)},
                    [&](FakeStore& store) -> NTSTATUS {
                        if (pszProvider == nullptr) return STATUS_INVALID_PARAMETER;
                        FakeRecord* function = store.Find(key);
                        if (function == nullptr) return STATUS_NOT_FOUND;
                        function->erase(std::remove(function->begin() + kFunctionProvidersStart, function->end(), provider),
                                        function->end());
                        const size_t count = function->size() - kFunctionProvidersStart;
                        function->insert(function->begin() + kFunctionProvidersStart + positionIndex(dwPosition, count),
                                         provider);
                        return STATUS_SUCCESS;
                    });
}

NTSTATUS WINAPI BCryptRemoveContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                                    LPCWSTR pszFunction, LPCWSTR pszProvider) {
    const FakeRecord key = functionKey(dwTable, pszContext, dwInterface, pszFunction);
    const std::string provider = FakeText(pszProvider);
    return fakeCall({"BCryptRemoveContextFunctionProvider", "table=" + std::to_string(dwTable),
                     "context=" + FakeText(pszContext), "interface=" + FakeHex(dwInterface),
                     "function=" + FakeText(pszFunction), "provider=" + provider},
                    [&](FakeStore& store) -> NTSTATUS {
                        FakeRecord* function = store.Find(key);
                        if (function == nullptr) return STATUS_NOT_FOUND;
                        auto found = std::find(function->begin() + kFunctionProvidersStart, function->end(), provider);
                        if (found == function->end()) return STATUS_NOT_FOUND;
                        function->erase(found);
                        return STATUS_SUCCESS;
                    });
}

NTSTATUS WINAPI BCryptEnumRegisteredProviders(ULONG* pcbBuffer, PCRYPT_PROVIDERS* ppBuffer) {
    const std::string size = pcbBuffer == nullptr ? "(null)" : std::to_string(*pcbBuffer);
    const std::string buffer = ppBuffer == nullptr ? "(null)" : *ppBuffer == nullptr ? "null" : "caller's";
    return fakeCall({"BCryptEnumRegisteredProviders", "size=" + size, "buffer=" + buffer},
                    [&](FakeStore& store) -> NTSTATUS {
                        // Only the form in which CNG allocates the result is modelled.
                        if (pcbBuffer == nullptr || ppBuffer == nullptr || *ppBuffer != nullptr)
                            return STATUS_INVALID_PARAMETER;
                        if (store.Has("enum-returns-null")) return STATUS_SUCCESS;
                        std::vector<std::wstring> names;
                        for (const FakeRecord& record : store.Records()) {
                            if (record.size() >= 2 && record[0] == "provider") names.push_back(Utf8ToWide(record[1]));
                        }
                        // One block: the header, the pointer array, then the names.
                        size_t total = sizeof(CRYPT_PROVIDERS) + names.size() * sizeof(PWSTR);
                        for (const std::wstring& name : names) total += (name.size() + 1) * sizeof(wchar_t);
                        auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, total));
                        if (block == nullptr) return STATUS_NO_MEMORY;
                        auto* result = reinterpret_cast<CRYPT_PROVIDERS*>(block);
                        result->cProviders = static_cast<ULONG>(names.size());
                        result->rgpszProviders = reinterpret_cast<PWSTR*>(block + sizeof(CRYPT_PROVIDERS));
                        auto* text = reinterpret_cast<wchar_t*>(result->rgpszProviders + names.size());
                        for (size_t i = 0; i < names.size(); ++i) {
                            result->rgpszProviders[i] = text;
                            text = std::copy(names[i].begin(), names[i].end(), text);
                            *text++ = L'\0';
                        }
                        countBuffer(store, kHandedOut);
                        liveBuffers().insert(block);
                        *pcbBuffer = static_cast<ULONG>(total);
                        *ppBuffer = result;
                        return STATUS_SUCCESS;
                    });
}

VOID WINAPI BCryptFreeBuffer(PVOID pvBuffer) {
    fakeCall({"BCryptFreeBuffer", pvBuffer == nullptr ? "null" : "buffer"}, [&](FakeStore& store) -> NTSTATUS {
        if (pvBuffer == nullptr) return STATUS_SUCCESS;
        // A buffer not handed out, or already released, is counted and left alone.
        if (liveBuffers().erase(pvBuffer) == 0) {
            countBuffer(store, kBadReleases);
        } else {
            countBuffer(store, kReleased);
            HeapFree(GetProcessHeap(), 0, pvBuffer);
        }
        return STATUS_SUCCESS;
    });
}

}  // extern "C"
