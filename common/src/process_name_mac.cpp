// Util::GetProcessName on macOS: the file name of this process's executable.
#include <libproc.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "util.h"

std::string Util::GetProcessName() {
    char path[4096] = {};
    const int length = proc_pidpath(getpid(), path, sizeof(path));
    // An unreadable path, or one too long for the buffer, gives an empty name.
    if (length <= 0) return std::string();
    const std::string fullPath(path, strnlen(path, sizeof(path)));
    // Either slash ends the directory part; a path with neither is returned whole.
    const size_t separator = fullPath.find_last_of("/\\");
    if (separator == std::string::npos) return fullPath;
    return fullPath.substr(separator + 1);
}
