// What the conversation store does when its file or its folder is not as it left them: a damaged
// file moved aside, a newer build's file left alone, a folder it may not write, a write cut short
// by the file system, a program killed in the middle of writing, and the schema's steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "conversations/schema.h"
#include "conversations/store.h"
#include "conversations_test_support.h"

namespace quillon::conversations {
namespace {

using project::testing::as_unprivileged;
using project::testing::in_child;
using testing::describe;
using testing::entry;
using testing::query_file;
using testing::run_on_file;
using testing::TempTree;
using testing::ticking_clock;

constexpr std::string_view kApp = "/home/u/app";

// 2021-01-01 00:00:00 UTC, in milliseconds.
constexpr std::int64_t kNewYear = 1'609'459'200'000;
Store::Clock new_year() {
  return [] { return kNewYear; };
}

class ConversationFaults : public ::testing::Test {
 protected:
  std::string file() const { return tree_.path("data/conversations.sqlite3"); }

  // A store in the test's data folder with one conversation of two entries, closed again.
  void keep_one() {
    Store store(tree_.path("data"), ticking_clock());
    ASSERT_EQ(
        describe(store.append("c1", kApp, "First",
                              {entry("u1", "user", "hello"), entry("a1", "assistant", "hi")})),
        "created");
  }

  TempTree tree_;
};

TEST_F(ConversationFaults, ADamagedFileIsMovedAsideAndANewOneStarted) {
  const struct Case {
    const char* what;
    std::function<void(TempTree&, const std::string&)> damage;
  } cases[] = {
      {"not a database at all",
       [](TempTree& tree, const std::string&) {
         tree.write("data/conversations.sqlite3", std::string(8192, 'x'));
         tree.write("data/conversations.sqlite3-wal", "a log of the damaged file");
       }},
      {"a database whose pages after the first were overwritten",
       [](TempTree& tree, const std::string& file) {
         ASSERT_EQ(run_on_file(file, "PRAGMA wal_checkpoint(TRUNCATE)"), "");
         std::string bytes = tree.read("data/conversations.sqlite3");
         ASSERT_GT(bytes.size(), 8192u);
         for (std::size_t at = 4096; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7);
         tree.write("data/conversations.sqlite3", bytes);
       }},
  };
  const struct Call {
    const char* what;
    std::function<std::string(Store&)> call;
    std::string_view expected;
  } calls[] = {
      {"list", [](Store& s) { return describe(s.list(kApp, 0, 10)); }, "total 0:"},
      {"load", [](Store& s) { return describe(s.load("c1")); },
       "error: No kept conversation has this id."},
      {"append",
       [](Store& s) { return describe(s.append("c1", kApp, "t", {entry("u9", "user", "x")})); },
       "created"},
  };
  for (const Case& test : cases) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(test.what) + ", then " + call.what);
      TempTree tree;
      const std::string db = tree.path("data/conversations.sqlite3");
      {
        Store store(tree.path("data"), ticking_clock());
        ASSERT_TRUE(store.append("c1", kApp, "First", {entry("u1", "user", "hello")}).ok());
        for (int i = 0; i < 30; ++i) {
          ASSERT_TRUE(store
                          .append("more" + std::to_string(i), kApp, "More",
                                  {entry("u1", "user", std::string(2000, 'a' + i % 26))})
                          .ok());
        }
      }
      test.damage(tree, db);
      const std::string damaged = tree.read("data/conversations.sqlite3");

      Store store(tree.path("data"), new_year());
      EXPECT_EQ(call.call(store), call.expected);
      EXPECT_EQ(store.take_notice(),
                "Kept conversations could not be read; the damaged file was moved aside as "
                "conversations.sqlite3.damaged-20210101-000000 and a new one was started.");
      EXPECT_EQ(store.take_notice(), std::nullopt);
      EXPECT_TRUE(tree.read("data/conversations.sqlite3.damaged-20210101-000000") == damaged);
      // The store goes on with a file of its own.
      EXPECT_TRUE(store.append("c2", kApp, "Next", {entry("u1", "user", "again")}).ok());
      EXPECT_EQ(query_file(db, "PRAGMA integrity_check"), "ok");
    }
  }
}

TEST_F(ConversationFaults, TwoDamagedFilesInOneSecondKeepBothAside) {
  for (int round = 0; round < 2; ++round) {
    tree_.write("data/conversations.sqlite3", std::string(4096, 'x') + std::to_string(round));
    Store store(tree_.path("data"), new_year());
    EXPECT_EQ(describe(store.list(kApp, 0, 10)), "total 0:");
  }
  EXPECT_EQ(tree_.read("data/conversations.sqlite3.damaged-20210101-000000"),
            std::string(4096, 'x') + "0");
  EXPECT_EQ(tree_.read("data/conversations.sqlite3.damaged-20210101-000000-2"),
            std::string(4096, 'x') + "1");
}

TEST_F(ConversationFaults, ANewerVersionsFileIsLeftAlone) {
  keep_one();
  ASSERT_EQ(run_on_file(file(), "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1) +
                                    "; PRAGMA wal_checkpoint(TRUNCATE);"),
            "");
  const std::vector<std::string> names = tree_.names("data");
  const std::string bytes = tree_.read("data/conversations.sqlite3");

  Store store(tree_.path("data"), ticking_clock());
  const std::string newer = "error: " + std::string(kNewerVersion);
  EXPECT_EQ(describe(store.list(kApp, 0, 10)), newer);
  EXPECT_EQ(describe(store.load("c1")), newer);
  EXPECT_EQ(describe(store.append("c1", kApp, "t", {entry("u9", "user", "x")})), newer);
  EXPECT_EQ(describe(store.search("hello", std::nullopt, 5)), newer);
  EXPECT_EQ(describe(store.remove("c1")), newer);
  EXPECT_EQ(describe(store.remove_all(std::nullopt)), newer);
  EXPECT_EQ(store.take_notice(), std::nullopt);
  EXPECT_TRUE(tree_.read("data/conversations.sqlite3") == bytes);
  EXPECT_EQ(query_file(file(), "SELECT count(*) FROM entries"), "2");
}

// Root writes anywhere, so the calls run as an ordinary user (a child dropped to "nobody" when
// the test runs as root), in a folder that user may read but not write.
TEST_F(ConversationFaults, AFolderItMayNotWriteLeavesEverythingAsItWas) {
  if (::geteuid() == 0) {
    // A folder of nobody's, read-only to nobody too, with a file nobody owns.
    keep_one();
    ASSERT_EQ(run_on_file(file(), "PRAGMA wal_checkpoint(TRUNCATE)"), "");
    ::unlink((file() + "-wal").c_str());
    ::unlink((file() + "-shm").c_str());
    ASSERT_EQ(::chown(tree_.path("data").c_str(), 65534, 65534), 0) << std::strerror(errno);
    ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0) << std::strerror(errno);
  } else {
    keep_one();
    ::unlink((file() + "-wal").c_str());
    ::unlink((file() + "-shm").c_str());
  }
  tree_.set_mode("data", 0555);
  const std::string bytes = tree_.read("data/conversations.sqlite3");
  const std::string data = tree_.path("data");

  const std::string answers = as_unprivileged([&] {
    Store store(data, ticking_clock());
    return describe(store.append("c1", kApp, "t", {entry("u2", "user", "more")})) + "\n" +
           describe(store.remove("c1"));
  });
  // SQLite needs a log beside the file to write, and cannot make one.
  EXPECT_EQ(answers,
            "error: attempt to write a readonly database\n"
            "error: attempt to write a readonly database");
  EXPECT_TRUE(tree_.read("data/conversations.sqlite3") == bytes);
  EXPECT_EQ(tree_.names("data"), std::vector<std::string>{"conversations.sqlite3"});
}

TEST_F(ConversationFaults, AFolderItMayNotCreateTheFileInGetsNone) {
  tree_.make_folder("data");
  tree_.set_mode("data", 0555);
  const std::string data = tree_.path("data");
  const std::string answers = as_unprivileged([&] {
    Store store(data, ticking_clock());
    return describe(store.append("c1", kApp, "t", {entry("u1", "user", "hi")})) + "\n" +
           describe(store.list(kApp, 0, 10));
  });
  EXPECT_EQ(answers, "error: cannot create " + data +
                         "/conversations.sqlite3: Permission denied\n"
                         "total 0:");
  EXPECT_TRUE(tree_.names("data").empty());
}

// The file system refuses to let the log grow past a size half way through a large write: the
// write fails with its reason and the file holds what it held before.
TEST_F(ConversationFaults, AWriteCutShortByTheFileSystemKeepsTheFileAsItWas) {
  keep_one();
  const std::string data = tree_.path("data");
  const std::string answer = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    Store store(data, ticking_clock());
    std::vector<Entry> large;
    for (int i = 0; i < 40; ++i) {
      large.push_back(entry("big" + std::to_string(i), "assistant", std::string(20000, 'z')));
    }
    return describe(store.append("c1", kApp, "t", large));
  });
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_EQ(answer.find("zzz"), std::string::npos) << "no entry text in the error";

  Store store(data, ticking_clock());
  EXPECT_EQ(
      describe(store.load("c1")),
      R"(c1 in /home/u/app "First": [u1 user {"role":"user","text":"hello"}] [a1 assistant {"role":"assistant","text":"hi"}])");
  EXPECT_EQ(query_file(file(), "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(store.append("c1", kApp, "t", {entry("u2", "user", "after")}).ok());
}

// A program killed between two writes, or in the middle of one, loses none that had answered.
TEST_F(ConversationFaults, AProgramKilledWhileWritingLosesNoAnsweredWrite) {
  const std::string data = tree_.path("data");
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    Store store(data, ticking_clock());
    for (int turn = 0;; ++turn) {
      const std::string id = std::to_string(turn);
      if (!store
               .append("c1", kApp, "t",
                       {entry("u" + id, "user", "question " + id),
                        entry("a" + id, "assistant", std::string(30000, 'r'))})
               .ok()) {
        ::_exit(3);
      }
      // One byte per answered write.
      if (::write(report[1], "+", 1) != 1) ::_exit(4);
    }
  }
  ::close(report[1]);
  int answered = 0;
  char byte;
  while (answered < 40 && ::read(report[0], &byte, 1) == 1) ++answered;
  ::kill(child, SIGKILL);
  while (::read(report[0], &byte, 1) == 1) ++answered;
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  Store store(data, ticking_clock());
  auto kept = store.load("c1");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_GE(kept->entries.size(), static_cast<std::size_t>(2 * answered));
  EXPECT_EQ(kept->entries.size() % 2, 0u) << "a write is kept whole or not at all";
  EXPECT_EQ(query_file(file(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(store.take_notice(), std::nullopt);
  EXPECT_TRUE(store.append("c1", kApp, "t", {entry("after", "user", "after")}).ok());
}

// The schema's steps: a new or empty file gets them all; a step that fails leaves the file at
// the version it had, with its content; a later step runs on a file of the version before it.
TEST_F(ConversationFaults, SchemaStepsRunOnceAndWhole) {
  // An empty file is a database of version 0.
  tree_.write("data/conversations.sqlite3", "");
  {
    Store store(tree_.path("data"), ticking_clock());
    EXPECT_EQ(describe(store.list(kApp, 0, 10)), "total 0:");
  }
  EXPECT_EQ(query_file(file(), "PRAGMA user_version"), std::to_string(kSchemaVersion));

  // A file of version 0 that already has a table of that name is not this store's: the first
  // step fails, and the file keeps its table and its version.
  TempTree other;
  const std::string foreign = other.path("data/conversations.sqlite3");
  other.make_folder("data");
  ASSERT_EQ(run_on_file(foreign, "CREATE TABLE entries (x); INSERT INTO entries VALUES (42);"), "");
  {
    Store store(other.path("data"), ticking_clock());
    EXPECT_EQ(describe(store.append("c1", kApp, "t", {})), "error: table entries already exists");
  }
  EXPECT_EQ(query_file(foreign, "PRAGMA user_version"), "0");
  EXPECT_EQ(query_file(foreign, "SELECT x FROM entries"), "42");
  EXPECT_EQ(query_file(foreign, "SELECT count(*) FROM sqlite_schema"), "1");

  // The next version's step, as a later build would add it, on a file this build wrote.
  keep_one();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  std::vector<detail::Migration> steps(detail::migrations().begin(), detail::migrations().end());
  steps.push_back({kSchemaVersion + 1,
                   "ALTER TABLE conversations ADD COLUMN pinned INTEGER;"
                   "CREATE TABLE wrong (x); CREATE TABLE wrong (x);"});
  try {
    detail::migrate(db, steps);
    ADD_FAILURE() << "a failing step went through";
  } catch (const detail::SqlFailure& failure) {
    EXPECT_EQ(failure.text, "table wrong already exists");
  }
  EXPECT_EQ(detail::user_version(db), kSchemaVersion);
  steps.back().sql = "ALTER TABLE conversations ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;";
  detail::migrate(db, steps);
  EXPECT_EQ(detail::user_version(db), kSchemaVersion + 1);
  sqlite3_close(db);
  EXPECT_EQ(query_file(file(), "SELECT title || ' ' || pinned FROM conversations"), "First 0");
  EXPECT_EQ(query_file(file(), "SELECT count(*) FROM entries"), "2");
}

}  // namespace
}  // namespace quillon::conversations
