// Event subscriptions: the registry itself, and the event group as the page reaches it.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/event_commands.h"
#include "bridge/events.h"
#include "common/identity.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

class EventsTest : public ::testing::Test {
 protected:
  EventsTest()
      : events_([this](std::uint64_t handler, const std::string& delivery) {
          log_.push_back("page " + std::to_string(handler) + " " + delivery);
        }),
        dispatcher_({std::string(kAppOrigin)}) {
    register_event_group(dispatcher_, events_);
  }

  Answer call(std::string_view command, const json& args) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(command, args.dump(), kAppOrigin,
                         [&](Answer answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{false, "no answer"} : answers.front();
  }

  std::uint64_t listen(const std::string& event, std::uint64_t handler,
                       const json& target = {{"kind", "Any"}}) {
    Answer answer =
        call("plugin:event|listen", {{"event", event}, {"target", target}, {"handler", handler}});
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? json::parse(answer.json).get<std::uint64_t>() : 0;
  }

  std::vector<std::string> log_;  // everything delivered, page and core, in order
  EventRegistry events_;
  Dispatcher dispatcher_;
};

TEST_F(EventsTest, DeliversTheObjectByteForByteWithThePayloadVerbatim) {
  std::uint64_t id = listen("deep-link-auth", 7);
  ASSERT_TRUE(
      events_.emit("deep-link-auth", R"({ "urls" : ["quillon://auth/callback?code=abc"] })").ok());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "page 7 {\"event\":\"deep-link-auth\",\"payload\":{ \"urls\" : "
            "[\"quillon://auth/callback?code=abc\"] },\"id\":" +
                std::to_string(id) + "}");
}

TEST_F(EventsTest, EverySubscriptionOfTheNameHearsAnEventForEverything) {
  std::uint64_t any = listen("deep-link://new-url", 1, {{"kind", "Any"}});
  std::uint64_t label = listen("deep-link://new-url", 2, {{"kind", "AnyLabel"}, {"label", "main"}});
  std::uint64_t window = listen("deep-link://new-url", 3, {{"kind", "Window"}, {"label", "other"}});
  listen("deep-link-auth", 4);
  EXPECT_LT(any, label);
  EXPECT_LT(label, window);

  ASSERT_TRUE(events_.emit("deep-link://new-url", R"(["quillon://x"])").ok());
  const std::vector<std::string> expected = {
      "page 1 {\"event\":\"deep-link://new-url\",\"payload\":[\"quillon://x\"],\"id\":" +
          std::to_string(any) + "}",
      "page 2 {\"event\":\"deep-link://new-url\",\"payload\":[\"quillon://x\"],\"id\":" +
          std::to_string(label) + "}",
      "page 3 {\"event\":\"deep-link://new-url\",\"payload\":[\"quillon://x\"],\"id\":" +
          std::to_string(window) + "}",
  };
  EXPECT_EQ(log_, expected);
}

TEST_F(EventsTest, UnlistenEndsOnlyThatSubscription) {
  std::uint64_t first = listen("ping", 1);
  std::uint64_t second = listen("ping", 2);

  // The id must belong to the event named.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "pong"}, {"eventId", first}}).json, "null");
  Answer answer = call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", first}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // Ending it twice, or an id never handed out, is no failure.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", first}}).ok);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 999}}).ok);

  ASSERT_TRUE(events_.emit("ping", "1").ok());
  EXPECT_EQ(log_, std::vector<std::string>{"page 2 {\"event\":\"ping\",\"payload\":1,\"id\":" +
                                           std::to_string(second) + "}"});
}

TEST_F(EventsTest, EventNamesAreCheckedEverywhere) {
  const std::string refused = json(std::string(kInvalidEventNameText)).dump();
  for (const std::string name : {"deep-link://new-url", "a_b-c/d:e", "ABC123"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_valid_event_name(name));
    EXPECT_TRUE(events_.emit(name, "null").ok());
  }
  for (const std::string name : {"bad name", "a.b", "a*b", "naïve", "x\n", "tab\t"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_valid_event_name(name));
    Answer listened = call("plugin:event|listen",
                           {{"event", name}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    EXPECT_FALSE(listened.ok);
    EXPECT_EQ(listened.json, refused);
    Answer unlistened = call("plugin:event|unlisten", {{"event", name}, {"eventId", 1}});
    EXPECT_EQ(unlistened.json, refused);
    Answer emitted = call("plugin:event|emit", {{"event", name}});
    EXPECT_EQ(emitted.json, refused);
    Status direct = events_.emit(name, "null");
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error(), kInvalidEventNameText);
    EXPECT_FALSE(events_.subscribe_native(name, [](const std::string&) {}).ok());
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(EventsTest, ListenRefusesTargetsAndHandlersItCannotRead) {
  struct Case {
    json args;
    std::string text;
  };
  const Case cases[] = {
      {{{"event", "e"}, {"handler", 1}},
       "invalid args `target` for command `listen`: command listen missing required key target"},
      {{{"event", "e"}, {"target", "Any"}, {"handler", 1}},
       "invalid args `target` for command `listen`: invalid type: string \"Any\", expected an "
       "event target"},
      {{{"event", "e"}, {"target", {{"label", "main"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: missing field `kind`"},
      {{{"event", "e"}, {"target", {{"kind", "Everything"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: unknown variant \"Everything\", expected one "
       "of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {{{"event", "e"}, {"target", {{"kind", "AnyLabel"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {{{"event", "e"}, {"target", {{"kind", "Webview"}, {"label", 3}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: invalid type: integer `3`, expected a string"},
      {{{"event", "e"}, {"target", {{"kind", "Any"}}}},
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {{{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1.5}},
       "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, expected "
       "a non-negative integer"},
      {{{"event", 5}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Answer answer = call("plugin:event|listen", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(c.text).dump());
  }
  // Nothing was subscribed by the refused requests.
  ASSERT_TRUE(events_.emit("e", "null").ok());
  EXPECT_TRUE(log_.empty());
}

TEST_F(EventsTest, ThePageCanEmitToEverything) {
  std::uint64_t id = listen("note", 9);
  EXPECT_EQ(call("plugin:event|emit", {{"event", "note"}, {"payload", {{"a", 1}}}}).json, "null");
  EXPECT_EQ(call("plugin:event|emit_to",
                 {{"target", {{"kind", "AnyLabel"}, {"label", "else"}}}, {"event", "note"}})
                .json,
            "null");
  const std::vector<std::string> expected = {
      "page 9 {\"event\":\"note\",\"payload\":{\"a\":1},\"id\":" + std::to_string(id) + "}",
      "page 9 {\"event\":\"note\",\"payload\":null,\"id\":" + std::to_string(id) + "}",
  };
  EXPECT_EQ(log_, expected);
}

TEST_F(EventsTest, APagePayloadReachesListenersAsThePageWroteIt) {
  std::uint64_t id = listen("note", 9);
  std::vector<std::string> core_heard;
  ASSERT_TRUE(events_
                  .subscribe_native(
                      "note", [&](const std::string& payload) { core_heard.push_back(payload); })
                  .ok());
  // Member order a parse would sort, number text a parse would rewrite (1.50, 1e2, -0, an
  // integer past 64 bits), escapes, spacing, and repeated keys where the last counts.
  struct Case {
    std::string args;
    std::string payload;
  };
  const Case cases[] = {
      {R"({"event":"note","payload":{"zeta":1.50,"alpha":[1e2,-0,123456789012345678901234567890]}})",
       R"({"zeta":1.50,"alpha":[1e2,-0,123456789012345678901234567890]})"},
      {R"({"payload" : { "b" : "}\"],\u0022" , "a" : {} } , "event":"note"})",
       R"({ "b" : "}\"],\u0022" , "a" : {} })"},
      {R"({"event":"note","payload":1,"payload":[true, null]})", R"([true, null])"},
      {R"({"event":"note","payload":2.0E+0})", R"(2.0E+0)"},
      {R"({"event":"note"})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    log_.clear();
    core_heard.clear();
    for (const std::string command : {"plugin:event|emit", "plugin:event|emit_to"}) {
      std::string args = c.args;
      if (command.ends_with("emit_to")) args.insert(1, R"("target":{"kind":"Any"},)");
      std::vector<Answer> answers;
      dispatcher_.dispatch(command, args, kAppOrigin, [&](Answer a) { answers.push_back(a); });
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].json, "null");
    }
    const std::string delivery = "page 9 {\"event\":\"note\",\"payload\":" + c.payload +
                                 ",\"id\":" + std::to_string(id) + "}";
    EXPECT_EQ(log_, (std::vector<std::string>{delivery, delivery}));
    EXPECT_EQ(core_heard, (std::vector<std::string>{c.payload, c.payload}));
  }
}

TEST_F(EventsTest, ANewDocumentStartsWithoutThePageSubscriptions) {
  listen("deep-link-auth", 1);
  listen("deep-link-auth", 2);
  int core_heard = 0;
  ASSERT_TRUE(
      events_.subscribe_native("deep-link-auth", [&](const std::string&) { ++core_heard; }).ok());

  events_.drop_page_subscriptions();
  // The new page hands out callback 1 again and subscribes once.
  std::uint64_t renewed = listen("deep-link-auth", 1);
  ASSERT_TRUE(events_.emit("deep-link-auth", R"({"urls":["quillon://a"]})").ok());
  EXPECT_EQ(log_,
            std::vector<std::string>{
                R"(page 1 {"event":"deep-link-auth","payload":{"urls":["quillon://a"]},"id":)" +
                std::to_string(renewed) + "}"});
  // The core's own subscriptions live for the whole run.
  EXPECT_EQ(core_heard, 1);
}

TEST_F(EventsTest, TheCoresOwnSubscribersRunAfterThePageDeliveries) {
  listen("deep-link://new-url", 1);
  listen("deep-link-auth", 2);
  // Like the deep-link relay: hearing one event, it emits another from inside the emit.
  ASSERT_TRUE(events_
                  .subscribe_native(
                      "deep-link://new-url",
                      [this](const std::string& payload) {
                        log_.push_back("core " + payload);
                        EXPECT_TRUE(
                            events_.emit("deep-link-auth", "{\"urls\":" + payload + "}").ok());
                      })
                  .ok());

  ASSERT_TRUE(events_.emit("deep-link://new-url", R"(["quillon://a"])").ok());
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_TRUE(log_[0].starts_with("page 1 {\"event\":\"deep-link://new-url\"")) << log_[0];
  EXPECT_EQ(log_[1], R"(core ["quillon://a"])");
  EXPECT_TRUE(
      log_[2].starts_with(R"(page 2 {"event":"deep-link-auth","payload":{"urls":["quillon://a"]})"))
      << log_[2];
}

TEST_F(EventsTest, APayloadThatIsNotJsonIsNeverDelivered) {
  listen("note", 1);
  bool core_heard = false;
  ASSERT_TRUE(
      events_.subscribe_native("note", [&](const std::string&) { core_heard = true; }).ok());
  for (const std::string payload : {"", "1});alert(1);({", "{\"a\":"}) {
    EXPECT_FALSE(events_.emit("note", payload).ok()) << payload;
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(core_heard);
}

}  // namespace
}  // namespace quillon::bridge
