// Log location on macOS (and the other POSIX systems the core is built for):
// "Tavrin Desktop" under $TMPDIR, else under /tmp/. That folder may be shared by
// every user of the machine, and the log directory may be removed and made again
// by someone else while the process runs. So the directory is checked through a
// descriptor rather than by name: it must be a real directory owned by this user
// that nobody else can write to, and the file a plain file of this user with no
// other name. No symbolic link is followed and no open can block.
//
// The checked directory's descriptor is kept, and each line opens the file
// relative to it: a line costs one check of the directory, the file's open,
// check, write and close. The path is looked up and checked again only when
// the kept directory cannot take the file any more:
// - removed: it cannot hold a new file, so the path is checked again, and lines
//   are dropped until a private directory is there again;
// - renamed: it is still ours and private, so lines follow it, as they would
//   follow an open file;
// - replaced by someone else's directory: the replacement fails the check and
//   receives nothing.
// The descriptor's number is not ours for good: a host may close every descriptor
// it did not open itself, as daemons do, and get the same number for a file of
// its own. The directory's device and inode are kept with the number, and a
// number that names anything else is forgotten, never closed or written through.
#include "log_location.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "civil_time.h"
#include "host_threads.h"

namespace {

const char logDirectoryName[] = "Tavrin Desktop";

// The temporary directory with a closing '/', made absolute: a relative TMPDIR
// means the working directory at set-up, which the host may leave later.
// Empty when a relative TMPDIR cannot be resolved.
std::string temporaryDirectory() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string directory = (fromEnvironment != nullptr && fromEnvironment[0] != '\0') ? fromEnvironment : "/tmp/";
    if (directory.back() != '/') directory += '/';
    if (directory.front() != '/') {
        char* const workingDirectory = getcwd(nullptr, 0);
        if (workingDirectory == nullptr) return std::string();
        std::string absolute = workingDirectory;
        std::free(workingDirectory);
        if (absolute.back() != '/') absolute += '/';
        directory = absolute + directory;
    }
    return directory;
}

// A directory owned by this user that neither group nor others may write to, and
// that still has a name (a removed directory has none).
bool isPrivateDirectory(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           info.st_nlink > 0;
}

// Opens `path` as a directory, never through a symbolic link, and keeps it only when
// it is owned by this user and neither group nor others may write to it.
// Returns the descriptor, or -1; `info` describes the directory.
int openPrivateDirectory(const std::string& path, struct stat& info) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !isPrivateDirectory(info)) {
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

// The local time of the lines. The C library turns a time into local time, and
// reads the time zone, under a lock of its own that nobody holds for more than
// a moment. A fork that catches another thread inside leaves that lock held
// for good in the child, whose first line would wait for it. So the library
// counts its own threads inside, and a child forked while one was there never
// asks the C library again: it adds the offset from UTC read last before the
// fork to the time. (A thread of the host inside those calls at a fork is the
// host's own matter.)
std::atomic<int> threadsInLocalTime{0};
std::atomic<long> lastUtcOffsetSeconds{0};
std::atomic<bool> localTimeLockMayBeHeld{false};  // set only in a child, by its fork handler

class InsideLocalTime {
public:
    InsideLocalTime() { threadsInLocalTime.fetch_add(1); }
    ~InsideLocalTime() { threadsInLocalTime.fetch_sub(1); }
    InsideLocalTime(const InsideLocalTime&) = delete;
    InsideLocalTime& operator=(const InsideLocalTime&) = delete;
};

bool todaysDate(std::string& date) {
    std::tm local {};
    if (!LocalTimeNow(local)) return false;
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    if (length == 0) return false;
    date.assign(text, length);
    return true;
}

// The descriptor of the last directory that passed the check, with the path it was
// opened by. The record is never destroyed, so that a line logged from another
// static destructor at exit still finds it; its descriptor is closed when the
// library is unloaded (below), so a host that loads and unloads the library
// again and again keeps no descriptor of it. `mutex` orders that close against
// a line being written; lines are otherwise serialised by the logger's mutex.
struct KeptDirectory {
    std::mutex mutex;
    std::string path;
    int fd = -1;
    dev_t device = 0;  // the directory opened as `fd`
    ino_t inode = 0;

    void keep(int directoryFd, const struct stat& info) {
        fd = directoryFd;
        device = info.st_dev;
        inode = info.st_ino;
    }

    // Whether `fd` still is the descriptor opened here; `info` then describes
    // the directory. False once the host has closed it, whatever the number
    // names now.
    bool stillOurs(struct stat& info) const {
        return fd >= 0 && fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
    }

    // Leaves the number to whoever has it now.
    void forget() {
        fd = -1;
        path.clear();
    }

    void release() {
        struct stat info {};
        if (stillOurs(info)) close(fd);
        forget();
    }
};

// The record, for the fork child handler; set once the record is made.
std::atomic<KeptDirectory*> keptDirectoryMade{nullptr};

// Made in storage of its own, so that making it cannot fail.
KeptDirectory& keptDirectory() {
    alignas(KeptDirectory) static unsigned char storage[sizeof(KeptDirectory)];
    static KeptDirectory* const kept = [] {
        KeptDirectory* const made = new (storage) KeptDirectory();
        keptDirectoryMade = made;
        return made;
    }();
    return *kept;
}

// Closes the kept descriptor when the library is unloaded or the process exits.
// A line written after that opens the directory again.
struct KeptDirectoryCloser {
    ~KeptDirectoryCloser() {
        KeptDirectory& kept = keptDirectory();
        std::lock_guard<std::mutex> lock(kept.mutex);
        kept.release();
    }
} keptDirectoryCloser;

// A fork() of the host while another thread writes a line: nothing is taken
// before the fork, so the child, whose only thread is the forking one, may find
// the kept directory's mutex held by a thread it does not have. The child may
// assume:
// - the mutex free: the kept path and descriptor are whole, and the descriptor
//   is the child's as well.
// - the mutex held: the path or the number may be half stored. The record is
//   made anew and the next line opens the directory again; the old descriptor
//   is left open in the child (it is closed on exec) rather than closed by a
//   number that may be wrong.
// A line's local time may have been read at the fork: see threadsInLocalTime.
// The logger itself is renewed after it, with the child's process id.
void renewLogInForkChild() noexcept {
    if (threadsInLocalTime.load() > 0) localTimeLockMayBeHeld = true;
    KeptDirectory* const kept = keptDirectoryMade.load();
    if (kept != nullptr && ResetIfHeldAtFork(kept->mutex)) new (kept) KeptDirectory();
    RenewLoggerInForkChild(static_cast<int64_t>(getpid()));
}

// Registered when the library is loaded, before any line can be written; the
// record is made then too, so that no child meets it half made.
const bool forkWatched = (keptDirectory(), RunInForkChild(renewLogInForkChild));

enum class Appended { written, refused, directoryUnusable };

// Appends `line` to `fileName` inside the directory `directoryFd`, which `info`
// describes. `directoryUnusable` when the directory is no longer private or cannot
// hold the file (removed, say); `refused` when the file is not ours alone or the
// write failed.
Appended appendAt(int directoryFd, const struct stat& info, const std::string& fileName, const std::string& line) {
    if (!isPrivateDirectory(info)) return Appended::directoryUnusable;
    // O_NONBLOCK: a FIFO in the file's place fails or opens at once instead of
    // waiting for a reader while the logger's mutex is held.
    const int fd = openat(directoryFd, fileName.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return errno == ENOENT ? Appended::directoryUnusable : Appended::refused;
    const bool complete = isOwnSingleNamedFile(fd) && writeWhole(fd, line);
    close(fd);
    return complete ? Appended::written : Appended::refused;
}

}  // namespace

bool ChooseLogLocation(const char* baseName, LogLocation& out) {
    const std::string temporary = temporaryDirectory();
    if (temporary.empty()) return false;
    const std::string directory = temporary + logDirectoryName;
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat info {};
    const int directoryFd = openPrivateDirectory(directory, info);
    if (directoryFd < 0) return false;
    close(directoryFd);
    // The time zone is read once, here; every line's time stamp then uses it.
    if (!localTimeLockMayBeHeld) {
        const InsideLocalTime inside;
        tzset();
    }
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

    KeptDirectory& kept = keptDirectory();
    std::lock_guard<std::mutex> lock(kept.mutex);
    struct stat info {};
    if (kept.fd >= 0 && !kept.stillOurs(info)) kept.forget();
    if (kept.fd >= 0 && kept.path == directory) {
        const Appended result = appendAt(kept.fd, info, fileName, line);
        if (result != Appended::directoryUnusable) return result == Appended::written;
    }
    // First line, or the kept directory can no longer take the file: check the path again.
    kept.release();
    // The path is stored before the directory is opened: storing it may need
    // memory, and a failure there must not leave an open descriptor behind.
    kept.path = directory;
    const int directoryFd = openPrivateDirectory(directory, info);
    if (directoryFd < 0) return false;
    kept.keep(directoryFd, info);
    return appendAt(directoryFd, info, fileName, line) == Appended::written;
}

bool LocalTimeNow(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    if (localTimeLockMayBeHeld) {
        CivilTime(now, lastUtcOffsetSeconds, out);
        return true;
    }
    const InsideLocalTime inside;
    if (localtime_r(&now, &out) == nullptr) return false;
    lastUtcOffsetSeconds = out.tm_gmtoff;
    return true;
}
