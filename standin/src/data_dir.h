// Where the stand-in keeps its keys, certificates and pid file.
#pragma once

#include <string>

namespace standin {

// The explicit directory when given, else $TAVRIN_STANDIN_DIR, else
// $HOME/.tavrin-desktop-standin. Empty when none of them is available.
std::string ResolveDataDir(const std::string& explicitDir);

// Creates the directory and its missing parents (mode 0700 for new ones).
bool EnsureDirectory(const std::string& path, std::string& error);

// The data directory given to the stand-in on a command line, when any:
// the value after "--data-dir".
std::string DataDirArgument(int argc, const char* const argv[]);

}  // namespace standin
