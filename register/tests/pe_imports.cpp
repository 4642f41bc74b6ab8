/*
 * Reads a 64-bit PE file whole into memory and lists, for each lower-cased DLL name, the functions
 * the file imports. PeFile checks the DOS and NT headers when it is built, then maps relative
 * virtual addresses to file offsets through the section table. ReadImports walks the import
 * descriptors and, for each one, its zero-terminated thunk array, turning every entry into a
 * function name or an "#ordinal" text. Each read is bounds-checked, and a short or malformed file
 * throws std::runtime_error.
 */
#include "pe_imports.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "wide_text.h"

namespace {

class PeFile {
public:
    explicit PeFile(const std::wstring& path) {
        if (!ReadWholeFile(path, bytes_)) throw std::runtime_error("cannot read " + WideToUtf8(path));
        const auto dos = At<IMAGE_DOS_HEADER>(0);
        if (dos.e_magic != IMAGE_DOS_SIGNATURE) throw std::runtime_error("no DOS header");
        nt_ = At<IMAGE_NT_HEADERS64>(dos.e_lfanew);
        if (nt_.Signature != IMAGE_NT_SIGNATURE || nt_.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
            throw std::runtime_error("not a 64-bit PE image");
        // Section headers start right after the optional header. Its size comes from
        // FileHeader.SizeOfOptionalHeader rather than sizeof, so this offset follows whatever
        // optional header size the file declares.
        sectionsAt_ = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt_.FileHeader.SizeOfOptionalHeader;
    }

    template <typename T>
    T At(size_t offset) const {
        // Written as two tests so that offset plus sizeof(T) is never computed. An offset past the
        // end fails the first test before the subtraction can wrap.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) throw std::runtime_error("read past the end");
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    size_t OffsetOf(DWORD rva) const {
        for (WORD i = 0; i < nt_.FileHeader.NumberOfSections; ++i) {
            const auto section = At<IMAGE_SECTION_HEADER>(sectionsAt_ + i * sizeof(IMAGE_SECTION_HEADER));
            // Taking the larger of the virtual and raw sizes accepts an address that falls in
            // either extent of the section.
            const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        throw std::runtime_error("address outside every section");
    }

    std::string TextAt(DWORD rva) const {
        const size_t start = OffsetOf(rva);
        // The name runs to the first NUL anywhere after start in the file, not only within the
        // section.
        const size_t end = bytes_.find('\0', start);
        if (end == std::string::npos) throw std::runtime_error("unterminated name");
        return bytes_.substr(start, end - start);
    }

    DWORD ImportDirectory() const {
        return nt_.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    }

private:
    std::string bytes_;
    IMAGE_NT_HEADERS64 nt_ = {};
    size_t sectionsAt_ = 0;
};

}  // namespace

ImportTable ReadImports(const std::wstring& path) {
    const PeFile file(path);
    ImportTable imports;
    // An image with no import directory gives an empty table.
    if (file.ImportDirectory() == 0) return imports;
    for (size_t at = file.OffsetOf(file.ImportDirectory());; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = file.At<IMAGE_IMPORT_DESCRIPTOR>(at);
        // The descriptor array ends with an empty entry, and a zero Name is taken as that end.
        if (descriptor.Name == 0) break;
        std::string dll = file.TextAt(descriptor.Name);
        // Lower-casing makes "BCRYPT.dll" and "bcrypt.dll" the same key, so several descriptors
        // for one DLL merge into one set.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
        std::set<std::string>& names = imports[dll];
        // Falls back to FirstThunk when the lookup table address is zero.
        const DWORD thunks = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (size_t entry = file.OffsetOf(thunks);; entry += sizeof(ULONGLONG)) {
            const auto thunk = file.At<ULONGLONG>(entry);
            if (thunk == 0) break;
            // When the top bit is set, the entry is an import by ordinal and is stored as "#" plus
            // its low 16 bits, so ordinal 5 gives "#5". Otherwise the low 32 bits are the RVA of a
            // hint-name entry, and the name starts after the hint.
            if (thunk & IMAGE_ORDINAL_FLAG64) {
                names.insert("#" + std::to_string(thunk & 0xFFFF));
            } else {
                names.insert(file.TextAt(static_cast<DWORD>(thunk) + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
            }
        }
    }
    return imports;
}
