// Log location on macOS (and the other POSIX systems the core is built for):
// "Tavrin Desktop" under $TMPDIR, else under /tmp/. That folder may be shared by
// every user of the machine, so the log directory is only used when it is a real
// directory owned by this user that nobody else can write to, and the file is
// never reached through a symbolic link.
#include "log_location.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const char logDirectoryName[] = "Tavrin Desktop";

std::string temporaryDirectory() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string directory = (fromEnvironment != nullptr && fromEnvironment[0] != '\0') ? fromEnvironment : "/tmp/";
    if (directory.back() != '/') directory += '/';
    return directory;
}

bool isPrivateDirectory(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != geteuid()) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool todaysDate(std::string& date) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (localtime_r(&now, &local) == nullptr) return false;
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    if (length == 0) return false;
    date.assign(text, length);
    return true;
}

}  // namespace

bool ChooseLogLocation(const char* baseName, LogLocation& out) {
    const std::string directory = temporaryDirectory() + logDirectoryName;
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (!isPrivateDirectory(directory)) return false;
    std::string date;
    if (!todaysDate(date)) return false;
    out.filePath = directory + "/" + baseName + "_" + date + ".log";
    out.processId = static_cast<int64_t>(getpid());
    return true;
}

bool AppendLogLine(const std::string& filePath, const std::string& line) {
    const int fd = open(filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t written = 0;
    bool complete = true;
    while (written < line.size()) {
        const ssize_t count = write(fd, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            complete = false;
            break;
        }
        written += static_cast<size_t>(count);
    }
    close(fd);
    return complete;
}
