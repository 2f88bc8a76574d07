// Pipes, sockets and device nodes in the project: every command refuses them at once. Each call
// runs in a child under a watchdog, so a call that would wait (for a pipe's reader) fails the
// test as "blocked" instead of hanging it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include "common/unique_fd.h"
#include "project/file_io.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::describe;
using testing::in_child;
using testing::TempTree;

constexpr unsigned kWatchdogSeconds = 30;

class ProjectSpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.make_folder("app/sub");
    tree_.make_fifo("app/pipe");
    socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(socket_.valid()) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = tree_.path("app/socket");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(socket_.get(), 1), 0);
    // The same device as /dev/null; making one needs privileges that a test may not have.
    if (::mknod(tree_.path("app/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      device_skipped_ = std::string("mknod: ") + std::strerror(errno);
    }
  }

  // The call's text, or "blocked: ..." when it did not come back.
  static std::string at_once(const std::function<std::string()>& call) {
    return in_child(call, {}, kWatchdogSeconds);
  }

  void expect_refused(const std::string& name) {
    SCOPED_TRACE(name);
    const std::string root = tree_.path("app");
    EXPECT_EQ(at_once([&] { return describe(write_project_file(root, name, "x")); }),
              "error: Not a file");
    EXPECT_EQ(at_once([&] { return describe(read_project_file(root, name)); }),
              "error: Not a file");
    EXPECT_EQ(at_once([&] { return describe(remove_project_file(root, name)); }),
              "error: Not a file");
    EXPECT_TRUE(tree_.exists("app/" + name));
  }

  TempTree tree_;
  UniqueFd socket_;
  std::string device_skipped_;
};

TEST_F(ProjectSpecialFiles, PipeAndSocketAreRefusedWithoutWaiting) {
  expect_refused("pipe");
  expect_refused("socket");
}

TEST_F(ProjectSpecialFiles, DeviceNodeIsRefused) {
  if (!device_skipped_.empty()) GTEST_SKIP() << "no device node: " << device_skipped_;
  expect_refused("device");
}

// A folder keeps the text of a folder opened for writing.
TEST_F(ProjectSpecialFiles, FolderIsNotAFileToWrite) {
  const std::string root = tree_.path("app");
  for (const std::string_view relative : {"", "sub", "sub/"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(describe(write_project_file(root, relative, "x")),
              "error: Is a directory (os error 21)");
  }
}

// A pipe reached through a link inside the project is refused the same way.
TEST_F(ProjectSpecialFiles, ThroughALinkInside) {
  tree_.link("pipe", "app/to-pipe");
  const std::string root = tree_.path("app");
  EXPECT_EQ(at_once([&] { return describe(write_project_file(root, "to-pipe", "x")); }),
            "error: Not a file");
  EXPECT_EQ(at_once([&] { return describe(read_project_file(root, "to-pipe")); }),
            "error: Not a file");
}

}  // namespace
}  // namespace quillon::project
