// Log location on macOS (and the other POSIX systems the core is built for):
// "Tavrin Desktop" under $TMPDIR, else under /tmp/. That folder may be shared by
// every user of the machine, and the log directory may be removed and made again
// by someone else while the process runs. So every line checks again, through
// descriptors rather than names: the directory must be a real directory owned by
// this user that nobody else can write to, and the file a plain file of this user
// with no other name. No symbolic link is followed and no open can block.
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

// Opens `path` as a directory, never through a symbolic link, and keeps it only when
// it is owned by this user and neither group nor others may write to it.
// Returns the descriptor, or -1.
int openPrivateDirectory(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    const bool isPrivate = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
                           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!isPrivate) {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain file of this user with this one name: not a FIFO or device, and not a
// hard link that would make the line land in some other file.
bool isOwnSingleNamedFile(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

bool writeWhole(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

bool todaysDate(std::string& date) {
    std::tm local {};
    if (!LocalTimeNow(local)) return false;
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
    const int directoryFd = openPrivateDirectory(directory);
    if (directoryFd < 0) return false;
    close(directoryFd);
    std::string date;
    if (!todaysDate(date)) return false;
    out.filePath = directory + "/" + baseName + "_" + date + ".log";
    out.processId = static_cast<int64_t>(getpid());
    return true;
}

bool AppendLogLine(const std::string& filePath, const std::string& line) {
    const size_t slash = filePath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : filePath.substr(0, slash));
    const std::string fileName = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    if (fileName.empty()) return false;

    const int directoryFd = openPrivateDirectory(directory);
    if (directoryFd < 0) return false;
    // O_NONBLOCK: a FIFO in the file's place fails or opens at once instead of
    // waiting for a reader while the logger's mutex is held.
    const int fd = openat(directoryFd, fileName.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    close(directoryFd);
    if (fd < 0) return false;
    const bool complete = isOwnSingleNamedFile(fd) && writeWhole(fd, line);
    close(fd);
    return complete;
}

bool LocalTimeNow(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    tzset();  // follow a changed TZ as localtime() does; localtime_r need not look
    return localtime_r(&now, &out) != nullptr;
}
