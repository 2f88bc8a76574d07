// The kept-conversation commands as the page reaches them: decoded on the window's thread, run on
// the worker over a real store in a temporary data folder, answered through the main loop; every
// failure one JSON string, and none that repeats an entry's text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/conversation_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/permissions.h"
#include "common/identity.h"
#include "conversations_test_support.h"
#include "worker_queue_test_support.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kCommands[] = {
    "list_conversations",         "load_conversation",    "append_conversation_entries",
    "replace_conversation_entry", "rename_conversation",  "delete_conversation",
    "delete_conversations",       "search_conversations",
};

class ConversationCommands : public ::testing::Test {
 protected:
  ConversationCommands()
      : store_(tree_.path("data"), conversations::testing::ticking_clock()),
        worker_("conversations", loop_.post()),
        dispatcher_({std::string(kAppOrigin)}) {
    register_conversation_group(dispatcher_, worker_, store_);
  }

  // "ok: <json>" or "failed: <json>".
  std::string call(std::string_view command, const json& args,
                   std::string_view origin = kAppOrigin) {
    std::optional<Answer> answer;
    const std::string name = "plugin:conversations|" + std::string(command);
    dispatcher_.dispatch(name, args.dump(), origin, [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(loop_.run_until([&] { return answer.has_value(); })) << "no answer";
    if (!answer) return "no answer";
    return (answer->ok ? "ok: " : "failed: ") + answer->json;
  }

  conversations::testing::TempTree tree_;
  conversations::Store store_;
  testing::MainLoop loop_;
  WorkerQueue worker_;
  Dispatcher dispatcher_;
};

json user_entry(std::string id, std::string text) {
  return {
      {"id", id},
      {"role", "user"},
      {"shown", text},
      {"content", json{{"text", text}, {"sent", {{"role", "user"}, {"content", text}}}}.dump()}};
}

TEST_F(ConversationCommands, EachCommandAnswersAsThePageReadsIt) {
  const struct Step {
    std::string_view command;
    json args;
    std::string_view expected;
  } steps[] = {
      {"list_conversations",
       {{"folder", "/p"}},
       R"(ok: {"conversations":[],"total":0,"notice":null})"},
      {"append_conversation_entries",
       {{"id", "c1"},
        {"folder", "/p"},
        {"title", "Fix it"},
        {"entries", {user_entry("u1", "fix the parser")}}},
       R"(ok: {"created":true,"notice":null})"},
      {"append_conversation_entries",
       {{"id", "c1"},
        {"folder", "/p"},
        {"title", "Fix it"},
        {"entries",
         {{{"id", "a1"},
           {"role", "assistant"},
           {"shown", "done"},
           {"content", R"({"b":1, "a":2})"}}}}},
       R"(ok: {"created":false,"notice":null})"},
      {"replace_conversation_entry",
       {{"id", "c1"},
        {"entry",
         {{"id", "a1"}, {"role", "assistant"}, {"shown", "done well"}, {"content", "[]"}}}},
       "ok: null"},
      {"rename_conversation", {{"id", "c1"}, {"title", "Parser"}}, "ok: null"},
      {"load_conversation",
       {{"id", "c1"}},
       R"(ok: {"id":"c1","folder":"/p","title":"Parser","created":1001000,"updated":1003000,"turns":1,"entries":[{"id":"u1","role":"user","content":"{\"sent\":{\"content\":\"fix the parser\",\"role\":\"user\"},\"text\":\"fix the parser\"}"},{"id":"a1","role":"assistant","content":"[]"}],"notice":null})"},
      {"list_conversations",
       {{"folder", "/p"}, {"offset", 0}, {"limit", 1}},
       R"(ok: {"conversations":[{"id":"c1","title":"Parser","created":1001000,"updated":1003000,"turns":1}],"total":1,"notice":null})"},
      {"search_conversations",
       {{"query", "well"}},
       R"(ok: {"matches":[{"conversation":"c1","folder":"/p","title":"Parser","entry":"a1","snippet":["done ","well",""]}],"notice":null})"},
      {"search_conversations",
       {{"query", "well"}, {"folder", "/q"}, {"limit", 5}},
       R"(ok: {"matches":[],"notice":null})"},
      {"delete_conversation", {{"id", "c1"}}, "ok: null"},
      {"load_conversation", {{"id", "c1"}}, R"(failed: "No kept conversation has this id.")"},
      {"append_conversation_entries",
       {{"id", "c2"}, {"folder", "/q"}, {"title", ""}, {"entries", json::array()}},
       R"(ok: {"created":true,"notice":null})"},
      {"delete_conversations", {{"folder", "/q"}}, "ok: null"},
      {"delete_conversations", json::object(), "ok: null"},
      {"list_conversations",
       {{"folder", "/q"}},
       R"(ok: {"conversations":[],"total":0,"notice":null})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    EXPECT_EQ(call(step.command, step.args), step.expected);
  }
  EXPECT_FALSE(tree_.exists("data/conversations.sqlite3"));
}

TEST_F(ConversationCommands, TheNoticeOfAMovedFileReachesThePageOnce) {
  tree_.write("data/conversations.sqlite3", std::string(4096, 'x'));
  const std::string first = call("list_conversations", {{"folder", "/p"}});
  EXPECT_TRUE(first.starts_with(
      R"(ok: {"conversations":[],"total":0,"notice":"Kept conversations could not be read; the damaged file was moved aside as conversations.sqlite3.damaged-)"))
      << first;
  EXPECT_EQ(call("list_conversations", {{"folder", "/p"}}),
            R"(ok: {"conversations":[],"total":0,"notice":null})");
}

TEST_F(ConversationCommands, FailuresAreOneJsonStringWithoutTheEntrysText) {
  const json good = user_entry("u1", "hi");
  json not_json = good;
  not_json["content"] = "{secret text";
  json number_text = good;
  number_text["shown"] = 42;
  json no_id = good;
  no_id.erase("id");
  const struct Case {
    std::string_view command;
    json args;
    std::string_view expected;
  } cases[] = {
      {"list_conversations", json::object(),
       R"(failed: "invalid args `folder` for command `list_conversations`: command list_conversations missing required key folder")"},
      {"list_conversations",
       {{"folder", ""}},
       R"(failed: "invalid args `folder` for command `list_conversations`: empty")"},
      {"list_conversations",
       {{"folder", "/p"}, {"limit", 0}},
       R"(failed: "invalid args `limit` for command `list_conversations`: not between 1 and 500")"},
      {"list_conversations",
       {{"folder", "/p"}, {"limit", 501}},
       R"(failed: "invalid args `limit` for command `list_conversations`: not between 1 and 500")"},
      {"load_conversation",
       {{"id", std::string(201, 'i')}},
       R"(failed: "invalid args `id` for command `load_conversation`: longer than 200 bytes")"},
      {"append_conversation_entries",
       {{"id", "c1"}, {"folder", "/p"}, {"title", "t"}, {"entries", "none"}},
       R"(failed: "invalid args `entries` for command `append_conversation_entries`: invalid type: string \"none\", expected a sequence")"},
      {"append_conversation_entries",
       {{"id", "c1"}, {"folder", "/p"}, {"title", "t"}, {"entries", {good, not_json}}},
       R"(failed: "invalid args `entries` for command `append_conversation_entries`: entry 1: `content` is not JSON text")"},
      {"append_conversation_entries",
       {{"id", "c1"}, {"folder", "/p"}, {"title", "t"}, {"entries", {number_text}}},
       R"(failed: "invalid args `entries` for command `append_conversation_entries`: entry 0: `shown`: invalid type: integer, expected a string")"},
      {"append_conversation_entries",
       {{"id", "c1"}, {"folder", "/p"}, {"title", "t"}, {"entries", {no_id}}},
       R"(failed: "invalid args `entries` for command `append_conversation_entries`: entry 0: missing field `id`")"},
      {"append_conversation_entries",
       {{"id", "c1"}, {"folder", "/p"}, {"entries", json::array()}},
       R"(failed: "invalid args `title` for command `append_conversation_entries`: command append_conversation_entries missing required key title")"},
      {"replace_conversation_entry",
       {{"id", "c1"}, {"entry", "x"}},
       R"(failed: "invalid args `entry` for command `replace_conversation_entry`: invalid type: string, expected a map")"},
      {"replace_conversation_entry",
       {{"id", "c1"}, {"entry", good}},
       R"(failed: "The kept conversation has no entry with this id.")"},
      {"rename_conversation",
       {{"id", "c1"}, {"title", "t"}},
       R"(failed: "No kept conversation has this id.")"},
      {"delete_conversations",
       {{"folder", 7}},
       R"(failed: "invalid args `folder` for command `delete_conversations`: invalid type: integer `7`, expected a string")"},
      {"search_conversations",
       {{"query", ""}},
       R"(failed: "invalid args `query` for command `search_conversations`: empty")"},
      {"search_conversations",
       {{"query", "x"}, {"limit", 201}},
       R"(failed: "invalid args `limit` for command `search_conversations`: not between 1 and 200")"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.command) + " " + test.args.dump());
    EXPECT_EQ(call(test.command, test.args), test.expected);
  }
  EXPECT_FALSE(tree_.exists("data/conversations.sqlite3"));
}

// A page of entries carries each content as the JSON value it holds, written as it was kept; a
// kept text that is not JSON cannot break the answer and comes as null.
TEST_F(ConversationCommands, APageCarriesEachContentAsItsJsonValue) {
  const auto kept = [](std::string id, std::string content) {
    return json{{"id", id}, {"role", "assistant"}, {"shown", "s"}, {"content", content}};
  };
  ASSERT_EQ(call("append_conversation_entries",
                 {{"id", "c1"},
                  {"folder", "/p"},
                  {"title", "Paged"},
                  {"entries",
                   {user_entry("u1", "first"), kept("a1", R"({ "b":1, "a" : "\u00e9\n" })"),
                    kept("a2", R"("only a string")"), kept("a3", "[1.50, true]")}}}),
            R"(ok: {"created":true,"notice":null})");
  ASSERT_EQ(conversations::testing::run_on_file(
                tree_.path("data/conversations.sqlite3"),
                "UPDATE entries SET content = '{\"cut' || char(10) || '\"' WHERE id = 'a2'"),
            "");
  const std::string head =
      R"(ok: {"id":"c1","folder":"/p","title":"Paged","created":1001000,"updated":1001000,"turns":1,"total":4,)";
  const struct Step {
    json args;
    std::string_view expected;
  } steps[] = {
      {{{"id", "c1"}, {"last", 2}},
       R"("first":2,"notice":null,"entries":[{"id":"a2","role":"assistant","value":null},{"id":"a3","role":"assistant","value":[1.50, true]}]})"},
      {{{"id", "c1"}, {"before", 2}},
       R"("first":0,"notice":null,"entries":[{"id":"u1","role":"user","value":{"sent":{"content":"first","role":"user"},"text":"first"}},{"id":"a1","role":"assistant","value":{ "b":1, "a" : "\u00e9\n" }}]})"},
      {{{"id", "c1"}, {"before", 1}, {"last", 5}},
       R"("first":0,"notice":null,"entries":[{"id":"u1","role":"user","value":{"sent":{"content":"first","role":"user"},"text":"first"}}]})"},
      {{{"id", "c1"}, {"before", 0}}, R"("first":0,"notice":null,"entries":[]})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args.dump());
    const std::string answer = call("load_conversation", step.args);
    EXPECT_EQ(answer, head + std::string(step.expected));
    // The page parses it as one JSON text.
    EXPECT_TRUE(json::accept(std::string_view(answer).substr(4))) << answer;
  }
  // Without a page, the damaged text comes back as the string it is, as it always has.
  EXPECT_NE(call("load_conversation", {{"id", "c1"}}).find(R"("content":"{\"cut\n\"")"),
            std::string::npos);
  const struct Refused {
    json args;
    std::string_view expected;
  } refused[] = {
      {{{"id", "c1"}, {"last", 0}},
       R"(failed: "invalid args `last` for command `load_conversation`: less than 1")"},
      {{{"id", "c9"}, {"last", 1}}, R"(failed: "No kept conversation has this id.")"},
  };
  for (const Refused& test : refused) {
    SCOPED_TRACE(test.args.dump());
    EXPECT_EQ(call("load_conversation", test.args), test.expected);
  }
  EXPECT_TRUE(call("load_conversation", {{"id", "c1"}, {"before", -1}})
                  .starts_with("failed: \"invalid args `before` for command `load_conversation`"));
}

TEST_F(ConversationCommands, OnlyTheMainWindowsPagesReachThem) {
  for (std::string_view command : kCommands) {
    SCOPED_TRACE(command);
    const std::string name = "plugin:conversations|" + std::string(command);
    EXPECT_TRUE(is_granted(name));
    EXPECT_EQ(call(command, {{"folder", "/p"}}, "https://example.com"),
              "failed: \"Command " + name + " not allowed from origin https://example.com\"");
  }
}

}  // namespace
}  // namespace quillon::bridge
