#include "bridge/event_commands.h"

#include <algorithm>
#include <array>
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
  auto event = args.text("event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) return make_error(std::string(kInvalidEventNameText));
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
  commands["listen"] = [&events](const Arguments& args, const Reply& reply) {
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    if (auto target = check_target(args, "target"); !target) return reply(failure(target.error()));
    auto handler = args.count("handler");
    if (!handler) return reply(failure(handler.error()));
    auto id = events.listen(*event, *handler);
    if (!id) return reply(failure(id.error()));
    reply(success(*id));
  };
  commands["unlisten"] = [&events](const Arguments& args, const Reply& reply) {
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    auto id = args.count("eventId");
    if (!id) return reply(failure(id.error()));
    reply(status_answer(events.unlisten(*event, *id)));
  };
  commands["emit"] = [&events](const Arguments& args, const Reply& reply) {
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    auto payload = payload_text(args);
    if (!payload) return reply(failure(payload.error()));
    reply(status_answer(events.emit(*event, *payload)));
  };
  // Every event here goes to everything; the target is checked, not used.
  commands["emit_to"] = [&events](const Arguments& args, const Reply& reply) {
    if (auto target = check_target(args, "target"); !target) return reply(failure(target.error()));
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    auto payload = payload_text(args);
    if (!payload) return reply(failure(payload.error()));
    reply(status_answer(events.emit(*event, *payload)));
  };
  dispatcher.register_group("event", std::move(commands));
}

}  // namespace quillon::bridge
