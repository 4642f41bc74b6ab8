// UTF-16 <-> UTF-8 for the Windows seams: the system hands out paths and names in
// UTF-16, while log lines and the rest of the core carry text as UTF-8.
// Text that cannot be converted gives an empty result.
#pragma once

#include <cstddef>
#include <string>

std::string Utf16ToUtf8(const std::wstring& text);
// The first `length` UTF-16 units at `text`.
std::string Utf16ToUtf8(const wchar_t* text, size_t length);
std::wstring Utf8ToUtf16(const std::string& text);
