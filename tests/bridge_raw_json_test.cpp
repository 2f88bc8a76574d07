// A member's text exactly as the page wrote it: what an event payload keeps (member order, number
// text, spacing) when it travels on without being parsed and written again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "bridge/raw_json.h"

namespace quillon::bridge {
namespace {

TEST(RawMemberText, GivesTheValueAsWritten) {
  struct Case {
    const char* name;
    std::string_view object;
    std::string_view key;
    std::optional<std::string_view> value;
  } cases[] = {
      {"a number keeps its text", R"({"a":1.50e+2})", "a", "1.50e+2"},
      {"an object keeps its member order and spacing", R"({"p": {"z":1, "a" : [2,3]} })", "p",
       R"({"z":1, "a" : [2,3]})"},
      {"literals", R"({"t":true,"f":false,"n":null})", "n", "null"},
      {"the member after others", R"({"a":[1,{"b":2}],"b":"x"})", "b", R"("x")"},
      {"whitespace around the colon and commas", "{ \"a\" :\t1 ,\n \"b\" : 2 }", "b", "2"},
      // Escapes inside a string value must not end it early or open a nested value.
      {"a string with escaped quotes and backslashes", R"({"s":"a\"b\\","t":1})", "s",
       R"("a\"b\\")"},
      {"brackets inside strings are not nesting", R"({"s":"}]{[","t":{"u":"]"}})", "t",
       R"({"u":"]"})"},
      {"deep nesting", R"({"d":[[[{"e":[{}]}]]],"x":0})", "d", R"([[[{"e":[{}]}]]])"},
      // Keys compare after their escapes are decoded.
      {"an escaped key", R"({"\u0061":1})", "a", "1"},
      {"an escaped quote in a key", R"({"a\"b":2})", "a\"b", "2"},
      {"a key is not matched by its escaped spelling", R"({"a\\n":3})", "a\n", std::nullopt},
      // Of repeated keys the last one counts, as it does for the parsed object.
      {"repeated key, the last wins", R"({"a":1,"b":0,"a":{"c":2}})", "a", R"({"c":2})"},
      {"a key repeated inside a nested object does not count", R"({"a":1,"n":{"a":2}})", "a", "1"},
      {"a missing key", R"({"a":1})", "b", std::nullopt},
      {"an empty object", "{}", "a", std::nullopt},
      {"not an object", R"(["a",1])", "a", std::nullopt},
      {"not JSON", R"({"a":1,})", "a", std::nullopt},
      {"trailing text after the object", R"({"a":1} x)", "a", std::nullopt},
      {"empty text", "", "a", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(raw_member_text(test.object, test.key), test.value);
  }
}

}  // namespace
}  // namespace quillon::bridge
