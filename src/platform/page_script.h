// The page side of the bridge (page_script.js), added to the application's own document before
// any of its scripts run. Requests travel as JSON text both ways: converting JS objects through
// the engine would lose member order, which several answers depend on. An answer comes back as
// the value's JSON text, a failure's behind a "!"; event deliveries arrive through __deliver with
// the delivery text.
#pragma once

#include <string_view>

namespace quillon::platform {

// The script's bytes exactly as they are in page_script.js; compiled in at build time.
extern const std::string_view kPageBridgeScript;

}  // namespace quillon::platform
