// The service groups' decoding and answers. The desktop effects behind them (dialogs, the
// browser, the credential store) are stood in for by recording fakes; the real ones are
// exercised end to end through the application.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/services.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

// What the fakes were asked to do, and what they answer.
struct Desk {
  std::vector<std::string> opened;
  std::vector<OpenDialogOptions> open_requests;
  std::optional<std::vector<std::string>> chosen;
  std::vector<std::string> asked_accounts;
  std::vector<std::pair<std::string, std::string>> stored;
  std::optional<std::string> stored_secret;
  std::optional<std::string> keyring_error;
  std::optional<std::vector<std::string>> links;
  // An open dialog whose answer the test gives later.
  Done<Result<std::optional<std::vector<std::string>>>> pending_dialog;
  bool hold_dialog = false;
};

HostServices fake_services(Desk& desk) {
  HostServices services;
  services.open_dialog = [&desk](OpenDialogOptions options, auto done) {
    desk.open_requests.push_back(options);
    if (desk.hold_dialog) {
      desk.pending_dialog = std::move(done);
      return;
    }
    done(desk.chosen);
  };
  services.save_dialog = [](SaveDialogOptions, auto done) {
    done(std::optional<std::string>("/saved"));
  };
  services.message_dialog = [](MessageDialogOptions, auto done) { done(json(true)); };
  services.open_uri = [&desk](std::string uri, auto done) {
    desk.opened.push_back(uri);
    if (uri.find("fail") != std::string::npos) return done(make_error("no handler for it"));
    done(ok_status());
  };
  services.get_secret = [&desk](std::string account, auto done) {
    desk.asked_accounts.push_back(account);
    if (desk.keyring_error) return done(make_error(*desk.keyring_error));
    done(desk.stored_secret);
  };
  services.set_secret = [&desk](std::string account, std::string secret, auto done) {
    if (desk.keyring_error) return done(make_error(*desk.keyring_error));
    desk.stored.emplace_back(account, secret);
    done(ok_status());
  };
  services.delete_secret = [&desk](std::string account, auto done) {
    desk.asked_accounts.push_back(account);
    done(ok_status());
  };
  services.current_links = [&desk] { return desk.links; };
  return services;
}

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : events_(nullptr), dispatcher_({std::string(kAppOrigin)}) {
    register_service_groups(dispatcher_, events_, fake_services(desk_));
  }

  Answer call(std::string_view command, std::string_view args) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(command, args, kAppOrigin,
                         [&](Answer answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{false, "no answer"} : answers.front();
  }

  Desk desk_;
  EventRegistry events_;
  Dispatcher dispatcher_;
};

const std::string kPatternFailure =
    json(
        "Scoped command argument at position 0 was found, but failed regex validation "
        R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)")
        .dump();

TEST_F(ServicesTest, ShellOpensOnlyWhatThePatternAllows) {
  for (const std::string path : {"https://example.com", "http://127.0.0.1:4100/auth/desktop?x=1",
                                 "https://ab", "mailto:someone@example.com", "tel:0123456"}) {
    SCOPED_TRACE(path);
    Answer answer = call("plugin:shell|open", json{{"path", path}}.dump());
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
  }
  EXPECT_EQ(desk_.opened.size(), 5u);
  desk_.opened.clear();

  for (const std::string path :
       {"file:///etc/passwd", "/etc/passwd", "https://", "https://a", "javascript:alert(1)",
        "HTTPS://example.com", " https://example.com", "ftp://example.com",
        "mailto:", "https://-x.example"}) {
    SCOPED_TRACE(path);
    Answer answer = call("plugin:shell|open", json{{"path", path}}.dump());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, kPatternFailure);
  }
  EXPECT_TRUE(desk_.opened.empty());
}

TEST_F(ServicesTest, ShellRefusesANamedProgramAndBadArguments) {
  struct Case {
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {R"({"path":"https://example.com","with":"firefox"})",
       "invalid args `with` for command `open`: opening with a named program is not allowed"},
      {R"({})", "invalid args `path` for command `open`: command open missing required key path"},
      {R"({"path":1})",
       "invalid args `path` for command `open`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Answer answer = call("plugin:shell|open", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(c.text).dump());
  }
  EXPECT_TRUE(desk_.opened.empty());
  // An explicit null is the same as leaving `with` out.
  EXPECT_TRUE(call("plugin:shell|open", R"({"path":"https://example.com","with":null})").ok);
  // The system's own failure reaches the page as its text.
  Answer failed = call("plugin:shell|open", R"({"path":"https://fail.example"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("no handler for it")");
}

TEST(ShellPatternTest, DecidesOnVeryLongInputWithoutWalkingAllOfIt) {
  EXPECT_TRUE(is_openable("https://example.com/" + std::string(1'000'000, 'a')));
  EXPECT_FALSE(is_openable("file:///" + std::string(1'000'000, 'a')));
  EXPECT_FALSE(is_openable(std::string(1'000'000, '\n')));
}

TEST_F(ServicesTest, CredentialArgumentsAreDecodedWithoutRepeatingASecret) {
  struct Case {
    std::string command;
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {"plugin:credentials|get", "{}",
       "invalid args `account` for command `get`: command get missing required key account"},
      {"plugin:credentials|get", R"({"account":5})",
       "invalid args `account` for command `get`: invalid type: integer `5`, expected a string"},
      {"plugin:credentials|set", R"({"account":"session-token"})",
       "invalid args `secret` for command `set`: command set missing required key secret"},
      {"plugin:credentials|set", R"({"account":"k1","secret":987654321})",
       "invalid args `secret` for command `set`: invalid type: integer, expected a string"},
      {"plugin:credentials|set", R"({"account":"k1","secret":true})",
       "invalid args `secret` for command `set`: invalid type: boolean, expected a string"},
      {"plugin:credentials|set", R"({"account":"k1","secret":["sk-abc"]})",
       "invalid args `secret` for command `set`: invalid type: sequence, expected a string"},
      {"plugin:credentials|set", R"("sk-live-123")",
       "invalid args `account` for command `set`: invalid type: string, expected a map"},
      {"plugin:credentials|set", R"({"account":"k1","secret":"sk-live-123")",
       "invalid args `account` for command `set`: the arguments are not JSON"},
      {"plugin:credentials|delete", R"({"account":null})",
       "invalid args `account` for command `delete`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(c.text).dump());
  }
  EXPECT_TRUE(desk_.stored.empty());
  EXPECT_TRUE(desk_.asked_accounts.empty());
}

TEST_F(ServicesTest, CredentialsReachTheStoreAndAnswer) {
  Answer stored = call("plugin:credentials|set", R"({"account":"key-1","secret":"sk-live-123"})");
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.json, "null");
  ASSERT_EQ(desk_.stored.size(), 1u);
  EXPECT_EQ(desk_.stored[0], std::make_pair(std::string("key-1"), std::string("sk-live-123")));

  Answer missing = call("plugin:credentials|get", R"({"account":"key-1"})");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.json, "null");
  desk_.stored_secret = "sk-live-123";
  Answer found = call("plugin:credentials|get", R"({"account":"key-1"})");
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.json, R"("sk-live-123")");

  Answer deleted = call("plugin:credentials|delete", R"({"account":"session-token"})");
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(desk_.asked_accounts, (std::vector<std::string>{"key-1", "key-1", "session-token"}));

  desk_.keyring_error = "The name org.freedesktop.secrets was not provided by any .service files";
  Answer failed = call("plugin:credentials|get", R"({"account":"key-1"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, json(*desk_.keyring_error).dump());
}

TEST_F(ServicesTest, FolderDialogOptionsAndAnswers) {
  desk_.chosen = std::vector<std::string>{"/home/u/project"};
  Answer folder = call("plugin:dialog|open",
                       R"({"options":{"title":"Choose a project folder","directory":true,)"
                       R"("multiple":false,"defaultPath":"/home/u","filters":[{"name":"C",)"
                       R"("extensions":["c","h"]}],"canCreateDirectories":true,"extra":1}})");
  EXPECT_TRUE(folder.ok);
  EXPECT_EQ(folder.json, R"("/home/u/project")");
  ASSERT_EQ(desk_.open_requests.size(), 1u);
  const OpenDialogOptions& options = desk_.open_requests[0];
  EXPECT_EQ(options.title, "Choose a project folder");
  EXPECT_TRUE(options.directory);
  EXPECT_FALSE(options.multiple);
  EXPECT_EQ(options.default_path, "/home/u");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].name, "C");
  EXPECT_EQ(options.filters[0].extensions, (std::vector<std::string>{"c", "h"}));
  EXPECT_EQ(options.can_create_directories, true);
  EXPECT_FALSE(options.recursive);

  desk_.chosen = std::vector<std::string>{"/a", "/b"};
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"multiple":true}})").json, R"(["/a","/b"])");
  desk_.chosen.reset();
  Answer cancelled = call("plugin:dialog|open", R"({"options":{"directory":true}})");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
}

TEST_F(ServicesTest, DialogArgumentFailures) {
  struct Case {
    std::string command;
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {"plugin:dialog|open", "{}",
       "invalid args `options` for command `open`: command open missing required key options"},
      {"plugin:dialog|open", R"({"options":{"directory":"yes"}})",
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"plugin:dialog|open", R"({"options":{"title":3}})",
       "invalid args `options` for command `open`: invalid type: integer `3`, expected a string"},
      {"plugin:dialog|open", R"({"options":{"filters":[{"extensions":["c"]}]}})",
       "invalid args `options` for command `open`: missing field `name`"},
      {"plugin:dialog|open", R"({"options":[]})",
       "invalid args `options` for command `open`: invalid type: sequence, expected a map"},
      {"plugin:dialog|save", R"({"options":{"filters":{}}})",
       "invalid args `options` for command `save`: invalid type: map, expected a sequence"},
      {"plugin:dialog|message", R"({"title":"T"})",
       "invalid args `message` for command `message`: command message missing required key "
       "message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(c.text).dump());
  }
  EXPECT_TRUE(desk_.open_requests.empty());
}

TEST_F(ServicesTest, ADialogAnswersWhenTheUserClosesIt) {
  desk_.hold_dialog = true;
  std::vector<Answer> answers;
  dispatcher_.dispatch("plugin:dialog|open", R"({"options":{"directory":true}})", kAppOrigin,
                       [&](Answer answer) { answers.push_back(answer); });
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(desk_.pending_dialog);
  desk_.pending_dialog(std::optional<std::vector<std::string>>(std::vector<std::string>{"/p"}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"("/p")");
}

TEST_F(ServicesTest, CurrentLinksAreNullUntilTheFirstReport) {
  EXPECT_EQ(call("plugin:deep-link|get_current", "{}").json, "null");
  desk_.links = std::vector<std::string>{"quillon://auth/callback?code=abc"};
  Answer answer = call("plugin:deep-link|get_current", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"(["quillon://auth/callback?code=abc"])");
}

}  // namespace
}  // namespace quillon::bridge
