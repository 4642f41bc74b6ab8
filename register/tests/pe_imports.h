// The functions a PE program imports by name, per DLL (DLL names in lower case), read
// from the file's import directory.
#pragma once

#include <map>
#include <set>
#include <string>

using ImportTable = std::map<std::string, std::set<std::string>>;

// Throws std::runtime_error when the file is not a readable 64-bit PE image.
ImportTable ReadImports(const std::wstring& path);
