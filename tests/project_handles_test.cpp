// Opening a checked location by handle: no link is followed and nothing above the starting
// folder is reached, with openat2 and with the walk used where the kernel lacks it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project/handles.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using detail::is_race_error;
using detail::open_beneath;
using detail::open_project_folder;
using testing::TempTree;

class ProjectHandles : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    detail::set_openat2_enabled(GetParam());
    tree_.write("app/sub/file.txt", "inside");
    tree_.write("app-old/x.txt", "sibling");
    tree_.link("sub", "app/link-sub");
    tree_.link("file.txt", "app/sub/link-file");
    tree_.link("/proc/self/root", "app/magic");
    root_.reset(::open(tree_.path("app").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.valid());
  }
  void TearDown() override { detail::set_openat2_enabled(true); }

  // "ok", or the error number's name when the open failed for a race, or its text.
  std::string open(std::string_view path, int flags = O_RDONLY) {
    const UniqueFd fd = open_beneath(root_.get(), path, flags);
    if (fd.valid()) return "ok";
    return is_race_error(errno) ? "refused" : std::strerror(errno);
  }

  TempTree tree_;
  UniqueFd root_;
};

TEST_P(ProjectHandles, OpensOnlyWhatHasNoLinkOnTheWay) {
  const struct {
    std::string_view path;
    int flags;
    std::string_view expected;
  } cases[] = {
      {"sub/file.txt", O_RDONLY, "ok"},
      {"sub//file.txt", O_RDONLY, "ok"},
      {"./sub/file.txt", O_RDONLY, "ok"},
      {"", O_PATH | O_DIRECTORY, "ok"},
      {"sub", O_PATH | O_DIRECTORY, "ok"},
      {"link-sub/file.txt", O_RDONLY, "refused"},
      {"sub/link-file", O_RDONLY, "refused"},
      {"sub/link-file", O_PATH, "refused"},
      {"link-sub", O_PATH | O_DIRECTORY, "refused"},
      {"magic/etc", O_PATH | O_DIRECTORY, "refused"},
      {"../app-old/x.txt", O_RDONLY, "refused"},
      {"sub/../../app-old/x.txt", O_RDONLY, "refused"},
      {"missing/file.txt", O_RDONLY, "refused"},
      {"sub/file.txt/x", O_RDONLY, "refused"},
      {"/etc/hostname", O_RDONLY, "refused"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(open(test.path, test.flags), test.expected);
  }
}

TEST_P(ProjectHandles, ProjectFolderMustLieBelowTheRoot) {
  const std::string root = tree_.path("app");
  const struct {
    std::string folder;
    bool opens;
  } cases[] = {
      {root, true},
      {root + "/sub", true},
      {root + "/link-sub", false},
      {tree_.path("app-old"), false},
      {tree_.base(), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.folder);
    const UniqueFd fd = open_project_folder(root, test.folder);
    EXPECT_EQ(fd.valid(), test.opens);
    if (!fd.valid()) {
      EXPECT_TRUE(is_race_error(errno)) << std::strerror(errno);
    }
  }
  // "/" contains everything, and is how the folder above a root is reached.
  EXPECT_TRUE(open_project_folder("/", tree_.base()).valid());
  EXPECT_FALSE(open_project_folder("/", tree_.path("app/link-sub")).valid());
}

INSTANTIATE_TEST_SUITE_P(Resolution, ProjectHandles, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "Walk"; });

}  // namespace
}  // namespace quillon::project
