// Replacing a file's content: a new file beside it renamed over it, or, where no file can be made
// beside it, a rewrite in place.
#include "project/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "common/os_error.h"

namespace quillon::project::detail {
namespace {

Status write_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
    offset += count;
  }
  return ok_status();
}

Status close_checked(UniqueFd& fd) {
  // Some file systems report a failed write only here.
  if (::close(fd.release()) != 0 && errno != EINTR) return os_error(errno);
  return ok_status();
}

// A hidden name beside `target` that no user file is likely to have; creation with O_EXCL makes
// sure it is new.
std::string temporary_name(std::string_view target) {
  static constexpr std::string_view kMarker = ".quillon-";
  static constexpr std::size_t kRandomLength = 6;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};

  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    random = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
             static_cast<std::uint64_t>(::getpid()) ^ counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
  }
  std::string name = ".";
  // Longer names are cut so that the whole stays within the file system's limit.
  name.append(target.substr(0, NAME_MAX - 1 - kMarker.size() - kRandomLength));
  name.append(kMarker);
  for (std::size_t i = 0; i < kRandomLength; ++i) {
    name.push_back(kAlphabet[random % (sizeof kAlphabet - 1)]);
    random /= sizeof kAlphabet - 1;
  }
  return name;
}

// A new file beside the target, removed again unless it was renamed over the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(int folder) : folder_(folder) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }

  // False with errno set when no file can be made in the folder.
  bool create(std::string_view target, mode_t mode) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::string name = temporary_name(target);
      fd_.reset(::openat(folder_, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
      if (fd_.valid()) {
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.get(); }

  // Flushes the content to the disk and renames the file over `target` in one step, so the
  // target holds either all of its old bytes or all of the new ones.
  Status replace(const std::string& target) {
    if (::fsync(fd_.get()) != 0) return os_error(errno);
    QUILLON_TRY(close_checked(fd_));
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return os_error(errno);
    name_.clear();
    // The rename itself reaches the disk with the folder. A folder that cannot be opened or
    // flushed for this is no reason to fail a write that has happened: the content is in place,
    // only its durability is less certain, so the flush's outcome is not asked.
    UniqueFd folder(::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) (void)::fsync(folder.get());
    return ok_status();
  }

 private:
  int folder_;
  UniqueFd fd_;
  std::string name_;
};

}  // namespace

Status replace_file(int folder, const std::string& name, std::optional<Existing> existing,
                    std::string_view content) {
  TemporaryFile temporary(folder);
  if (!temporary.create(name, 0666)) {
    const int error = errno;
    // A folder the user may not write to, holding a file that they may: rewrite it in place.
    if (existing && (error == EACCES || error == EPERM || error == EROFS)) {
      return write_in_place(std::move(existing->fd), content);
    }
    return os_error(error);
  }
  if (existing) {
    const struct stat& old = existing->status;
    // The owner and group are kept where this user may give them (otherwise the file becomes
    // theirs, as any file they save anew). Set-user and set-group-ID are dropped, as a write in
    // place by anyone but root drops them.
    mode_t mode = old.st_mode & 01777;
    if (::fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
      if (errno != EPERM) return os_error(errno);
      if (::fchown(temporary.fd(), static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not in that group either: the file gets this user's group. The old group's permissions
        // were meant for its members, not for this user's group; copied, a 0640 file of a
        // private group would become readable by everyone in it. So the group gets none.
        mode &= ~static_cast<mode_t>(S_IRWXG);
      }
    }
    if (::fchmod(temporary.fd(), mode) != 0) return os_error(errno);
    existing->fd.reset();
  }
  QUILLON_TRY(write_all(temporary.fd(), content, 0));
  return temporary.replace(name);
}

// The space is reserved before the old bytes are touched, so a full disk or a size limit fails
// first; the new length is set last, so the file is never truncated before its new content is in.
//
// Writing into the file changes every name it has, and a second name (a hard link) may lie
// outside the project: such a file is refused as a folder that takes no new file refuses it.
Status write_in_place(UniqueFd fd, std::string_view content) {
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  if (status.st_nlink > 1) return os_error(EACCES);
  const auto length = static_cast<off_t>(content.size());
  if (length > 0 && ::fallocate(fd.get(), 0, 0, length) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return os_error(errno);
  }
  QUILLON_TRY(write_all(fd.get(), content, 0));
  if (::ftruncate(fd.get(), length) != 0) return os_error(errno);
  return close_checked(fd);
}

}  // namespace quillon::project::detail
