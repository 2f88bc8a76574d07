#include "bridge/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bridge/permissions.h"
#include "common/utf8.h"

namespace quillon::bridge {
namespace {

constexpr std::string_view kServicePrefix = "plugin:";

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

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

Dispatcher::Dispatcher(std::vector<std::string> allowed_origins)
    : allowed_origins_(std::move(allowed_origins)) {}

void Dispatcher::register_command(std::string name, Command command) {
  program_commands_.insert_or_assign(std::move(name), std::move(command));
}

void Dispatcher::register_group(std::string group, CommandTable commands) {
  groups_.insert_or_assign(std::move(group), std::move(commands));
}

Result<Dispatcher::Route> Dispatcher::route(std::string_view name, std::string_view origin) const {
  // The page's messages carry no origin of their own and the window could, in principle, be
  // navigated elsewhere; a foreign page must not reach the user's files or the credential store,
  // so a request from anywhere but our own pages is refused before any table is consulted.
  if (std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) ==
      allowed_origins_.end()) {
    return make_error(concat({"Command ", name, " not allowed from origin ", origin}));
  }

  if (name.starts_with(kServicePrefix)) {
    if (!is_granted(name)) return make_error(concat({"Command ", name, " not allowed by ACL"}));
    // Every granted name has the form plugin:<group>|<command>.
    std::string_view rest = name.substr(kServicePrefix.size());
    std::size_t bar = rest.find('|');
    std::string_view group = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    auto found_group = groups_.find(group);
    if (found_group == groups_.end()) return make_error(concat({"plugin ", group, " not found"}));
    auto found = found_group->second.find(command);
    if (found == found_group->second.end()) {
      return make_error(concat({"Command ", name, " not found"}));
    }
    return Route{&found->second, std::string(command)};
  }

  auto found = program_commands_.find(name);
  if (found == program_commands_.end()) return make_error(concat({"Command ", name, " not found"}));
  return Route{&found->second, std::string(name)};
}

void Dispatcher::dispatch(std::string_view command, std::string_view args_json,
                          std::string_view origin, Reply reply) const {
  auto routed = route(command, origin);
  if (!routed) return reply(failure(routed.error()));
  (*routed->command)(Arguments::parse(std::move(routed->name_in_texts), args_json),
                     std::move(reply));
}

void Dispatcher::dispatch_parsed(std::string_view command, const nlohmann::json& args,
                                 std::string_view origin, Reply reply) const {
  auto routed = route(command, origin);
  if (!routed) return reply(failure(routed.error()));
  (*routed->command)(Arguments(std::move(routed->name_in_texts), args), std::move(reply));
}

}  // namespace quillon::bridge
