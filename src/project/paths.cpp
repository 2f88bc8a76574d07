#include "project/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/os_error.h"

namespace quillon::project::detail {
namespace {

// A chain of links this long is taken as a loop, as the kernel does during path lookup.
constexpr int kMaxLinkHops = 40;

Result<std::string> read_link(const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return os_error(errno);
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

void append_component(std::string& path, std::string_view name) {
  if (name.empty() || name == ".") return;
  if (name == "..") {
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
    return;
  }
  if (path.back() != '/') path.push_back('/');
  path.append(name);
}

Result<std::string> resolve(std::string path, int& hops) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) return os_error(error);

  // A link that leads nowhere still decides where the write lands: follow its text.
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    if (++hops > kMaxLinkHops) return os_error(ELOOP);
    Result<std::string> link = read_link(path);
    if (!link) return link;
    if (link->empty()) return os_error(ENOENT);
    if (link->front() == '/') return resolve(std::move(*link), hops);
    const std::size_t slash = path.rfind('/');
    return resolve(path.substr(0, slash + 1) + *link, hops);
  }

  // Nothing here yet: resolve the folder above and put the name back.
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  Result<std::string> parent = resolve(slash == 0 ? std::string("/") : path.substr(0, slash), hops);
  if (!parent) return parent;
  append_component(*parent, name);
  return parent;
}

}  // namespace

Result<std::string> canonicalize(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return make_error(std::string(kNulInPath));
  char resolved[PATH_MAX];
  if (::realpath(std::string(path).c_str(), resolved) == nullptr) {
    return os_error(errno);
  }
  return std::string(resolved);
}

Result<std::string> check_root(std::string_view root) {
  Result<std::string> canonical = canonicalize(root);
  if (!canonical) return make_error("Invalid project folder: " + canonical.error());
  return canonical;
}

Result<std::string> target_path(const std::string& canonical_root, std::string_view relative) {
  if (!relative.empty() && relative.front() == '/') return make_error("Invalid path");
  std::string target = canonical_root;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return path_escapes();
    if (target.back() != '/') target.push_back('/');
    target.append(name);
  }
  return target;
}

bool is_within(std::string_view canonical_root, std::string_view path) {
  if (!path.starts_with(canonical_root)) return false;
  if (path.size() == canonical_root.size()) return true;
  // "/p/app" must not contain "/p/app-old"; the root "/" contains every absolute path.
  return canonical_root.back() == '/' || path[canonical_root.size()] == '/';
}

Result<std::string> resolve_for_write(const std::string& path) {
  if (path.find('\0') != std::string::npos) return make_error(std::string(kNulInPath));
  int hops = 0;
  return resolve(path, hops);
}

}  // namespace quillon::project::detail
