// list_project_files and the walk behind it: what is listed, in which order, and when the whole
// listing fails.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "project/listing.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::as_unprivileged;
using testing::describe;
using testing::describe_list;
using testing::TempTree;

struct ListCase {
  const char* name;
  std::vector<std::string> files;                          // Created under the root.
  std::vector<std::pair<std::string, std::string>> links;  // {link text, link path}
  std::optional<std::uint64_t> max_depth;
  std::vector<std::string> expected;
};

void PrintTo(const ListCase& test, std::ostream* out) { *out << test.name; }

class ProjectListing : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProjectListing, ListsExpectedFiles) {
  const ListCase& test = GetParam();
  TempTree tree;
  tree.make_folder("app");
  for (const std::string& file : test.files) tree.write("app/" + file, "x");
  for (const auto& [text, path] : test.links) tree.link(text, "app/" + path);
  EXPECT_EQ(describe(list_project_files(tree.path("app"), test.max_depth)),
            describe_list(test.expected));
}

const ListCase kListCases[] = {
    {"EmptyRoot", {}, {}, std::nullopt, {}},
    {"FoldersAreNeverListed", {"a/.keep", "b/c/.keep", "d.txt"}, {}, std::nullopt, {"d.txt"}},
    {"OnlyHiddenEntries", {".env", ".git/config", ".github/workflows/ci.yml"}, {}, 9, {}},
    {"SkippedNamesAtAnyDepth",
     {".env", ".github/workflows/ci.yml", "src/.cache/x", "node_modules/a.js",
      "src/node_modules/b.js", "target/t", "a/b/target/t", "dist", "src/dist/x.js", "src/main.c"},
     {{"../../../src", "a/b/c/.hidden-link"}},
     std::nullopt,
     {"src/main.c"}},
    {"NearMissesOfSkippedNames",
     {"Target/x", "Dist/y", "dist.txt", "node_modules.md", "targets/z", "x.dist", "NODE_MODULES"},
     {},
     std::nullopt,
     {"Dist/y", "NODE_MODULES", "Target/x", "dist.txt", "node_modules.md", "targets/z", "x.dist"}},
    {"ByteOrder",
     {"a.txt", "B.txt", "Makefile.am", "Makefile", "src/a", "src.txt", "src-old/a", "a/b.txt",
      "\xC3\xA9.txt", "z.txt"},
     {},
     std::nullopt,
     {"B.txt", "Makefile", "Makefile.am", "a.txt", "a/b.txt", "src-old/a", "src.txt", "src/a",
      "z.txt", "\xC3\xA9.txt"}},
    {"DepthZeroListsOnlyTheRootsFiles", {"a.txt", "sub/b.txt"}, {}, 0, {"a.txt"}},
    {"DefaultDepthIsFour",
     {"a/b/c/d/e.txt", "a/b/c/d/e/f.txt"},
     {},
     std::nullopt,
     {"a/b/c/d/e.txt"}},
    {"LargerDepth",
     {"a/b/c/d/e.txt", "a/b/c/d/e/f.txt"},
     {},
     5,
     {"a/b/c/d/e.txt", "a/b/c/d/e/f.txt"}},
    {"LinkToFolderIsWalked",
     {"real/x.txt"},
     {{"real", "alias"}},
     std::nullopt,
     {"alias/x.txt", "real/x.txt"}},
    {"LinkToFileListedUnderItsOwnPath",
     {"real.txt"},
     {{"real.txt", "alias.txt"}},
     std::nullopt,
     {"alias.txt", "real.txt"}},
    {"DanglingLinkLeftOut", {"a.txt"}, {{"missing", "dangling"}}, std::nullopt, {"a.txt"}},
    // A folder already on the way down (the root or one above) is not entered again: links to
    // ".", to the root and to a folder above end there, whatever the bound.
    {"LinkToOwnFolderIsNotEnteredAgain", {"sub/f.txt"}, {{".", "sub/again"}}, 3, {"sub/f.txt"}},
    {"LinksToTheRootAndUpAreNotEntered",
     {"a.txt", "x/y/f.txt"},
     {{".", "here"}, {"../..", "x/y/top"}, {"..", "x/y/up"}, {"../../x", "x/y/x"}},
     9,
     {"a.txt", "x/y/f.txt"}},
    // Each of two folders links to the other: either is walked once below the other.
    {"MutualLinksAreWalkedOnceEach",
     {"a/f.txt", "b/g.txt"},
     {{"../b", "a/to-b"}, {"../a", "b/to-a"}},
     9,
     {"a/f.txt", "a/to-b/g.txt", "b/g.txt", "b/to-a/f.txt"}},
    // A folder reached by two links, neither of them above the other, is walked under each.
    {"TwoLinksToTheSameFolderAreBothWalked",
     {"shared/s.txt", "deep/d.txt"},
     {{"shared", "x"}, {"shared", "y"}, {"../shared", "deep/z"}},
     std::nullopt,
     {"deep/d.txt", "deep/z/s.txt", "shared/s.txt", "x/s.txt", "y/s.txt"}},
    {"BackslashBecomesSlash", {"a\\b", "c\\d\\e.txt"}, {}, std::nullopt, {"a/b", "c/d/e.txt"}},
    // Each maximal ill-formed subpart becomes one U+FFFD.
    {"InvalidUtf8InNamesReplaced",
     {"bad\xFF.txt", "cut\xE2\x82", "dir\xC0\xAF/x", "sur\xED\xA0\x80"},
     {},
     std::nullopt,
     {"bad\xEF\xBF\xBD.txt", "cut\xEF\xBF\xBD", "dir\xEF\xBF\xBD\xEF\xBF\xBD/x",
      "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProjectListing, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectListingTree, OutsideTargetsOfLinks) {
  // Listed under the link's path; reading them is what refuses them.
  TempTree tree;
  tree.write("outside/x.txt", "x");
  tree.write("app/a.txt", "a");
  tree.link("../outside", "app/out");
  tree.link("../outside/x.txt", "app/out-file");
  EXPECT_EQ(describe(list_project_files(tree.path("app"), std::nullopt)),
            "ok: [a.txt] [out-file] [out/x.txt]");
}

TEST(ProjectListingTree, SocketsAndPipesLeftOut) {
  TempTree tree;
  tree.write("app/a.txt", "a");
  tree.make_fifo("app/pipe");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = tree.path("app/socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  EXPECT_EQ(describe(list_project_files(tree.path("app"), std::nullopt)), "ok: [a.txt]");
}

// A folder this user may not read (as another user's database volume, mode 0700, is) and a link
// to it are left out, and the rest of the project is listed.
TEST(ProjectListingTree, UnreadableFolderAndLinksToItAreLeftOut) {
  TempTree tree;
  tree.write("app/top.txt", "x");
  tree.write("app/a/locked/secret.txt", "x");
  tree.write("app/a/open/seen.txt", "x");
  tree.write("app/z/after.txt", "x");
  tree.link("../a/locked", "app/z/to-locked");
  tree.set_mode("app/a/locked", 0);
  const std::string root = tree.path("app");
  EXPECT_EQ(as_unprivileged([&] { return describe(list_project_files(root, std::nullopt)); }),
            "ok: [a/open/seen.txt] [top.txt] [z/after.txt]");
}

TEST(ProjectListingTree, UnreadableRootFails) {
  TempTree tree;
  tree.write("app/top.txt", "x");
  tree.set_mode("app", 0311);
  const std::string root = tree.path("app");
  EXPECT_EQ(as_unprivileged([&] { return describe(list_project_files(root, 0)); }),
            "error: Permission denied (os error 13)");
}

// A link back to the root, by absolute path or by way of a folder outside the project, is the
// root again: not entered, under any bound. A link from outside to a folder inside that is not
// above it is walked, as any link is.
TEST(ProjectListingTree, LinksBackToTheRootAreNotEntered) {
  TempTree tree;
  tree.write("app/f.txt", "x");
  tree.write("app/sub/s.txt", "s");
  tree.write("outside/o.txt", "o");
  tree.link(tree.path("app"), "app/sub/home");
  tree.link("../outside", "app/out");
  tree.link("../app", "outside/back");
  tree.link(tree.path("app/sub"), "outside/sub-again");
  EXPECT_EQ(
      describe(list_project_files(tree.path("app"), std::numeric_limits<std::uint64_t>::max())),
      "ok: [f.txt] [out/o.txt] [out/sub-again/s.txt] [sub/s.txt]");
}

// A hostile project of a few files and links to its own root: walked once, not once for every
// path through the links (with 7 links, 8^depth copies of each file).
TEST(ProjectListingTree, LinksToTheRootDoNotMultiplyTheListing) {
  TempTree tree;
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "file" + std::to_string(100 + i) + ".txt";
    tree.write("app/" + name, "x");
    expected.push_back(name);
  }
  for (int i = 0; i < 7; ++i) tree.link(".", "app/loop" + std::to_string(i));
  EXPECT_EQ(describe(list_project_files(tree.path("app"), std::nullopt)), describe_list(expected));
}

// Under a bound no tree reaches, a chain of links through ever new folders ends where a path
// would grow too long to open.
TEST(ProjectListingTree, PathTooLongUnderHugeBoundEndsWithAnError) {
  TempTree tree;
  constexpr int kFolders = 60;
  const std::string name(100, 'l');
  for (int i = 0; i < kFolders; ++i) {
    tree.make_folder("app/c" + std::to_string(i));
    if (i + 1 < kFolders) {
      tree.link("../c" + std::to_string(i + 1), "app/c" + std::to_string(i) + "/" + name);
    }
  }
  EXPECT_EQ(
      describe(list_project_files(tree.path("app"), std::numeric_limits<std::uint64_t>::max())),
      "error: File name too long (os error 36)");
}

// The hostile shape: each folder holds 20 links to the next and ten files. Only the root is above
// any of them, so the loop rule lets every path through the links be walked: 1,772,850 files at
// depth 5 from 80 links, unless the walk stops at its bound.
TEST(ProjectListingLimit, LinksThatFanOutSidewaysStopAtTheBound) {
  TempTree tree;
  constexpr int kLevels = 5;
  for (int level = 0; level < kLevels; ++level) {
    const std::string folder = "app/d" + std::to_string(level) + "/";
    for (int file = 0; file < 10; ++file) tree.write(folder + "f" + std::to_string(file), "x");
    if (level + 1 == kLevels) continue;
    for (int link = 0; link < 20; ++link) {
      tree.link("../d" + std::to_string(level + 1), folder + "l" + std::to_string(link));
    }
  }
  EXPECT_EQ(describe(list_project_files(tree.path("app"), 5)),
            "error: Too many files to list (more than 500,000); open a smaller folder.");
}

// Every name read counts, listed or not: a folder with a hidden name and a skipped folder beside
// its file, reached three times (once by name, twice by links), reads 3 + 3 * 3 names.
TEST(ProjectListingLimit, EveryNameReadCountsUpToTheBound) {
  TempTree tree;
  tree.write("app/f/x.txt", "x");
  tree.write("app/f/.hidden", "x");
  tree.make_folder("app/f/node_modules");
  tree.link("f", "app/l1");
  tree.link("f", "app/l2");
  const std::string root = tree.path("app");
  std::vector<std::string> listing;
  EXPECT_EQ(describe(detail::collect_files(root, root, 0, 4, listing, 12)), "ok");
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(describe_list(listing), "ok: [f/x.txt] [l1/x.txt] [l2/x.txt]");

  listing.clear();
  EXPECT_EQ(describe(detail::collect_files(root, root, 0, 4, listing, 11)),
            "error: Too many files to list (more than 11); open a smaller folder.");
}

// One folder of the project, checked as a read's path is, listed from the root under the names
// given, with the depth counted from it.
TEST(ProjectListingFolder, ListsOnlyThatFolderUnderTheNamesGiven) {
  TempTree tree;
  tree.write("app/top.txt", "x");
  tree.write("app/src/a.c", "x");
  tree.write("app/src/lib/b.c", "x");
  tree.write("app/src/lib/deep/c.c", "x");
  tree.write("outside/x.txt", "x");
  tree.link("src", "app/alias");
  tree.link("../outside", "app/out");
  const struct {
    std::string_view folder;
    std::optional<std::uint64_t> max_depth;
    std::string expected;
  } cases[] = {
      {"src", std::nullopt, "ok: [src/a.c] [src/lib/b.c] [src/lib/deep/c.c]"},
      {"src/", 0, "ok: [src/a.c]"},
      {"./src//lib", 0, "ok: [src/lib/b.c]"},
      {"alias/lib", 1, "ok: [alias/lib/b.c] [alias/lib/deep/c.c]"},
      {".", 0, "ok: [top.txt]"},
      {"../outside", std::nullopt, "error: Path escapes project folder"},
      {"src/../../outside", std::nullopt, "error: Path escapes project folder"},
      {"out", std::nullopt, "error: Path escapes project folder"},
      {"/etc", std::nullopt, "error: Invalid path"},
      {"missing", std::nullopt, "error: File not found: No such file or directory (os error 2)"},
      {"top.txt", std::nullopt, "error: Not a directory (os error 20)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.folder);
    EXPECT_EQ(describe(list_project_files(tree.path("app"), test.max_depth, test.folder)),
              test.expected);
  }
}

TEST(ProjectCollectFiles, AppendsUnsortedBelowTheGivenFolder) {
  TempTree tree;
  tree.write("app/src/b.c", "x");
  tree.write("app/src/lib/a.c", "x");
  tree.write("app/src/lib/deep/z.c", "x");
  const std::string root = tree.path("app");
  std::vector<std::string> listing = {"zz-already-there"};
  const Status walked = detail::collect_files(root, root + "/src", 1, 2, listing);
  ASSERT_TRUE(walked.ok()) << walked.error();
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing.front(), "zz-already-there");
  std::sort(listing.begin() + 1, listing.end());
  EXPECT_EQ(describe_list(listing), "ok: [zz-already-there] [src/b.c] [src/lib/a.c]");
}

// The folders above the one given count as on the way down: a link to the root is not entered.
TEST(ProjectCollectFiles, LinkToAFolderAboveTheGivenOneIsNotEntered) {
  TempTree tree;
  tree.write("app/top.txt", "x");
  tree.write("app/src/lib/a.c", "x");
  tree.link("../..", "app/src/lib/root");
  tree.link("..", "app/src/lib/up");
  tree.link("../lib", "app/src/lib/self");
  const std::string root = tree.path("app");
  std::vector<std::string> listing;
  ASSERT_EQ(describe(detail::collect_files(root, root + "/src/lib", 2, 9, listing)), "ok");
  EXPECT_EQ(describe_list(listing), "ok: [src/lib/a.c]");
}

TEST(ProjectCollectFiles, FolderBeyondTheBoundIsNeverOpened) {
  TempTree tree;
  tree.make_folder("app");
  const std::string root = tree.path("app");
  std::vector<std::string> listing;
  EXPECT_EQ(describe(detail::collect_files(root, root + "/missing", 5, 4, listing)), "ok");
  EXPECT_EQ(describe(detail::collect_files(root, root + "/missing", 4, 4, listing)),
            "error: No such file or directory (os error 2)");
  EXPECT_TRUE(listing.empty());
}

}  // namespace
}  // namespace quillon::project
