// remove_project_file as the page reaches it: decoded like the other file commands, refused from
// a foreign origin like them, answering null or the service's error text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/project_commands.h"
#include "common/identity.h"
#include "project_test_support.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;
using project::testing::TempTree;

class RemoveProjectFileCommand : public ::testing::Test {
 protected:
  RemoveProjectFileCommand() : dispatcher_({std::string(kAppOrigin)}) {
    register_project_commands(dispatcher_);
    tree_.write("app/made.txt", "made by an edit");
    tree_.write("outside.txt", "outside");
  }

  Answer call(const json& args, std::string_view origin = kAppOrigin) {
    std::vector<Answer> answers;
    dispatcher_.dispatch("remove_project_file", args.dump(), origin,
                         [&](Answer answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{false, "no answer"} : answers.front();
  }

  TempTree tree_;
  Dispatcher dispatcher_;
};

TEST_F(RemoveProjectFileCommand, AnswersNullAndTheFileIsGone) {
  const Answer answer = call({{"root", tree_.path("app")}, {"relative", "made.txt"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_FALSE(tree_.exists("app/made.txt"));
}

TEST_F(RemoveProjectFileCommand, FailuresAreOneJsonString) {
  const std::string root = tree_.path("app");
  const struct {
    json args;
    std::string_view origin;
    std::string_view expected;
  } cases[] = {
      {{{"root", root}, {"relative", "../outside.txt"}},
       kAppOrigin,
       R"js("Path escapes project folder")js"},
      {{{"root", root}, {"relative", "missing.txt"}},
       kAppOrigin,
       R"js("File not found: No such file or directory (os error 2)")js"},
      // JSON carries a NUL as "\u0000"; the name is not cut there.
      {{{"root", root}, {"relative", std::string("made.txt\0.bak", 13)}},
       kAppOrigin,
       R"js("path contains a NUL byte")js"},
      {{{"root", root}},
       kAppOrigin,
       R"js("invalid args `relative` for command `remove_project_file`: command )js"
       R"js(remove_project_file missing required key relative")js"},
      {{{"root", root}, {"relative", 7}},
       kAppOrigin,
       R"js("invalid args `relative` for command `remove_project_file`: invalid type: )js"
       R"js(integer `7`, expected a string")js"},
      {{{"root", root}, {"relative", "made.txt"}},
       "https://evil.example",
       R"js("Command remove_project_file not allowed from origin https://evil.example")js"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args.dump());
    const Answer answer = call(test.args, test.origin);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, test.expected);
  }
  EXPECT_EQ(tree_.read("outside.txt"), "outside");
  EXPECT_EQ(tree_.read("app/made.txt"), "made by an edit");
}

}  // namespace
}  // namespace quillon::bridge
