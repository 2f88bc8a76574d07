// The main window of the GTK 3 + WebKitGTK 4.1 backend: the web view, the app:// origin, where the
// view may navigate, and events to the page (the page's requests are gtk_page_messages.cpp's).
// Everything here runs on the main thread; other threads reach it only through post_to_main
// (main_queue.cpp).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "bridge/shell_commands.h"
#include "platform/bench_hook.h"
#include "platform/caret_blink.h"
#include "platform/gtk_internal.h"
#include "platform/host.h"
#include "platform/page_script.h"
#include "platform/quit_shortcut.h"

namespace quillon::platform {
namespace {

struct HostState {
  HostConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
};

HostState* g_host = nullptr;

using detail::GBytesPtr;
using detail::GObjectPtr;
using detail::origin_of;

// ---- app:// scheme -------------------------------------------------------------------------

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto response =
      assets::serve_request(*g_host->config.assets, uri ? uri : "", g_host->config.app_origin);
  GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> scheme_response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(scheme_response.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(scheme_response.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(scheme_response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, scheme_response.get());
}

// ---- navigation ----------------------------------------------------------------------------

bool opens_externally(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The app has one window: a new-window request for a web address goes to the browser.
    if (opens_externally(target) && bridge::is_openable(target)) {
      std::string uri(target);
      g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!origin_of(target, g_host->config.allowed_origins).empty() || target == "about:blank") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A reload or any other load replaces the page and its callbacks. Its subscriptions are
// dropped on commit, not when loading starts: a load that fails before committing leaves the
// old page, and its subscriptions, alive.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer) {
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  if (g_host->config.on_new_document) g_host->config.on_new_document();
}

// ---- automation ----------------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_host->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  std::unique_ptr<WebKitApplicationInfo,
                  detail::GlibRelease<WebKitApplicationInfo, webkit_application_info_unref>>
      info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), g_host->config.automation_name.c_str());
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

// The close button and Ctrl+Q (which closes the window the same way) both arrive here; returning
// TRUE keeps the window while the page asks about unsaved changes.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_host->config.on_close_request) return FALSE;
  return g_host->config.on_close_request() ? FALSE : TRUE;
}

// The view asks to be closed when an automation session ends (or a page closes itself): with
// one window, that is quitting.
void on_view_close(WebKitWebView*, gpointer) {
  if (g_host->window) gtk_widget_destroy(g_host->window);
}

void on_window_destroy(GtkWidget*, gpointer) {
  g_host->window = nullptr;
  g_host->view = nullptr;
  gtk_main_quit();
}

// The bridge's large answers (a file of up to 512 KB, a listing of some MB) are buffers that live
// for one request. glibc maps each one afresh and unmaps it when it is freed, until a larger one
// has been freed first, and the page faults of a fresh mapping cost several times the copy. Kept
// in the heap, the next request reuses the memory.
void keep_large_buffers_in_heap() {
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
}

// Kept in the heap, that memory would also stay with the process once the requests stop: after a
// 30 MB listing, some 60 MB for good. So the heap is given back once the page has sent no request
// for a few seconds; the requests of a burst (a run of reads) come closer together than that, and
// keep reusing it.
constexpr gint64 kQuietBeforeTrimUs = 3 * G_USEC_PER_SEC;
gint64 g_last_page_request_us = 0;
guint g_heap_trim_source = 0;

gboolean trim_heap_once_quiet(gpointer) {
  const gint64 quiet = g_get_monotonic_time() - g_last_page_request_us;
  if (quiet < kQuietBeforeTrimUs) {
    const auto wait_ms = static_cast<guint>((kQuietBeforeTrimUs - quiet) / 1000 + 1);
    g_heap_trim_source = g_timeout_add(wait_ms, trim_heap_once_quiet, nullptr);
    return G_SOURCE_REMOVE;
  }
  g_heap_trim_source = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

gboolean note_page_request(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                           gpointer) {
  g_last_page_request_us = g_get_monotonic_time();
  if (g_heap_trim_source == 0) {
    g_heap_trim_source = g_timeout_add(kQuietBeforeTrimUs / 1000, trim_heap_once_quiet, nullptr);
  }
  return FALSE;  // on to the handler that answers the request
}

// Must be connected before the handler that answers the page's requests, which ends the signal.
void trim_heap_after_requests(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(note_page_request),
                   nullptr);
}

// ---- building the window -------------------------------------------------------------------

// The web context: where the local store lives, the app:// scheme and automation.
WebKitWebContext* create_web_context(const HostConfig& config) {
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", config.data_directory.c_str(), "base-cache-directory",
      (config.data_directory + "/cache").c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager.get());

  const std::string scheme = config.app_origin.substr(0, config.app_origin.find(':'));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_scheme, nullptr,
                                         nullptr);
  // Secure so the page counts as a secure context (crypto.randomUUID, fetch to https);
  // CORS-enabled so module scripts load. Never "local": that breaks module scripts.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return context;
}

// The content manager: the page side of the bridge, injected into our own pages before their
// scripts run, and the handler that answers its requests.
GObjectPtr<WebKitUserContentManager> create_content_manager(const HostConfig& config) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::vector<std::string> patterns;
  for (const auto& origin : config.allowed_origins) patterns.push_back(origin + "/*");
  std::vector<const char*> allow_list;
  for (const auto& pattern : patterns) allow_list.push_back(pattern.c_str());
  allow_list.push_back(nullptr);
  const std::string script(kPageBridgeScript);
  std::unique_ptr<WebKitUserScript, detail::GlibRelease<WebKitUserScript, webkit_user_script_unref>>
      user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                         allow_list.data(), nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  trim_heap_after_requests(content.get());
  detail::handle_page_messages(content.get(), *config.dispatcher, config.allowed_origins);
  detail::install_bench_hook(content.get());
  return content;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               bool automation) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

GtkWidget* create_window(const WindowSettings& settings, WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), nullptr);
  detail::install_quit_shortcut(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  return window;
}

}  // namespace

GtkWindow* detail::main_gtk_window() {
  return g_host && g_host->window ? GTK_WINDOW(g_host->window) : nullptr;
}

WebKitWebView* detail::main_web_view() { return g_host ? g_host->view : nullptr; }

Status init_toolkit(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) {
    return make_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  return ok_status();
}

Status create_main_window(const HostConfig& config) {
  if (!config.assets || !config.dispatcher) return make_error("host is missing its context");
  g_host = new HostState{config};
  keep_large_buffers_in_heap();

  g_host->context = create_web_context(config);
  GObjectPtr<WebKitUserContentManager> content = create_content_manager(config);
  g_host->view = create_web_view(g_host->context, content.get(), config.automation);
  g_host->window = create_window(config.window, g_host->view);
  detail::manage_caret_blink(g_host->view);

  webkit_web_view_load_uri(g_host->view, config.start_url.c_str());
  gtk_widget_show_all(g_host->window);
  gtk_window_present(GTK_WINDOW(g_host->window));
  return ok_status();
}

void close_main_window() {
  if (g_host && g_host->window) gtk_widget_destroy(g_host->window);
}

std::function<void()> run_on_main_after(std::chrono::milliseconds delay,
                                        std::function<void()> work) {
  struct Pending {
    std::function<void()> work;
    guint source = 0;
  };
  // Shared with the source, which drops its share when it is removed (run or cancelled).
  auto pending = std::make_shared<Pending>(Pending{std::move(work)});
  pending->source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto& shared = *static_cast<std::shared_ptr<Pending>*>(data);
        shared->source = 0;
        auto run = std::move(shared->work);
        if (run) run();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::shared_ptr<Pending>>(pending).release(),
      [](gpointer data) {
        std::unique_ptr<std::shared_ptr<Pending>>(static_cast<std::shared_ptr<Pending>*>(data));
      });
  return [weak = std::weak_ptr<Pending>(pending)] {
    auto shared = weak.lock();
    if (shared && shared->source != 0) g_source_remove(shared->source);
  };
}

void run_event_loop() { gtk_main(); }

void quit_event_loop() { gtk_main_quit(); }

void deliver_to_page(std::uint64_t callback_id, const std::string& delivery_json) {
  if (!g_host || !g_host->view) return;
  // The delivery goes in as a JS string literal (JSON text of the text) and is parsed by the
  // page, so no payload can turn into code.
  std::string script = "window.__QUILLON__&&window.__QUILLON__.__deliver(" +
                       nlohmann::json(callback_id).dump() + "," +
                       nlohmann::json(delivery_json).dump() + ");";
  webkit_web_view_evaluate_javascript(g_host->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void request_focus() {
  GtkWindow* window = detail::main_gtk_window();
  if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED)) return;
  gtk_window_present(window);
}

}  // namespace quillon::platform
