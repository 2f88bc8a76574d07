// read_project_file: what comes back and every reason it refuses.
#include <gtest/gtest.h>

#include "project/file_io.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::as_unprivileged;
using testing::describe;
using testing::TempTree;

class ProjectRead : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("app/notes.txt", "notes\r\nno final newline");
    tree_.write("app/src/main.c", "int main;");
    tree_.write("app/empty.txt", "");
    tree_.write("app/bom.txt", "\xEF\xBB\xBFhi");
    tree_.write("app/latin1.txt", "\xE9");
    tree_.write("app/unicode.txt", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    tree_.write("app-old/x", "sibling");
    tree_.write("outside.txt", "outside");
    tree_.link("notes.txt", "app/link-in");
    tree_.link("../outside.txt", "app/link-out");
    tree_.link(tree_.path("app-old/x"), "app/link-sibling");
    tree_.link(tree_.path("app-old"), "app/link-sibling-folder");
    tree_.link("missing.txt", "app/dangling");
    tree_.make_fifo("app/pipe");
  }

  std::string read(std::string_view relative) {
    return describe(read_project_file(tree_.path("app"), relative));
  }

  TempTree tree_;
};

TEST_F(ProjectRead, ReturnsContentUnchanged) {
  const struct {
    std::string_view relative;
    std::string_view expected;
  } cases[] = {
      {"notes.txt", "ok: notes\r\nno final newline"},
      {"src/main.c", "ok: int main;"},
      {"empty.txt", "ok: "},
      {"bom.txt", "ok: \xEF\xBB\xBFhi"},
      {"unicode.txt", "ok: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"link-in", "ok: notes\r\nno final newline"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.relative);
    EXPECT_EQ(read(test.relative), test.expected);
  }
}

TEST_F(ProjectRead, RefusalsCarryTheirExactText) {
  const struct {
    std::string_view relative;
    std::string_view expected;
  } cases[] = {
      {"missing.txt", "error: File not found: No such file or directory (os error 2)"},
      {"dangling", "error: File not found: No such file or directory (os error 2)"},
      {"notes.txt/x", "error: File not found: Not a directory (os error 20)"},
      {"link-out", "error: Path escapes project folder"},
      // The sibling's name begins with the root's name; it is still outside.
      {"link-sibling", "error: Path escapes project folder"},
      {"link-sibling-folder/x", "error: Path escapes project folder"},
      {"", "error: Not a file"},
      {".", "error: Not a file"},
      {"src", "error: Not a file"},
      {"pipe", "error: Not a file"},
      {"latin1.txt", "error: stream did not contain valid UTF-8"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.relative);
    EXPECT_EQ(read(test.relative), test.expected);
  }
}

TEST_F(ProjectRead, SizeLimitIsDecimalAndInclusive) {
  tree_.write("app/exact.txt", std::string(512'000, 'x'));
  tree_.write("app/over.txt", std::string(512'001, 'x'));
  // Multi-byte text right at the limit: the limit counts bytes, not characters.
  std::string euros;
  while (euros.size() < 512'000 - 2) euros += "\xE2\x82\xAC";
  euros.resize(511'998);
  euros += "ab";
  tree_.write("app/euros.txt", euros);

  const Result<std::string> exact = read_project_file(tree_.path("app"), "exact.txt");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact.value(), std::string(512'000, 'x'));
  const Result<std::string> multi_byte = read_project_file(tree_.path("app"), "euros.txt");
  ASSERT_TRUE(multi_byte.ok()) << multi_byte.error();
  EXPECT_EQ(multi_byte.value(), euros);
  EXPECT_EQ(read("over.txt"), "error: File too large (max 512KB)");
}

// Invalid bytes anywhere fail the read, not only in the first few bytes.
TEST_F(ProjectRead, InvalidUtf8AfterLongValidText) {
  tree_.write("app/late.txt", std::string(100'000, 'a') + "\xED\xA0\x80");
  tree_.write("app/truncated.txt", std::string(37, 'a') + "\xF0\x9F\x98");
  EXPECT_EQ(read("late.txt"), "error: stream did not contain valid UTF-8");
  EXPECT_EQ(read("truncated.txt"), "error: stream did not contain valid UTF-8");
}

TEST_F(ProjectRead, PermissionDenied) {
  tree_.write("app/locked/secret.txt", "secret");
  tree_.write("app/private.txt", "private");
  tree_.write("app/private-large.txt", std::string(512'001, 'x'));
  tree_.set_mode("app/locked", 0);
  tree_.set_mode("app/private.txt", 0);
  tree_.set_mode("app/private-large.txt", 0);
  const struct {
    const char* why;
    const char* relative;
    const char* outcome;
  } cases[] = {
      {"no permission to look into the folder: the target cannot be canonicalised",
       "locked/secret.txt", "error: File not found: Permission denied (os error 13)"},
      {"the file itself is there but cannot be opened: the OS text alone", "private.txt",
       "error: Permission denied (os error 13)"},
      {"the size is asked before the file is opened, so the limit decides first",
       "private-large.txt", "error: File too large (max 512KB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(as_unprivileged([&] { return read(c.relative); }), c.outcome);
  }
}

}  // namespace
}  // namespace quillon::project
