#include "bridge/permissions.h"

#include <algorithm>
#include <array>

namespace quillon::bridge {
namespace {

// The main window's permission set, as data, group by group: the default sets of a desktop
// window shell's built-in groups (application, events, images, menus, paths, resources, tray,
// web views, windows), then the dialog, shell and deep-link defaults and our credentials and
// conversations groups.
//
// Most of these names have no service group behind them: this program registers only "event",
// "dialog", "shell", "deep-link" and "credentials" (services.cpp), and "conversations"
// (conversation_commands.cpp). The others stay granted so that the page meets the failures it
// would meet from a full window shell: a granted command of a group that is not here fails with
// "plugin <group> not found", and only a command outside the set with "not allowed by ACL". Adding
// a group is then a registration, not a change of the set.
constexpr std::array<std::string_view, 105> kMainWindowPermissions = {
    // Application information.
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|tauri_version",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // Event emitting and listening.
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // Images.
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // Menus.
    "plugin:menu|new",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // Paths.
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // Resources.
    "plugin:resources|close",
    // Tray: granted by default although no tray group is registered.
    "plugin:tray|new",
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_menu",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_title",
    "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // Web-view queries.
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // Window queries.
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|title",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|theme",
    "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize",
    // Dialogs: message, open and save only; ask and confirm are not granted.
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    // Shell: opening with the system's default handler, nothing else.
    "plugin:shell|open",
    // Deep links: the query of the current links.
    "plugin:deep-link|get_current",
    // Our own group: the UI keeps secrets in the platform's credential store through it.
    "plugin:credentials|get",
    "plugin:credentials|set",
    "plugin:credentials|delete",
    // Our own group: the kept conversations, when the user has chosen to keep them.
    "plugin:conversations|list_conversations",
    "plugin:conversations|load_conversation",
    "plugin:conversations|append_conversation_entries",
    "plugin:conversations|replace_conversation_entry",
    "plugin:conversations|rename_conversation",
    "plugin:conversations|delete_conversation",
    "plugin:conversations|delete_conversations",
    "plugin:conversations|search_conversations",
};

// The program's own commands that only the main window may call. The file commands are not here:
// any page of the window may call them. These start work that goes on after the request.
constexpr std::string_view kMainWindowProgramCommands[] = {
    "search_project_files",
    "cancel_search",
};

}  // namespace

std::span<const std::string_view> main_window_permissions() { return kMainWindowPermissions; }

bool is_granted(std::string_view command) {
  return std::find(kMainWindowPermissions.begin(), kMainWindowPermissions.end(), command) !=
             kMainWindowPermissions.end() ||
         std::find(std::begin(kMainWindowProgramCommands), std::end(kMainWindowProgramCommands),
                   command) != std::end(kMainWindowProgramCommands);
}

}  // namespace quillon::bridge
