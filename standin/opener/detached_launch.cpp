/*
 * Double-forks to start a program in a new session that is not a child of the caller. The first
 * child calls setsid, forks the grandchild and exits at once, so the caller can reap it. The
 * grandchild clears its signal mask, resets several handlers, points its standard streams at
 * /dev/null or the log, marks every other descriptor close-on-exec, and calls execv. A
 * close-on-exec pipe carries back the errno of a failed execv; end of file on that pipe means the
 * exec succeeded.
 */
#include "detached_launch.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace standin {
namespace {

// Descriptors the caller left open (a host's sockets, a test runner's pipes)
// must not live on in the long-running program.
void closeOnExecEverythingAbove2() {
  // Descriptors are only marked close-on-exec, not closed, so the report pipe stays open until
  // execv; if close_range fails, the loop below marks them one by one.
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  // When sysconf gives no positive limit, descriptors up to 1024 are covered.
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void redirectStandardStreams(const std::string& logPath) {
  const int input = open("/dev/null", O_RDONLY);
  // An empty logPath or a log that cannot be opened both send output to /dev/null; the log is
  // appended to and created with mode 0600.
  int output = logPath.empty() ? -1 : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (output < 0) output = open("/dev/null", O_WRONLY);
  if (input >= 0) dup2(input, STDIN_FILENO);
  if (output >= 0) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
  }
  // A descriptor is closed only when it lies above 2, so a stream that open happened to return as
  // 0 to 2 is not closed after dup2.
  if (input > STDERR_FILENO) close(input);
  if (output > STDERR_FILENO) close(output);
}

// The signal mask and ignored dispositions survive fork and execv, so they are reset before the
// program starts.
void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) {
    std::signal(signal, SIG_DFL);
  }
}

// A write interrupted by a signal is retried; any other error or a zero-byte write ends it
// silently.
void writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Runs in the grandchild: never returns.
[[noreturn]] void execDetached(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& logPath, int reportFd) {
  resetSignals();
  redirectStandardStreams(logPath);
  closeOnExecEverythingAbove2();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // errno is saved before writeAll, which may change it; the grandchild then ends with 127.
  const int failure = errno;
  writeAll(reportFd, &failure, sizeof failure);
  _exit(127);
}

}  // namespace

bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& logPath, std::string& error) {
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) without a word.
  int report[2];
  // Both ends are close-on-exec, so a successful execv leaves no writer open.
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    // Exit code 126 from the first child is reported by the parent as a detach failure.
    if (setsid() < 0) _exit(126);
    const pid_t grandchild = fork();
    if (grandchild < 0) _exit(126);
    if (grandchild == 0) execDetached(program, arguments, logPath, report[1]);
    _exit(0);  // the grandchild is adopted by init: it outlives us and the caller
  }
  // With the parent's write end closed, and the first child's copy gone when it exits, the read
  // below ends once the grandchild execs or writes.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "could not detach a new session";
    close(report[0]);
    return false;
  }
  int execFailure = 0;
  ssize_t n;
  // Blocks until the grandchild writes its errno (n > 0) or the pipe closes on a successful exec
  // (n == 0, success).
  while ((n = read(report[0], &execFailure, sizeof execFailure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n > 0) {
    error = "cannot run " + program + ": " + std::strerror(execFailure);
    return false;
  }
  return true;
}

}  // namespace standin
