// UTF-8 / UTF-16 conversion and small file helpers for the Windows tests.
#pragma once

#include <string>

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

bool ReadWholeFile(const std::wstring& path, std::string& content);
bool WriteWholeFile(const std::wstring& path, const std::string& content);
bool PathExists(const std::wstring& path);
// The folder of this program's executable, with no closing backslash.
std::wstring OwnFolder();
// The user's temporary folder as the system gives it (closing backslash included).
std::wstring TemporaryFolder();
// Today's local date as "%Y-%m-%d".
std::string TodayAsText();
