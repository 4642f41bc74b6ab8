// Runs a program the way a console user would and keeps what it wrote to standard
// output and standard error, and its full 32-bit exit code (Wine hands only the low
// 8 bits on to Linux, so the status codes of the tool are read here, inside Wine).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ToolRun {
    bool finished = false;  // false: not started, or killed after the time-out
    DWORD startError = 0;   // the system's error when the program could not be started
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// Standard output and standard error redirected into files.
ToolRun RunTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::wstring& scratchFolder);

// On a console of its own: the screen helper (console_screen.cpp) runs the program on
// a pseudo console; `out` holds the screen's lines as UTF-8, one per line ending in LF.
ToolRun RunToolOnConsole(const std::wstring& screenHelper, const std::wstring& program,
                         const std::vector<std::wstring>& arguments, const std::wstring& scratchFolder);

// One command-line argument quoted as the C run-time splits it back (empty ones included).
std::wstring QuoteArgument(const std::wstring& argument);
