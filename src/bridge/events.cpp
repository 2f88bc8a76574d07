#include "bridge/events.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/answer.h"

namespace quillon::bridge {
namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), is_name_character);
}

EventRegistry::EventRegistry(PageDelivery deliver_to_page)
    : deliver_to_page_(std::move(deliver_to_page)) {}

Result<std::uint64_t> EventRegistry::listen(std::string_view event, std::uint64_t handler) {
  if (!is_valid_event_name(event)) return make_error(std::string(kInvalidEventNameText));
  std::uint64_t id = next_id_++;
  subscriptions_.push_back(Subscription{id, std::string(event), handler, nullptr});
  return id;
}

Status EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
  if (!is_valid_event_name(event)) return make_error(std::string(kInvalidEventNameText));
  std::erase_if(subscriptions_, [&](const Subscription& subscription) {
    return subscription.id == id && subscription.event == event && !subscription.native;
  });
  return ok_status();
}

Result<std::uint64_t> EventRegistry::subscribe_native(std::string_view event,
                                                      NativeHandler handler) {
  if (!is_valid_event_name(event)) return make_error(std::string(kInvalidEventNameText));
  std::uint64_t id = next_id_++;
  subscriptions_.push_back(Subscription{id, std::string(event), 0, std::move(handler)});
  return id;
}

void EventRegistry::drop_page_subscriptions() {
  std::erase_if(subscriptions_,
                [](const Subscription& subscription) { return !subscription.native; });
}

Status EventRegistry::emit(std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return make_error(std::string(kInvalidEventNameText));
  // The payload ends up inside a script that the page runs; text that is not JSON would break
  // that script, or worse, become part of it.
  if (!nlohmann::json::accept(payload_json)) return make_error("Event payload is not JSON");

  // Handlers may subscribe, unsubscribe or emit again while this runs, so work from copies.
  std::vector<std::pair<std::uint64_t, std::string>> page_deliveries;
  std::vector<NativeHandler> native_handlers;
  const std::string event_text = to_json_text(nlohmann::json(std::string(event)));
  for (const Subscription& subscription : subscriptions_) {
    if (subscription.event != event) continue;
    if (subscription.native) {
      native_handlers.push_back(subscription.native);
      continue;
    }
    std::string delivery = "{\"event\":";
    delivery += event_text;
    delivery += ",\"payload\":";
    delivery += payload_json;
    delivery += ",\"id\":";
    delivery += std::to_string(subscription.id);
    delivery += '}';
    page_deliveries.emplace_back(subscription.page_handler, std::move(delivery));
  }

  if (deliver_to_page_) {
    for (const auto& [handler, delivery] : page_deliveries) deliver_to_page_(handler, delivery);
  }
  const std::string payload(payload_json);
  for (const NativeHandler& handler : native_handlers) handler(payload);
  return ok_status();
}

}  // namespace quillon::bridge
