/*
 * Writes one stderr line per call. The timestamp is formed before taking the lock, and the mutex
 * keeps lines from interleaving.
 */
#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace standin {

void LogLine(const std::string& message) {
  static std::mutex logMutex;
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  // If localtime_r fails, the stamp stays empty and the line is still written.
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  std::lock_guard<std::mutex> lock(logMutex);
  std::fprintf(stderr, "%s tavrin-desktop-standin: %s\n", stamp, message.c_str());
  std::fflush(stderr);
}

}  // namespace standin
