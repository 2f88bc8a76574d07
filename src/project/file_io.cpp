// Reading, writing and removing one file inside the project folder.
//
// Each command first checks the location by name (the rules every command shares), then reaches
// it by handle: the folder that holds it is opened without following any link, and the entry is
// looked at, opened, replaced or removed relative to that folder. A link swapped in between the
// two makes the command fail with "Path escapes project folder" instead of leaving the project.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/os_error.h"
#include "common/utf8.h"
#include "project/handles.h"
#include "project/paths.h"
#include "project/project.h"

namespace quillon::project {
namespace {

using detail::UniqueFd;

constexpr std::string_view kEscapes = "Path escapes project folder";
constexpr std::string_view kNotAFile = "Not a file";
constexpr std::string_view kNotFound = "File not found: ";

Error os_error(int error_number) { return make_error(os_error_text(error_number)); }
Error escapes() { return make_error(std::string(kEscapes)); }
Error not_a_file() { return make_error(std::string(kNotAFile)); }

// For a location that passed its check but could not then be reached by handle: the tree changed
// in between, or the reason is an ordinary one such as a permission.
Error open_error(int error_number) {
  if (detail::is_race_error(error_number)) return escapes();
  return os_error(error_number);
}

// A canonical path as its folder and its name there; "/" is its own folder, named ".".
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  if (path == "/") return {"/", "."};
  const std::size_t slash = path.rfind('/');
  return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// An entry reached by handle: the folder that holds it and its name there.
struct Place {
  UniqueFd folder;
  std::string name;
};

// The place of the canonical `path`, which is `canonical_root` or lies below it. The root itself
// is reached from the folder above it: the one case where a folder outside the project is opened,
// and then only to reach the root.
Result<Place> locate(std::string_view canonical_root, std::string_view path) {
  const auto [folder_path, name] = split_last(path);
  UniqueFd folder = path.size() == canonical_root.size()
                        ? detail::open_project_folder("/", folder_path)
                        : detail::open_project_folder(canonical_root, folder_path);
  if (!folder.valid()) return open_error(errno);
  return Place{std::move(folder), std::string(name)};
}

// Reads from `fd` until end of file; a file that grew after its size was taken is read whole.
Result<std::string> read_to_end(int fd, std::size_t expected_size) {
  std::string data(expected_size, '\0');
  std::size_t filled = 0;
  while (filled < data.size()) {
    const ssize_t count = ::read(fd, data.data() + filled, data.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  data.resize(filled);
  if (filled < expected_size) return data;

  char chunk[16 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (count == 0) return data;
    data.append(chunk, static_cast<std::size_t>(count));
  }
}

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

// A handle of the canonical folder `folder` (the root or below it), made with every missing folder
// on the way as mkdir -p makes them: new folders get full permissions less the file-creation
// mask, and the texts are those of mkdir(2) on the whole path, "File exists" when `folder` itself
// is a file and "Not a directory" when one above it is.
Result<UniqueFd> open_or_create_folder(std::string_view canonical_root, std::string_view folder) {
  UniqueFd handle = detail::open_project_folder(canonical_root, folder);
  if (handle.valid()) return handle;
  if (!detail::is_race_error(errno)) return os_error(errno);

  // Something on the way is missing or is not a folder: go name by name from above the root.
  const auto [above_root, root_name] = split_last(canonical_root);
  handle = detail::open_project_folder("/", above_root);
  if (!handle.valid()) return open_error(errno);
  std::string_view below = folder.substr(canonical_root.size());
  std::string name(root_name);
  for (bool first = true;; first = false) {
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    const bool last = below.empty();
    UniqueFd next(::openat(handle.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // The root was there when it was checked; only a folder below it may be made.
      if (first || errno != ENOENT) return first ? open_error(errno) : os_error(errno);
      if (::mkdirat(handle.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return os_error(errno);
      }
      next.reset(::openat(handle.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return open_error(errno);
    }
    struct stat status;
    if (::fstat(next.get(), &status) != 0) return os_error(errno);
    // The checked path has no links left in it: one here was put there since.
    if (S_ISLNK(status.st_mode)) return escapes();
    if (!S_ISDIR(status.st_mode)) return os_error(last ? EEXIST : ENOTDIR);
    handle = std::move(next);
    if (last) return handle;
    const std::size_t slash = below.find('/');
    name = below.substr(0, slash);
    below = slash == std::string_view::npos ? std::string_view() : below.substr(slash);
  }
}

// The file a write replaces, opened for writing (which checks that the user may write it) but
// not truncated, and what it was like.
struct Existing {
  UniqueFd fd;
  struct stat status;
};

// Empty when nothing of that name exists yet. A folder, a pipe, a socket or a device is refused
// before it is opened: opening a pipe for writing waits for a reader, a device may act on it.
Result<std::optional<Existing>> open_existing(const Place& place) {
  struct stat status;
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<Existing>();
    return os_error(errno);
  }
  // The check followed every link to reach this name: a link here was put there since.
  if (S_ISLNK(status.st_mode)) return escapes();
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return not_a_file();
  // Should a pipe take the file's place after the look, O_NONBLOCK makes the open fail (no
  // reader) or return at once, and the fstat below refuses it.
  UniqueFd fd(::openat(place.folder.get(), place.name.c_str(),
                       O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errno == ENXIO ? not_a_file() : open_error(errno);
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  if (!S_ISREG(status.st_mode)) return not_a_file();
  return std::optional<Existing>(Existing{std::move(fd), status});
}

// Rewrites an open file where it stands, for when no file can be made beside it. The space is
// reserved before the old bytes are touched, so a full disk or a size limit fails first; the
// new length is set last, so the file is never truncated before its new content is in.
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
  Status written = write_all(fd.get(), content, 0);
  if (!written) return written;
  if (::ftruncate(fd.get(), length) != 0) return os_error(errno);
  return close_checked(fd);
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
    Status closed = close_checked(fd_);
    if (!closed) return closed;
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return os_error(errno);
    name_.clear();
    // The rename itself reaches the disk with the folder; a folder that cannot be opened for
    // this is no reason to fail a write that has happened.
    UniqueFd folder(::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && ::fsync(folder.get()) != 0) {
      // As above: the content is in place, only its durability is less certain.
    }
    return ok_status();
  }

 private:
  int folder_;
  UniqueFd fd_;
  std::string name_;
};

// Writes the whole content to a new file beside the target and renames it over the target, so a
// failure (a full disk, a size limit) or a crash part way leaves the old content as it was. A
// target with other hard links gets a new file under this name only, so a link that leads outside
// the project never carries the new content there.
Status replace_file(const Place& place, std::optional<Existing> existing,
                    std::string_view content) {
  TemporaryFile temporary(place.folder.get());
  if (!temporary.create(place.name, 0666)) {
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
  Status written = write_all(temporary.fd(), content, 0);
  if (!written) return written;
  return temporary.replace(place.name);
}

}  // namespace

Result<std::string> read_project_file(std::string_view root, std::string_view relative) {
  std::string canonical_root = QUILLON_TRY(detail::check_root(root));
  Result<std::string> target = detail::target_path(canonical_root, relative);
  if (!target) return target;

  Result<std::string> canonical = detail::canonicalize(*target);
  if (!canonical) return make_error(std::string(kNotFound) + canonical.error());
  if (!detail::is_within(canonical_root, *canonical)) return escapes();
  Place place = QUILLON_TRY(locate(canonical_root, *canonical));

  // Look before opening: opening a pipe or a device could block or act on it, and a file over the
  // limit is refused even when it could not be opened.
  struct stat status;
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return open_error(errno);
  }
  if (S_ISLNK(status.st_mode)) return escapes();
  if (!S_ISREG(status.st_mode)) return not_a_file();
  if (static_cast<std::uint64_t>(status.st_size) > kReadLimitBytes) {
    return make_error("File too large (max 512KB)");
  }

  UniqueFd fd(::openat(place.folder.get(), place.name.c_str(),
                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return open_error(errno);
  // Asked again of what was opened: the file may have been replaced or grown since the look.
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  if (!S_ISREG(status.st_mode)) return not_a_file();
  if (static_cast<std::uint64_t>(status.st_size) > kReadLimitBytes) {
    return make_error("File too large (max 512KB)");
  }

  Result<std::string> content = read_to_end(fd.get(), static_cast<std::size_t>(status.st_size));
  if (!content) return content;
  if (!is_valid_utf8(*content)) return make_error("stream did not contain valid UTF-8");
  return content;
}

Status write_project_file(std::string_view root, std::string_view relative,
                          std::string_view content) {
  std::string canonical_root = QUILLON_TRY(detail::check_root(root));
  std::string target = QUILLON_TRY(detail::target_path(canonical_root, relative));

  // Decide containment before anything on disk changes, following links (dangling ones too)
  // exactly where the kernel would follow them; `landing` has no links left in it.
  std::string landing = QUILLON_TRY(detail::resolve_for_write(target));
  if (!detail::is_within(canonical_root, landing)) return escapes();

  if (landing == canonical_root) {
    // The root itself: a folder fails, a file is rewritten where it stands, since a file beside
    // it would lie outside the project.
    Place place = QUILLON_TRY(locate(canonical_root, landing));
    std::optional<Existing> existing = QUILLON_TRY(open_existing(place));
    if (!existing.has_value()) return escapes();  // it was there when it was checked
    return write_in_place(std::move(existing->fd), content);
  }

  const auto [folder_path, name] = split_last(landing);
  UniqueFd folder = QUILLON_TRY(open_or_create_folder(canonical_root, folder_path));
  const Place place{std::move(folder), std::string(name)};
  std::optional<Existing> existing = QUILLON_TRY(open_existing(place));
  return replace_file(place, std::move(existing), content);
}

Status remove_project_file(std::string_view root, std::string_view relative) {
  std::string canonical_root = QUILLON_TRY(detail::check_root(root));
  std::string target = QUILLON_TRY(detail::target_path(canonical_root, relative));

  // Resolved as a write resolves it (a NUL anywhere refused, links followed, dangling ones too),
  // so that what goes is the file a write to this path lands on: Undo of a write that made a file
  // through a link removes that file and leaves the link as it was.
  std::string landing = QUILLON_TRY(detail::resolve_for_write(target));
  if (!detail::is_within(canonical_root, landing)) return escapes();

  // The root is never removed: a folder fails as a folder does, and removing a file that is the
  // root would change the folder above it.
  if (landing == canonical_root) {
    struct stat status;
    if (::stat(canonical_root.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      return os_error(EISDIR);
    }
    return escapes();
  }

  const auto not_found = [](int error_number) {
    return make_error(std::string(kNotFound) + os_error_text(error_number));
  };
  const auto [folder_path, name_view] = split_last(landing);
  const std::string name(name_view);
  UniqueFd folder = detail::open_project_folder(canonical_root, folder_path);
  if (!folder.valid()) {
    // A folder on the way that does not exist, or is a file: there is nothing to remove.
    if (errno == ENOENT || errno == ENOTDIR) return not_found(errno);
    return open_error(errno);
  }

  struct stat status;
  if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return not_found(errno);
    return os_error(errno);
  }
  // The resolution followed every link to reach this name: a link here was put there since.
  if (S_ISLNK(status.st_mode)) return escapes();
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return not_a_file();
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return not_found(errno);
    return os_error(errno);
  }
  return ok_status();
}

}  // namespace quillon::project
