// Owners for the file descriptors and directory streams the service opens, so that every early
// return closes what was opened, and the one way the service opens a folder it has checked.
//
// The checks resolve paths by name (realpath), and the tree can change before the file is opened:
// a folder that was checked could by then be a link to somewhere else. So once a location has
// passed its check, its canonical path (which has no links left in it) is opened from a handle of
// "/" or of the root without following any link; a link that appeared in between makes the open
// fail instead of leading outside the project.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string_view>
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

// Opens `path`, names below the folder `start` separated by "/", with `flags`, following no link
// on the way or at the end and never leaving `start`. The empty path opens `start` itself. On
// failure the handle is invalid and errno tells why; ELOOP or EXDEV mean that a link or a climb
// was met.
UniqueFd open_beneath(int start, std::string_view path, int flags);

// A path-only handle (O_PATH) of the canonical folder `folder`, which is `canonical_root` or
// lies below it, opened by way of the root as open_beneath does. On failure errno tells why.
UniqueFd open_project_folder(std::string_view canonical_root, std::string_view folder);

// Whether a failure to open a location that passed its check means the tree changed under the
// call (a link or a rename in between) rather than an ordinary refusal such as a permission.
bool is_race_error(int error_number);

// openat2(2) is used where the kernel has it; otherwise (and when a test turns it off) the path
// is walked one name at a time with O_NOFOLLOW. The two must behave the same.
void set_openat2_enabled(bool enabled);

}  // namespace quillon::project::detail
