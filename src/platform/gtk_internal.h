// Shared between the GTK backend's files only.
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::bridge {
class Dispatcher;
}

namespace quillon::platform::detail {

// Owners for GLib's references, so that none is dropped by hand on some path and forgotten on
// another.
template <typename T, auto Release>
struct GlibRelease {
  void operator()(T* pointer) const {
    if (pointer) Release(pointer);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GlibRelease<T, g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, GlibRelease<GError, g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GlibRelease<GBytes, g_bytes_unref>>;

// The main window and its web view, or nullptr before they exist and after the window closed.
GtkWindow* main_gtk_window();
WebKitWebView* main_web_view();

// The origin among `allowed` that `url` belongs to, or empty when it belongs to none. A URL
// belongs to an origin when it is the origin itself or continues with "/", "?" or "#"; a plain
// prefix test would let app://localhost.evil through.
std::string origin_of(std::string_view url, const std::vector<std::string>& allowed);

// Answers the bridge requests the page posts to `content` (page_script.js) through `dispatcher`,
// which must outlive the window. Only pages of `allowed_origins` reach the commands.
void handle_page_messages(WebKitUserContentManager* content, const bridge::Dispatcher& dispatcher,
                          std::vector<std::string> allowed_origins);

}  // namespace quillon::platform::detail
