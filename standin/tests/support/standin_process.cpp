#include "standin_process.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace standin_test {

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& logPath, const std::vector<std::string>& environment) {
  std::vector<std::string> argumentCopies{program};
  argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Our environment, with the given entries replacing those of the same name.
  std::vector<std::string> environmentCopies;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string current = *entry;
    // The name keeps its '=', so that PATH does not match PATHEXT; e.g. "HOME=/root" gives
    // "HOME=", and any added entry starting with "HOME=" replaces it.
    const std::string name = current.substr(0, current.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : environment) replaced |= added.rfind(name, 0) == 0;
    if (!replaced) environmentCopies.push_back(current);
  }
  environmentCopies.insert(environmentCopies.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : environmentCopies) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Runs in the child only; if the log cannot be opened, the child keeps the parent's stdout and
    // stderr.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed; _exit skips the atexit handlers and stdio buffers the child
    // inherited through fork.
    _exit(127);
  }
  return child;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& logPath, const std::vector<std::string>& environment) {
  const pid_t child = Spawn(program, arguments, logPath, environment);
  int status = 0;
  // Retries waitpid when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::optional<pid_t> WaitForPidFile(const std::string& dataDir, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const std::string path = dataDir + "/standin.pid";
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFile(path);
    // A trailing newline marks the write as finished, so a half-written file is read again 20 ms
    // later; e.g. "4242\n" gives 4242.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

namespace {

// Gone, or a zombie waiting for a parent that is not us to collect it.
bool processEnded(pid_t process) {
  // A zombie still answers kill, so its state letter is read from /proc/<pid>/stat: it follows the
  // last ')' of the command name and a space. An unreadable stat file also counts as ended.
  if (kill(process, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(process) + "/stat");
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                          stat[close + 2] == 'Z');
}

}  // namespace

bool StopForeignProcess(pid_t process, std::chrono::seconds patience) {
  // A failed signal counts as success only when the process is already gone; any other error
  // returns false at once.
  if (kill(process, SIGTERM) != 0) return errno == ESRCH;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (processEnded(process)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace standin_test
