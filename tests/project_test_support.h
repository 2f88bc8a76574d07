// Shared by the project file service tests: a fresh temporary tree per test with real folders,
// files and symbolic links, and a way to make a call as an ordinary user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::project::testing {

// The result of a call as one comparable text, so tables can hold values and errors alike.
inline std::string describe(const Result<std::string>& result) {
  return result.ok() ? "ok: " + result.value() : "error: " + result.error();
}
inline std::string describe(const Status& status) {
  return status.ok() ? "ok" : "error: " + status.error();
}
inline std::string describe(const Result<std::vector<std::string>>& result) {
  if (!result.ok()) return "error: " + result.error();
  std::string text = "ok:";
  for (const std::string& path : result.value()) text += " [" + path + "]";
  return text;
}
inline std::string describe_list(const std::vector<std::string>& paths) {
  return describe(Result<std::vector<std::string>>(paths));
}

// A folder made with mkdtemp for one test, removed with everything in it afterwards. Paths given
// to the helpers are relative to it. It is made in `parent` when one is given, else in $TMPDIR.
class TempTree {
 public:
  explicit TempTree(std::string parent = std::string()) {
    if (parent.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = parent + "/quillon-project-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    base_ = pattern;
    // mkdtemp gives 0700; the unprivileged user of as_unprivileged() must be able to get in.
    ::chmod(base_.c_str(), 0755);
  }
  ~TempTree() {
    // Give locked folders their permissions back, or removing them fails when not root; an
    // immutable folder cannot be emptied even by root.
    for (const std::string& frozen : immutable_) set_immutable(frozen, false);
    for (const std::string& locked : locked_) ::chmod(locked.c_str(), 0755);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& base() const { return base_; }
  std::string path(std::string_view relative) const { return base_ + "/" + std::string(relative); }

  void make_folder(std::string_view relative) const {
    std::filesystem::create_directories(path(relative));
  }
  // Creates the file and the folders above it.
  void write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path file = path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
  }
  void link(std::string_view link_target, std::string_view relative) const {
    const std::filesystem::path link_path = path(relative);
    std::filesystem::create_directories(link_path.parent_path());
    ASSERT_EQ(::symlink(std::string(link_target).c_str(), link_path.c_str()), 0)
        << link_path << ": " << std::strerror(errno);
  }
  void make_fifo(std::string_view relative) const {
    ASSERT_EQ(::mkfifo(path(relative).c_str(), 0644), 0) << std::strerror(errno);
  }
  void set_mode(std::string_view relative, mode_t mode) {
    ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0) << std::strerror(errno);
    locked_.push_back(path(relative));
  }
  // Makes a folder immutable (chattr +i): no name may be added to it or removed from it, by root
  // either, while the files in it can still be written. False, with errno telling why, where the
  // file system or the process's privileges do not allow it.
  bool make_immutable(std::string_view relative) {
    if (!set_immutable(path(relative), true)) return false;
    immutable_.push_back(path(relative));
    return true;
  }

  std::string read(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool exists(std::string_view relative) const {
    struct stat status;
    return ::lstat(path(relative).c_str(), &status) == 0;
  }
  bool is_link(std::string_view relative) const {
    struct stat status;
    return ::lstat(path(relative).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  }
  // The names in a folder, hidden ones included, sorted.
  std::vector<std::string> names(std::string_view relative) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path(relative), error)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  mode_t mode(std::string_view relative) const {
    struct stat status;
    return ::lstat(path(relative).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }
  gid_t group(std::string_view relative) const {
    struct stat status;
    return ::lstat(path(relative).c_str(), &status) == 0 ? status.st_gid : static_cast<gid_t>(-1);
  }

 private:
  static bool set_immutable(const std::string& folder, bool immutable) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
  }

  std::string base_;
  std::vector<std::string> locked_;
  std::vector<std::string> immutable_;
};

// Runs `call` in a forked child and returns the text it sends back over a pipe. `prepare` runs
// first in the child; if it returns a text, that text is the answer and `call` does not run. A
// child that has not answered within `watchdog_seconds` is killed, and the answer says that it
// blocked: this is how a test proves that a call returns at once without timing it.
inline std::string in_child(const std::function<std::string()>& call,
                            const std::function<std::string()>& prepare = {},
                            unsigned watchdog_seconds = 120) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::alarm(watchdog_seconds);
    std::string text = prepare ? prepare() : std::string();
    if (text.empty()) text = call();
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t count = ::write(pipe_fds[1], rest.data(), rest.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) ::_exit(1);
      rest.remove_prefix(static_cast<std::size_t>(count));
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    return "blocked: no answer within " + std::to_string(watchdog_seconds) + " s";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return text;
}

// Drops the calling process to the unprivileged "nobody" (uid and gid 65534, no supplementary
// groups) for good; empty on success, else why it failed.
inline std::string drop_to_nobody() {
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return std::string("dropping privileges: ") + std::strerror(errno);
  }
  return std::string();
}

// Runs `call` as a user whom the permission bits apply to and returns its text.
//
// Root ignores read and search permissions, and CI runs the tests as root, so a chmod alone
// cannot produce "Permission denied" there. In that case the call runs in a forked child that
// drops to "nobody" and sends its text back; a child is used because dropping privileges cannot
// be undone. As any other user the call runs directly.
inline std::string as_unprivileged(const std::function<std::string()>& call) {
  if (::geteuid() != 0) return call();
  return in_child(call, drop_to_nobody);
}

}  // namespace quillon::project::testing
