#include "bridge/arguments.h"

#include <utility>

#include "bridge/answer.h"
#include "bridge/raw_json.h"

namespace quillon::bridge {
namespace {

using nlohmann::json;

std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating point";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The value as the decoder would quote it: scalars only, strings in double quotes.
std::string described(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return kind_of(value) + " `" + to_json_text(value) + "`";
    case json::value_t::string:
      return "string " + to_json_text(value);
    default:
      return kind_of(value);
  }
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string cause = "command ";
  cause += command;
  cause += " missing required key ";
  cause += key;
  return cause;
}

}  // namespace

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + described(value) + ", expected " + std::string(expected);
}

std::string type_mismatch_without_value(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + kind_of(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::optional<std::string> count_mismatch(const nlohmann::json& value) {
  constexpr std::string_view kExpected = "a non-negative integer";
  if (value.is_number_unsigned()) return std::nullopt;
  // The parser keeps 0 written as -0 an integer; it is not negative.
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) return std::nullopt;
    return "invalid value: integer `" + to_json_text(value) + "`, expected " +
           std::string(kExpected);
  }
  return type_mismatch(value, kExpected);
}

Arguments Arguments::parse(std::string command, std::string_view text) {
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    return Arguments(std::move(command), NotAnObject{"the arguments are not JSON"});
  }
  if (!parsed.is_object()) {
    // Never quote the value: the arguments of a credentials command carry a secret.
    return Arguments(std::move(command), NotAnObject{type_mismatch_without_value(parsed, "a map")});
  }
  Arguments arguments(std::move(command), std::move(parsed));
  arguments.text_ = std::string(text);
  return arguments;
}

Arguments::Arguments(std::string command, nlohmann::json object) : command_(std::move(command)) {
  if (object.is_object()) {
    object_ = std::move(object);
  } else {
    not_an_object_ = type_mismatch_without_value(object, "a map");
  }
}

Arguments::Arguments(std::string command, NotAnObject not_an_object)
    : command_(std::move(command)), not_an_object_(std::move(not_an_object.cause)) {}

Error Arguments::failure(std::string_view key, std::string_view cause) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += cause;
  return make_error(std::move(text));
}

Result<const nlohmann::json*> Arguments::optional_member(std::string_view key) const {
  if (not_an_object_) return failure(key, *not_an_object_);
  auto found = object_.find(std::string(key));
  if (found == object_.end()) return static_cast<const json*>(nullptr);
  return &*found;
}

Result<std::optional<std::string>> Arguments::optional_member_text(std::string_view key) const {
  const json* value = QUILLON_TRY(optional_member(key));
  if (value == nullptr) return std::optional<std::string>();
  if (!text_.empty()) {
    if (auto raw = raw_member_text(text_, key)) return std::optional<std::string>(*raw);
  }
  return std::optional<std::string>(to_json_text(*value));
}

Result<const nlohmann::json*> Arguments::member(std::string_view key) const {
  auto found = optional_member(key);
  if (found.ok() && *found == nullptr) return failure(key, missing_key(command_, key));
  return found;
}

Result<std::string> Arguments::text(std::string_view key) const {
  const json* value = QUILLON_TRY(member(key));
  if (!value->is_string()) return failure(key, type_mismatch(*value, "a string"));
  return value->get<std::string>();
}

Result<std::string> Arguments::secret(std::string_view key) const {
  const json* value = QUILLON_TRY(member(key));
  if (!value->is_string()) return failure(key, type_mismatch_without_value(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  const json* value = QUILLON_TRY(optional_member(key));
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return failure(key, type_mismatch(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> Arguments::count(std::string_view key) const {
  const json* value = QUILLON_TRY(member(key));
  if (auto mismatch = count_mismatch(*value)) return failure(key, *mismatch);
  return value->get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> Arguments::optional_count(std::string_view key) const {
  const json* value = QUILLON_TRY(optional_member(key));
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  if (auto mismatch = count_mismatch(*value)) return failure(key, *mismatch);
  return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

}  // namespace quillon::bridge
