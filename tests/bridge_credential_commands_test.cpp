// "plugin:credentials|get", "set" and "delete": decoding that never repeats a secret, and the
// store's answers passed on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bridge_services_test_support.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

class CredentialCommandsTest : public testing::ServicesTest {};

TEST_F(CredentialCommandsTest, ArgumentsAreDecodedWithoutRepeatingASecret) {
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

TEST_F(CredentialCommandsTest, CredentialsReachTheStoreAndAnswer) {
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

}  // namespace
}  // namespace quillon::bridge
