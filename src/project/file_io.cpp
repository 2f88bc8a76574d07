// Reading, writing and removing one file inside the project folder.
//
// Each command first checks the location by name (the rules every command shares), then reaches
// it by handle: the folder that holds it is opened without following any link, and the entry is
// looked at, opened, replaced or removed relative to that folder. A link swapped in between the
// two makes the command fail with "Path escapes project folder" instead of leaving the project.
#include "project/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/os_error.h"
#include "common/utf8.h"
#include "project/handles.h"
#include "project/paths.h"
#include "project/replace_file.h"

namespace quillon::project {
namespace {

using detail::Existing;
using detail::path_escapes;
using detail::UniqueFd;

constexpr std::string_view kNotAFile = "Not a file";
constexpr std::string_view kNotFound = "File not found: ";

Error not_a_file() { return make_error(std::string(kNotAFile)); }
Error too_large() { return make_error("File too large (max 512KB)"); }

// For a location that passed its check but could not then be reached by handle: the tree changed
// in between, or the reason is an ordinary one such as a permission.
Error open_error(int error_number) {
  if (detail::is_race_error(error_number)) return path_escapes();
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
    if (S_ISLNK(status.st_mode)) return path_escapes();
    if (!S_ISDIR(status.st_mode)) return os_error(last ? EEXIST : ENOTDIR);
    handle = std::move(next);
    if (last) return handle;
    const std::size_t slash = below.find('/');
    name = below.substr(0, slash);
    below = slash == std::string_view::npos ? std::string_view() : below.substr(slash);
  }
}

// Empty when nothing of that name exists yet. A folder, a pipe, a socket or a device is refused
// before it is opened: opening a pipe for writing waits for a reader, a device may act on it.
Result<std::optional<Existing>> open_existing(const Place& place) {
  struct stat status;
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<Existing>();
    return os_error(errno);
  }
  // The check followed every link to reach this name: a link here was put there since.
  if (S_ISLNK(status.st_mode)) return path_escapes();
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

}  // namespace

Result<detail::FileForReading> detail::open_for_reading(const std::string& canonical_root,
                                                        std::string_view relative) {
  Result<std::string> target = detail::target_path(canonical_root, relative);
  if (!target) return make_error(target.error());

  Result<std::string> canonical = detail::canonicalize(*target);
  if (!canonical) return make_error(std::string(kNotFound) + canonical.error());
  if (!detail::is_within(canonical_root, *canonical)) return path_escapes();
  Place place = QUILLON_TRY(locate(canonical_root, *canonical));

  // Look before opening: opening a pipe or a device could block or act on it, and a file over the
  // limit is refused even when it could not be opened.
  struct stat status;
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return open_error(errno);
  }
  if (S_ISLNK(status.st_mode)) return path_escapes();
  if (!S_ISREG(status.st_mode)) return not_a_file();
  if (static_cast<std::uint64_t>(status.st_size) > kReadLimitBytes) return too_large();

  UniqueFd fd(::openat(place.folder.get(), place.name.c_str(),
                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return open_error(errno);
  // Asked again of what was opened: the file may have been replaced or grown since the look.
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  if (!S_ISREG(status.st_mode)) return not_a_file();
  if (static_cast<std::uint64_t>(status.st_size) > kReadLimitBytes) return too_large();
  return FileForReading{std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

Result<std::string> read_project_file(std::string_view root, std::string_view relative) {
  std::string canonical_root = QUILLON_TRY(detail::check_root(root));
  detail::FileForReading file = QUILLON_TRY(detail::open_for_reading(canonical_root, relative));
  Result<std::string> content = read_to_end(file.fd.get(), static_cast<std::size_t>(file.size));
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
  if (!detail::is_within(canonical_root, landing)) return path_escapes();

  if (landing == canonical_root) {
    // The root itself: a folder fails, a file is rewritten where it stands, since a file beside
    // it would lie outside the project.
    Place place = QUILLON_TRY(locate(canonical_root, landing));
    std::optional<Existing> existing = QUILLON_TRY(open_existing(place));
    if (!existing.has_value()) return path_escapes();  // it was there when it was checked
    return detail::write_in_place(std::move(existing->fd), content);
  }

  const auto [folder_path, name] = split_last(landing);
  UniqueFd folder = QUILLON_TRY(open_or_create_folder(canonical_root, folder_path));
  const Place place{std::move(folder), std::string(name)};
  std::optional<Existing> existing = QUILLON_TRY(open_existing(place));
  return detail::replace_file(place.folder.get(), place.name, std::move(existing), content);
}

Status remove_project_file(std::string_view root, std::string_view relative) {
  std::string canonical_root = QUILLON_TRY(detail::check_root(root));
  std::string target = QUILLON_TRY(detail::target_path(canonical_root, relative));

  // Resolved as a write resolves it (a NUL anywhere refused, links followed, dangling ones too),
  // so that what goes is the file a write to this path lands on: Undo of a write that made a file
  // through a link removes that file and leaves the link as it was.
  std::string landing = QUILLON_TRY(detail::resolve_for_write(target));
  if (!detail::is_within(canonical_root, landing)) return path_escapes();

  // The root is never removed: a folder fails as a folder does, and removing a file that is the
  // root would change the folder above it.
  if (landing == canonical_root) {
    struct stat status;
    if (::stat(canonical_root.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      return os_error(EISDIR);
    }
    return path_escapes();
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
  if (S_ISLNK(status.st_mode)) return path_escapes();
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return not_a_file();
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return not_found(errno);
    return os_error(errno);
  }
  return ok_status();
}

}  // namespace quillon::project
