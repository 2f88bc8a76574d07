// The conversation store over real files in a temporary data folder: what each call keeps and
// answers, the file it makes, and that a delete leaves none of the text in the file or its log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/schema.h"
#include "conversations/store.h"
#include "conversations_test_support.h"

namespace quillon::conversations {
namespace {

using testing::describe;
using testing::entry;
using testing::query_file;
using testing::TempTree;
using testing::ticking_clock;

constexpr std::string_view kApp = "/home/u/app";
constexpr std::string_view kLib = "/home/u/lib";

class ConversationStore : public ::testing::Test {
 protected:
  ConversationStore() : store_(tree_.path("data"), ticking_clock()) {}

  std::string file() const { return tree_.path("data/conversations.sqlite3"); }

  TempTree tree_;
  Store store_;
};

TEST_F(ConversationStore, CallsKeepAndAnswerInTurn) {
  // Each step runs on the store the previous steps left; the clock moves one second per write.
  const struct Step {
    const char* what;
    std::function<std::string(Store&)> call;
    std::string_view expected;
  } steps[] = {
      {"nothing is listed before the first write",
       [](Store& s) { return describe(s.list(kApp, 0, 50)); }, "total 0:"},
      {"an unknown conversation does not load", [](Store& s) { return describe(s.load("c1")); },
       "error: No kept conversation has this id."},
      {"the first append creates it",
       [](Store& s) {
         return describe(s.append("c1", kApp, "Fix the parser",
                                  {entry("u1", "user", "fix the parser alpha"),
                                   entry("a1", "assistant", "here is the edit")}));
       },
       "created"},
      {"a later append adds after the last entry, folder and title as they were",
       [](Store& s) {
         return describe(
             s.append("c1", kLib, "Ignored",
                      {entry("u2", "user", "and the lexer"), entry("a2", "assistant", "partial")}));
       },
       "appended"},
      {"an entry id kept before refuses the whole append",
       [](Store& s) {
         return describe(
             s.append("c1", kApp, "", {entry("u3", "user", "new"), entry("u1", "user", "again")}));
       },
       "error: An entry with this id is already kept in the conversation."},
      {"the append that failed kept none of its entries",
       [](Store& s) { return describe(s.load("c1")); },
       R"(c1 in /home/u/app "Fix the parser": [u1 user {"role":"user","text":"fix the parser alpha"}] [a1 assistant {"role":"assistant","text":"here is the edit"}] [u2 user {"role":"user","text":"and the lexer"}] [a2 assistant {"role":"assistant","text":"partial"}])"},
      {"a reply that grew replaces its entry in place",
       [](Store& s) {
         return describe(s.replace("c1", entry("a2", "assistant", "the whole reply gamma")));
       },
       "ok"},
      {"an entry that is not there is not replaced",
       [](Store& s) { return describe(s.replace("c1", entry("zz", "assistant", "x"))); },
       "error: The kept conversation has no entry with this id."},
      {"nor is one of a conversation that is not there",
       [](Store& s) { return describe(s.replace("c9", entry("a2", "assistant", "x"))); },
       "error: The kept conversation has no entry with this id."},
      {"a rename changes the title only",
       [](Store& s) { return describe(s.rename("c1", "Parser and lexer")); }, "ok"},
      {"an unknown conversation is not renamed",
       [](Store& s) { return describe(s.rename("c9", "x")); },
       "error: No kept conversation has this id."},
      {"the conversation loads as kept, entries in order",
       [](Store& s) { return describe(s.load("c1")); },
       R"(c1 in /home/u/app "Parser and lexer": [u1 user {"role":"user","text":"fix the parser alpha"}] [a1 assistant {"role":"assistant","text":"here is the edit"}] [u2 user {"role":"user","text":"and the lexer"}] [a2 assistant {"role":"assistant","text":"the whole reply gamma"}])"},
      {"a second conversation in the same folder, one in another",
       [](Store& s) {
         const std::string second =
             describe(s.append("c2", kApp, "Second", {entry("u1", "user", "alphabet soup")}));
         return second + " " +
                describe(s.append("c3", kLib, "Elsewhere", {entry("u1", "user", "alpha lib")}));
       },
       "created created"},
      {"a folder's list is newest first, turns counting user entries",
       [](Store& s) { return describe(s.list(kApp, 0, 50)); },
       R"(total 2: [c2 "Second" turns 1 created 1007000 updated 1007000] [c1 "Parser and lexer" turns 2 created 1001000 updated 1004000])"},
      {"pages of the list", [](Store& s) { return describe(s.list(kApp, 1, 1)); },
       R"(total 2: [c1 "Parser and lexer" turns 2 created 1001000 updated 1004000])"},
      {"a page past the end", [](Store& s) { return describe(s.list(kApp, 5, 10)); }, "total 2:"},
      {"search finds every word as a prefix, with the matched words marked",
       [](Store& s) { return describe(s.search("parser alp", std::nullopt, 20)); },
       R"(1: [c1/u1 in /home/u/app "Parser and lexer" fix the <parser> <alpha>])"},
      {"search over all folders",
       [](Store& s) {
         auto found = s.search("alpha", std::nullopt, 20);
         return found.ok() ? std::to_string(found->size()) : found.error();
       },
       "3"},
      {"search in one folder", [](Store& s) { return describe(s.search("alpha", kLib, 20)); },
       R"(1: [c3/u1 in /home/u/lib "Elsewhere" <alpha> lib])"},
      {"a replaced entry is found by its new text only",
       [](Store& s) {
         return describe(s.search("gamma", std::nullopt, 20)) + " / " +
                describe(s.search("partial", std::nullopt, 20));
       },
       R"(1: [c1/a2 in /home/u/app "Parser and lexer" the whole reply <gamma>] / 0:)"},
      {"the query language is not the user's: quotes, operators and stars are text",
       [](Store& s) { return describe(s.search(R"("alpha OR NEAR( * ")", std::nullopt, 20)); },
       "0:"},
      {"a query of spaces finds nothing",
       [](Store& s) { return describe(s.search("   ", std::nullopt, 20)); }, "0:"},
      {"deleting a conversation", [](Store& s) { return describe(s.remove("c1")); }, "ok"},
      {"it is gone from the list, from loading and from search",
       [](Store& s) {
         return describe(s.list(kApp, 0, 50)) + " / " + describe(s.load("c1")) + " / " +
                describe(s.search("parser", std::nullopt, 20));
       },
       R"(total 1: [c2 "Second" turns 1 created 1007000 updated 1007000] / error: No kept conversation has this id. / 0:)"},
      {"deleting one that is not there is no failure",
       [](Store& s) { return describe(s.remove("c1")); }, "ok"},
      {"deleting a folder's conversations leaves the other folder's",
       [](Store& s) {
         const std::string removed = describe(s.remove_all(kApp));
         return removed + " / " + describe(s.list(kApp, 0, 50)) + " / " +
                describe(s.list(kLib, 0, 50));
       },
       R"(ok / total 0: / total 1: [c3 "Elsewhere" turns 1 created 1008000 updated 1008000])"},
      {"deleting all", [](Store& s) { return describe(s.remove_all(std::nullopt)); }, "ok"},
      {"then nothing is kept",
       [](Store& s) {
         return describe(s.list(kLib, 0, 50)) + " / " +
                describe(s.search("alpha", std::nullopt, 20));
       },
       "total 0: / 0:"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.call(store_), step.expected);
  }
  EXPECT_EQ(store_.take_notice(), std::nullopt);
}

TEST_F(ConversationStore, ReadingCreatesNothingAndTheFirstWriteMakesAPrivateFile) {
  EXPECT_EQ(describe(store_.list(kApp, 0, 50)), "total 0:");
  EXPECT_EQ(describe(store_.search("x", std::nullopt, 5)), "0:");
  EXPECT_EQ(describe(store_.remove("c1")), "ok");
  EXPECT_EQ(describe(store_.remove_all(kApp)), "ok");
  EXPECT_EQ(describe(store_.rename("c1", "t")), "error: No kept conversation has this id.");
  EXPECT_EQ(describe(store_.replace("c1", entry("u1", "user", "x"))),
            "error: The kept conversation has no entry with this id.");
  EXPECT_FALSE(tree_.exists("data"));

  ASSERT_EQ(describe(store_.append("c1", kApp, "t", {entry("u1", "user", "hi")})), "created");
  EXPECT_EQ(tree_.mode("data/conversations.sqlite3"), 0600u);
  EXPECT_EQ(tree_.mode("data/conversations.sqlite3-wal"), 0600u);
  EXPECT_EQ(query_file(file(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_file(file(), "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(query_file(file(), "PRAGMA integrity_check"), "ok");
}

TEST_F(ConversationStore, KeepsEntryTextAsGivenAndTakesNoMarksFromIt) {
  // Content is opaque: member order, spacing and escapes come back as they were sent.
  const Entry odd{"u1", "user", "tab\there \x02marked\x03 \xF0\x9F\x98\x80 caf\xC3\xA9",
                  R"({ "z":1,"a" : "\u00e9\n",  "k":[ ] })"};
  ASSERT_EQ(describe(store_.append("c1", kApp, "t\"itle", {odd})), "created");
  auto loaded = store_.load("c1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_EQ(loaded->entries[0].content, odd.content);
  EXPECT_EQ(loaded->summary.title, "t\"itle");
  // Accents fold, the marks the snippet uses are spaces in the index.
  EXPECT_EQ(
      describe(store_.search("cafe", std::nullopt, 5)),
      "1: [c1/u1 in /home/u/app \"t\"itle\" tab\there  marked  \xF0\x9F\x98\x80 <caf\xC3\xA9>]");
}

// A page names its entries by their place among all of them, cut to what is kept, and knows how
// many there are; the full load is the page of everything.
TEST_F(ConversationStore, LoadsAPageOfEntriesByPlace) {
  std::vector<Entry> entries;
  for (int at = 0; at < 7; ++at) {
    entries.push_back(entry("e" + std::to_string(at), at % 2 == 0 ? "user" : "assistant", "x"));
  }
  ASSERT_EQ(describe(store_.append("c1", kApp, "Seven", {entries.begin(), entries.begin() + 3})),
            "created");
  ASSERT_EQ(describe(store_.append("c1", kApp, "Seven", {entries.begin() + 3, entries.end()})),
            "appended");
  ASSERT_EQ(describe(store_.append("c2", kApp, "Empty", {})), "created");
  using Place = std::optional<std::uint64_t>;
  const struct Case {
    const char* what;
    std::string_view id;
    Place before;
    Place last;
    std::string_view expected;
  } cases[] = {
      {"the last page", "c1", {}, 3, "4 of 7: e4 e5 e6"},
      {"a page longer than the conversation", "c1", {}, 50, "0 of 7: e0 e1 e2 e3 e4 e5 e6"},
      {"the page before a place", "c1", 4, 3, "1 of 7: e1 e2 e3"},
      {"a page cut at the start", "c1", 2, 3, "0 of 7: e0 e1"},
      {"every entry before a place", "c1", 4, {}, "0 of 7: e0 e1 e2 e3"},
      {"a place past the end is the end", "c1", 99, 2, "5 of 7: e5 e6"},
      {"nothing before the first", "c1", 0, 5, "0 of 7:"},
      {"a conversation with no entries", "c2", {}, 50, "0 of 0:"},
      {"all of them, as the full load has them", "c1", {}, {}, "0 of 7: e0 e1 e2 e3 e4 e5 e6"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto page = store_.load_page(test.id, test.before, test.last);
    ASSERT_TRUE(page.ok()) << page.error();
    std::string text = std::to_string(page->first) + " of " + std::to_string(page->total) + ":";
    for (const Entry& kept : page->entries) text += " " + kept.id;
    EXPECT_EQ(text, test.expected);
    EXPECT_EQ(page->summary.turns, test.id == "c1" ? 4 : 0);
  }
  EXPECT_EQ(describe(store_.load_page("c9", {}, 3)), "error: No kept conversation has this id.");
  auto whole = store_.load("c1");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->total, 7);
  EXPECT_EQ(whole->entries.back().content, entries.back().content);
}

// The text of a deleted conversation is in none of the store's files once the delete answers:
// not in the table's pages, the full-text index's segments or the write-ahead log.
TEST_F(ConversationStore, DeletedTextLeavesTheFileAndItsLog) {
  // One word only this conversation has; the index may keep a word's tail without its head.
  constexpr std::string_view kSecret = "qzxjvunique7741marker";
  constexpr std::string_view kTail = "unique7741marker";
  const struct Case {
    const char* what;
    std::function<Status(Store&)> remove;
  } cases[] = {
      {"one conversation", [](Store& s) { return s.remove("gone"); }},
      {"a folder's", [](Store& s) { return s.remove_all(kLib); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempTree tree;
    Store store(tree.path("data"), ticking_clock());
    const std::string db = tree.path("data/conversations.sqlite3");
    // Enough other text that the index has several segments, some older than the secret's.
    for (int i = 0; i < 40; ++i) {
      const std::string word = "filler" + std::to_string(i);
      ASSERT_TRUE(store
                      .append("keep" + std::to_string(i), kApp, word,
                              {entry("u", "user", word + " text " + word)})
                      .ok());
    }
    const std::string secret(kSecret);
    ASSERT_TRUE(store
                    .append("gone", kLib, "secret " + secret,
                            {entry("u1", "user", "say " + secret),
                             entry("a1", "assistant", secret + " said")})
                    .ok());
    // Half of it in the file itself, half still in the log only.
    ASSERT_EQ(testing::run_on_file(db, "PRAGMA wal_checkpoint(TRUNCATE)"), "");
    ASSERT_TRUE(store.replace("gone", entry("a1", "assistant", "and " + secret + " again")).ok());
    for (int i = 40; i < 60; ++i) {
      const std::string word = "filler" + std::to_string(i);
      ASSERT_TRUE(
          store.append("keep" + std::to_string(i), kApp, word, {entry("u", "user", word)}).ok());
    }
    ASSERT_NE(tree.read("data/conversations.sqlite3").find(kSecret), std::string::npos);
    ASSERT_NE(tree.read("data/conversations.sqlite3-wal").find(kSecret), std::string::npos);

    ASSERT_EQ(describe(test.remove(store)), "ok");

    for (const std::string& name : tree.names("data")) {
      SCOPED_TRACE(name);
      const std::string bytes = tree.read("data/" + name);
      EXPECT_EQ(bytes.find(kTail), std::string::npos);
    }
    EXPECT_EQ(tree.read("data/conversations.sqlite3-wal").size(), 0u);
    // What was kept beside it is still there and still found.
    EXPECT_EQ(describe(store.search("filler7", std::nullopt, 5)),
              R"(1: [keep7/u in /home/u/app "filler7" <filler7> text <filler7>])");
    EXPECT_EQ(query_file(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_file(db, "INSERT INTO entries_text (entries_text) VALUES ('integrity-check')"),
              "no row");
  }
}

TEST_F(ConversationStore, DeletingAllRemovesTheFilesAndDamagedOnesMovedAside) {
  ASSERT_TRUE(store_.append("c1", kApp, "t", {entry("u1", "user", "hi")}).ok());
  tree_.write("data/conversations.sqlite3.damaged-20250101-000000", "old damaged file");
  tree_.write("data/conversations.sqlite3.damaged-20250101-000000-wal", "its log");
  tree_.write("data/localstorage.keep", "the web view's own files stay");
  ASSERT_EQ(describe(store_.remove_all(std::nullopt)), "ok");
  EXPECT_EQ(tree_.names("data"), std::vector<std::string>{"localstorage.keep"});
  // And the store starts again on the next write.
  EXPECT_EQ(describe(store_.append("c1", kApp, "t", {entry("u1", "user", "hi")})), "created");

  // A file found damaged on the way goes with the rest, and nothing is left to tell about it.
  Store other(tree_.path("data"), ticking_clock());
  tree_.write("data/conversations.sqlite3", std::string(4096, 'x'));
  ASSERT_EQ(describe(other.remove_all(std::nullopt)), "ok");
  EXPECT_EQ(tree_.names("data"), std::vector<std::string>{"localstorage.keep"});
  EXPECT_EQ(other.take_notice(), std::nullopt);
}

}  // namespace
}  // namespace quillon::conversations
