#include "running_standin.h"

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include "standin_process.h"

namespace standin_test {

RunningStandin::RunningStandin(const std::vector<std::string>& arguments,
                               const std::string& dataDir, const std::string& logPath,
                               const std::vector<std::string>& environment) {
  pid_ = Spawn(STANDIN_PROGRAM, arguments, logPath, environment);
  const std::optional<pid_t> written = WaitForPidFile(dataDir);
  // A pid file from another process, or none in time, leaves the object not ready.
  ready_ = written && *written == pid_;
}

RunningStandin::~RunningStandin() { Stop(); }

int RunningStandin::Stop(int signal) {
  // Once stopped, Stop sends no signal and returns -1, so the destructor after an explicit Stop
  // does nothing.
  if (pid_ < 0) return -1;
  kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace standin_test
