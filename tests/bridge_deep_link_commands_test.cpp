// "plugin:deep-link|get_current": the links of the most recent report, null before the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_services_test_support.h"

namespace quillon::bridge {
namespace {

class DeepLinkCommandsTest : public testing::ServicesTest {};

TEST_F(DeepLinkCommandsTest, CurrentLinksAreNullUntilTheFirstReport) {
  EXPECT_EQ(call("plugin:deep-link|get_current", "{}").json, "null");
  desk_.links = std::vector<std::string>{"quillon://auth/callback?code=abc"};
  Answer answer = call("plugin:deep-link|get_current", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"(["quillon://auth/callback?code=abc"])");
}

}  // namespace
}  // namespace quillon::bridge
