/*
 * Patches this executable's own import address table. It finds the import descriptor for the named
 * DLL, matches the function by name through the original thunks, and swaps the address the loader
 * wrote into the matching slot of the parallel address thunks. Calls made through this program's
 * table then go to the replacement. Other modules keep their own tables and are not changed.
 */
#include "import_hook.h"

#include <windows.h>

#include <cstring>

void* ReplaceImport(const char* dllName, const char* functionName, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // A program with no import directory has nothing to replace.
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); entry->Name != 0;
         ++entry) {
        // DLL names in the import table can differ in case from the name asked for, so the
        // comparison ignores case.
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dllName) != 0) continue;
        // OriginalFirstThunk lists the names and FirstThunk holds the resolved addresses. The two
        // advance in step, so entry i of one belongs to entry i of the other.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            // Imports by ordinal carry no name and so can never match.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), functionName) != 0) continue;
            DWORD oldProtection = 0;
            // The address table can be read-only once loading is done. It is made writable for
            // this one write, and its old protection is then restored.
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), PAGE_READWRITE, &oldProtection);
            void* previous = reinterpret_cast<void*>(addresses->u1.Function);
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), oldProtection, &oldProtection);
            return previous;
        }
    }
    return nullptr;
}
