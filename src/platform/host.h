// The desktop backend: the one window, its web view, the app:// origin, the page side of the
// bridge and the native services behind the service groups. Nothing above this folder includes
// GTK or WebKit; a macOS backend would be a sibling of this folder with the same header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/services.h"
#include "common/result.h"
#include "platform/main_queue.h"

namespace quillon::assets {
struct AssetTable;
}

namespace quillon::platform {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct HostConfig {
  WindowSettings window;
  std::string app_origin;                    // kAppOrigin
  std::string start_url;                     // what the window loads first
  std::vector<std::string> allowed_origins;  // origins whose pages may use the bridge
  std::string data_directory;                // persistent local store of the web view
  bool automation = false;                   // let WebKitWebDriver drive the window
  std::string automation_name;
  const assets::AssetTable* assets = nullptr;
  const bridge::Dispatcher* dispatcher = nullptr;
  // Called on the main thread each time the view commits a new document (a reload included).
  std::function<void()> on_new_document;
  // Asked on the main thread when the user closes the window (its close button, Ctrl+Q): true
  // lets it close, false holds it open (close_main_window() closes it later). Absent: it closes.
  std::function<bool()> on_close_request;
};

// Initialises the toolkit. Fails with a text when there is no display.
Status init_toolkit(int& argc, char**& argv);

// Creates the main window on `config.start_url`. Main thread, after init_toolkit.
Status create_main_window(const HostConfig& config);

// Closes the main window for good, without asking on_close_request; the run then ends.
void close_main_window();

// Runs `work` once on the main thread after `delay`; the function given back cancels it (it does
// nothing once the work has run).
std::function<void()> run_on_main_after(std::chrono::milliseconds delay,
                                        std::function<void()> work);

// Runs the event loop until the main window is closed or quit_event_loop() is called.
void run_event_loop();
void quit_event_loop();

// Makes the page call its callback `callback_id` with the delivery (a JSON object's text).
void deliver_to_page(std::uint64_t callback_id, const std::string& delivery_json);

// Brings the main window to the front, only when it is shown and not minimised.
void request_focus();

// The native services behind "dialog", "shell", "deep-link" and "credentials". Secrets are
// filed in the credential store under `credential_service`.
bridge::HostServices desktop_services(
    std::string credential_service,
    std::function<std::optional<std::vector<std::string>>()> current_links);

}  // namespace quillon::platform
