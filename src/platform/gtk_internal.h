// Shared between the GTK backend's files only.
#pragma once

#include <gtk/gtk.h>

namespace quillon::platform::detail {

// The main window, or nullptr before it exists and after it closed.
GtkWindow* main_gtk_window();

}  // namespace quillon::platform::detail
