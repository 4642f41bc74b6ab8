/*
 * Backs the fake CNG state with a tab-separated text file. Load reads the file named by an
 * environment variable into records, and callers then inspect or change those records through Has,
 * Find, Records and RecordCall. Save writes every record back to the same path, so Load must run
 * first: it is what sets that path. RecordCall both appends the call to the log and reports the
 * status that any matching fail record injects.
 */
#include "fake_store.h"

#include <cstdio>
#include <sstream>

#include "wide_text.h"

namespace {

// Splits on tabs only. getline stops without producing a field at the end, so "a\tb\t" gives two
// fields, not three.
FakeRecord splitFields(const std::string& line) {
    FakeRecord fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    return fields;
}

}  // namespace

// A null pointer becomes the text "(null)", which is how fields such as context=(null) reach the
// store.
std::string FakeText(const wchar_t* text) { return text == nullptr ? "(null)" : WideToUtf8(text); }

std::string FakeHex(unsigned long value) {
    char text[16];
    // Gives eight lowercase hex digits with leading zeros, so 1 becomes "0x00000001". With a
    // 32-bit unsigned long that is 10 characters plus the terminator, which fits the 16-byte
    // buffer.
    std::snprintf(text, sizeof(text), "0x%08lx", value);
    return text;
}

bool FakeStore::Load() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TAVRIN_FAKE_CNG_STORE", path, MAX_PATH);
    // A return of MAX_PATH or more means the buffer was too small and the value is the size
    // needed, so that case is treated like an unset variable.
    if (length == 0 || length >= MAX_PATH) return false;
    path_ = path;
    std::string content;
    if (!ReadWholeFile(path_, content)) return false;
    records_.clear();
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // Removes the CR of CR LF line ends so the last field of each line compares equal to the
        // text that was written.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) records_.push_back(splitFields(line));
    }
    return true;
}

bool FakeStore::Save() const {
    std::string content;
    for (const FakeRecord& record : records_) {
        for (size_t i = 0; i < record.size(); ++i) content += (i == 0 ? "" : "\t") + record[i];
        content += "\n";
    }
    return WriteWholeFile(path_, content);
}

// The call is appended before the failure is looked up, so a call that is made to fail still shows
// in the log. callAndArguments must not be empty, because front() names the api.
NTSTATUS FakeStore::RecordCall(const FakeRecord& callAndArguments) const {
    FakeRecord record{"call"};
    record.insert(record.end(), callAndArguments.begin(), callAndArguments.end());
    records_.push_back(record);
    return InjectedFailure(callAndArguments.front());
}

NTSTATUS FakeStore::InjectedFailure(const std::string& api) const {
    for (const FakeRecord& record : records_) {
        // The first fail record for the api wins. Its status field is parsed as hex, and
        // std::stoul throws on text that is not a number, so the caller has to be ready to catch.
        if (record.size() == 3 && record[0] == "fail" && record[1] == api) {
            return static_cast<NTSTATUS>(std::stoul(record[2], nullptr, 16));
        }
    }
    return STATUS_SUCCESS;
}

bool FakeStore::Has(const std::string& kind) const {
    for (const FakeRecord& record : records_) {
        if (!record.empty() && record[0] == kind) return true;
    }
    return false;
}

FakeRecord* FakeStore::Find(const FakeRecord& key) {
    for (FakeRecord& record : records_) {
        // This is a prefix match: the key {"provider", name} finds the record {"provider", name,
        // registration}.
        if (record.size() >= key.size() && std::equal(key.begin(), key.end(), record.begin())) return &record;
    }
    return nullptr;
}
