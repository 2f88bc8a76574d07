// Request dispatch: routing, refusals, argument decoding and the program's own commands over a
// real temporary project folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/permissions.h"
#include "bridge/project_commands.h"
#include "bridge/services.h"
#include "common/identity.h"

namespace quillon::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers every service immediately; these tests are about what happens before a service runs.
HostServices idle_services() {
  HostServices services;
  services.open_dialog = [](OpenDialogOptions, auto done) {
    done(std::optional<std::vector<std::string>>());
  };
  services.save_dialog = [](SaveDialogOptions, auto done) { done(std::optional<std::string>()); };
  services.message_dialog = [](MessageDialogOptions, auto done) { done(json(true)); };
  services.open_uri = [](std::string, auto done) { done(ok_status()); };
  services.get_secret = [](std::string, auto done) { done(std::optional<std::string>()); };
  services.set_secret = [](std::string, std::string, auto done) { done(ok_status()); };
  services.delete_secret = [](std::string, auto done) { done(ok_status()); };
  services.current_links = [] { return std::nullopt; };
  return services;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : events_(nullptr), dispatcher_({std::string(kAppOrigin)}) {
    register_project_commands(dispatcher_);
    register_service_groups(dispatcher_, events_, idle_services());
  }

  // Dispatches and insists on exactly one answer before dispatch returns.
  Answer call(std::string_view command, std::string_view args,
              std::string_view origin = kAppOrigin) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(command, args, origin, [&](Answer answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 1u) << command << " " << args;
    return answers.empty() ? Answer{false, "no answer"} : answers.front();
  }

  EventRegistry events_;
  Dispatcher dispatcher_;
};

struct FailureCase {
  std::string command;
  std::string args;
  std::string origin;
  std::string text;  // the failure text the page sees
};

TEST_F(DispatchTest, RefusesWithTheExactFailureText) {
  const std::string app(kAppOrigin);
  const FailureCase cases[] = {
      // Origins other than our own reach nothing, program and service commands alike.
      {"read_project_file", R"({"root":"/tmp","relative":"a"})", "https://evil.example",
       "Command read_project_file not allowed from origin https://evil.example"},
      {"plugin:credentials|get", R"({"account":"session-token"})", "http://127.0.0.1:1420",
       "Command plugin:credentials|get not allowed from origin http://127.0.0.1:1420"},
      {"plugin:event|listen", "{}", "", "Command plugin:event|listen not allowed from origin "},
      // Service commands outside the permission set.
      {"plugin:dialog|confirm", "{}", app, "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:dialog|ask", "{}", app, "Command plugin:dialog|ask not allowed by ACL"},
      {"plugin:shell|execute", "{}", app, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:fs|read_file", "{}", app, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:Event|listen", "{}", app, "Command plugin:Event|listen not allowed by ACL"},
      {"plugin:event", "{}", app, "Command plugin:event not allowed by ACL"},
      // Granted, but the group is not registered here.
      {"plugin:tray|new", "{}", app, "plugin tray not found"},
      {"plugin:window|inner_size", "{}", app, "plugin window not found"},
      // Program command names are compared exactly.
      {"Read_Project_File", "{}", app, "Command Read_Project_File not found"},
      {"read_project_file ", "{}", app, "Command read_project_file  not found"},
      {"delete_project_file", "{}", app, "Command delete_project_file not found"},
      {"", "{}", app, "Command  not found"},
      // Missing keys: decoding stops at the first key, in the command's order.
      {"read_project_file", "{}", app,
       "invalid args `root` for command `read_project_file`: command read_project_file missing "
       "required key root"},
      {"read_project_file", R"({"root":"/tmp"})", app,
       "invalid args `relative` for command `read_project_file`: command read_project_file "
       "missing required key relative"},
      {"write_project_file", R"({"root":"/tmp","relative":"a.txt"})", app,
       "invalid args `content` for command `write_project_file`: command write_project_file "
       "missing required key content"},
      {"list_project_files", R"({"maxDepth":1})", app,
       "invalid args `root` for command `list_project_files`: command list_project_files missing "
       "required key root"},
      // Wrong JSON types.
      {"read_project_file", R"({"root":5,"relative":"a"})", app,
       "invalid args `root` for command `read_project_file`: invalid type: integer `5`, expected "
       "a string"},
      {"read_project_file", R"({"root":"/tmp","relative":["a"]})", app,
       "invalid args `relative` for command `read_project_file`: invalid type: sequence, "
       "expected a string"},
      {"write_project_file", R"({"root":"/tmp","relative":"a","content":null})", app,
       "invalid args `content` for command `write_project_file`: invalid type: null, expected a "
       "string"},
      {"write_project_file", R"({"root":{"p":1},"relative":7,"content":"x"})", app,
       "invalid args `root` for command `write_project_file`: invalid type: map, expected a "
       "string"},
      // maxDepth: only absent, null or a non-negative integer as written.
      {"list_project_files", R"({"root":"/tmp","maxDepth":-1})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid value: integer `-1`, "
       "expected a non-negative integer"},
      {"list_project_files", R"({"root":"/tmp","maxDepth":4.5})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid type: floating point "
       "`4.5`, expected a non-negative integer"},
      {"list_project_files", R"({"root":"/tmp","maxDepth":4.0})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid type: floating point "
       "`4.0`, expected a non-negative integer"},
      {"list_project_files", R"({"root":"/tmp","maxDepth":4e0})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid type: floating point "
       "`4.0`, expected a non-negative integer"},
      {"list_project_files", R"({"root":"/tmp","maxDepth":"4"})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid type: string \"4\", "
       "expected a non-negative integer"},
      {"list_project_files", R"({"root":"/tmp","maxDepth":true})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid type: boolean `true`, "
       "expected a non-negative integer"},
      {"list_project_files", R"({"root":"/tmp","maxDepth":18446744073709551616})", app,
       "invalid args `maxDepth` for command `list_project_files`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected a non-negative integer"},
      // Arguments that are not an object fail the first key.
      {"read_project_file", R"(["/tmp","a"])", app,
       "invalid args `root` for command `read_project_file`: invalid type: sequence, expected a "
       "map"},
      {"read_project_file", "", app,
       "invalid args `root` for command `read_project_file`: the arguments are not JSON"},
      {"list_project_files", R"({"root":"/tmp",)", app,
       "invalid args `root` for command `list_project_files`: the arguments are not JSON"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args + " from " + c.origin);
    Answer answer = call(c.command, c.args, c.origin);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(c.text).dump());
  }
}

TEST_F(DispatchTest, AcceptsTheSameArgumentsAsAnAlreadyParsedObject) {
  std::vector<Answer> answers;
  dispatcher_.dispatch_parsed("list_project_files", json{{"root", "/tmp"}, {"maxDepth", 4.0}},
                              kAppOrigin, [&](Answer answer) { answers.push_back(answer); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json,
            json("invalid args `maxDepth` for command `list_project_files`: invalid type: floating "
                 "point `4.0`, expected a non-negative integer")
                .dump());
}

TEST_F(DispatchTest, DevelopmentOriginIsAllowedOnlyWhenListed) {
  Dispatcher dev({std::string(kAppOrigin), "http://127.0.0.1:1420"});
  register_service_groups(dev, events_, idle_services());
  std::vector<Answer> answers;
  dev.dispatch("plugin:deep-link|get_current", "{}", "http://127.0.0.1:1420",
               [&](Answer answer) { answers.push_back(answer); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "null");
}

// What the table lets the page do: a granted command of a group this program registers reaches
// that group's command (which then decodes its arguments), and one of any other group fails as
// missing, never as refused.
TEST_F(DispatchTest, AGrantedCommandReachesItsGroupOrFailsAsMissing) {
  const std::set<std::string_view> registered = {"event", "dialog", "shell", "deep-link",
                                                 "credentials"};
  std::set<std::string_view> reached;
  for (std::string_view command : main_window_permissions()) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(command.starts_with("plugin:"));
    const std::size_t bar = command.find('|');
    ASSERT_NE(bar, std::string_view::npos);
    const std::string_view group = command.substr(7, bar - 7);
    const json answer = json::parse(call(command, "{}").json);
    const std::string text = answer.is_string() ? answer.get<std::string>() : "";
    if (registered.contains(group)) {
      reached.insert(group);
      EXPECT_EQ(text.find("not allowed"), std::string::npos) << text;
      EXPECT_EQ(text.find("not found"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "plugin " + std::string(group) + " not found");
    }
  }
  EXPECT_EQ(reached, registered);
}

TEST(PermissionTableTest, HoldsEachCommandOnceAndWhatTheUiCalls) {
  std::set<std::string_view> seen;
  for (std::string_view command : main_window_permissions()) {
    EXPECT_TRUE(seen.insert(command).second) << "twice: " << command;
  }
  for (std::string_view command :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open", "plugin:shell|open",
        "plugin:credentials|get", "plugin:credentials|set", "plugin:credentials|delete",
        "plugin:deep-link|get_current"}) {
    EXPECT_TRUE(is_granted(command)) << command;
  }
  for (std::string_view command : {"plugin:dialog|confirm", "plugin:dialog|ask",
                                   "read_project_file", "plugin:shell|execute", "plugin:event|"}) {
    EXPECT_FALSE(is_granted(command)) << command;
  }
}

// ---- The program's own commands over a real folder ----

class ProjectCommandsTest : public DispatchTest {
 protected:
  ProjectCommandsTest() {
    std::string pattern = (fs::temp_directory_path() / "quillon-bridge-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~ProjectCommandsTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void put(const std::string& relative, const std::string& content) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string contents(const std::string& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The argument object with the root filled in.
  std::string args(json members) {
    members["root"] = root_.string();
    return members.dump();
  }

  fs::path root_;
};

TEST_F(ProjectCommandsTest, WritesThenReadsAFile) {
  Answer written =
      call("write_project_file", args({{"relative", "src/new.txt"}, {"content", "héllo\n\"x\""}}));
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(written.json, "null");
  EXPECT_EQ(contents("src/new.txt"), "héllo\n\"x\"");

  Answer read = call("read_project_file", args({{"relative", "src/new.txt"}}));
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.json, R"("héllo\n\"x\"")");
}

TEST_F(ProjectCommandsTest, ListsToTheRequestedDepth) {
  put("top.txt", "");
  put("src/main.c", "");
  put("a/b/c/d/e.txt", "");
  put("a/b/c/d/e/f.txt", "");
  struct Case {
    std::string depth;  // the member's JSON text, or empty for an absent key
    std::string listing;
  };
  const Case cases[] = {
      {"0", R"(["top.txt"])"},
      {"1", R"(["src/main.c","top.txt"])"},
      {"", R"(["a/b/c/d/e.txt","src/main.c","top.txt"])"},
      {"null", R"(["a/b/c/d/e.txt","src/main.c","top.txt"])"},
      {"5", R"(["a/b/c/d/e.txt","a/b/c/d/e/f.txt","src/main.c","top.txt"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("maxDepth " + c.depth);
    json members = json::object();
    if (!c.depth.empty()) members["maxDepth"] = json::parse(c.depth);
    Answer answer = call("list_project_files", args(members));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, c.listing);
  }
}

TEST_F(ProjectCommandsTest, AFailingCommandAnswersWithItsErrorTextAsAJsonString) {
  Answer answer = call("read_project_file", args({{"relative", "missing.txt"}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"js("File not found: No such file or directory (os error 2)")js");
  EXPECT_EQ(json::parse(answer.json).get<std::string>(),
            "File not found: No such file or directory (os error 2)");

  // A name of this test's own beside the root: the folder above it is shared with other programs.
  const std::string outside = root_.filename().string() + "-outside";
  Answer escaped =
      call("write_project_file", args({{"relative", "../" + outside}, {"content", "x"}}));
  EXPECT_FALSE(escaped.ok);
  EXPECT_EQ(escaped.json, R"("Path escapes project folder")");
  EXPECT_FALSE(fs::exists(root_.parent_path() / outside));
}

TEST_F(ProjectCommandsTest, AnArgumentFailureNeverReachesTheFileService) {
  // The content is wrong, so nothing may be written even though root and path are fine.
  Answer answer =
      call("write_project_file", args({{"relative", "untouched.txt"}, {"content", 12}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(fs::exists(root_ / "untouched.txt"));
}

}  // namespace
}  // namespace quillon::bridge
