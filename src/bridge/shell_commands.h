// "plugin:shell|open": hands an address to the system's default handler, only when it matches
// the pattern below.
#pragma once

#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace quillon::bridge {

// The only paths "plugin:shell|open" hands to the system's default handler.
inline constexpr std::string_view kShellOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Whether `path` matches kShellOpenPattern.
bool is_openable(std::string_view path);

void register_shell_group(Dispatcher& dispatcher, const SharedServices& services);

}  // namespace quillon::bridge
