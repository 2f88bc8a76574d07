// The named arguments of one request and their decoding. A command decodes its keys one after
// another and stops at the first failure, whose text the page shows as it stands:
//   invalid args `KEY` for command `NAME`: CAUSE
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::bridge {

class Arguments {
 public:
  // `text` is the argument object as the page serialised it. Text that is not a JSON object
  // does not fail here: it fails the first key that the command decodes.
  static Arguments parse(std::string command, std::string_view text);
  Arguments(std::string command, nlohmann::json object);

  // The name used in failure texts: the program command's name, or a service command's name
  // within its group ("open" for "plugin:dialog|open").
  const std::string& command() const { return command_; }

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // Like text(), but a failure describes only the kind of the value, never the value: it may
  // hold a secret.
  Result<std::string> secret(std::string_view key) const;
  // Absent or null gives nothing; anything else must be a JSON string.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer that is not negative. 4.0 and 4e0 are numbers with a fraction or exponent,
  // not integers, and are refused like 4.5.
  Result<std::uint64_t> count(std::string_view key) const;
  // Absent or null gives nothing; anything else as count().
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  // The member itself, for keys with a decoder of their own; fails only when it is missing.
  Result<const nlohmann::json*> member(std::string_view key) const;
  // The member, or nullptr when it is absent.
  Result<const nlohmann::json*> optional_member(std::string_view key) const;
  // The member's JSON text as the page wrote it (member order and number text kept), or
  // nothing when it is absent. Arguments made from a parsed object give its serialisation.
  Result<std::optional<std::string>> optional_member_text(std::string_view key) const;

  // The argument failure text for `key`.
  Error failure(std::string_view key, std::string_view cause) const;

 private:
  struct NotAnObject {
    std::string cause;
  };
  Arguments(std::string command, NotAnObject not_an_object);

  std::string command_;
  nlohmann::json object_;
  // The argument object's text when it was parsed here; empty otherwise.
  std::string text_;
  // Set when the arguments were not a JSON object; every key fails with it.
  std::optional<std::string> not_an_object_;
};

// Decoder-style causes for a value of the wrong JSON type, one line each, shaped
// "invalid type: integer `5`, expected a string". The second form leaves the value out.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);
std::string type_mismatch_without_value(const nlohmann::json& value, std::string_view expected);
// The cause for a member missing from a nested object: "missing field `NAME`".
std::string missing_field(std::string_view field);

// Checks one value against the rule of count(); empty when it is a non-negative integer.
std::optional<std::string> count_mismatch(const nlohmann::json& value);

}  // namespace quillon::bridge
