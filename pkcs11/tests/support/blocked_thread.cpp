#include "blocked_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace p11test {

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

namespace {

// True when the thread sleeps (state S in /proc/self/task/<tid>/stat) inside the
// futex system call (/proc/self/task/<tid>/syscall).
bool sleepsInFutex(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size() || line[nameEnd + 2] != 'S') return false;
    std::ifstream call(task + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number == SYS_futex;
}

}  // namespace

bool WaitUntilBlockedInFutex(pid_t tid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Two readings apart: a thread merely passing through a futex is not waiting.
        if (sleepsInFutex(tid)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (sleepsInFutex(tid)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace p11test
