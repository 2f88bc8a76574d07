#include "project/handles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace quillon::project::detail {
namespace {

std::atomic<bool> openat2_enabled{true};
// Set once the kernel has answered ENOSYS, so that later calls go straight to the walk.
std::atomic<bool> openat2_missing{false};

// How often a resolution that the kernel could not vouch for (EAGAIN) is tried again.
constexpr int kOpenat2Attempts = 4;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::string_view next_name(std::string_view& path) {
  const std::size_t slash = path.find('/');
  const std::string_view name = path.substr(0, slash);
  path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  return name;
}

// -1 with errno ENOSYS when the kernel (or a filter in front of it) does not offer openat2.
int open_with_openat2(int start, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 1;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, start, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < kOpenat2Attempts)) continue;
    return -1;
  }
}

// The same without openat2: one name at a time, each opened with O_NOFOLLOW from the folder
// before it, so no name can lead anywhere but into that folder.
UniqueFd open_by_walking(int start, std::string_view path, int flags) {
  // As RESOLVE_BENEATH has it: an absolute path leaves `start` at once.
  if (path.starts_with('/')) {
    errno = EXDEV;
    return UniqueFd();
  }
  UniqueFd current;
  int folder = start;
  std::string name;
  for (;;) {
    name = next_name(path);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (name == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    const bool last = path.empty();
    if (name.empty() || name == ".") {
      if (!last) continue;
      name = ".";
    }
    UniqueFd next(
        ::openat(folder, name.c_str(), (last ? flags | O_CLOEXEC : kFolderFlags) | O_NOFOLLOW));
    if (!next.valid()) return UniqueFd();
    if (last) {
      // With O_PATH, O_NOFOLLOW opens a final link itself instead of failing; refuse it as
      // openat2 does.
      struct stat status;
      if ((flags & O_PATH) != 0 && ::fstat(next.get(), &status) == 0 && S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return UniqueFd();
      }
      return next;
    }
    current = std::move(next);
    folder = current.get();
  }
}

}  // namespace

UniqueFd open_beneath(int start, std::string_view path, int flags) {
  if (path.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  if (openat2_enabled.load(std::memory_order_relaxed) &&
      !openat2_missing.load(std::memory_order_relaxed)) {
    const int fd =
        open_with_openat2(start, path.empty() ? std::string(".") : std::string(path), flags);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOSYS && errno != EPERM) return UniqueFd();
    // A seccomp filter that does not know the call may answer EPERM; the walk then gives the
    // real answer, so only ENOSYS is remembered.
    if (errno == ENOSYS) openat2_missing.store(true, std::memory_order_relaxed);
  }
  return open_by_walking(start, path, flags);
}

UniqueFd open_project_folder(std::string_view canonical_root, std::string_view folder) {
  const bool below_root = folder.starts_with(canonical_root) &&
                          (folder.size() == canonical_root.size() || canonical_root == "/" ||
                           folder[canonical_root.size()] == '/');
  if (!below_root) {
    errno = EXDEV;
    return UniqueFd();
  }
  UniqueFd slash(::open("/", kFolderFlags));
  if (!slash.valid()) return slash;
  UniqueFd root = open_beneath(slash.get(), canonical_root.substr(1), kFolderFlags);
  if (!root.valid() || folder.size() == canonical_root.size()) return root;
  std::string_view below = folder.substr(canonical_root.size());
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  return open_beneath(root.get(), below, kFolderFlags);
}

bool is_race_error(int error_number) {
  return error_number == ELOOP || error_number == EXDEV || error_number == ENOENT ||
         error_number == ENOTDIR || error_number == EAGAIN;
}

void set_openat2_enabled(bool enabled) {
  openat2_enabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace quillon::project::detail
