// One tavrin-desktop-standin child process on a data directory, ready once
// its pid file is there; stopped (SIGTERM) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace standin_test {

class RunningStandin {
 public:
  // Starts the stand-in with `arguments`; `logPath` receives its output.
  RunningStandin(const std::vector<std::string>& arguments, const std::string& dataDir,
                 const std::string& logPath, const std::vector<std::string>& environment = {});
  ~RunningStandin();
  RunningStandin(const RunningStandin&) = delete;
  RunningStandin& operator=(const RunningStandin&) = delete;

  bool Ready() const { return ready_; }
  pid_t Pid() const { return pid_; }

  // SIGTERM (or `signal`) and wait; the exit status, -1 when killed.
  int Stop(int signal = 15);

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace standin_test
