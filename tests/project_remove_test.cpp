// remove_project_file: what goes, what stays, and the containment it shares with writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project/file_io.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::as_unprivileged;
using testing::describe;
using testing::TempTree;

class ProjectRemove : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("app/notes.txt", "notes");
    tree_.write("app/sub/deep.txt", "deep");
    tree_.make_folder("app/empty");
    tree_.write("outside.txt", "outside");
    tree_.write("outside-dir/x.txt", "outside x");
    tree_.write("app-old/x", "sibling");
    tree_.link("../outside.txt", "app/link-out");
    tree_.link(tree_.path("outside-dir"), "app/link-dir-out");
    tree_.link(tree_.path("app-old"), "app/link-sibling-dir");
    tree_.link("notes.txt", "app/link-in");
    tree_.link("link-in", "app/chain-in");
    tree_.link("sub", "app/link-sub");
    tree_.link(".", "app/here");
    tree_.link("missing.txt", "app/dangling");
    tree_.link("../missing-outside.txt", "app/dangling-out");
    tree_.link("loop", "app/loop");
  }

  std::string remove(std::string_view relative) {
    return describe(remove_project_file(tree_.path("app"), relative));
  }

  TempTree tree_;
};

TEST_F(ProjectRemove, RefusalsChangeNothing) {
  const struct {
    std::string_view relative;
    std::string_view expected;
  } cases[] = {
      {"../outside.txt", "error: Path escapes project folder"},
      {"sub/../notes.txt", "error: Path escapes project folder"},
      {"/etc/hosts", "error: Invalid path"},
      // A link on the way to a folder outside.
      {"link-dir-out/x.txt", "error: Path escapes project folder"},
      {"link-sibling-dir/x", "error: Path escapes project folder"},
      {"missing.txt", "error: File not found: No such file or directory (os error 2)"},
      {"sub/missing.txt", "error: File not found: No such file or directory (os error 2)"},
      {"gone/missing.txt", "error: File not found: No such file or directory (os error 2)"},
      {"notes.txt/x", "error: File not found: Not a directory (os error 20)"},
      {"sub", "error: Is a directory (os error 21)"},
      {"empty/", "error: Is a directory (os error 21)"},
      {"", "error: Is a directory (os error 21)"},
      {".", "error: Is a directory (os error 21)"},
      // Links are followed as a write follows them, and what they lead to is refused alike.
      {"link-out", "error: Path escapes project folder"},
      {"link-dir-out", "error: Path escapes project folder"},
      {"dangling-out", "error: Path escapes project folder"},
      {"link-sub", "error: Is a directory (os error 21)"},
      {"here", "error: Is a directory (os error 21)"},
      {"dangling", "error: File not found: No such file or directory (os error 2)"},
      {"loop", "error: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.relative);
    EXPECT_EQ(remove(test.relative), test.expected);
  }
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
  EXPECT_EQ(tree_.read("outside-dir/x.txt"), "outside x");
  EXPECT_EQ(tree_.read("app-old/x"), "sibling");
  EXPECT_EQ(tree_.read("app/notes.txt"), "notes");
  EXPECT_TRUE(tree_.exists("app/sub"));
  EXPECT_TRUE(tree_.exists("app/empty"));
  for (const char* link : {"app/link-out", "app/link-dir-out", "app/dangling-out", "app/link-sub",
                           "app/here", "app/dangling", "app/loop"}) {
    EXPECT_TRUE(tree_.is_link(link)) << link;
  }
}

// The text for a missing file is the one reading gives.
TEST_F(ProjectRemove, MissingFileFailsAsReadingDoes) {
  for (const std::string_view relative : {"missing.txt", "notes.txt/x"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(remove(relative), describe(read_project_file(tree_.path("app"), relative)));
  }
}

// A NUL byte cannot be handed to the system, and cutting the path short there would name another
// file: refused wherever it stands, with the text writing gives, and nothing goes.
TEST_F(ProjectRemove, NulByteIsRefusedNotTruncated) {
  using namespace std::literals;
  const std::string root = tree_.path("app");
  for (const std::string_view relative :
       {"notes.txt\0.bak"sv, "notes.txt\0"sv, "sub\0/deep.txt"sv, "sub/deep.txt\0x"sv, "\0"sv}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(relative)));
    EXPECT_EQ(remove(relative), "error: path contains a NUL byte");
    EXPECT_EQ(remove(relative), describe(write_project_file(root, relative, "x")));
  }
  EXPECT_EQ(tree_.read("app/notes.txt"), "notes");
  EXPECT_EQ(tree_.read("app/sub/deep.txt"), "deep");
}

TEST_F(ProjectRemove, RemovesFilesAndOnlyThem) {
  EXPECT_EQ(remove("notes.txt"), "ok");
  EXPECT_FALSE(tree_.exists("app/notes.txt"));
  EXPECT_EQ(remove("./sub//deep.txt"), "ok");
  EXPECT_FALSE(tree_.exists("app/sub/deep.txt"));
  EXPECT_TRUE(tree_.exists("app/sub"));
  EXPECT_EQ(remove("notes.txt"), "error: File not found: No such file or directory (os error 2)");
}

// A path is resolved as a write resolves it: a link inside the project is followed to the file a
// write would land on, and that file goes, never the link, which stays as the user made it.
TEST_F(ProjectRemove, RemovesTheFileALinkLeadsToNeverTheLink) {
  const struct {
    std::string_view link;
    std::string_view removed;
  } cases[] = {
      {"chain-in", "app/notes.txt"},
      {"link-sub/deep.txt", "app/sub/deep.txt"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.link);
    EXPECT_EQ(remove(test.link), "ok");
    EXPECT_FALSE(tree_.exists(test.removed));
  }
  EXPECT_TRUE(tree_.is_link("app/chain-in"));
  EXPECT_TRUE(tree_.is_link("app/link-in"));
  EXPECT_TRUE(tree_.is_link("app/link-sub"));
  EXPECT_EQ(remove("link-in"), "error: File not found: No such file or directory (os error 2)");
}

// What Undo of an Apply does: the file was absent, since the link led nowhere; the write followed
// the link and made its target; removing the same path takes away that file and leaves the link.
TEST_F(ProjectRemove, TakesBackWhatAWriteThroughADanglingLinkMade) {
  tree_.link("sub/made.txt", "app/made-link");
  const std::string root = tree_.path("app");
  EXPECT_EQ(describe(read_project_file(root, "made-link")),
            "error: File not found: No such file or directory (os error 2)");
  EXPECT_EQ(describe(write_project_file(root, "made-link", "made by an edit")), "ok");
  EXPECT_EQ(tree_.read("app/sub/made.txt"), "made by an edit");

  EXPECT_EQ(remove("made-link"), "ok");
  EXPECT_FALSE(tree_.exists("app/sub/made.txt"));
  EXPECT_TRUE(tree_.is_link("app/made-link"));
  EXPECT_EQ(tree_.names("app/sub"), std::vector<std::string>{"deep.txt"});
}

// Whatever the path, the file that goes is the one a write to it replaces.
TEST_F(ProjectRemove, RemovesWhereAWriteLands) {
  const std::string root = tree_.path("app");
  for (const std::string_view relative :
       {"notes.txt", "link-in", "chain-in", "./link-sub//deep.txt", "dangling", "here/x.txt"}) {
    SCOPED_TRACE(relative);
    ASSERT_EQ(describe(write_project_file(root, relative, "written")), "ok");
    EXPECT_EQ(describe(read_project_file(root, relative)), "ok: written");
    EXPECT_EQ(remove(relative), "ok");
    EXPECT_EQ(describe(read_project_file(root, relative)),
              "error: File not found: No such file or directory (os error 2)");
  }
  for (const char* link : {"app/link-in", "app/chain-in", "app/link-sub", "app/dangling"}) {
    EXPECT_TRUE(tree_.is_link(link)) << link;
  }
  EXPECT_TRUE(tree_.exists("app/sub"));
}

// A file reached through a link to a folder inside the project is removed from that folder.
TEST_F(ProjectRemove, ThroughALinkedFolderInside) {
  EXPECT_EQ(remove("link-sub/deep.txt"), "ok");
  EXPECT_FALSE(tree_.exists("app/sub/deep.txt"));
  EXPECT_TRUE(tree_.is_link("app/link-sub"));
}

// The root itself is never removed, not even when it is a file.
TEST_F(ProjectRemove, RootStays) {
  EXPECT_EQ(describe(remove_project_file(tree_.path("app/notes.txt"), "")),
            "error: Path escapes project folder");
  EXPECT_EQ(tree_.read("app/notes.txt"), "notes");
}

TEST_F(ProjectRemove, PermissionDenied) {
  tree_.write("app/readonly/kept.txt", "kept");
  tree_.set_mode("app/readonly", 0555);
  const std::string root = tree_.path("app");
  EXPECT_EQ(
      as_unprivileged([&] { return describe(remove_project_file(root, "readonly/kept.txt")); }),
      "error: Permission denied (os error 13)");
  EXPECT_EQ(tree_.read("app/readonly/kept.txt"), "kept");
}

}  // namespace
}  // namespace quillon::project
