// The caret of the page's text fields: blinking while the user works, still once the app is left
// alone. Internal to the GTK backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillon::platform::detail {

// Watches the app's key presses, clicks, touches and focus changes, and gives `view` the
// desktop's caret blink while they come and a still, shown caret once none has come for the
// desktop's blink timeout. Call once, on the main thread, with the main window and its view.
void manage_caret_blink(WebKitWebView* view);

}  // namespace quillon::platform::detail
