// The page's side of the bridge meets the dispatcher here: each request the page posts is a JSON
// text {cmd, args}, answered later through WebKit's message reply. Main thread only.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/raw_json.h"
#include "platform/gtk_internal.h"
#include "platform/main_queue.h"

namespace quillon::platform::detail {
namespace {

// The page script posts its requests to window.webkit.messageHandlers.quillon.
constexpr char kMessageHandlerName[] = "quillon";

struct PageMessages {
  const bridge::Dispatcher* dispatcher;
  std::vector<std::string> allowed_origins;
};

using ReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply,
                    GlibRelease<WebKitScriptMessageReply, webkit_script_message_reply_unref>>;

// What answering a request needs; its references are dropped once the answer is sent.
struct PendingReply {
  ReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

// A GBytes that owns `text`: the page's string is made from the very buffer the text was
// written into.
GBytesPtr bytes_owning(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string& view = *owned;
  return GBytesPtr(g_bytes_new_with_free_func(
      view.data(), view.size(),
      [](gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
      owned.release()));
}

// The answer's JSON text goes to the page as it is: a success is the value's text, a failure the
// failure value's text behind a "!", which no JSON text starts with. The page parses it once
// (page_script.js), so a file or a listing is written once and never wrapped or copied here.
void send_answer(const PendingReply& pending, bridge::Answer answer) {
  if (answer.json.empty()) answer.json = "null";
  if (!answer.ok) answer.json.insert(0, 1, '!');
  GBytesPtr bytes = bytes_owning(std::move(answer.json));
  GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(pending.context.get(), bytes.get()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

// The command name and the argument object's text of a request, or nothing when it is not one.
struct Request {
  std::string command;
  std::string args_json;
};

std::optional<Request> parse_request(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  char* text = jsc_value_to_string(message);
  std::string request_text(text ? text : "");
  g_free(text);
  auto request = nlohmann::json::parse(request_text, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return std::nullopt;
  }
  // The arguments go on as text, not as the parsed object, so that what a command passes on
  // (an event payload) keeps the page's member order and number text.
  std::string args(bridge::raw_member_text(request_text, "args").value_or("{}"));
  return Request{request["cmd"].get<std::string>(), std::move(args)};
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer data) {
  const auto& page = *static_cast<const PageMessages*>(data);
  auto pending = std::make_shared<PendingReply>(PendingReply{
      ReplyPtr(webkit_script_message_reply_ref(reply)),
      GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))});
  auto request = parse_request(message);
  if (!request) {
    send_answer(*pending, {false, "\"malformed request\""});
    return TRUE;
  }
  // The message carries no sender, so the page the view shows now is the caller. The view
  // never leaves the allowed origins (the window's navigation policy), and this check keeps a
  // page that somehow got there from reaching the commands.
  WebKitWebView* view = main_web_view();
  const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string origin = origin_of(view_uri ? view_uri : "", page.allowed_origins);
  std::string caller = origin.empty() ? std::string(view_uri ? view_uri : "") : origin;
  page.dispatcher->dispatch(
      request->command, request->args_json, caller,
      [pending = std::move(pending)](bridge::Answer answer) mutable {
        // Program commands answer at once on this thread; an answer from another thread waits
        // for the main loop, which owns the reply, and takes the references there with it.
        if (g_main_context_is_owner(g_main_context_default())) {
          send_answer(*pending, std::move(answer));
        } else {
          post_to_main([pending = std::move(pending), answer = std::move(answer)]() mutable {
            send_answer(*pending, std::move(answer));
          });
        }
      });
  return TRUE;
}

bool url_has_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

std::string origin_of(std::string_view url, const std::vector<std::string>& allowed) {
  for (const auto& origin : allowed) {
    if (url_has_origin(url, origin)) return origin;
  }
  return {};
}

void handle_page_messages(WebKitUserContentManager* content, const bridge::Dispatcher& dispatcher,
                          std::vector<std::string> allowed_origins) {
  const std::string reply_signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect_data(
      content, reply_signal.c_str(), G_CALLBACK(on_page_message),
      new PageMessages{&dispatcher, std::move(allowed_origins)},
      [](gpointer data, GClosure*) { delete static_cast<PageMessages*>(data); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kMessageHandlerName, nullptr);
}

}  // namespace quillon::platform::detail
