// The main window of the GTK 3 + WebKitGTK 4.1 backend: the web view, the app:// origin and the
// page side of the bridge. Everything here runs on the main thread; other threads reach it only
// through post_to_main (main_queue.cpp).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "assets/assets.h"
#include "bridge/dispatcher.h"
#include "bridge/raw_json.h"
#include "bridge/shell_commands.h"
#include "platform/bench_hook.h"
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

// The page script posts its requests to window.webkit.messageHandlers.quillon.
constexpr char kMessageHandlerName[] = "quillon";

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A URL belongs to an origin when it is the origin itself or continues with "/", "?" or "#";
// a plain prefix test would let app://localhost.evil through.
bool url_has_origin(std::string_view url, std::string_view origin) {
  if (!starts_with(url, origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string origin_of(std::string_view url, const std::vector<std::string>& allowed) {
  for (const auto& origin : allowed) {
    if (url_has_origin(url, origin)) return origin;
  }
  return {};
}

// ---- app:// scheme -------------------------------------------------------------------------

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto response =
      assets::serve_request(*g_host->config.assets, uri ? uri : "", g_host->config.app_origin);
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* scheme_response =
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(scheme_response, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(scheme_response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(scheme_response, headers);
  webkit_uri_scheme_request_finish_with_response(request, scheme_response);
  g_object_unref(scheme_response);
}

// ---- requests from the page ----------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// A GBytes that owns `text`: the page's string is made from the very buffer the text was
// written into.
GBytes* bytes_owning(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string& view = *owned;
  return g_bytes_new_with_free_func(
      view.data(), view.size(),
      [](gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
      owned.release());
}

// The answer's JSON text goes to the page as it is: a success is the value's text, a failure the
// failure value's text behind a "!", which no JSON text starts with. The page parses it once
// (page_script.js), so a file or a listing is written once and never wrapped or copied here.
void send_answer(PendingReply pending, bridge::Answer answer) {
  if (answer.json.empty()) answer.json = "null";
  if (!answer.ok) answer.json.insert(0, 1, '!');
  GBytes* bytes = bytes_owning(std::move(answer.json));
  JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer) {
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  // The message carries no sender, so the page the view shows now is the caller. The view
  // never leaves the allowed origins (see on_decide_policy), and this check keeps a page that
  // somehow got there from reaching the commands.
  const char* view_uri = webkit_web_view_get_uri(g_host->view);
  std::string origin = origin_of(view_uri ? view_uri : "", g_host->config.allowed_origins);
  if (!jsc_value_is_string(message)) {
    send_answer(pending, {false, "\"malformed request\""});
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  std::string request_text(text ? text : "");
  g_free(text);
  auto request = nlohmann::json::parse(request_text, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    send_answer(pending, {false, "\"malformed request\""});
    return TRUE;
  }
  std::string command = request["cmd"].get<std::string>();
  // The arguments go on as text, not as the parsed object, so that what a command passes on
  // (an event payload) keeps the page's member order and number text.
  std::string_view args = bridge::raw_member_text(request_text, "args").value_or("{}");
  std::string caller = origin.empty() ? std::string(view_uri ? view_uri : "") : origin;
  g_host->config.dispatcher->dispatch(command, args, caller, [pending](bridge::Answer answer) {
    // Program commands answer at once on this thread; an answer from another thread waits for
    // the main loop, which owns the reply.
    if (g_main_context_is_owner(g_main_context_default())) {
      send_answer(pending, std::move(answer));
    } else {
      post_to_main([pending, answer = std::move(answer)]() mutable {
        send_answer(pending, std::move(answer));
      });
    }
  });
  return TRUE;
}

// ---- navigation ----------------------------------------------------------------------------

bool opens_externally(std::string_view uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://") ||
         starts_with(uri, "mailto:") || starts_with(uri, "tel:");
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
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_host->config.automation_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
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
// for one request. glibc maps each one afresh and unmaps it when it is freed until a larger one has
// been freed first, and the page faults of a fresh mapping cost several times the copy: a first
// read of a large file took twice as long as the same read after a listing. Kept in the heap, the
// next request reuses the memory.
void keep_large_buffers_in_heap() {
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
}

}  // namespace

GtkWindow* detail::main_gtk_window() {
  return g_host && g_host->window ? GTK_WINDOW(g_host->window) : nullptr;
}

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

  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", config.data_directory.c_str(), "base-cache-directory",
      (config.data_directory + "/cache").c_str(), nullptr);
  g_host->context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  const std::string scheme = config.app_origin.substr(0, config.app_origin.find(':'));
  webkit_web_context_register_uri_scheme(g_host->context, scheme.c_str(), serve_app_scheme, nullptr,
                                         nullptr);
  // Secure so the page counts as a secure context (crypto.randomUUID, fetch to https);
  // CORS-enabled so module scripts load. Never "local": that breaks module scripts.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_host->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (config.automation) {
    webkit_web_context_set_automation_allowed(g_host->context, TRUE);
    g_signal_connect(g_host->context, "automation-started", G_CALLBACK(on_automation_started),
                     nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::vector<std::string> patterns;
  for (const auto& origin : config.allowed_origins) patterns.push_back(origin + "/*");
  std::vector<const char*> allow_list;
  for (const auto& pattern : patterns) allow_list.push_back(pattern.c_str());
  allow_list.push_back(nullptr);
  std::string script(kPageBridgeScript);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string reply_signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect(content, reply_signal.c_str(), G_CALLBACK(on_page_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kMessageHandlerName, nullptr);
  detail::install_bench_hook(content);

  g_host->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->context, "user-content-manager", content,
      "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(g_host->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g_host->view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(g_host->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(g_host->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_host->window = window;
  gtk_widget_set_name(window, config.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_host->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), nullptr);
  detail::install_quit_shortcut(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  webkit_web_view_load_uri(g_host->view, config.start_url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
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
