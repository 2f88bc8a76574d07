// The bounded, filtered, sorted listing of the project's files.
#include "project/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "common/os_error.h"
#include "common/utf8.h"
#include "project/handles.h"
#include "project/paths.h"

namespace quillon::project {
namespace {

using detail::UniqueFd;

// Hidden entries and build or dependency output; the test is on the name alone, at every depth.
bool is_skipped(const char* name) {
  switch (name[0]) {
    case '.':
      return true;
    case 'n':
      return std::strcmp(name, "node_modules") == 0;
    case 't':
      return std::strcmp(name, "target") == 0;
    case 'd':
      return std::strcmp(name, "dist") == 0;
    default:
      return false;
  }
}

// Appends a name as listing text: invalid UTF-8 replaced, a backslash turned into "/".
void append_name(std::string& out, std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') {
      append_lossy_utf8(out, name, /*backslash_to_slash=*/true);
      return;
    }
  }
  out.append(name);
}

constexpr std::size_t kEntryBufferSize = std::size_t{32} * 1024;

// The folder's own entries, which every folder lists and none holds as a name.
bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

Error too_many_files(std::uint64_t name_limit) {
  // Grouped by thousands as the user reads it; built front to back, since GCC 12 warns
  // (wrongly, -Wrestrict) on std::string::insert here.
  const std::string digits = std::to_string(name_limit);
  std::string count;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) count += ',';
    count += digits[at];
  }
  return make_error("Too many files to list (more than " + count + "); open a smaller folder.");
}

// A folder as the file system knows it, whatever name or link led to it.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

FolderId folder_id(const struct stat& status) { return FolderId{status.st_dev, status.st_ino}; }

// The entries of one open folder, in the order the system gives them.
#if defined(__linux__)
// Straight from getdents64 into a buffer the caller reuses for every folder at the same depth: a
// readdir stream would add three system calls (fstat, two fcntl) and an allocation per folder,
// which is a third of the walk's cost on a large tree.
class FolderEntries {
 public:
  FolderEntries(UniqueFd folder, char* buffer) : folder_(std::move(folder)), buffer_(buffer) {}

  int fd() const { return folder_.get(); }

  // The next entry, or nullptr at the end or on failure (errno set, 0 at the end).
  const dirent64* next() {
    if (offset_ == filled_) {
      // A signal that arrives while a folder is read (on network and FUSE file systems the read
      // can wait) only interrupts this call: read again rather than failing the whole listing.
      ssize_t count;
      do {
        errno = 0;
        count = ::getdents64(folder_.get(), buffer_, kEntryBufferSize);
      } while (count < 0 && errno == EINTR);
      if (count <= 0) return nullptr;
      offset_ = 0;
      filled_ = static_cast<std::size_t>(count);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + offset_);
    offset_ += entry->d_reclen;
    return entry;
  }

 private:
  UniqueFd folder_;
  char* buffer_;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};
using Entry = dirent64;
#else
class FolderEntries {
 public:
  FolderEntries(UniqueFd folder, char* /*buffer*/) : stream_(::fdopendir(folder.get())) {
    if (stream_.get() != nullptr) folder.release();
  }

  int fd() const { return stream_.get() == nullptr ? -1 : ::dirfd(stream_.get()); }

  // The next entry, or nullptr at the end or on failure (errno set, 0 at the end).
  const dirent* next() {
    errno = 0;
    return stream_.get() == nullptr ? nullptr : ::readdir(stream_.get());
  }

 private:
  detail::UniqueDir stream_;
};
using Entry = dirent;
#endif

// Walks folders through descriptors relative to their parent, so the kernel never looks a long
// path up again; one buffer holds the current folder's listing text and only the paths kept in
// the listing are allocated.
//
// Links are followed, but a folder already on the way down (the root, or a folder above the one
// being read) is not entered again: a link back up the tree would otherwise repeat everything
// below it at every level until the bound, and a few such links in a hostile project multiply the
// listing past any memory. Links that lead elsewhere, outside the project too, are walked, and so
// is a folder that two links lead to when neither lies below the other; links that fan out that
// way are stopped by the bound on the names read.
class Walker {
 public:
  Walker(std::uint64_t max_depth, std::uint64_t name_limit, std::size_t root_length,
         std::vector<std::string>& listing)
      : max_depth_(max_depth),
        names_left_(name_limit),
        name_limit_(name_limit),
        root_length_(root_length),
        listing_(listing) {}

  // `relative` is the folder's path as listing text, empty or ending in "/"; `raw_length` is how
  // much its absolute path on disk adds to the root's. `on_the_way` holds the folder itself and
  // every folder from the root down to it.
  Status walk(UniqueFd folder, std::uint64_t depth, std::string relative, std::size_t raw_length,
              std::vector<FolderId> on_the_way) {
    relative_ = std::move(relative);
    on_the_way_ = std::move(on_the_way);
    return walk_folder(std::move(folder), depth, raw_length, 0);
  }

 private:
  Status walk_folder(UniqueFd folder, std::uint64_t depth, std::size_t raw_length,
                     std::size_t level) {
    if (buffers_.size() <= level) {
      buffers_.push_back(std::make_unique_for_overwrite<char[]>(kEntryBufferSize));
    }
    FolderEntries entries(std::move(folder), buffers_[level].get());
    const int dir_fd = entries.fd();
    if (dir_fd < 0) return os_error(errno);
    const std::size_t base = relative_.size();

    for (;;) {
      const Entry* entry = entries.next();
      if (entry == nullptr) {
        if (errno != 0) return os_error(errno);
        return ok_status();
      }
      const char* name = entry->d_name;
      if (is_dot_or_dot_dot(name)) continue;
      if (names_left_ == 0) return too_many_files(name_limit_);
      --names_left_;
      if (is_skipped(name)) continue;

      // The entry's type comes with it on most file systems; only links (followed) and
      // file systems that do not tell need a stat. A kind that cannot be found out is left out.
      unsigned char type = entry->d_type;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(dir_fd, name, &status, 0) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
          type = DT_DIR;
        } else if (S_ISREG(status.st_mode)) {
          type = DT_REG;
        } else {
          continue;
        }
      }

      if (type == DT_REG) {
        append_name(relative_, name);
        listing_.emplace_back(relative_);
        relative_.resize(base);
      } else if (type == DT_DIR && depth < max_depth_) {
        int child_fd;
        do {
          child_fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        } while (child_fd < 0 && errno == EINTR);
        UniqueFd child(child_fd);
        if (!child.valid()) {
          // A folder this user may not read (a database volume owned by another user, say) is
          // left out like a name that cannot be looked at, and the walk goes on: one such folder
          // must not cost the whole listing. A link to it leads here as well.
          if (errno == EACCES || errno == EPERM) continue;
          return os_error(errno);
        }
        // Asked of the folder that was opened, so that the link that led here cannot change
        // in between.
        struct stat child_status;
        if (::fstat(child.get(), &child_status) != 0) return os_error(errno);
        const FolderId child_id = folder_id(child_status);
        if (std::find(on_the_way_.begin(), on_the_way_.end(), child_id) != on_the_way_.end()) {
          continue;
        }
        const std::size_t name_length = std::strlen(name);
        const std::size_t child_length = raw_length + 1 + name_length;
        // Opening by descriptor escapes the kernel's path-length limit; keep it anyway, so a
        // long chain of links under a huge bound ends as it would when each folder is opened by
        // its path.
        if (root_length_ + child_length >= PATH_MAX) return os_error(ENAMETOOLONG);
        append_name(relative_, std::string_view(name, name_length));
        relative_.push_back('/');
        on_the_way_.push_back(child_id);
        Status walked = walk_folder(std::move(child), depth + 1, child_length, level + 1);
        if (!walked) return walked;
        on_the_way_.pop_back();
        relative_.resize(base);
      }
    }
  }

  std::uint64_t max_depth_;
  std::uint64_t names_left_;
  std::uint64_t name_limit_;
  std::size_t root_length_;
  std::vector<std::string>& listing_;
  std::string relative_;
  // The folder being read and every folder above it, up to the root.
  std::vector<FolderId> on_the_way_;
  // One per level below the starting folder, each held while the folders below it are walked.
  std::vector<std::unique_ptr<char[]>> buffers_;
};

}  // namespace

namespace {

// Walks the open `fd` of `folder`, which is `canonical_root` or lies below it, at `depth`; its
// files are listed as `relative` (empty, or ending in "/") followed by their path below it.
Status walk_open_folder(std::string_view canonical_root, std::string_view folder, UniqueFd fd,
                        std::string relative, std::uint64_t depth, std::uint64_t max_depth,
                        std::vector<std::string>& listing, std::uint64_t name_limit) {
  std::size_t raw_length = 0;
  std::vector<FolderId> on_the_way;
  if (folder.size() > canonical_root.size() && detail::is_within(canonical_root, folder)) {
    std::string_view below = folder.substr(canonical_root.size());
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    while (!below.empty() && below.back() == '/') below.remove_suffix(1);
    if (!below.empty()) raw_length = 1 + below.size();
    // The folders from the root down to the one given, as a walk from the root meets them.
    std::string above(canonical_root);
    for (std::size_t at = 0; at < below.size();) {
      struct stat status;
      if (::stat(above.c_str(), &status) == 0) on_the_way.push_back(folder_id(status));
      const std::size_t slash = below.find('/', at);
      const std::size_t end = slash == std::string_view::npos ? below.size() : slash;
      if (above.back() != '/') above.push_back('/');
      above.append(below.substr(at, end - at));
      at = end + 1;
    }
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  on_the_way.push_back(folder_id(status));
  Walker walker(max_depth, name_limit, canonical_root.size(), listing);
  return walker.walk(std::move(fd), depth, std::move(relative), raw_length, std::move(on_the_way));
}

// The files of the project folder `relative`, checked as a read checks its path, listed from the
// root. The folder is opened by handle beneath the root, so a link swapped in after the check
// fails the listing instead of leading out of the project.
Status collect_folder(const std::string& canonical_root, std::string_view relative,
                      std::uint64_t max_depth, std::vector<std::string>& listing) {
  const std::string target = QUILLON_TRY(detail::target_path(canonical_root, relative));
  Result<std::string> canonical = detail::canonicalize(target);
  if (!canonical) return make_error("File not found: " + canonical.error());
  if (!detail::is_within(canonical_root, *canonical)) return detail::path_escapes();
  // Told apart from a race below, where a name that is no folder means that the tree changed.
  struct stat status;
  if (::stat(canonical->c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    return os_error(ENOTDIR);
  }
  const UniqueFd handle = detail::open_project_folder(canonical_root, *canonical);
  if (!handle.valid()) {
    return detail::is_race_error(errno) ? detail::path_escapes() : os_error(errno);
  }
  int fd;
  do {
    fd = ::openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  UniqueFd folder(fd);
  if (!folder.valid()) return os_error(errno);

  // Listed under the names the caller gave, as the whole listing lists what a link leads to.
  std::string prefix;
  std::string_view names = std::string_view(target).substr(canonical_root.size());
  while (!names.empty() && names.front() == '/') names.remove_prefix(1);
  if (!names.empty()) {
    append_name(prefix, names);
    prefix.push_back('/');
  }
  return walk_open_folder(canonical_root, *canonical, std::move(folder), std::move(prefix), 0,
                          max_depth, listing, kListNameLimit);
}

}  // namespace

Status detail::collect_files(std::string_view canonical_root, std::string_view folder,
                             std::uint64_t depth, std::uint64_t max_depth,
                             std::vector<std::string>& listing, std::uint64_t name_limit) {
  if (depth > max_depth) return ok_status();
  const std::string folder_path(folder);
  if (folder_path.find('\0') != std::string::npos)
    return make_error(std::string(detail::kNulInPath));
  UniqueFd fd(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return os_error(errno);

  std::string relative;
  if (folder.size() > canonical_root.size() && detail::is_within(canonical_root, folder)) {
    std::string_view below = folder.substr(canonical_root.size());
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    while (!below.empty() && below.back() == '/') below.remove_suffix(1);
    if (!below.empty()) {
      append_name(relative, below);
      relative.push_back('/');
    }
  }
  return walk_open_folder(canonical_root, folder, std::move(fd), std::move(relative), depth,
                          max_depth, listing, name_limit);
}

Result<std::vector<std::string>> list_project_files(std::string_view root,
                                                    std::optional<std::uint64_t> max_depth,
                                                    std::optional<std::string_view> folder) {
  std::string canonical_root = QUILLON_TRY(detail::check_root(root));

  std::vector<std::string> listing;
  const std::uint64_t depth_bound = max_depth.value_or(kDefaultListDepth);
  if (folder) {
    QUILLON_TRY(collect_folder(canonical_root, *folder, depth_bound, listing));
  } else {
    QUILLON_TRY(detail::collect_files(canonical_root, canonical_root, 0, depth_bound, listing));
  }
  // Byte order (std::string compares as unsigned bytes). Entries that compare equal are equal
  // byte for byte, so an unstable sort gives the same list a stable one would.
  std::sort(listing.begin(), listing.end());
  return listing;
}

}  // namespace quillon::project
