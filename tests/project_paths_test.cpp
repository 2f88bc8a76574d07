// The checks every command shares: the project root and the project-relative path.
#include <gtest/gtest.h>

#include "project/file_io.h"
#include "project/listing.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::describe;
using testing::TempTree;

constexpr std::string_view kMissingRoot =
    "error: Invalid project folder: No such file or directory (os error 2)";

TEST(ProjectRootCheck, RootThatCannotBeCanonicalisedFailsEveryCommand) {
  TempTree tree;
  tree.write("file.txt", "x");
  const struct {
    std::string root;
    std::string_view expected;
  } cases[] = {
      {tree.path("missing"), kMissingRoot},
      {"", kMissingRoot},
      {tree.path("file.txt/x"), "error: Invalid project folder: Not a directory (os error 20)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE("root '" + test.root + "'");
    EXPECT_EQ(describe(read_project_file(test.root, "a.txt")), test.expected);
    EXPECT_EQ(describe(write_project_file(test.root, "a.txt", "x")), test.expected);
    EXPECT_EQ(describe(list_project_files(test.root, std::nullopt)), test.expected);
  }
  EXPECT_FALSE(tree.exists("missing"));
}

TEST(ProjectRootCheck, RootThroughALinkIsCanonicalised) {
  TempTree tree;
  tree.write("app/src/main.c", "int main;");
  tree.link("app", "alias");
  const std::string root = tree.path("alias/./src/..");
  EXPECT_EQ(describe(read_project_file(root, "src/main.c")), "ok: int main;");
  EXPECT_EQ(describe(list_project_files(root, std::nullopt)), "ok: [src/main.c]");
}

// A regular file passes the root check; only the empty path reaches it, since a file contains
// nothing.
TEST(ProjectRootCheck, RootThatIsAFile) {
  TempTree tree;
  tree.write("root.txt", "old");
  const std::string root = tree.path("root.txt");
  EXPECT_EQ(describe(read_project_file(root, "")), "ok: old");
  EXPECT_EQ(describe(read_project_file(root, "x")),
            "error: File not found: Not a directory (os error 20)");
  EXPECT_EQ(describe(write_project_file(root, "", "new")), "ok");
  EXPECT_EQ(tree.read("root.txt"), "new");
  EXPECT_EQ(describe(list_project_files(root, std::nullopt)),
            "error: Not a directory (os error 20)");
}

struct PathCase {
  std::string_view relative;
  std::string_view expected;
};

// Refused before anything is looked up, whether or not the names exist.
TEST(ProjectPathCheck, RefusesAbsoluteAndClimbingPaths) {
  const PathCase cases[] = {
      {"/etc/hosts", "error: Invalid path"},
      {"/..", "error: Invalid path"},
      {"/../x", "error: Invalid path"},
      {"/", "error: Invalid path"},
      {"../x", "error: Path escapes project folder"},
      {"a/../b.txt", "error: Path escapes project folder"},
      {"./../x", "error: Path escapes project folder"},
      {"a/..", "error: Path escapes project folder"},
      {"..", "error: Path escapes project folder"},
  };
  TempTree tree;
  tree.write("app/b.txt", "inside");
  tree.write("app/a/x", "");
  tree.write("x", "outside");
  const std::string root = tree.path("app");
  for (const PathCase& test : cases) {
    SCOPED_TRACE(test.relative);
    EXPECT_EQ(describe(read_project_file(root, test.relative)), test.expected);
    EXPECT_EQ(describe(write_project_file(root, test.relative, "changed")), test.expected);
  }
  EXPECT_EQ(tree.read("app/b.txt"), "inside");
  EXPECT_EQ(tree.read("x"), "outside");
}

// Empty and "." components carry no meaning; a backslash is part of a name.
TEST(ProjectPathCheck, NamesAreSplitOnlyAtSlashes) {
  const PathCase cases[] = {
      {"src/main.c", "ok: main"},
      {"./src//main.c/", "ok: main"},
      {"src/./main.c", "ok: main"},
      {"a\\b.txt", "ok: backslash"},
      {"a/b.txt", "ok: folder a"},
      {"SRC/main.c", "error: File not found: No such file or directory (os error 2)"},
  };
  TempTree tree;
  tree.write("app/src/main.c", "main");
  tree.write("app/a\\b.txt", "backslash");
  tree.write("app/a/b.txt", "folder a");
  const std::string root = tree.path("app");
  for (const PathCase& test : cases) {
    SCOPED_TRACE(test.relative);
    EXPECT_EQ(describe(read_project_file(root, test.relative)), test.expected);
  }
}

// A path with a NUL byte cannot be handed to the system; cutting it short there would name
// another file.
TEST(ProjectPathCheck, NulByteIsRefusedNotTruncated) {
  TempTree tree;
  tree.write("app/notes.txt", "notes");
  const std::string root = tree.path("app");
  using namespace std::literals;
  EXPECT_EQ(describe(read_project_file(root, "notes.txt\0.bak"sv)),
            "error: File not found: path contains a NUL byte");
  EXPECT_EQ(describe(write_project_file(root, "notes.txt\0.bak"sv, "x")),
            "error: path contains a NUL byte");
  EXPECT_EQ(describe(list_project_files(root + "\0/x"s, std::nullopt)),
            "error: Invalid project folder: path contains a NUL byte");
  EXPECT_EQ(tree.read("app/notes.txt"), "notes");
}

}  // namespace
}  // namespace quillon::project
