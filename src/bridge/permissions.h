// The service commands that the page of the main window may call. A service command outside
// this set is refused before it reaches its group. Of the program's own commands only those
// registered as granted (Dispatcher::register_granted_command) are in it; the others need no
// grant.
#pragma once

#include <span>
#include <string_view>

namespace quillon::bridge {

// Full names ("plugin:<group>|<command>"), each once: the window shell's default sets for its
// built-in groups, the dialog, shell-open and deep-link defaults, and our credentials group.
std::span<const std::string_view> main_window_permissions();

// A service command of the set above, or a program command granted to the main window.
bool is_granted(std::string_view command);

}  // namespace quillon::bridge
