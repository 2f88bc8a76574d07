// The UTF-8 checker and the lossy decoder against a plain code-point decoder written here from
// the definition (Unicode chapter 3, "maximal subpart" replacement), so a table slip in either
// shows up as a disagreement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The second byte's range for a lead byte; the bytes after it are always 80..BF.
struct Lead {
  std::size_t length;  // 0 when the byte can never start a sequence
  std::uint8_t second_low;
  std::uint8_t second_high;
};

Lead classify(std::uint8_t byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // no overlong three-byte forms
  if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};  // no overlong four-byte forms
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes at `at` form a well-formed character, or, when they do not, the length of the
// maximal subpart there (at least 1) as a negative number.
long next_character(std::string_view bytes, std::size_t at) {
  const auto lead = classify(static_cast<std::uint8_t>(bytes[at]));
  if (lead.length == 0) return -1;
  if (lead.length == 1) return 1;
  std::size_t taken = 1;
  while (taken < lead.length && at + taken < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[at + taken]);
    const std::uint8_t low = taken == 1 ? lead.second_low : 0x80;
    const std::uint8_t high = taken == 1 ? lead.second_high : 0xBF;
    if (byte < low || byte > high) break;
    ++taken;
  }
  return taken == lead.length ? static_cast<long>(taken) : -static_cast<long>(taken);
}

bool reference_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const long step = next_character(bytes, at);
    if (step < 0) return false;
    at += static_cast<std::size_t>(step);
  }
  return true;
}

std::string reference_lossy(std::string_view bytes, bool backslash_to_slash) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const long step = next_character(bytes, at);
    if (step < 0) {
      out.append(kReplacement);
      at += static_cast<std::size_t>(-step);
      continue;
    }
    for (long i = 0; i < step; ++i, ++at) {
      out.push_back(backslash_to_slash && bytes[at] == '\\' ? '/' : bytes[at]);
    }
  }
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "utf8_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const bool valid = quillon::is_valid_utf8(bytes);
  if (valid != reference_valid(bytes)) fail("is_valid_utf8 disagrees with the reference decoder");

  for (const bool backslash_to_slash : {false, true}) {
    // A prefix already in `out` must be kept as it is.
    std::string out = "prefix:";
    quillon::append_lossy_utf8(out, bytes, backslash_to_slash);
    if (out != "prefix:" + reference_lossy(bytes, backslash_to_slash)) {
      fail("append_lossy_utf8 disagrees with the reference decoder");
    }
    if (!quillon::is_valid_utf8(out)) fail("append_lossy_utf8 produced ill-formed UTF-8");
    if (valid && !backslash_to_slash && out.substr(7) != bytes) {
      fail("append_lossy_utf8 changed well-formed text");
    }
  }
  return 0;
}
