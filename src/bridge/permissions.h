// The service commands that the page of the main window may call. A service command outside
// this set is refused before it reaches its group; the program's own commands are not in it.
#pragma once

#include <span>
#include <string_view>

namespace quillon::bridge {

// Full names ("plugin:<group>|<command>"), each once: the window shell's default sets for its
// built-in groups, the dialog, shell-open and deep-link defaults, and our credentials group.
std::span<const std::string_view> main_window_permissions();

bool is_granted(std::string_view command);

}  // namespace quillon::bridge
