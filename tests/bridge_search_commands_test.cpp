// search_project_files and cancel_search as the page reaches them: the answer's shape, failures
// as one JSON string (at once when the arguments are wrong, from the worker when the folder is),
// and cancelling by id, which ends that caller's search and no other.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/search_commands.h"
#include "common/identity.h"
#include "project_test_support.h"
#include "worker_queue_test_support.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;
using project::testing::TempTree;
using testing::Gate;
using testing::MainLoop;

class SearchCommands : public ::testing::Test {
 protected:
  SearchCommands()
      : searches_("test-search", loop_.post()), dispatcher_({std::string(kAppOrigin)}) {
    register_search_commands(dispatcher_, searches_);
    tree_.write("app/a.txt", "one needle\n");
    tree_.write("app/src/b.txt", "two\nNEEDLE \xE2\x82\xAC needle\n");
  }

  // Sends the request; its answers land in `answers` as "ok <json>" or "failed <json>".
  void send(std::string_view command, const json& args, std::vector<std::string>& answers,
            std::string_view origin = kAppOrigin) {
    dispatcher_.dispatch(command, args.dump(), origin, [&answers](Answer answer) {
      answers.push_back((answer.ok ? "ok " : "failed ") + answer.json);
    });
  }

  // The one answer of a request, waiting for the main loop when it comes from the worker.
  std::string call(std::string_view command, const json& args,
                   std::string_view origin = kAppOrigin) {
    std::vector<std::string> answers;
    send(command, args, answers, origin);
    EXPECT_TRUE(loop_.run_until([&] { return !answers.empty(); }));
    loop_.run_posted();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? "no answer" : answers.front();
  }

  json search_args(json more = json::object()) {
    json args = {{"root", tree_.path("app")}, {"query", "needle"}};
    args.update(more);
    return args;
  }

  // Holds the worker until gate_ opens, so that searches sent meanwhile wait.
  void occupy_worker() {
    searches_.submit({std::nullopt,
                      [this](std::stop_token stop) {
                        gate_.wait(stop);
                        return success(nullptr);
                      },
                      failure("cancelled"), [](Answer) {}});
    gate_.wait_until_entered();
  }

  TempTree tree_;
  MainLoop loop_;
  // Outlives the queue, whose destructor waits for a job held at it.
  Gate gate_;
  WorkerQueue searches_;
  Dispatcher dispatcher_;
};

TEST_F(SearchCommands, AnswersWithTheMatchesInListingOrderAndTheCounts) {
  EXPECT_EQ(call("search_project_files", search_args()),
            R"js(ok {"matches":[)js"
            R"js({"path":"a.txt","line":1,"column":5,"text":"one needle"},)js"
            R"js({"path":"src/b.txt","line":2,"column":1,"text":"NEEDLE € needle"},)js"
            R"js({"path":"src/b.txt","line":2,"column":12,"text":"NEEDLE € needle"}],)js"
            R"js("truncated":false,"filesSearched":2,"filesSkipped":0})js");
  EXPECT_EQ(
      call("search_project_files", search_args({{"path", "src"},
                                                {"caseSensitive", true},
                                                {"maxResults", 1},
                                                {"maxDepth", 5},
                                                {"id", 4}})),
      R"js(ok {"matches":[{"path":"src/b.txt","line":2,"column":12,"text":"NEEDLE € needle"}],)js"
      R"js("truncated":false,"filesSearched":1,"filesSkipped":0})js");
}

TEST_F(SearchCommands, FailuresAreOneJsonString) {
  const std::string root = tree_.path("app");
  const struct {
    json args;
    std::string expected;
  } cases[] = {
      {{{"root", root}},
       R"js(failed "invalid args `query` for command `search_project_files`: command )js"
       R"js(search_project_files missing required key query")js"},
      {{{"root", root}, {"query", ""}}, R"js(failed "Search text is empty")js"},
      {{{"root", root}, {"query", std::string("a\0b", 3)}},
       R"js(failed "Search text contains a NUL byte")js"},
      {{{"root", root}, {"query", "x"}, {"caseSensitive", "yes"}},
       R"js(failed "invalid args `caseSensitive` for command `search_project_files`: invalid type: )js"
       R"js(string \"yes\", expected a boolean")js"},
      {{{"root", root}, {"query", "x"}, {"maxResults", 0}},
       R"js(failed "maxResults must be from 1 to 2000")js"},
      {{{"root", root}, {"query", "x"}, {"maxResults", 2001}},
       R"js(failed "maxResults must be from 1 to 2000")js"},
      {{{"root", root}, {"query", "x"}, {"id", -1}},
       R"js(failed "invalid args `id` for command `search_project_files`: invalid value: )js"
       R"js(integer `-1`, expected a non-negative integer")js"},
      {{{"root", root}, {"query", "x"}, {"path", "../app"}},
       R"js(failed "Path escapes project folder")js"},
      {{{"root", tree_.path("missing")}, {"query", "x"}},
       R"js(failed "Invalid project folder: No such file or directory (os error 2)")js"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args.dump());
    EXPECT_EQ(call("search_project_files", test.args), test.expected);
  }
  EXPECT_EQ(
      call("search_project_files", search_args(), "https://evil.example"),
      R"js(failed "Command search_project_files not allowed from origin https://evil.example")js");
  EXPECT_EQ(call("cancel_search", json::object()),
            R"js(failed "invalid args `id` for command `cancel_search`: command cancel_search )js"
            R"js(missing required key id")js");
}

// The panel replaces its older query; the chat's search, with an id of its own, goes on.
TEST_F(SearchCommands, CancelEndsTheSearchWithThatIdAndNoOther) {
  occupy_worker();
  std::vector<std::string> panel;
  std::vector<std::string> chat;
  send("search_project_files", search_args({{"id", 1}}), panel);
  send("search_project_files", search_args({{"id", 2}, {"path", "src"}}), chat);

  EXPECT_EQ(call("cancel_search", {{"id", 1}}), "ok null");
  ASSERT_TRUE(loop_.run_until([&] { return !panel.empty(); }));
  EXPECT_EQ(panel, std::vector<std::string>{R"js(failed "Search cancelled")js"});
  EXPECT_TRUE(chat.empty());

  // Gone already, or never there: nothing to end, and nothing else ends.
  EXPECT_EQ(call("cancel_search", {{"id", 1}}), "ok null");
  EXPECT_EQ(call("cancel_search", {{"id", 99}}), "ok null");
  gate_.open();
  ASSERT_TRUE(loop_.run_until([&] { return !chat.empty(); }));
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_TRUE(chat[0].starts_with(R"js(ok {"matches":[{"path":"src/b.txt")js")) << chat[0];
}

TEST_F(SearchCommands, AnIdThatAWaitingSearchHoldsIsRefused) {
  occupy_worker();
  std::vector<std::string> first;
  send("search_project_files", search_args({{"id", 3}}), first);
  EXPECT_EQ(call("search_project_files", search_args({{"id", 3}})),
            R"js(failed "id 3 is already in use")js");
  gate_.open();
  ASSERT_TRUE(loop_.run_until([&] { return !first.empty(); }));
  EXPECT_TRUE(first[0].starts_with("ok ")) << first[0];
}

// The permission set decides: a command registered as granted that the set does not name is
// refused, while the search commands reach their code.
TEST_F(SearchCommands, OnlyCommandsTheMainWindowIsGrantedAreReached) {
  dispatcher_.register_granted_command(
      "unlisted_command",
      answer_now([](const Arguments&) -> Result<Answer> { return success(1); }));
  EXPECT_EQ(call("unlisted_command", json::object()),
            R"js(failed "Command unlisted_command not allowed by ACL")js");
  EXPECT_EQ(call("cancel_search", {{"id", 1}}), "ok null");
}

}  // namespace
}  // namespace quillon::bridge
