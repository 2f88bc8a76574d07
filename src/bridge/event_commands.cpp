#include "bridge/event_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::bridge {
namespace {

using nlohmann::json;

// Listening is not narrowed by target (every event here goes to everything), but a target
// must still be one the page can name.
Status check_target(const Arguments& args, std::string_view key) {
  constexpr std::array<std::string_view, 6> kKinds = {"Any",    "AnyLabel", "App",
                                                      "Window", "Webview",  "WebviewWindow"};
  const json& object = *QUILLON_TRY(args.member(key));
  if (!object.is_object()) return args.failure(key, type_mismatch(object, "an event target"));
  auto kind = object.find("kind");
  if (kind == object.end()) return args.failure(key, missing_field("kind"));
  if (!kind->is_string()) return args.failure(key, type_mismatch(*kind, "a string"));
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (std::find(kKinds.begin(), kKinds.end(), kind_text) == kKinds.end()) {
    return args.failure(key, "unknown variant " + to_json_text(*kind) +
                                 ", expected one of `Any`, `AnyLabel`, `App`, `Window`, "
                                 "`Webview`, `WebviewWindow`");
  }
  if (kind_text == "Any") return ok_status();
  auto label = object.find("label");
  if (label == object.end()) return args.failure(key, missing_field("label"));
  if (!label->is_string()) return args.failure(key, type_mismatch(*label, "a string"));
  return ok_status();
}

// The event name, refused with the registry's own text when it has a forbidden character.
Result<std::string> event_name(const Arguments& args) {
  std::string event = QUILLON_TRY(args.text("event"));
  if (!is_valid_event_name(event)) return make_error(std::string(kInvalidEventNameText));
  return event;
}

// The payload goes on as the page wrote it, so listeners see its member order and number text;
// an absent payload is sent as null.
Result<std::string> payload_text(const Arguments& args) {
  return QUILLON_TRY(args.optional_member_text("payload")).value_or("null");
}

}  // namespace

void register_event_group(Dispatcher& dispatcher, EventRegistry& events) {
  CommandTable commands;
  commands["listen"] = answer_now([&events](const Arguments& args) -> Result<Answer> {
    const std::string event = QUILLON_TRY(event_name(args));
    QUILLON_TRY(check_target(args, "target"));
    const std::uint64_t handler = QUILLON_TRY(args.count("handler"));
    return success(QUILLON_TRY(events.listen(event, handler)));
  });
  commands["unlisten"] = answer_now([&events](const Arguments& args) -> Result<Answer> {
    const std::string event = QUILLON_TRY(event_name(args));
    const std::uint64_t id = QUILLON_TRY(args.count("eventId"));
    QUILLON_TRY(events.unlisten(event, id));
    return success(nullptr);
  });
  commands["emit"] = answer_now([&events](const Arguments& args) -> Result<Answer> {
    const std::string event = QUILLON_TRY(event_name(args));
    const std::string payload = QUILLON_TRY(payload_text(args));
    QUILLON_TRY(events.emit(event, payload));
    return success(nullptr);
  });
  // Every event here goes to everything; the target is checked, not used.
  commands["emit_to"] = answer_now([&events](const Arguments& args) -> Result<Answer> {
    QUILLON_TRY(check_target(args, "target"));
    const std::string event = QUILLON_TRY(event_name(args));
    const std::string payload = QUILLON_TRY(payload_text(args));
    QUILLON_TRY(events.emit(event, payload));
    return success(nullptr);
  });
  dispatcher.register_group("event", std::move(commands));
}

}  // namespace quillon::bridge
