// The log writer, seen from outside: each scenario runs in a fresh child process
// (the logger settles its location once per process) with TMPDIR chosen by the
// test, and the test then reads what landed on disk.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "build_config.h"
#include "log_location.h"
#include "logger.h"
#include "test_logger_support.h"

namespace fs = std::filesystem;

// Allocation failures on demand, for the scenario that checks the writer survives them.
namespace {
std::atomic<bool> failAllocations{false};
// When not negative: the number of allocations that still succeed before one fails.
std::atomic<long> allocationsBeforeFailure{-1};

// A thread that sets `pauseNextAllocation` waits in its next allocation, inside
// the writer, until `allocationsResumed`: the writer then holds its locks for as
// long as the scenario needs.
thread_local bool pauseNextAllocation = false;
std::atomic<bool> allocationPaused{false};
std::atomic<bool> allocationsResumed{false};

void pauseIfAsked() {
    if (!pauseNextAllocation) return;
    pauseNextAllocation = false;
    allocationPaused = true;
    while (!allocationsResumed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}

// The C library turns a time into local time under a lock of its own. This
// program's localtime_r stands in front of the library's with a lock of the same
// kind, and a thread that sets `pauseNextLocalTime` waits inside it, the lock
// held, until `localTimeResumed`.
namespace {
std::mutex localTimeLock;
thread_local bool pauseNextLocalTime = false;
std::atomic<bool> localTimePaused{false};
std::atomic<bool> localTimeResumed{false};
}

extern "C" struct tm* localtime_r(const time_t* time, struct tm* out) noexcept {
    using Conversion = struct tm* (*)(const time_t*, struct tm*);
    static const auto library = reinterpret_cast<Conversion>(dlsym(RTLD_NEXT, "localtime_r"));
    std::lock_guard<std::mutex> lock(localTimeLock);
    if (pauseNextLocalTime) {
        pauseNextLocalTime = false;
        localTimePaused = true;
        while (!localTimeResumed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return library(time, out);
}

void* operator new(size_t size) {
    pauseIfAsked();
    if (failAllocations.load()) throw std::bad_alloc();
    if (allocationsBeforeFailure.load() >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::string longMessage(size_t length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// ---- child side ----------------------------------------------------------------

int scenarioLineLayout() {
    LOG_DBG("[Layout] debug %d", 1);
    LOG_INF("[Layout] info %s", "two");
    LOG_WRN("[Layout] warn %.1f", 3.5);
    LOG_ERR("[Layout] error %zu", static_cast<size_t>(4));
    internLogger(7, "TRC", "C:\\src\\core\\win_file.cpp", 12, "[Layout] level seven");
    internLogger(1, "DBG", "plain.cpp", 34, "[Layout] no separator");
    internLogger(1, "DBG", "/a/b\\c/mixed.cpp", 56, "[Layout] mixed separators");
    internLogger(2, "INF", "f.cpp", 8, "first\nsecond");
    internLogger(2, "INF", "f.cpp", 9, "%s", longMessage(3000).c_str());
    internLogger(2, "INF", "f.cpp", 10, "%s", "percent %d stays");
    return 0;
}

int scenarioLevelsBelowOne() {
    internLogger(0, "DBG", "f.cpp", 1, "[Levels] zero");
    internLogger(-1, "DBG", "f.cpp", 2, "[Levels] minus one");
    internLogger(INT_MIN, "DBG", "f.cpp", 3, "[Levels] minimum");
    return 0;
}

int scenarioRetryAfterMissingParent(const std::string& parent) {
    LOG_INF("[Retry] dropped while the parent is missing");
    if (mkdir(parent.c_str(), 0700) != 0) return 3;
    LOG_INF("[Retry] written once the parent exists");
    return 0;
}

int scenarioSymlinkedDirectory(const std::string& link) {
    LOG_INF("[Link] dropped while the directory is a link");
    if (unlink(link.c_str()) != 0) return 3;
    LOG_INF("[Link] written into a real directory");
    return 0;
}

int scenarioTwoLines() {
    LOG_INF("[Two] one");
    LOG_INF("[Two] two");
    return 0;
}

int scenarioFileRemoved(const std::string& file) {
    LOG_INF("[Removed] one");
    if (unlink(file.c_str()) != 0) return 3;
    LOG_INF("[Removed] two");
    return 0;
}

int scenarioModes() {
    umask(0);
    LOG_INF("[Modes] line");
    return 0;
}

int scenarioThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) LOG_DBG("[Threads] thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    return 0;
}

int scenarioBurst() {
    for (int i = 0; i < 300; ++i) LOG_DBG("[Burst] line %d", i);
    return 0;
}

int scenarioAllocationFailure() {
    LOG_INF("[Alloc] before");
    failAllocations = true;
    LOG_INF("[Alloc] lost while allocations fail");
    failAllocations = false;
    LOG_INF("[Alloc] after");  // would hang here if the failed call kept the mutex
    return 0;
}

// The scenarios below take the log directory away and make it again while the
// process runs, as another user could in a shared temporary folder. Each arms an
// alarm first: a line that blocks inside the writer then ends the child, so the
// test fails instead of hanging. Exit code 3: a fixture step failed; 4: a line
// reached a place it must never reach.
constexpr unsigned hangGuardSeconds = 10;

// Removes the log directory of `file` with everything in it and makes it again,
// empty, with `mode`.
bool remakeDirectory(const std::string& file, mode_t mode) {
    const fs::path directory = fs::path(file).parent_path();
    std::error_code error;
    fs::remove_all(directory, error);
    if (error) return false;
    if (mkdir(directory.c_str(), 0700) != 0) return false;
    return chmod(directory.c_str(), mode) == 0;
}

int scenarioFifoAtFileName(const std::string& file) {
    alarm(hangGuardSeconds);
    LOG_INF("[Fifo] before");
    if (!remakeDirectory(file, 0755) || mkfifo(file.c_str(), 0600) != 0) return 3;

    const int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader < 0) return 3;
    LOG_INF("[Fifo] dropped while a reader waits");
    char byte = 0;
    const ssize_t received = read(reader, &byte, 1);
    close(reader);
    if (received > 0) return 4;

    LOG_INF("[Fifo] dropped without a reader");  // an open that waits for a reader never returns

    if (unlink(file.c_str()) != 0) return 3;
    LOG_INF("[Fifo] written once the FIFO is gone");
    return 0;
}

int scenarioHardLinkAtFileName(const std::string& file) {
    alarm(hangGuardSeconds);
    LOG_INF("[Hardlink] before");
    if (!remakeDirectory(file, 0755)) return 3;
    const std::string victim = (fs::path(file).parent_path().parent_path() / "victim.txt").string();
    if (link(victim.c_str(), file.c_str()) != 0) return 3;
    LOG_INF("[Hardlink] dropped while the name is a second link");
    if (unlink(file.c_str()) != 0) return 3;
    LOG_INF("[Hardlink] written into a file of its own");
    return 0;
}

int scenarioFileOfAnotherUser(const std::string& file) {
    alarm(hangGuardSeconds);
    LOG_INF("[Owner] before");
    if (!remakeDirectory(file, 0755)) return 3;
    { std::ofstream(file) << "not ours\n"; }
    if (chown(file.c_str(), 65534, 65534) != 0) return 3;
    LOG_INF("[Owner] dropped while the file belongs to someone else");
    if (testlog::ReadLines(file) != std::vector<std::string>{"not ours"}) return 4;
    if (unlink(file.c_str()) != 0) return 3;
    LOG_INF("[Owner] written into a file of its own");
    return 0;
}

int scenarioDirectoryOpenedToOthers(const std::string& file) {
    alarm(hangGuardSeconds);
    LOG_INF("[Shared] before");
    const std::string directory = fs::path(file).parent_path().string();
    for (const mode_t mode : {0775, 0757, 0777}) {  // group, others, both may write
        if (!remakeDirectory(file, mode)) return 3;
        LOG_INF("[Shared] dropped in mode %o", static_cast<unsigned>(mode));
        std::error_code error;
        if (!fs::is_empty(directory, error) || error) return 4;
    }
    if (chmod(directory.c_str(), 0755) != 0) return 3;
    LOG_INF("[Shared] written once the directory is private again");
    return 0;
}

// The log directory goes away after the first line, in one of three ways.
int scenarioDirectoryGoesAway(const std::string& way, const std::string& file) {
    alarm(hangGuardSeconds);
    const std::string directory = fs::path(file).parent_path().string();
    LOG_INF("[Away] before");
    std::error_code error;
    if (way == "removed") {
        fs::remove_all(directory, error);
        if (error) return 3;
        LOG_INF("[Away] dropped while nothing is there");
        if (fs::exists(directory)) return 4;  // the writer made no directory of its own
        if (mkdir(directory.c_str(), 0755) != 0) return 3;
        LOG_INF("[Away] written into the directory made again");
    } else if (way == "renamed") {
        if (rename(directory.c_str(), (directory + " moved").c_str()) != 0) return 3;
        LOG_INF("[Away] written into the renamed directory");
        if (fs::exists(directory)) return 4;
    } else if (way == "replaced") {
        fs::remove_all(directory, error);
        if (error || mkdir(directory.c_str(), 0755) != 0) return 3;
        // Someone else's: another owner where that can be arranged, else writable by others.
        if (geteuid() == 0 ? chown(directory.c_str(), 65534, 65534) != 0 : chmod(directory.c_str(), 0777) != 0) return 3;
        LOG_INF("[Away] dropped while someone else's directory is there");
        if (!fs::is_empty(directory, error) || error) return 4;
    } else {
        return 2;
    }
    return 0;
}

// A relative TMPDIR names a folder under the working directory at set-up; the host
// then moves elsewhere, and the log directory is made again so that the writer
// has to find it by its path once more.
int scenarioRelativeTmpdir(const std::string& base) {
    alarm(hangGuardSeconds);
    if (chdir(base.c_str()) != 0 || mkdir("rel-a", 0700) != 0) return 3;
    LOG_INF("[Relative] first");
    if (chdir("/") != 0) return 3;
    LOG_INF("[Relative] after the working directory changed");
    const std::string directory = base + "/rel-a/Tavrin Desktop";
    std::error_code error;
    fs::remove_all(directory, error);
    if (error || mkdir(directory.c_str(), 0755) != 0) return 3;
    LOG_INF("[Relative] after the directory was made again");
    return 0;
}

// The numbers of this process's open descriptors.
std::vector<int> openDescriptors() {
    std::vector<int> numbers;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        numbers.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return numbers;  // includes the iterator's own, closed by now
}

// The descriptor the writer keeps of the directory of `file`, or -1.
int keptDirectoryDescriptor(const std::string& file) {
    struct stat directory {};
    if (stat(fs::path(file).parent_path().c_str(), &directory) != 0) return -1;
    for (const int fd : openDescriptors()) {
        struct stat info {};
        if (fd > 2 && fstat(fd, &info) == 0 && info.st_dev == directory.st_dev && info.st_ino == directory.st_ino) {
            return fd;
        }
    }
    return -1;
}

bool writeRecord(int fd, const std::string& record) {
    return write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
}

// A host that closes every descriptor above 2 after the first line, as daemons
// do, and then opens a data file of its own under the number the writer kept.
// Exit code 5: the kept descriptor would be inherited by a program the host runs.
int scenarioHostClosesItsDescriptors(const std::string& file) {
    alarm(hangGuardSeconds);
    LOG_INF("[Daemon] before");
    const int kept = keptDirectoryDescriptor(file);
    if (kept < 0) return 3;
    if ((fcntl(kept, F_GETFD) & FD_CLOEXEC) == 0) return 5;
    for (const int fd : openDescriptors()) {
        if (fd > 2) close(fd);
    }
    const std::string dataFile = (fs::path(file).parent_path().parent_path() / "host-data.txt").string();
    const int opened = open(dataFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (opened < 0) return 3;
    if (opened != kept && (dup2(opened, kept) != kept || close(opened) != 0)) return 3;
    if (!writeRecord(kept, "first record\n")) return 3;
    LOG_INF("[Daemon] after the host closed its descriptors");
    if (!writeRecord(kept, "second record\n")) return 4;
    return 0;
}

// Forks once `writer` is paused inside the writer (`paused`); the child logs
// `childLine` at once and ends. The fork takes nothing of the writer, so the
// paused line goes on (`resumed`) only once the child has ended. Exit code 3:
// the writer never paused; 4: the child did not end well.
int forkWhileTheWriterIsPaused(std::thread& writer, const std::atomic<bool>& paused, std::atomic<bool>& resumed,
                               const char* childLine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!paused && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!paused) {
        resumed = true;
        writer.join();
        return 3;
    }
    const pid_t child = fork();
    if (child == 0) {
        alarm(hangGuardSeconds / 2);
        LOG_INF("%s", childLine);
        _exit(0);
    }
    int status = 0;
    const bool childEnded = child > 0 && waitpid(child, &status, 0) == child;
    resumed = true;
    writer.join();
    if (!childEnded) return 3;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
}

// Another thread is inside the writer, holding its locks, when the process
// forks; the child logs at once.
int scenarioForkWhileALineIsWritten() {
    alarm(hangGuardSeconds);
    LOG_INF("[Fork] before");
    std::thread writer([] {
        pauseNextAllocation = true;
        LOG_INF("[Fork] written while the process forks");
    });
    return forkWhileTheWriterIsPaused(writer, allocationPaused, allocationsResumed, "[Fork] child");
}

// Another thread reads the local time for its line, inside the C library's lock,
// when the process forks. The child logs at once, without waiting for that lock,
// and its line still carries the local time. The zone is UTC+05:30, so that a
// wrong offset shows in the hours or the minutes.
int scenarioForkWhileTheLocalTimeIsRead() {
    alarm(hangGuardSeconds);
    setenv("TZ", "XST-5:30", 1);
    LOG_INF("[Clock] before");
    std::thread writer([] {
        pauseNextLocalTime = true;
        LOG_INF("[Clock] written while the process forks");
    });
    return forkWhileTheWriterIsPaused(writer, localTimePaused, localTimeResumed, "[Clock] child");
}

int runScenario(const std::string& name, const std::string& argument) {
    if (name == "layout") return scenarioLineLayout();
    if (name == "levels") return scenarioLevelsBelowOne();
    if (name == "retry") return scenarioRetryAfterMissingParent(argument);
    if (name == "symlinked-directory") return scenarioSymlinkedDirectory(argument);
    if (name == "two-lines") return scenarioTwoLines();
    if (name == "file-removed") return scenarioFileRemoved(argument);
    if (name == "modes") return scenarioModes();
    if (name == "threads") return scenarioThreads();
    if (name == "burst") return scenarioBurst();
    if (name == "allocation-failure") return scenarioAllocationFailure();
    if (name == "fifo-at-file-name") return scenarioFifoAtFileName(argument);
    if (name == "hard-link-at-file-name") return scenarioHardLinkAtFileName(argument);
    if (name == "file-of-another-user") return scenarioFileOfAnotherUser(argument);
    if (name == "directory-opened-to-others") return scenarioDirectoryOpenedToOthers(argument);
    if (name == "directory-removed") return scenarioDirectoryGoesAway("removed", argument);
    if (name == "directory-renamed") return scenarioDirectoryGoesAway("renamed", argument);
    if (name == "directory-replaced") return scenarioDirectoryGoesAway("replaced", argument);
    if (name == "relative-tmpdir") return scenarioRelativeTmpdir(argument);
    if (name == "host-closes-its-descriptors") return scenarioHostClosesItsDescriptors(argument);
    if (name == "fork-while-a-line-is-written") return scenarioForkWhileALineIsWritten();
    if (name == "fork-while-the-local-time-is-read") return scenarioForkWhileTheLocalTimeIsRead();
    return 2;
}

// ---- test side -----------------------------------------------------------------

struct Child {
    pid_t pid = -1;
};

Child startScenario(const std::string& name, const std::optional<std::string>& tmpdir, const std::string& argument = "") {
    const pid_t pid = fork();
    if (pid == 0) {
        if (tmpdir) {
            setenv("TMPDIR", tmpdir->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        execl("/proc/self/exe", "tavrin_test_logger", "--scenario", name.c_str(), argument.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return Child{pid};
}

// Exit code of the child, or -1 if it crashed or did not finish within a minute.
int waitFor(const Child& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrin-logger-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        tmp_ = pattern;
    }
    void TearDown() override {
        if (!HasFailure()) {
            std::error_code ignored;
            fs::remove_all(tmp_, ignored);
        }
    }

    // Runs one scenario to its end and returns the child's pid.
    pid_t run(const std::string& name, const std::optional<std::string>& tmpdir, const std::string& argument = "") {
        const Child child = startScenario(name, tmpdir, argument);
        EXPECT_EQ(waitFor(child), 0) << "scenario " << name;
        return child.pid;
    }

    std::string logDirectory() const { return tmp_ + "/Tavrin Desktop"; }
    std::string logFile() const { return testlog::LogFilePathFor(tmp_); }

    std::vector<testlog::LogLine> parsedLines(const std::string& path) {
        std::vector<testlog::LogLine> parsed;
        for (const std::string& text : testlog::ReadLines(path)) {
            testlog::LogLine line;
            EXPECT_TRUE(testlog::ParseLogLine(text, line)) << text;
            parsed.push_back(line);
        }
        return parsed;
    }

    std::vector<std::string> messages(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& line : parsedLines(path)) out.push_back(line.message);
        return out;
    }

    std::string tmp_;
};

std::string localNow() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Now as the scenario's zone, UTC+05:30, shows it; read from UTC, so that it
// does not depend on the zone of the machine that runs the test.
std::string nowAtUtcPlus0530() {
    const time_t shifted = time(nullptr) + (5 * 60 + 30) * 60;
    struct tm civil {};
    gmtime_r(&shifted, &civil);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &civil);
    return text;
}

TEST_F(LoggerTest, LineLayoutLevelsAndSourceNames) {
    const std::string before = localNow();
    const pid_t pid = run("layout", tmp_);  // no trailing '/': one is inserted
    const std::string after = localNow();

    const std::vector<std::string> raw = testlog::ReadLines(logFile());
    ASSERT_EQ(raw.size(), 11u);
    EXPECT_EQ(raw[8], "second");  // a line feed in the message is written as it is
    std::vector<testlog::LogLine> lines;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i == 8) continue;
        testlog::LogLine line;
        ASSERT_TRUE(testlog::ParseLogLine(raw[i], line)) << raw[i];
        EXPECT_EQ(line.arch, BRM_ARCH_TAG);
        EXPECT_EQ(line.pid, pid);
        EXPECT_GE(line.timestamp, before);
        EXPECT_LE(line.timestamp, after);
        lines.push_back(line);
    }
    struct Expected {
        const char* level;
        const char* file;
        int sourceLine;  // 0: any
        std::string message;
    };
    const Expected expected[] = {
        {"DBG", "test_logger.cpp", 0, "[Layout] debug 1"},
        {"INF", "test_logger.cpp", 0, "[Layout] info two"},
        {"WRN", "test_logger.cpp", 0, "[Layout] warn 3.5"},
        {"ERR", "test_logger.cpp", 0, "[Layout] error 4"},
        {"TRC", "win_file.cpp", 12, "[Layout] level seven"},
        {"DBG", "plain.cpp", 34, "[Layout] no separator"},
        {"DBG", "mixed.cpp", 56, "[Layout] mixed separators"},
        {"INF", "f.cpp", 8, "first"},
        {"INF", "f.cpp", 9, longMessage(2047)},
        {"INF", "f.cpp", 10, "percent %d stays"},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i].level) << i;
        EXPECT_EQ(lines[i].sourceFile, expected[i].file) << i;
        if (expected[i].sourceLine != 0) {
            EXPECT_EQ(lines[i].sourceLine, expected[i].sourceLine) << i;
        }
        EXPECT_EQ(lines[i].message, expected[i].message) << i;
    }
    EXPECT_GT(lines[1].sourceLine, lines[0].sourceLine);

    std::ifstream file(logFile(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find('\r'), std::string::npos);
}

TEST_F(LoggerTest, LevelsBelowOneWriteNothingAndCreateNothing) {
    run("levels", tmp_);
    EXPECT_FALSE(fs::exists(logDirectory()));
}

TEST_F(LoggerTest, TrailingSlashInTmpdirIsKept) {
    run("two-lines", tmp_ + "/");
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Two] one", "[Two] two"}));
    EXPECT_EQ(fs::directory_iterator(tmp_)->path().filename(), "Tavrin Desktop");
}

TEST_F(LoggerTest, ExistingDirectoryIsUsedUnchanged) {
    ASSERT_EQ(mkdir(logDirectory().c_str(), 0700), 0);
    run("two-lines", tmp_);
    EXPECT_EQ(messages(logFile()).size(), 2u);
    struct stat info {};
    ASSERT_EQ(stat(logDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(LoggerTest, DirectoryIs0755AndFileIsPrivate) {
    run("modes", tmp_);
    struct stat info {};
    ASSERT_EQ(stat(logDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(LoggerTest, MissingParentDropsLinesUntilItExists) {
    const std::string parent = tmp_ + "/later";
    run("retry", parent, parent);
    EXPECT_EQ(messages(testlog::LogFilePathFor(parent)),
              (std::vector<std::string>{"[Retry] written once the parent exists"}));
}

TEST_F(LoggerTest, RemovedFileIsCreatedAgain) {
    run("file-removed", tmp_, logFile());
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Removed] two"}));
}

TEST_F(LoggerTest, ThreadsWriteWholeLinesInTheirOwnOrder) {
    run("threads", tmp_);
    const auto lines = parsedLines(logFile());
    ASSERT_EQ(lines.size(), 1600u);
    std::map<int, int> nextPerThread;
    for (const auto& line : lines) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(sscanf(line.message.c_str(), "[Threads] thread %d line %d", &thread, &index), 2) << line.message;
        EXPECT_EQ(index, nextPerThread[thread]++) << "thread " << thread;
    }
    EXPECT_EQ(nextPerThread.size(), 8u);
}

TEST_F(LoggerTest, TwoProcessesShareOneFileToldApartByPid) {
    const Child first = startScenario("burst", tmp_);
    const Child second = startScenario("burst", tmp_);
    EXPECT_EQ(waitFor(first), 0);
    EXPECT_EQ(waitFor(second), 0);
    const auto lines = parsedLines(logFile());
    ASSERT_EQ(lines.size(), 600u);
    std::map<long long, int> nextPerPid;
    for (const auto& line : lines) {
        int index = -1;
        ASSERT_EQ(sscanf(line.message.c_str(), "[Burst] line %d", &index), 1) << line.message;
        EXPECT_EQ(index, nextPerPid[line.pid]++);
    }
    EXPECT_EQ(nextPerPid.size(), 2u);
    EXPECT_EQ(nextPerPid.count(first.pid), 1u);
    EXPECT_EQ(nextPerPid.count(second.pid), 1u);
}

TEST_F(LoggerTest, AllocationFailureDropsOnlyThatLine) {
    run("allocation-failure", tmp_);
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Alloc] before", "[Alloc] after"}));
}

// The writer keeps a descriptor of the log directory; a host that closes it and
// reuses its number loses nothing, and the writer finds its directory again.
TEST_F(LoggerTest, DescriptorClosedAndReusedByTheHostIsLeftToTheHost) {
    run("host-closes-its-descriptors", tmp_, logFile());
    EXPECT_EQ(testlog::ReadLines(tmp_ + "/host-data.txt"), (std::vector<std::string>{"first record", "second record"}));
    EXPECT_EQ(messages(logFile()),
              (std::vector<std::string>{"[Daemon] before", "[Daemon] after the host closed its descriptors"}));
}

// The child of a fork made while another thread writes a line logs at once, and
// with its own process id, while the parent's line is still held up.
TEST_F(LoggerTest, ChildForkedWhileALineIsWrittenLogsWithItsOwnProcessId) {
    const pid_t pid = run("fork-while-a-line-is-written", tmp_);
    const auto lines = parsedLines(logFile());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "[Fork] before");
    EXPECT_EQ(lines[1].message, "[Fork] child");
    EXPECT_EQ(lines[2].message, "[Fork] written while the process forks");
    EXPECT_EQ(lines[0].pid, pid);
    EXPECT_NE(lines[1].pid, pid);
    EXPECT_GT(lines[1].pid, 0);
    EXPECT_EQ(lines[2].pid, pid);
}

// The same while another thread is inside the C library's local time
// conversion: all stamps are in the scenario's time zone, UTC+05:30 (the file
// is named by that zone's date). The paused line read its time before the fork,
// so the child's stamp, read after, is never earlier than it, though written
// first.
TEST_F(LoggerTest, ChildForkedWhileTheLocalTimeIsReadStampsItsLineWithoutWaiting) {
    const std::string before = nowAtUtcPlus0530();
    const pid_t pid = run("fork-while-the-local-time-is-read", tmp_);
    const std::string after = nowAtUtcPlus0530();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logDirectory())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const auto lines = parsedLines(files[0].string());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "[Clock] before");
    EXPECT_EQ(lines[1].message, "[Clock] child");
    EXPECT_EQ(lines[2].message, "[Clock] written while the process forks");
    EXPECT_NE(lines[1].pid, pid);
    EXPECT_EQ(lines[2].pid, pid);
    EXPECT_LE(before, lines[0].timestamp);
    EXPECT_LE(lines[0].timestamp, lines[2].timestamp);
    EXPECT_LE(lines[2].timestamp, lines[1].timestamp);
    EXPECT_LE(lines[1].timestamp, after);
}

// The log folder may sit in a temporary directory that every user can write to.

TEST_F(LoggerTest, SymlinkedDirectoryIsNeverFollowed) {
    const std::string elsewhere = tmp_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), logDirectory().c_str()), 0);
    run("symlinked-directory", tmp_, logDirectory());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::is_symlink(logDirectory()));
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Link] written into a real directory"}));
}

TEST_F(LoggerTest, SymlinkedLogFileIsNeverFollowed) {
    const std::string victim = tmp_ + "/victim.txt";
    { std::ofstream(victim) << "untouched\n"; }
    ASSERT_EQ(mkdir(logDirectory().c_str(), 0755), 0);
    ASSERT_EQ(symlink(victim.c_str(), logFile().c_str()), 0);
    run("two-lines", tmp_);
    EXPECT_EQ(testlog::ReadLines(victim), (std::vector<std::string>{"untouched"}));
    EXPECT_TRUE(fs::is_symlink(logFile()));
}

TEST_F(LoggerTest, DirectoryWritableByOthersIsNotUsed) {
    ASSERT_EQ(mkdir(logDirectory().c_str(), 0755), 0);
    ASSERT_EQ(chmod(logDirectory().c_str(), 0777), 0);
    run("two-lines", tmp_);
    EXPECT_TRUE(fs::is_empty(logDirectory()));
}

TEST_F(LoggerTest, DirectoryOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the directory to another user";
    ASSERT_EQ(mkdir(logDirectory().c_str(), 0755), 0);
    ASSERT_EQ(chown(logDirectory().c_str(), 65534, 65534), 0);
    run("two-lines", tmp_);
    EXPECT_TRUE(fs::is_empty(logDirectory()));
}

TEST_F(LoggerTest, RegularFileInPlaceOfTheDirectoryIsNotUsed) {
    { std::ofstream(logDirectory()) << "not a directory\n"; }
    run("two-lines", tmp_);
    EXPECT_EQ(testlog::ReadLines(logDirectory()), (std::vector<std::string>{"not a directory"}));
}

// The directory removed and made again while the process runs: every line checks
// what it is about to write to, and logging resumes once the place is sound. The
// file is only read after a clean end of the scenario: a FIFO left at its name
// would block the reader here.

TEST_F(LoggerTest, FifoAtTheFileNameNeitherBlocksNorReceivesLines) {
    ASSERT_EQ(waitFor(startScenario("fifo-at-file-name", tmp_, logFile())), 0);
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Fifo] written once the FIFO is gone"}));
}

TEST_F(LoggerTest, HardLinkAtTheFileNameLeavesTheLinkedFileUnchanged) {
    const std::string victim = tmp_ + "/victim.txt";
    { std::ofstream(victim) << "untouched\n"; }
    ASSERT_EQ(waitFor(startScenario("hard-link-at-file-name", tmp_, logFile())), 0);
    EXPECT_EQ(testlog::ReadLines(victim), (std::vector<std::string>{"untouched"}));
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Hardlink] written into a file of its own"}));
}

TEST_F(LoggerTest, FileOfAnotherUserAtTheFileNameGetsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    ASSERT_EQ(waitFor(startScenario("file-of-another-user", tmp_, logFile())), 0);
    EXPECT_EQ(messages(logFile()), (std::vector<std::string>{"[Owner] written into a file of its own"}));
}

TEST_F(LoggerTest, DirectoryMadeAgainWritableByOthersGetsNothingUntilPrivateAgain) {
    ASSERT_EQ(waitFor(startScenario("directory-opened-to-others", tmp_, logFile())), 0);
    EXPECT_EQ(messages(logFile()),
              (std::vector<std::string>{"[Shared] written once the directory is private again"}));
}

TEST_F(LoggerTest, DirectoryThatGoesAwayIsToldApartByHow) {
    struct Case {
        std::string scenario;
        std::string whereLinesLand;  // relative to the temporary directory
        std::vector<std::string> expected;
    };
    const std::string fileName = fs::path(logFile()).filename().string();
    const std::vector<Case> cases = {
        {"directory-removed", "Tavrin Desktop/" + fileName, {"[Away] written into the directory made again"}},
        {"directory-renamed", "Tavrin Desktop moved/" + fileName,
         {"[Away] before", "[Away] written into the renamed directory"}},
        {"directory-replaced", "Tavrin Desktop/" + fileName, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::error_code ignored;
        fs::remove_all(logDirectory(), ignored);
        fs::remove_all(logDirectory() + " moved", ignored);
        ASSERT_EQ(waitFor(startScenario(c.scenario, tmp_, logFile())), 0);
        const std::string landed = tmp_ + "/" + c.whereLinesLand;
        EXPECT_EQ(fs::exists(landed) ? messages(landed) : std::vector<std::string>{}, c.expected);
    }
}

TEST_F(LoggerTest, RelativeTmpdirKeepsItsPlaceWhenTheWorkingDirectoryChanges) {
    ASSERT_EQ(waitFor(startScenario("relative-tmpdir", std::string("rel-a"), tmp_)), 0);
    EXPECT_EQ(messages(testlog::LogFilePathFor(tmp_ + "/rel-a")),
              (std::vector<std::string>{"[Relative] after the directory was made again"}));
}

// ChooseLogLocation called directly: where the file goes for each TMPDIR form.

class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        if (value) {
            setenv("TMPDIR", value, 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~ScopedTmpdir() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LoggerTest, ChooseLogLocationNamesTheFileFromTmpdir) {
    for (const std::string& value : {tmp_, tmp_ + "/"}) {
        ScopedTmpdir scoped(value.c_str());
        LogLocation location;
        ASSERT_TRUE(ChooseLogLocation("tavrin_desktop", location)) << value;
        EXPECT_EQ(location.filePath, tmp_ + "/Tavrin Desktop/tavrin_desktop_" + testlog::TodaysDate() + ".log");
        EXPECT_EQ(location.processId, getpid());
    }
}

TEST_F(LoggerTest, ChooseLogLocationFallsBackToSlashTmp) {
    struct stat info {};
    const bool usable = lstat("/tmp/Tavrin Desktop", &info) != 0 ||
                        (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0);
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedTmpdir scoped(value);
        LogLocation location;
        if (usable) {
            ASSERT_TRUE(ChooseLogLocation("tavrin_desktopP11", location));
            EXPECT_EQ(location.filePath, "/tmp/Tavrin Desktop/tavrin_desktopP11_" + testlog::TodaysDate() + ".log");
        } else {
            EXPECT_FALSE(ChooseLogLocation("tavrin_desktopP11", location));
        }
    }
}

TEST_F(LoggerTest, AppendLogLineCreatesAppendsAndRefusesLinks) {
    const std::string file = tmp_ + "/plain.log";
    EXPECT_TRUE(AppendLogLine(file, "one\n"));
    EXPECT_TRUE(AppendLogLine(file, "two\n"));
    EXPECT_EQ(testlog::ReadLines(file), (std::vector<std::string>{"one", "two"}));

    const std::string link = tmp_ + "/link.log";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(AppendLogLine(link, "three\n"));
    EXPECT_EQ(testlog::ReadLines(file).size(), 2u);
    EXPECT_FALSE(AppendLogLine(tmp_ + "/missing/dir.log", "four\n"));
}

size_t openDescriptorCount() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Memory running out at any point of a line's write costs the line, never a descriptor.
TEST_F(LoggerTest, AppendLogLineKeepsNoDescriptorWhenMemoryRunsOut) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to count descriptors";
    const std::string shortDirectory = tmp_ + "/s";
    // Longer than any directory used so far, so that keeping its path needs memory.
    const std::string longDirectory = tmp_ + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(shortDirectory.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(longDirectory.c_str(), 0700), 0);
    const std::string shortFile = shortDirectory + "/line.log";
    const std::string longFile = longDirectory + "/line.log";
    ASSERT_TRUE(AppendLogLine(shortFile, "kept\n"));
    const size_t descriptors = openDescriptorCount();

    bool written = false;
    for (long succeeding = 0; succeeding < 64 && !written; ++succeeding) {
        allocationsBeforeFailure = succeeding;
        try {
            written = AppendLogLine(longFile, "long\n");
        } catch (const std::bad_alloc&) {
        }
        allocationsBeforeFailure = -1;
        ASSERT_TRUE(AppendLogLine(shortFile, "kept\n"));
        EXPECT_EQ(openDescriptorCount(), descriptors) << "after failing allocation " << succeeding;
    }
    EXPECT_TRUE(written);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--scenario") == 0) {
        return runScenario(argv[2], argc >= 4 ? argv[3] : "");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
