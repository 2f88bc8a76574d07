// Event subscriptions, from the page and from the core itself. Every event is emitted to
// everything: a subscription hears each event of its name whatever target it listens on.
// Used on the main thread only; handlers may emit, listen and unlisten while an emit runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::bridge {

inline constexpr std::string_view kInvalidEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// ASCII letters and digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

class EventRegistry {
 public:
  // Hands one delivery to the page: call the callback `handler` with the object `delivery`,
  // the JSON text {"event":...,"payload":...,"id":...}.
  using PageDelivery = std::function<void(std::uint64_t handler, const std::string& delivery)>;
  // Receives the payload's JSON text as the emitter serialised it.
  using NativeHandler = std::function<void(const std::string& payload)>;

  explicit EventRegistry(PageDelivery deliver_to_page);

  // A page subscription; `handler` is the page's callback identifier. Gives the subscription id.
  Result<std::uint64_t> listen(std::string_view event, std::uint64_t handler);
  // Ends the subscription `id` when it listens to `event`; unknown ids are no failure.
  Status unlisten(std::string_view event, std::uint64_t id);
  // A subscription of the core itself; it stays for the whole run.
  Result<std::uint64_t> subscribe_native(std::string_view event, NativeHandler handler);
  // Ends every page subscription, for when the page is replaced by a new document: the new
  // page's callback identifiers start again from 1 and would otherwise receive the old page's
  // events. The core's own subscriptions stay.
  void drop_page_subscriptions();

  // Delivers to the page's subscriptions first, then, before returning, runs the core's own.
  // `payload_json` is inserted into the deliveries verbatim.
  Status emit(std::string_view event, std::string_view payload_json);

 private:
  struct Subscription {
    std::uint64_t id;
    std::string event;
    std::uint64_t page_handler;  // meaningful when `native` is empty
    NativeHandler native;
  };

  PageDelivery deliver_to_page_;
  std::uint64_t next_id_ = 1;
  std::vector<Subscription> subscriptions_;  // in order of subscription
};

}  // namespace quillon::bridge
