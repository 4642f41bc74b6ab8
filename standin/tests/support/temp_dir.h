// A fresh directory under /tmp, removed with its contents at the end of scope.
#pragma once

#include <string>

namespace standin_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool PathExists(const std::string& path);

}  // namespace standin_test
