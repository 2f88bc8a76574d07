#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deeplink/links.h"

namespace quillon::deeplink {
namespace {

using namespace std::string_literals;

struct LaunchCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> payload;
};

TEST(SecondLaunch, KeepsOnlyQuillonLinksInOrder) {
  const LaunchCase cases[] = {
      {"program path and option dropped",
       {"/usr/bin/quillon", "--verbose", "quillon://auth/callback?code=abc"},
       R"({"urls":["quillon://auth/callback?code=abc"]})"},
      {"other letter case is not a link", {"/usr/bin/quillon", "QUILLON://auth/callback"}, {}},
      {"only the program path", {"/usr/bin/quillon"}, {}},
      {"the program path is never a link", {"quillon://a"}, {}},
      {"no arguments at all", {}, {}},
      {"prefix must be at the start and complete",
       {"prog", " quillon://x", "quillon:/x", "quillon:x", "xquillon://x", "https://quillon://x"},
       {}},
      {"several links keep their order, text is escaped for JSON only",
       {"prog", "quillon://b?q=\"é\\\"", "file.txt", "quillon://a", "quillon://"},
       "{\"urls\":[\"quillon://b?q=\\\"é\\\\\\\"\",\"quillon://a\",\"quillon://\"]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(second_launch_payload(c.args), c.payload);
  }
}

// The first instance takes its own launch's links by the same rule, as the URLs the system opened.
TEST(FirstLaunch, TakesItsLinksByTheSecondLaunchsRuleInSerialisedForm) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> urls;
  } cases[] = {
      {"the same rule as a second launch",
       {"/usr/bin/quillon", "--verbose", "quillon://auth/callback?code=abc",
        "QUILLON://auth/callback", " quillon://x", "quillon:x"},
       {"quillon://auth/callback?code=abc"}},
      {"the program path is never a link", {"quillon://a"}, {}},
      {"serialised: a trailing line end goes", {"prog", "quillon://a\n"s}, {"quillon://a"}},
      {"a link that is no URL is left out",
       {"prog", "quillon://a b", "quillon://c"},
       {"quillon://c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(opened_urls_of_launch(c.args), c.urls);
  }
}

TEST(DeepLinkPayload, IsCompactJson) {
  EXPECT_EQ(deep_link_payload_json({}), R"({"urls":[]})");
  EXPECT_EQ(deep_link_payload_json({"quillon://a/b?c=d&e=%20", "x\x01y\ty", "日本"}),
            "{\"urls\":[\"quillon://a/b?c=d&e=%20\",\"x\\u0001y\\ty\",\"日本\"]}");
}

struct RelayCase {
  const char* name;
  std::string payload;
  std::optional<std::string> relayed;
};

TEST(DeepLinkRelay, RelaysArraysOfAbsoluteUrls) {
  const RelayCase cases[] = {
      {"one link", R"(["quillon://auth/callback?code=abc"])",
       R"({"urls":["quillon://auth/callback?code=abc"]})"},
      {"several links in order", R"(["quillon://b","quillon://a","mailto:ana@example.com"])",
       R"({"urls":["quillon://b","quillon://a","mailto:ana@example.com"]})"},
      {"scheme lower-cased, opaque host keeps its case", R"(["QuilLon://Auth/Callback?Code=X"])",
       R"({"urls":["quillon://Auth/Callback?Code=X"]})"},
      {"outer C0 and spaces stripped, tabs and newlines removed",
       R"([" \u0001quillon://auth/call\nback?co\tde=a\r "])",
       R"({"urls":["quillon://auth/callback?code=a"]})"},
      {"scheme with digits and signs", R"(["a1+b-c.d:rest"])", R"({"urls":["a1+b-c.d:rest"]})"},
      {"non-ASCII kept", R"(["quillon://auth/callback?name=zoë"])",
       R"({"urls":["quillon://auth/callback?name=zoë"]})"},
      {"empty array relays an empty list", "[]", R"({"urls":[]})"},
      {"an object is not an array", R"({"urls":["quillon://a"]})", {}},
      {"a lone string is not an array", R"("quillon://a")", {}},
      {"not JSON", "[quillon://a]", {}},
      {"a non-string element spoils the list", R"(["quillon://a",5])", {}},
      {"null element", R"([null])", {}},
      {"relative reference", R"(["quillon://a","/auth/callback"])", {}},
      {"no scheme", R"(["://auth"])", {}},
      {"scheme starting with a digit", R"(["1quillon://a"])", {}},
      {"space inside", R"(["quillon://auth/call back"])", {}},
      {"control character inside", R"(["quillon://auth/\u0000x"])", {}},
      {"only blanks", R"([" \t "])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relay_payload(c.payload), c.relayed);
  }
}

}  // namespace
}  // namespace quillon::deeplink
