// <data dir>/standin.pid: written once the stand-in listens, removed when it
// stops, so that tests know when it is ready and which process to stop.
#pragma once

#include <string>

namespace standin {

class PidFile {
 public:
  explicit PidFile(std::string path);
  bool Write(std::string& error);
  // Removes the file if it still names this process.
  void Remove();

 private:
  std::string path_;
};

}  // namespace standin
