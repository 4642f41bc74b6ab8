// The tool's messages, whatever characters they hold (arguments and provider names come
// from the user and from CNG). On a console they go through the console's wide-character
// output and appear as written; redirected to a pipe or a file they are UTF-8. Line ends
// are CR LF, as the C run-time's text mode writes them, so ASCII output is what wprintf
// wrote.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tool_constants.h"

// Writes the pieces and a line end to standard output or standard error. Nothing is
// thrown: a message that cannot be written is lost.
void PrintLine(std::initializer_list<std::wstring_view> pieces) noexcept;
void PrintErrorLine(std::initializer_list<std::wstring_view> pieces) noexcept;

// An NTSTATUS as the messages show it: "0x" and eight lower-case hexadecimal digits,
// held in place so that printing a failure needs no memory of its own.
class StatusText {
public:
    explicit StatusText(NTSTATUS status) noexcept;
    operator std::wstring_view() const noexcept { return text_; }

private:
    wchar_t text_[16];
};
