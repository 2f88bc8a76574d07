// The floor for the start-up and memory figures: the least a WebKitGTK window showing a page
// from a custom scheme costs. One 1280x800 window, one web view, a small static page from an
// app:// scheme registered as ours is (secure and CORS-enabled), and the same first-frame probe
// as the app; nothing else.
// With QUILLON_BENCH_ECHO=1 it is instead the floor for the bridge: a script message handler
// with reply that answers at once, called the way the app's page calls its commands (JSON text
// out, the value's JSON text back). It prints "echo-ready" once the page has loaded; each line
// "echo <count> [bytes [group]]" on stdin makes the page time <count> sequential round trips and
// print "echo-samples <JSON array of ms per call>", one sample per group of calls (10 without
// bytes, 1 with, unless given); end of input quits. With bytes, every answer's value is a text of
// that many characters, built once: the least that moving a file of that size costs.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bench_hook.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><p>floor</p></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = g_bytes_new_static(kPage, std::strlen(kPage));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kPage)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/html");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

GtkWidget* g_view = nullptr;

// Timed in groups of ten calls, as bench/host/bridge_latency.mjs times the app: the page's clock
// steps by whole milliseconds.
constexpr const char* kEchoScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.floorEcho;
  var done = window.webkit.messageHandlers.floorEchoDone;
  function invoke(command, args) {
    return handler.postMessage(JSON.stringify({ cmd: command, args: args, options: null }))
      .then(function (answer) { return JSON.parse(answer); });
  }
  window.__floorEcho = async function (count, bytes, group) {
    var samples = [];
    group = group > 0 ? group : bytes > 0 ? 1 : 10;
    for (var calls = 0; calls < count; calls += group) {
      var before = performance.now();
      for (var j = 0; j < group; j++) {
        var value = await invoke("echo", {});
        if (bytes > 0 && value.length !== bytes) throw new Error("echo of length " + value.length);
      }
      samples.push((performance.now() - before) / group);
    }
    done.postMessage(JSON.stringify(samples));
  };
  window.addEventListener("load", function () { done.postMessage("ready"); }, { once: true });
})();
)JS";

std::string g_echo_answer = "null";

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), g_echo_answer.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_echo_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (std::strcmp(text, "ready") == 0) {
    std::printf("echo-ready\n");
  } else {
    std::printf("echo-samples %s\n", text);
  }
  std::fflush(stdout);
  g_free(text);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  char* line = nullptr;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  int count = 0;
  int bytes = 0;
  int group = 0;
  if (line && std::sscanf(line, "echo %d %d %d", &count, &bytes, &group) >= 1 && count > 0) {
    bytes = bytes > 0 ? bytes : 0;
    group = group > 0 ? group : 0;
    g_echo_answer = bytes > 0 ? "\"" + std::string(bytes, 'a') + "\"" : "null";
    std::string call = "window.__floorEcho(" + std::to_string(count) + ", " +
                       std::to_string(bytes) + ", " + std::to_string(group) + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(g_view), call.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

void install_echo(WebKitUserContentManager* content) {
  WebKitUserScript* user_script =
      webkit_user_script_new(kEchoScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::floorEcho", G_CALLBACK(on_echo),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floorEcho",
                                                                         nullptr);
  g_signal_connect(content, "script-message-received::floorEchoDone", G_CALLBACK(on_echo_done),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floorEchoDone");
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  g_io_channel_unref(input);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "floor_window: cannot open a display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* echo = std::getenv("QUILLON_BENCH_ECHO");
  if (echo && std::strcmp(echo, "1") == 0) {
    install_echo(content);
  } else {
    quillon::platform::detail::install_bench_hook(content);
  }
  g_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), g_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_view), "app://localhost/");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  g_object_unref(context);
  return 0;
}
