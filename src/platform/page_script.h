#pragma once

#include <string_view>

namespace quillon::platform {

// The page side of the bridge, added to the application's own document before any of its
// scripts run.
extern const std::string_view kPageBridgeScript;

}  // namespace quillon::platform
