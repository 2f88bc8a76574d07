// Members of a JSON object's text exactly as they were written, for values that travel on
// without being reinterpreted: an event payload keeps its member order, its number text and its
// spacing, which a parse and a new serialisation would change.
#pragma once

#include <optional>
#include <string_view>

namespace quillon::bridge {

// The text of the member `key` of the JSON object `object_text`, from the value's first
// character to its last. Nothing when the text is not a JSON object or has no such member.
// Keys compare after their escapes are decoded; of repeated keys the last one counts, as it
// does for the parsed object.
std::optional<std::string_view> raw_member_text(std::string_view object_text, std::string_view key);

}  // namespace quillon::bridge
