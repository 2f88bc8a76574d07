// write_project_file: where bytes land, what is created, and what is refused untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project/project.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::as_unprivileged;
using testing::describe;
using testing::TempTree;

class ProjectWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("app/notes.txt", "notes");
    tree_.make_folder("app/sub");
    tree_.write("outside.txt", "outside");
    tree_.make_folder("outside-dir");
    tree_.write("app-old/x", "sibling");
    tree_.link("../outside.txt", "app/link-out");
    tree_.link(tree_.path("outside-dir"), "app/link-dir-out");
    tree_.link(tree_.path("app-old/x"), "app/link-sibling");
    tree_.link("../missing-outside.txt", "app/dangling-out");
    tree_.link("dangling-out", "app/dangling-chain");
    tree_.link("../missing-dir", "app/gone");
    tree_.link("sub/created.txt", "app/dangling-in");
    tree_.link("notes.txt", "app/link-in");
    tree_.link("loop", "app/loop");
  }

  std::string write(std::string_view relative, std::string_view content) {
    return describe(write_project_file(tree_.path("app"), relative, content));
  }

  TempTree tree_;
};

TEST_F(ProjectWrite, RefusalsChangeNothing) {
  const struct {
    std::string_view relative;
    std::string_view expected;
  } cases[] = {
      {"link-out", "error: Path escapes project folder"},
      {"link-dir-out/new/file.txt", "error: Path escapes project folder"},
      {"link-sibling", "error: Path escapes project folder"},
      // A final link is followed even when it leads nowhere, through a chain of links too.
      {"dangling-out", "error: Path escapes project folder"},
      {"dangling-chain", "error: Path escapes project folder"},
      {"gone/x.txt", "error: Path escapes project folder"},
      {"loop", "error: Too many levels of symbolic links (os error 40)"},
      {"", "error: Is a directory (os error 21)"},
      {"sub", "error: Is a directory (os error 21)"},
      // The folder that cannot be made is notes.txt itself, which exists as a file.
      {"notes.txt/x", "error: File exists (os error 17)"},
      {"notes.txt/x/y.txt", "error: Not a directory (os error 20)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.relative);
    EXPECT_EQ(write(test.relative, "changed"), test.expected);
  }
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
  EXPECT_EQ(tree_.read("app-old/x"), "sibling");
  EXPECT_EQ(tree_.read("app/notes.txt"), "notes");
  EXPECT_FALSE(tree_.exists("outside-dir/new"));
  EXPECT_FALSE(tree_.exists("missing-outside.txt"));
  EXPECT_FALSE(tree_.exists("missing-dir"));
  EXPECT_TRUE(tree_.is_link("app/link-out"));
  EXPECT_TRUE(tree_.is_link("app/dangling-out"));
}

TEST_F(ProjectWrite, CreatesMissingFoldersAndReplacesWholeContent) {
  EXPECT_EQ(write("new/deep/file.txt", "first, longer content"), "ok");
  EXPECT_EQ(tree_.read("app/new/deep/file.txt"), "first, longer content");
  EXPECT_EQ(write("new/deep/file.txt", "short"), "ok");
  EXPECT_EQ(tree_.read("app/new/deep/file.txt"), "short");
  EXPECT_EQ(write("new/deep/file.txt", ""), "ok");
  EXPECT_EQ(tree_.read("app/new/deep/file.txt"), "");
}

TEST_F(ProjectWrite, BytesAreStoredAsGiven) {
  const std::string_view content = "\xEF\xBB\xBFline one\r\nline two";
  EXPECT_EQ(write("bom.txt", content), "ok");
  EXPECT_EQ(tree_.read("app/bom.txt"), content);
  const std::string large(3'000'000, 'y');  // Writing has no size limit.
  EXPECT_EQ(write("large.txt", large), "ok");
  EXPECT_EQ(tree_.read("app/large.txt"), large);
}

TEST_F(ProjectWrite, PathsNameTheSameTargetsAsWhenReading) {
  EXPECT_EQ(write("./src//new.c/", "new"), "ok");
  EXPECT_EQ(tree_.read("app/src/new.c"), "new");
  EXPECT_EQ(write("a\\b.txt", "backslash"), "ok");
  EXPECT_EQ(tree_.read("app/a\\b.txt"), "backslash");
  EXPECT_FALSE(tree_.exists("app/a"));
}

// Links that stay inside the root are written through and stay links.
TEST_F(ProjectWrite, ThroughLinksInsideTheRoot) {
  EXPECT_EQ(write("link-in", "via link"), "ok");
  EXPECT_EQ(tree_.read("app/notes.txt"), "via link");
  EXPECT_TRUE(tree_.is_link("app/link-in"));

  EXPECT_EQ(write("dangling-in", "created"), "ok");
  EXPECT_EQ(tree_.read("app/sub/created.txt"), "created");
  EXPECT_TRUE(tree_.is_link("app/dangling-in"));
}

TEST_F(ProjectWrite, ExistingFileKeepsItsMode) {
  ASSERT_EQ(::chmod(tree_.path("app/notes.txt").c_str(), 0600), 0);
  EXPECT_EQ(write("notes.txt", "rewritten"), "ok");
  EXPECT_EQ(tree_.mode("app/notes.txt"), 0600u);
  EXPECT_EQ(tree_.read("app/notes.txt"), "rewritten");
}

TEST_F(ProjectWrite, NewEntriesGetFullPermissionsLessTheMask) {
  const mode_t previous = ::umask(027);
  const std::string result = write("made/here/file.txt", "x");
  ::umask(previous);
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(tree_.mode("app/made"), 0750u);
  EXPECT_EQ(tree_.mode("app/made/here"), 0750u);
  EXPECT_EQ(tree_.mode("app/made/here/file.txt"), 0640u);
}

TEST_F(ProjectWrite, PermissionDenied) {
  tree_.make_folder("app/locked");
  tree_.make_folder("app/readonly");
  tree_.set_mode("app/locked", 0);
  tree_.set_mode("app/readonly", 0555);
  const std::string root = tree_.path("app");
  // Looking into the folder is refused while finding where the write would land.
  EXPECT_EQ(as_unprivileged([&] { return describe(write_project_file(root, "locked/x", "x")); }),
            "error: Permission denied (os error 13)");
  // The folder can be looked into but nothing can be made inside it.
  EXPECT_EQ(
      as_unprivileged([&] { return describe(write_project_file(root, "readonly/new/x", "x")); }),
      "error: Permission denied (os error 13)");
  EXPECT_FALSE(tree_.exists("app/readonly/new"));
}

}  // namespace
}  // namespace quillon::project
