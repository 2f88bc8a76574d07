// "plugin:dialog|open", "save" and "message": the options as the dialog receives them, the
// answers as the page receives them, and an answer that comes when the user closes the dialog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge_services_test_support.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

class DialogCommandsTest : public testing::ServicesTest {};

TEST_F(DialogCommandsTest, FolderDialogOptionsAndAnswers) {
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

TEST_F(DialogCommandsTest, ArgumentFailures) {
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

TEST_F(DialogCommandsTest, ADialogAnswersWhenTheUserClosesIt) {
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

}  // namespace
}  // namespace quillon::bridge
