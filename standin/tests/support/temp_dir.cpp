/*
 * Creates a uniquely named directory under /tmp with mkdtemp, and removes the whole tree in the
 * destructor.
 */
#include "temp_dir.h"

#include <cstdio>
#include <stdexcept>

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace standin_test {
namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }

}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/tavrin-standin-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// FTW_DEPTH visits contents before their directory, so each remove finds it empty; FTW_PHYS
// removes links without following them.
TempDir::~TempDir() { nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

bool PathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace standin_test
