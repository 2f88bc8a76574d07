#include "bridge/raw_json.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quillon::bridge {
namespace {

// The scanners below may assume valid JSON: raw_member_text checks it first.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// `at` is on the opening quote; gives the position just past the closing one.
std::size_t end_of_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

std::size_t end_of_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  if (text[at] == '"') return end_of_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = end_of_string(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return text.size();
  }
  // A number, true, false or null.
  while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' &&
         text[at] != ']') {
    ++at;
  }
  return at;
}

bool key_matches(std::string_view token, std::string_view key) {
  if (token.find('\\') == std::string_view::npos) return token.substr(1, token.size() - 2) == key;
  const auto decoded = nlohmann::json::parse(token, nullptr, /*allow_exceptions=*/false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> raw_member_text(std::string_view object_text,
                                                std::string_view key) {
  if (!nlohmann::json::accept(object_text)) return std::nullopt;
  std::size_t at = skip_space(object_text, 0);
  if (at >= object_text.size() || object_text[at] != '{') return std::nullopt;
  at = skip_space(object_text, at + 1);
  std::optional<std::string_view> found;
  while (at < object_text.size() && object_text[at] == '"') {
    const std::size_t key_end = end_of_string(object_text, at);
    const std::string_view key_token = object_text.substr(at, key_end - at);
    at = skip_space(object_text, skip_space(object_text, key_end) + 1);  // past the ':'
    const std::size_t value_end = end_of_value(object_text, at);
    if (key_matches(key_token, key)) found = object_text.substr(at, value_end - at);
    at = skip_space(object_text, value_end);
    if (at < object_text.size() && object_text[at] == ',') at = skip_space(object_text, at + 1);
  }
  return found;
}

}  // namespace quillon::bridge
