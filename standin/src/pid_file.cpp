/*
 * Keeps the pid file that names this process. Write publishes it through a temporary file beside
 * it and a rename. Remove deletes it only while its content is still this process's pid followed
 * by a line break.
 */
#include "pid_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "key_files.h"

namespace standin {

PidFile::PidFile(std::string path) : path_(std::move(path)) {}

bool PidFile::Write(std::string& error) {
  // Written beside and renamed into place, so a reader never sees it half written.
  const std::string temporary = path_ + ".new";
  unlink(temporary.c_str());
  if (!WriteNewFile(temporary, std::to_string(getpid()) + "\n", 0644, error)) return false;
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    // The temporary file is deleted so that a failed rename leaves no stray file behind.
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void PidFile::Remove() {
  const std::optional<std::string> content = ReadWholeFile(path_);
  // A file that another process has since rewritten with its own pid is left alone.
  if (content && *content == std::to_string(getpid()) + "\n") std::remove(path_.c_str());
}

}  // namespace standin
