/*
 * Maps a key identifier to its three file paths in the data directory. It also provides the file
 * helpers the key store and the generator share: reading a whole file, testing for a regular file,
 * and creating a file that must not exist yet. IsUsableKeyId keeps identifiers to a single name
 * inside the directory before KeyFilesFor joins them to it.
 */
#include "key_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

KeyFiles KeyFilesFor(const std::string& dataDir, const std::string& keyId) {
  const std::string base = dataDir + "/" + keyId;
  return KeyFiles{base + ".key.pem", base + kCertificateSuffix, base + ".serial"};
}

bool IsUsableKeyId(const std::string& keyId) {
  // A leading "." rules out "." and ".." as well as hidden names.
  if (keyId.empty() || keyId[0] == '.') return false;
  for (const char c : keyId) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

bool WriteNewFile(const std::string& path, const std::string& content, unsigned mode,
                  std::string& error) {
  // Written under a temporary name and linked into place, so that a reader
  // never sees half a file and an existing file is never replaced.
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  // O_TRUNC makes a temporary file left behind by an earlier process with the same pid harmless.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    // An interrupted write is retried. A return of zero is handled like an error, so the loop
    // always ends.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + temporary + ": " + std::strerror(errno);
      ok = false;
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  if (close(fd) != 0 && ok) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    ok = false;
  }
  // link fails with EEXIST when the path already exists, which is how an existing file is never
  // replaced.
  if (ok && link(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    ok = false;
  }
  // The temporary name is removed whether or not the link succeeded; after a successful link the
  // content stays reachable under path.
  unlink(temporary.c_str());
  return ok;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace standin
