#include "platform/quit_shortcut.h"

#include "platform/gtk_internal.h"

namespace quillon::platform::detail {
namespace {

gboolean on_quit_shortcut(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType,
                          gpointer) {
  gtk_window_close(GTK_WINDOW(acceleratable));
  return TRUE;
}

}  // namespace

void install_quit_shortcut(GtkWindow* window) {
  // An accelerator rather than a key-press handler: the window tries accelerators before the
  // focused web view sees the key, and Ctrl+Q is the only one taken, so the page's own
  // shortcuts (Ctrl+C, Ctrl+V, Ctrl+A in text fields) still reach it.
  GObjectPtr<GtkAccelGroup> accelerators(gtk_accel_group_new());
  GClosure* quit = g_cclosure_new(G_CALLBACK(on_quit_shortcut), nullptr, nullptr);
  gtk_accel_group_connect(accelerators.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit);
  gtk_window_add_accel_group(window, accelerators.get());
}

}  // namespace quillon::platform::detail
