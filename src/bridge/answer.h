// The one answer a request gets, as the JSON text the page receives: a success value, or a
// failure value that for every failure we produce is a JSON string holding the error text.
#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::bridge {

// `json` is the JSON text of the success value, or of the failure value.
struct Answer {
  bool ok;
  std::string json;
};

Answer success(const nlohmann::ordered_json& value);
// A text, and a list of texts: the answers that can be large (a file's content, a listing). They
// are written straight into their JSON text, which is the text the JSON value would give, without
// building the value first. The templates take exactly these types, so success(content) reaches
// them while a literal or nullptr still makes a JSON value.
Answer success_text(std::string_view text);
Answer success_texts(const std::vector<std::string>& texts);
template <std::same_as<std::string> Text>
Answer success(const Text& text) {
  return success_text(text);
}
template <std::same_as<std::vector<std::string>> Texts>
Answer success(const Texts& texts) {
  return success_texts(texts);
}
Answer failure(std::string_view text);
// null for a success, the error text for a failure.
Answer status_answer(const Status& status);
// The text as a JSON string, or null when there is none.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text);

// JSON text of any value, with bytes that are not UTF-8 replaced instead of thrown at.
std::string to_json_text(const nlohmann::ordered_json& value);
std::string to_json_text(const nlohmann::json& value);

}  // namespace quillon::bridge
