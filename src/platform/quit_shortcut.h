// Ctrl+Q on the main window. Internal to the GTK backend.
#pragma once

#include <gtk/gtk.h>

namespace quillon::platform::detail {

// Makes Ctrl+Q close `window` exactly as the window manager's close button does, so quitting
// from the keyboard takes the same way out (delete-event, destroy, end of the event loop).
void install_quit_shortcut(GtkWindow* window);

}  // namespace quillon::platform::detail
