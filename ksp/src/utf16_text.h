// UTF-16 texts as CNG passes them (names, property names, blob types, algorithm
// identifiers): NUL-terminated arrays of 16-bit code units.
#pragma once

#include <cstddef>
#include <string>

// Code units before the terminator.
size_t Utf16Length(const char16_t* text);

// Exact comparison, code unit by code unit (letter case counts).
bool Utf16Equal(const char16_t* left, const char16_t* right);

// UTF-8 form of a NUL-terminated UTF-16 text; NULL gives an empty text. A code unit
// of an unpaired surrogate becomes U+FFFD, as the system's conversion does.
std::string WideToUtf8(const char16_t* text);
