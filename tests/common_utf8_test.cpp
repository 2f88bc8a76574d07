// The strict check applied to file contents and messages, and the lossy conversion applied to
// names on disk.
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"

namespace quillon {
namespace {

TEST(Utf8, StrictCheck) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII text that spans several words", true},
      {"\xC3\xA9", true},           // U+00E9
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xED\x9F\xBF", true},       // U+D7FF, last before the surrogates
      {"\xEE\x80\x80", true},       // U+E000, first after them
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBB\xBF", true},       // Byte-order mark
      {"\xE9", false},              // Latin-1
      {"\x80", false},              // Lone continuation byte
      {"\xC0\xAF", false},          // Overlong "/"
      {"\xC1\xBF", false},          // Overlong
      {"\xE0\x9F\xBF", false},      // Overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // Overlong four-byte form
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},  // Truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x82x", false},                // Truncated before ASCII
      {"0123456789abcdef\xE9xyz", false},  // After a run of whole ASCII words
      {"0123456789abcdef\xC3\xA9xyz", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(test.bytes)));
    EXPECT_EQ(is_valid_utf8(test.bytes), test.valid);
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string_view bytes;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // One truncated sequence, one replacement
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       r + "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},          // C0 can never start a sequence
      {"\xED\xA0\x80", r + r + r},  // A surrogate's second byte is already out of range
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      {"\xF1\x80\x80"
       "A",
       r + "A"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(test.bytes)));
    std::string out = "prefix:";
    append_lossy_utf8(out, test.bytes);
    EXPECT_EQ(out, "prefix:" + test.expected);
  }
}

TEST(Utf8, BackslashTurnedIntoSlashOnlyWhenAsked) {
  std::string kept;
  append_lossy_utf8(kept, "a\\b\xFF");
  EXPECT_EQ(kept, "a\\b\xEF\xBF\xBD");
  std::string turned;
  append_lossy_utf8(turned, "a\\b\xFF", /*backslash_to_slash=*/true);
  EXPECT_EQ(turned, "a/b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillon
