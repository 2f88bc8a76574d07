#include "common/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillon {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `bytes`, or 0 when it is ill-formed; in that
// case `*subpart` receives the length of its maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t* subpart) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  unsigned char low = 0x80;  // Range of the second byte; it carries every forbidden range.
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // Overlong.
    if (lead == 0xED) high = 0x9F;  // Surrogates.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // Overlong.
    if (lead == 0xF4) high = 0x8F;  // Above U+10FFFF.
  } else {
    *subpart = 1;
    return 0;
  }

  std::size_t i = 1;
  for (; i < length; ++i) {
    if (i >= bytes.size()) break;
    const unsigned char b = byte(i);
    const bool in_range = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) break;
  }
  if (i == length) return length;
  *subpart = i;
  return 0;
}

bool is_ascii_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Source text is mostly ASCII; skip it a word at a time.
    if (bytes.size() - i >= 8 && is_ascii_word(bytes.data() + i)) {
      i += 8;
      continue;
    }
    std::size_t subpart = 0;
    const std::size_t length = sequence_length(bytes.substr(i), &subpart);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_lossy_utf8(std::string& out, std::string_view bytes, bool backslash_to_slash) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(backslash_to_slash && c == '\\' ? '/' : c);
      ++i;
      continue;
    }
    std::size_t subpart = 0;
    const std::size_t length = sequence_length(bytes.substr(i), &subpart);
    if (length == 0) {
      out.append(kReplacement);
      i += subpart;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
}

}  // namespace quillon
