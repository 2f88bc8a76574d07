// "plugin:event|listen", "unlisten", "emit" and "emit_to": the page's side of the event
// registry.
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/events.h"

namespace quillon::bridge {

// `events` must outlive `dispatcher`.
void register_event_group(Dispatcher& dispatcher, EventRegistry& events);

}  // namespace quillon::bridge
