// Owners for the file descriptors and directory streams the service opens, so that every early
// return closes what was opened.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

#include "common/unique_fd.h"

namespace quillon::project::detail {

using quillon::UniqueFd;

class UniqueDir {
 public:
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace quillon::project::detail
