// write_project_file: where bytes land, what is created, and what is refused untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "project/file_io.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::as_unprivileged;
using testing::describe;
using testing::drop_to_nobody;
using testing::in_child;
using testing::TempTree;

using Names = std::vector<std::string>;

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

// The file is replaced by a new one, which takes over what the old one was like.
TEST_F(ProjectWrite, ExistingFileKeepsItsModeAndOwner) {
  for (const mode_t mode : {0600, 0640, 0755, 0444}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(tree_.path("app/notes.txt").c_str(), mode), 0);
    EXPECT_EQ(write("notes.txt", "rewritten " + std::to_string(mode)), "ok");
    EXPECT_EQ(tree_.mode("app/notes.txt"), mode);
    EXPECT_EQ(tree_.read("app/notes.txt"), "rewritten " + std::to_string(mode));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ASSERT_EQ(::chown(tree_.path("app/notes.txt").c_str(), 65534, 65534), 0);
  EXPECT_EQ(write("notes.txt", "owned by nobody"), "ok");
  struct stat status;
  ASSERT_EQ(::stat(tree_.path("app/notes.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
}

// A writer outside the file's group cannot give the new file that group, so it gets the writer's
// own: the group's permissions are dropped, or a 0640 file of a private group would become
// readable by everyone in the writer's group. Where the group is kept, so is the whole mode.
TEST_F(ProjectWrite, GroupThatCannotBeKeptLosesItsPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of a group its writer is not in needs root";
  constexpr uid_t kNobody = 65534;
  const struct {
    std::string_view name;
    gid_t group;
    mode_t mode;
    mode_t expected_mode;
  } cases[] = {
      {"private.txt", 0, 0640, 0600},
      {"shared.txt", 0, 0664, 0604},
      {"own-group.txt", kNobody, 0640, 0640},
  };
  tree_.make_folder("app/team");
  tree_.set_mode("app/team", 0777);
  for (const auto& test : cases) {
    const std::string relative = "app/team/" + std::string(test.name);
    tree_.write(relative, "old");
    ASSERT_EQ(::chown(tree_.path(relative).c_str(), kNobody, test.group), 0);
    ASSERT_EQ(::chmod(tree_.path(relative).c_str(), test.mode), 0);
  }
  const std::string root = tree_.path("app");
  const std::string answer = in_child(
      [&] {
        std::string report;
        for (const auto& test : cases) {
          report += describe(write_project_file(root, "team/" + std::string(test.name), "new"));
          report += "\n";
        }
        return report;
      },
      drop_to_nobody);
  EXPECT_EQ(answer, "ok\nok\nok\n");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string relative = "app/team/" + std::string(test.name);
    EXPECT_EQ(tree_.read(relative), "new");
    EXPECT_EQ(tree_.group(relative), kNobody);
    EXPECT_EQ(tree_.mode(relative), test.expected_mode);
  }
}

// Writing through one name of a file with several replaces that name only: a second name
// outside the project keeps the old bytes.
TEST_F(ProjectWrite, HardLinkOutsideKeepsItsContent) {
  ASSERT_EQ(::link(tree_.path("outside.txt").c_str(), tree_.path("app/hard.txt").c_str()), 0);
  EXPECT_EQ(write("hard.txt", "new inside"), "ok");
  EXPECT_EQ(tree_.read("app/hard.txt"), "new inside");
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
}

// The temporary file has a hidden name made from the target's; a name at the file system's
// limit still leaves room for it.
TEST_F(ProjectWrite, LeavesNoTemporaryFileBehind) {
  const std::string longest(255, 'n');
  EXPECT_EQ(write(longest, "long name"), "ok");
  EXPECT_EQ(write(longest, "long name again"), "ok");
  EXPECT_EQ(tree_.read("app/" + longest), "long name again");
  EXPECT_EQ(write("sub/new.txt", "x"), "ok");
  EXPECT_EQ(write("sub/new.txt", "y"), "ok");
  EXPECT_EQ(tree_.names("app/sub"), Names{"new.txt"});
  EXPECT_EQ(write(std::string(256, 'n'), "x"), "error: File name too long (os error 36)");
}

// A size limit met part way through the new content: the old content stays, byte for byte,
// and the temporary file is gone. SIGXFSZ is ignored so the write fails with EFBIG instead of
// ending the process.
TEST_F(ProjectWrite, FileSizeLimitKeepsOldContent) {
  const std::string old_content(3000, 'o');
  tree_.write("app/sub/big.txt", old_content);
  const auto limit_file_size = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string()
                                                  : std::string("setrlimit: ") + strerror(errno);
  };
  const std::string root = tree_.path("app");
  const std::string larger(64 * 1024, 'n');
  for (const std::string_view relative : {"sub/big.txt", "sub/new.txt"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(in_child([&] { return describe(write_project_file(root, relative, larger)); },
                       limit_file_size),
              "error: File too large (os error 27)");
  }
  EXPECT_EQ(tree_.read("app/sub/big.txt"), old_content);
  EXPECT_EQ(tree_.names("app/sub"), Names{"big.txt"});
}

// A file the user may not write stays refused although its folder would let it be replaced; a
// file they may write in a folder they may not is rewritten where it stands.
TEST_F(ProjectWrite, FilePermissionDecidesNotTheFolders) {
  tree_.write("app/open/readonly.txt", "read only");
  tree_.write("app/closed/writable.txt", "writable");
  tree_.set_mode("app/open", 0777);
  tree_.set_mode("app/open/readonly.txt", 0444);
  tree_.set_mode("app/closed", 0555);
  tree_.set_mode("app/closed/writable.txt", 0666);
  const std::string root = tree_.path("app");
  const auto write_as_user = [&](std::string_view relative, std::string_view content) {
    return as_unprivileged([&] { return describe(write_project_file(root, relative, content)); });
  };

  EXPECT_EQ(write_as_user("open/readonly.txt", "changed"),
            "error: Permission denied (os error 13)");
  EXPECT_EQ(tree_.read("app/open/readonly.txt"), "read only");
  EXPECT_EQ(tree_.names("app/open"), Names{"readonly.txt"});

  EXPECT_EQ(write_as_user("closed/writable.txt", "longer than before, in place"), "ok");
  EXPECT_EQ(tree_.read("app/closed/writable.txt"), "longer than before, in place");
  EXPECT_EQ(write_as_user("closed/writable.txt", "short"), "ok");
  EXPECT_EQ(tree_.read("app/closed/writable.txt"), "short");
  EXPECT_EQ(tree_.mode("app/closed/writable.txt"), 0666u);
  EXPECT_EQ(write_as_user("closed/new.txt", "x"), "error: Permission denied (os error 13)");
  EXPECT_EQ(tree_.names("app/closed"), Names{"writable.txt"});
}

// Where no file can be made beside the target, the write goes into the file itself, which would
// change every other name of it too: a file with a second name (here outside the project) is
// refused as the folder refuses a new file, and both names keep their bytes.
TEST_F(ProjectWrite, InPlaceRefusesAFileWithOtherNames) {
  tree_.make_folder("app/closed");
  tree_.write("app/closed/single.txt", "single");
  ASSERT_EQ(::link(tree_.path("outside.txt").c_str(), tree_.path("app/closed/hard.txt").c_str()),
            0);
  tree_.set_mode("app/closed/single.txt", 0666);
  tree_.set_mode("outside.txt", 0666);
  tree_.set_mode("app/closed", 0555);
  const std::string root = tree_.path("app");
  const auto write_as_user = [&](std::string_view relative, std::string_view content) {
    return as_unprivileged([&] { return describe(write_project_file(root, relative, content)); });
  };

  EXPECT_EQ(write_as_user("closed/hard.txt", "changed through the project"),
            "error: Permission denied (os error 13)");
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
  EXPECT_EQ(tree_.read("app/closed/hard.txt"), "outside");
  // A file of one name is still rewritten where it stands.
  EXPECT_EQ(write_as_user("closed/single.txt", "rewritten"), "ok");
  EXPECT_EQ(tree_.read("app/closed/single.txt"), "rewritten");
  EXPECT_EQ(tree_.names("app/closed"), (Names{"hard.txt", "single.txt"}));
}

// The same for root, whom no permission stops: an immutable folder takes no new name.
TEST_F(ProjectWrite, InPlaceRefusesAFileWithOtherNamesInAnImmutableFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder immutable needs root";
  tree_.write("app/frozen/single.txt", "single");
  ASSERT_EQ(::link(tree_.path("outside.txt").c_str(), tree_.path("app/frozen/hard.txt").c_str()),
            0);
  if (!tree_.make_immutable("app/frozen")) {
    GTEST_SKIP() << "chattr +i: " << std::strerror(errno);
  }
  EXPECT_EQ(write("frozen/hard.txt", "changed through the project"),
            "error: Permission denied (os error 13)");
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
  EXPECT_EQ(write("frozen/single.txt", "rewritten"), "ok");
  EXPECT_EQ(tree_.read("app/frozen/single.txt"), "rewritten");
  EXPECT_EQ(tree_.names("app/frozen"), (Names{"hard.txt", "single.txt"}));
}

// A root that is a file is always rewritten where it stands; a second name refuses that too.
TEST_F(ProjectWrite, RootThatIsAFileWithOtherNamesIsRefused) {
  ASSERT_EQ(::link(tree_.path("outside.txt").c_str(), tree_.path("root.txt").c_str()), 0);
  EXPECT_EQ(describe(write_project_file(tree_.path("root.txt"), "", "changed")),
            "error: Permission denied (os error 13)");
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
  EXPECT_EQ(tree_.read("root.txt"), "outside");
}

// A full disk, on a small tmpfs mounted in a private mount namespace of a child: nothing of the
// old content is lost, whether the file is replaced or (in a folder the user may not write to)
// rewritten in place. The child reports what it found, since the mount is its own.
TEST_F(ProjectWrite, FullDiskKeepsOldContent) {
  tree_.make_folder("disk");
  const std::string disk = tree_.path("disk");
  const auto mount_small_disk = [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      return std::string("skip: mount: ") + strerror(errno);
    }
    return std::string();
  };
  const std::string old_content(8000, 'o');
  const std::string larger(200 * 1024, 'n');
  const auto fill_the_disk = [&] {
    const TempTree small(disk);
    small.write("app/file.txt", old_content);
    small.write("app/locked/file.txt", old_content);
    if (::chown(small.path("app/locked/file.txt").c_str(), 65534, 65534) != 0) {
      return std::string("chown: ") + strerror(errno);
    }
    std::string report = describe(write_project_file(small.path("app"), "file.txt", larger));
    // Nobody owns this file but may not write to its folder: it is rewritten in place.
    const std::string dropped = drop_to_nobody();
    if (!dropped.empty()) return dropped;
    report += "\n" + describe(write_project_file(small.path("app"), "locked/file.txt", larger));
    for (const char* relative : {"app/file.txt", "app/locked/file.txt"}) {
      report += "\n" + std::string(relative) +
                (small.read(relative) == old_content ? " kept" : " changed");
    }
    for (const std::string& name : small.names("app")) report += "\n" + name;
    return report;
  };
  const std::string answer = in_child(fill_the_disk, mount_small_disk);
  if (answer.starts_with("skip: ")) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer,
            "error: No space left on device (os error 28)\n"
            "error: No space left on device (os error 28)\n"
            "app/file.txt kept\n"
            "app/locked/file.txt kept\n"
            "file.txt\n"
            "locked");
}

// A writer killed part way, at moments spread over the write, leaves the file with exactly its
// old or exactly its new content, and nothing beside it but a hidden temporary file.
TEST_F(ProjectWrite, KilledWriterLeavesOldOrNewContent) {
  const std::string old_content(1'000'000, 'o');
  const std::string new_content(50'000'000, 'n');
  tree_.write("app/sub/big.txt", old_content);
  const std::string root = tree_.path("app");
  int killed_before_the_rename = 0;
  for (const int delay_ms : {0, 2, 10, 40, 100, 250, 600}) {
    SCOPED_TRACE(delay_ms);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write_project_file(root, "sub/big.txt", new_content).ok() ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::string now = tree_.read("app/sub/big.txt");
    EXPECT_TRUE(now == old_content || now == new_content) << "a file of " << now.size() << " bytes";
    if (now == old_content) ++killed_before_the_rename;
    for (const std::string& name : tree_.names("app/sub")) {
      if (name == "big.txt") continue;
      EXPECT_TRUE(name.starts_with(".big.txt.quillon-")) << name;
      std::filesystem::remove(tree_.path("app/sub/" + name));
    }
    tree_.write("app/sub/big.txt", old_content);
  }
  RecordProperty("killed_before_the_rename", killed_before_the_rename);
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
