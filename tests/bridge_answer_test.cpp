// The answers written straight into their JSON text (a file's content, a listing) read back as
// the same values and are byte for byte the text the JSON library writes for them.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/answer.h"

namespace quillon::bridge {
namespace {

using nlohmann::ordered_json;

std::string every_control_character() {
  std::string text;
  for (char c = 0; c < 0x20; ++c) text += c;
  return text;
}

struct TextCase {
  const char* name;
  std::string text;
  // Well-formed UTF-8, which reads back as itself; the library replaces the rest.
  bool well_formed = true;
};

const TextCase kTexts[] = {
    {"empty", ""},
    {"plain", "export const a = 1;"},
    {"quotes and backslashes", R"(say "hi" to C:\path\ and \\server)"},
    {"line ends and tabs", "one\r\ntwo\n\tthree\f\b"},
    {"every control character", every_control_character()},
    {"delete, kept as it is", "a\x7fz"},
    {"non-ASCII", "Grüße, 日本語, 😀, \u2028 and \u2029"},
    {"a slash, not escaped", "src/a/b.ts"},
    {"escapes at both ends", "\"middle\n"},
    {"ill-formed UTF-8", "a\xffz\xc3", false},
    {"a surrogate's bytes", "\xed\xa0\x80", false},
    {"an overlong form", "\xc0\xaf", false},
};

class AnswerTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(AnswerTextTest, ATextIsWrittenAsTheJsonLibraryWritesIt) {
  const std::string& text = GetParam().text;
  Answer answer = success(text);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, to_json_text(ordered_json(text)));
  if (GetParam().well_formed) {
    EXPECT_EQ(nlohmann::json::parse(answer.json).get<std::string>(), text);
  }
}

TEST_P(AnswerTextTest, AListOfTextsIsWrittenAsTheJsonLibraryWritesIt) {
  const std::vector<std::string> texts{GetParam().text, "x", GetParam().text};
  Answer answer = success(texts);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, to_json_text(ordered_json(texts)));
  if (GetParam().well_formed) {
    EXPECT_EQ(nlohmann::json::parse(answer.json), nlohmann::json(texts));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, AnswerTextTest, ::testing::ValuesIn(kTexts), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.name)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
});

TEST(AnswerTextTest, AnEmptyListIsAnEmptyArray) {
  EXPECT_EQ(success(std::vector<std::string>{}).json, "[]");
}

TEST(AnswerTextTest, OtherValuesStillGoThroughTheJsonLibrary) {
  EXPECT_EQ(success(nullptr).json, "null");
  EXPECT_EQ(success("literal").json, "\"literal\"");
  EXPECT_EQ(success(ordered_json{{"z", 1}, {"a", 2}}).json, R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace quillon::bridge
