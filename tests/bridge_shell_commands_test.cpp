// "plugin:shell|open": the pattern check, the refusal of a named program, and the system's answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bridge/shell_commands.h"
#include "bridge_services_test_support.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

class ShellCommandsTest : public testing::ServicesTest {};

const std::string kPatternFailure =
    json(
        "Scoped command argument at position 0 was found, but failed regex validation "
        R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)")
        .dump();

TEST_F(ShellCommandsTest, OpensOnlyWhatThePatternAllows) {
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

TEST_F(ShellCommandsTest, RefusesANamedProgramAndBadArguments) {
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

}  // namespace
}  // namespace quillon::bridge
