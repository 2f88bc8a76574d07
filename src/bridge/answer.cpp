#include "bridge/answer.h"

#include <array>

#include "common/utf8.h"

namespace quillon::bridge {
namespace {

// The bytes a JSON string cannot hold as they are, and what stands for each. Other control
// characters are written as \u00xx with lower-case digits, as the JSON library writes them.
constexpr std::array<std::string_view, 0x60> kEscapes = [] {
  std::array<std::string_view, 0x60> escapes{};
  escapes['\b'] = "\\b";
  escapes['\t'] = "\\t";
  escapes['\n'] = "\\n";
  escapes['\f'] = "\\f";
  escapes['\r'] = "\\r";
  escapes['"'] = "\\\"";
  escapes['\\'] = "\\\\";
  return escapes;
}();

bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// `text` as a JSON string, appended to `out`: the same text as the JSON library's, made in one
// pass that copies runs of plain bytes whole.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // The library replaces ill-formed bytes in its own way; it writes these rare texts itself.
    out += to_json_text(nlohmann::ordered_json(std::string(text)));
    return;
  }
  out += '"';
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* next = run; next != end; ++next) {
    const auto byte = static_cast<unsigned char>(*next);
    if (!needs_escape(byte)) continue;
    out.append(run, next);
    if (!kEscapes[byte].empty()) {
      out += kEscapes[byte];
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    run = next + 1;
  }
  out.append(run, end);
  out += '"';
}

// Room for the escapes of a typical text (a line end every few dozen bytes), so that a source file
// is written without growing the buffer on the way.
std::size_t with_room_for_escapes(std::size_t size) { return size + size / 16 + 2; }

}  // namespace

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer success(const nlohmann::ordered_json& value) { return Answer{true, to_json_text(value)}; }

Answer success_text(std::string_view text) {
  Answer answer{true, {}};
  answer.json.reserve(with_room_for_escapes(text.size()));
  append_json_string(answer.json, text);
  return answer;
}

Answer success_texts(const std::vector<std::string>& texts) {
  std::size_t size = 0;
  for (const auto& text : texts) size += text.size() + 3;
  Answer answer{true, {}};
  answer.json.reserve(with_room_for_escapes(size));
  answer.json += '[';
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index > 0) answer.json += ',';
    append_json_string(answer.json, texts[index]);
  }
  answer.json += ']';
  return answer;
}

Answer failure(std::string_view text) {
  return Answer{false, to_json_text(nlohmann::ordered_json(std::string(text)))};
}

Answer status_answer(const Status& status) {
  if (!status) return failure(status.error());
  return success(nullptr);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace quillon::bridge
