// State of the fake CNG configuration, kept in a UTF-8 text file named by the
// environment variable TAVRIN_FAKE_CNG_STORE, so that separate runs of the tool (and
// the test that reads the file afterwards) share it. One record per line, fields
// separated by tabs; the order of the lines is the order CNG gives:
//   provider  <name> <registration as text>
//   function  <table> <context> <interface> <function> [<provider>...]  (providers top first)
//   fail      <api> <status>        every call of <api> returns <status> and changes nothing
//   enum-returns-null               listing succeeds without handing out a buffer
//   buffers   <handed out> <released> <bad releases>   listing buffers, over all runs
//   call      <api> <argument>...   every call made, in order
#pragma once

#include <string>
#include <vector>

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>

using FakeRecord = std::vector<std::string>;

class FakeStore {
public:
    // Reads the file; false when the variable is unset or the file unreadable.
    bool Load();
    bool Save() const;

    // Appends a "call" record; returns the status a "fail" record sets for the api,
    // or STATUS_SUCCESS.
    NTSTATUS RecordCall(const FakeRecord& callAndArguments) const;
    NTSTATUS InjectedFailure(const std::string& api) const;
    bool Has(const std::string& kind) const;

    // The first record of this kind whose leading fields equal the key, or nullptr.
    FakeRecord* Find(const FakeRecord& key);
    std::vector<FakeRecord>& Records() { return records_; }

private:
    std::wstring path_;
    mutable std::vector<FakeRecord> records_;
};

std::string FakeText(const wchar_t* text);
std::string FakeHex(unsigned long value);
