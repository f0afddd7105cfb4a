// A private folder for one scope test, and the file facts the tests read.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hostkit/temp_folder.h"

namespace xrsm_test {

class ScopeTestFolder : public xrsm::hostkit::TempFolder {
 public:
  ScopeTestFolder() : TempFolder("xrsm-scope-") {}
};

inline bool Exists(const std::string& a_path) {
  struct stat info {};
  return ::lstat(a_path.c_str(), &info) == 0;
}

inline mode_t ModeOf(const std::string& a_path) {
  struct stat info {};
  ::lstat(a_path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace xrsm_test
