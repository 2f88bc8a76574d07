#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "single_instance/message.h"

namespace quillon::single_instance {
namespace {

using namespace std::string_literals;

struct EncodeCase {
  const char* name;
  std::string cwd;
  std::vector<std::string> args;
  std::string bytes;
  Handover decoded;  // what the running instance gets back
};

TEST(HandoverMessage, EncodesByteForByteAndDecodesBack) {
  const EncodeCase cases[] = {
      {"typical launch",
       "/home/ana/project",
       {"/usr/bin/quillon", "--verbose", "quillon://auth/callback?code=abc"},
       "/home/ana/project\0\0/usr/bin/quillon\0--verbose\0quillon://auth/callback?code=abc"s,
       {"/home/ana/project",
        {"/usr/bin/quillon", "--verbose", "quillon://auth/callback?code=abc"}}},
      {"empty working directory",
       "",
       {"/usr/bin/quillon"},
       "\0\0/usr/bin/quillon"s,
       {"", {"/usr/bin/quillon"}}},
      {"working directory that is not UTF-8 is sent empty",
       "/home/\xff\xfe",
       {"quillon"},
       "\0\0quillon"s,
       {"", {"quillon"}}},
      {"spaces and non-ASCII stay as they are",
       "/home/zoë/my project",
       {"/opt/Quillon/quillon", "a b", " c ", "quillon://auth/callback?code=é x"},
       "/home/zoë/my project\0\0/opt/Quillon/quillon\0a b\0 c \0quillon://auth/callback?code=é x"s,
       {"/home/zoë/my project",
        {"/opt/Quillon/quillon", "a b", " c ", "quillon://auth/callback?code=é x"}}},
      {"an empty argument puts a second pair of NULs inside the argument part",
       "/w",
       {"prog", "", "quillon://x"},
       "/w\0\0prog\0\0quillon://x"s,
       {"/w", {"prog", "", "quillon://x"}}},
      {"trailing empty argument", "/w", {"prog", ""}, "/w\0\0prog\0"s, {"/w", {"prog", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode_handover(c.cwd, c.args);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(decode_handover(bytes), std::optional<Handover>(c.decoded));
  }
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<Handover> expected;
};

TEST(HandoverMessage, DecodesAtFirstDoubleNulAndRefusesInvalidUtf8) {
  const DecodeCase cases[] = {
      {"no double NUL: both parts empty", "just text\0with one nul"s, Handover{"", {}}},
      {"nothing at all", "", Handover{"", {}}},
      {"empty argument part gives no arguments", "/w\0\0"s, Handover{"/w", {}}},
      {"only the first pair of NULs separates", "/w\0\0\0a"s, Handover{"/w", {"", "a"}}},
      {"three NULs", "\0\0\0"s, Handover{"", {"", ""}}},
      {"four-byte characters", "/\xF0\x9F\x98\x80\0\0p"s, Handover{"/\xF0\x9F\x98\x80", {"p"}}},
      {"stray byte in the arguments", "/w\0\0prog\0quillon://\xff"s, std::nullopt},
      {"stray byte in the directory", "/\x80\0\0prog"s, std::nullopt},
      {"truncated sequence at the end", "/w\0\0prog\xE2\x82"s, std::nullopt},
      {"overlong slash", "/w\0\0\xC0\xAF"s, std::nullopt},
      {"surrogate", "/w\0\0\xED\xA0\x80"s, std::nullopt},
      {"above U+10FFFF", "/w\0\0\xF4\x90\x80\x80"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_handover(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace quillon::single_instance
