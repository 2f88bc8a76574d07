// Reading and writing one file inside the project folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "project/handles.h"
#include "project/paths.h"
#include "project/project.h"
#include "common/utf8.h"

namespace quillon::project {
namespace {

using detail::UniqueFd;

Error os_error(int error_number) { return make_error(os_error_text(error_number)); }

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

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return ok_status();
}

bool is_folder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir -p: folders that exist are left alone, whatever already stands in the way is an error.
Status create_folders(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
  int error = errno;
  if (error != ENOENT) {
    if (is_folder(path)) return ok_status();
    return os_error(error);
  }
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) {
    Status parent = create_folders(path.substr(0, slash));
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
  error = errno;
  if (is_folder(path)) return ok_status();
  return os_error(error);
}

}  // namespace

Result<std::string> read_project_file(std::string_view root, std::string_view relative) {
  Result<std::string> canonical_root = detail::check_root(root);
  if (!canonical_root) return make_error(canonical_root.error());
  Result<std::string> target = detail::target_path(*canonical_root, relative);
  if (!target) return target;

  Result<std::string> canonical = detail::canonicalize(*target);
  if (!canonical) return make_error("File not found: " + canonical.error());
  if (!detail::is_within(*canonical_root, *canonical)) {
    return make_error("Path escapes project folder");
  }

  // Ask before opening: opening a pipe or a device could block or have side effects.
  struct stat status;
  if (::stat(canonical->c_str(), &status) != 0) return os_error(errno);
  if (!S_ISREG(status.st_mode)) return make_error("Not a file");

  UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return os_error(errno);
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  if (!S_ISREG(status.st_mode)) return make_error("Not a file");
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
  Result<std::string> canonical_root = detail::check_root(root);
  if (!canonical_root) return make_error(canonical_root.error());
  Result<std::string> target = detail::target_path(*canonical_root, relative);
  if (!target) return make_error(target.error());

  // Decide containment before anything on disk changes, following links (dangling ones too)
  // exactly where the kernel will follow them when the file is opened.
  Result<std::string> landing = detail::resolve_for_write(*target);
  if (!landing) return make_error(landing.error());
  if (!detail::is_within(*canonical_root, *landing)) {
    return make_error("Path escapes project folder");
  }

  // The target is the root itself when `relative` names nothing; its parent needs no folders.
  if (target->size() > canonical_root->size()) {
    const std::size_t slash = target->rfind('/');
    Status folders = create_folders(slash == 0 ? std::string("/") : target->substr(0, slash));
    if (!folders) return folders;
  }

  // Replaced in place (no temporary and rename) so the file keeps its mode, owner and links.
  UniqueFd fd(::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) return os_error(errno);
  Status written = write_all(fd.get(), content);
  if (!written) return written;
  if (::close(fd.release()) != 0 && errno != EINTR) return os_error(errno);
  return ok_status();
}

}  // namespace quillon::project
