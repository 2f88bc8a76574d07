#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_window.h"
#include "assets/assets.h"
#include "bridge/close_commands.h"
#include "bridge/conversation_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/project_commands.h"
#include "bridge/search_commands.h"
#include "bridge/services.h"
#include "bridge/worker_queue.h"
#include "common/identity.h"
#include "deeplink/current_links.h"
#include "deeplink/links.h"
#include "platform/host.h"
#include "single_instance/message.h"
#include "single_instance/socket.h"
#include "startup/context.h"

#ifndef QUILLON_DEV_URL
#define QUILLON_DEV_URL ""
#endif
#ifndef QUILLON_AUTOMATION
#define QUILLON_AUTOMATION 0
#endif

namespace quillon::app {
namespace {

constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
constexpr std::string_view kAuthEvent = "deep-link-auth";

// An emit fails only for a refused event name or a payload that is not JSON, and what is emitted
// below is neither: the emits drop their Status.

[[noreturn]] void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The application context, built on a thread of its own with a large stack while this thread
// waits. Nothing when building it failed; the failure has been written to standard error.
std::optional<startup::Context> build_context_on_its_thread(const std::vector<std::string>& args) {
  std::optional<Result<startup::Context>> built;
  auto thread = startup::run_on_context_thread([&] {
    built.emplace(startup::build_context(assets::embedded_asset_table(), args, QUILLON_DEV_URL));
  });
  if (!thread) fatal_stop(thread.error());
  if (!built || !built->ok()) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n",
                 built ? built->error().c_str() : "no context");
    return std::nullopt;
  }
  return std::move(*built).value();
}

// The system opened URLs of our scheme. The page hears "deep-link://new-url" first; the relay,
// a core subscription, then sends "deep-link-auth" before the emit returns.
void report_opened_urls(bridge::EventRegistry& events, deeplink::CurrentLinks& links,
                        const std::vector<std::string>& urls) {
  (void)events.emit(kNewUrlEvent, nlohmann::json(urls).dump());
  links.replace(urls);
}

// A later launch handed over its arguments: its links go to the page and the window comes to the
// front. Runs on the listener's thread, so all of it waits for the main loop.
single_instance::SecondLaunchHandler second_launch_handler(bridge::EventRegistry& events) {
  return [&events](std::vector<std::string> launch_args, std::string /*cwd*/) {
    auto payload = deeplink::second_launch_payload(launch_args);
    platform::post_to_main([&events, payload = std::move(payload)] {
      if (payload) (void)events.emit(kAuthEvent, *payload);
      platform::request_focus();
    });
  };
}

platform::HostConfig host_config(const startup::Context& context,
                                 const bridge::Dispatcher& dispatcher,
                                 bridge::EventRegistry& events, bridge::CloseGuard& close_guard,
                                 bridge::WorkerQueue& searches) {
  platform::HostConfig host;
  host.window = {std::string(kMainWindowLabel),
                 std::string(kMainWindowTitle),
                 kWindowWidth,
                 kWindowHeight,
                 kWindowMinWidth,
                 kWindowMinHeight};
  host.app_origin = std::string(kAppOrigin);
  host.start_url = context.start_url;
  host.allowed_origins = context.allowed_origins;
  host.data_directory = context.data_directory;
  host.automation = QUILLON_AUTOMATION && context.automation_requested;
  host.automation_name = std::string(kAutomationName);
  host.assets = context.assets;
  host.dispatcher = &dispatcher;
  host.on_new_document = [&events, &close_guard, &searches] {
    events.drop_page_subscriptions();
    // The page that asked for them is gone, and a new one counts its search ids afresh.
    searches.cancel_all();
    close_guard.page_replaced();
  };
  host.on_close_request = [&close_guard] { return close_guard.close_requested(); };
  return host;
}

// The setup step, once the window exists: the relay from "deep-link://new-url" to
// "deep-link-auth", for the rest of the run.
Status subscribe_deep_link_relay(bridge::EventRegistry& events) {
  QUILLON_TRY(events.subscribe_native(kNewUrlEvent, [&events](const std::string& payload) {
    if (auto auth = deeplink::relay_payload(payload)) (void)events.emit(kAuthEvent, *auth);
  }));
  return ok_status();
}

}  // namespace

int run(int argc, char** argv) {
  if (auto status = answer_informational_options(argc, argv)) return *status;
  std::vector<std::string> args(argv, argv + argc);

  std::optional<startup::Context> context = build_context_on_its_thread(args);
  if (!context) return 101;

  // Built-in groups first: events, with the program's own commands beside them.
  bridge::EventRegistry events([](std::uint64_t handler, const std::string& delivery) {
    platform::deliver_to_page(handler, delivery);
  });
  // Declared before the dispatcher, whose commands use it: it goes last, once the window has
  // closed, ending the searches still waiting or running. A search yields the cores to the window.
  bridge::WorkerQueue searches("project-search", platform::post_to_main,
                               bridge::WorkerQueue::Priority::kBackground);
  // The kept conversations, with a worker of their own so that no search holds up the write of a
  // turn. Declared before the dispatcher, whose commands use them; the file is opened only when
  // the page first asks. At normal priority: a conversation being opened is waited for, and its
  // short work would crawl behind any busy program at the lowest.
  conversations::Store conversation_store(context->data_directory);
  bridge::WorkerQueue conversation_worker("conversations", platform::post_to_main);
  bridge::Dispatcher dispatcher(context->allowed_origins);
  bridge::register_project_commands(dispatcher);
  bridge::register_conversation_group(dispatcher, conversation_worker, conversation_store);
  bridge::register_search_commands(dispatcher, searches);
  bridge::CloseGuard close_guard({platform::run_on_main_after,
                                  [&events](std::string_view payload) {
                                    (void)events.emit(bridge::kCloseRequestedEvent, payload);
                                  },
                                  platform::close_main_window});
  bridge::register_close_commands(dispatcher, close_guard);
  deeplink::CurrentLinks links;

  // "single-instance" runs before anything else is set up: a second launch hands its
  // arguments to the running instance and ends here, without a window.
  auto instance = single_instance::start_single_instance(
      single_instance::default_socket_path(),
      single_instance::encode_handover(single_instance::current_directory_text(), args),
      second_launch_handler(events));
  if (instance.role == single_instance::Role::kHandedOver) return 0;

  if (auto toolkit = platform::init_toolkit(argc, argv); !toolkit) {
    fatal_stop("error while running application: " + toolkit.error());
  }

  // "shell", "dialog", "deep-link" (and our "credentials") with the event group.
  bridge::register_service_groups(
      dispatcher, events,
      platform::desktop_services(std::string(kIdentifier), [&links] { return links.get(); }));

  if (auto window = platform::create_main_window(
          host_config(*context, dispatcher, events, close_guard, searches));
      !window) {
    fatal_stop("Failed to setup app: " + window.error());
  }
  if (auto relay = subscribe_deep_link_relay(events); !relay) {
    fatal_stop("Failed to setup app: " + relay.error());
  }

  // Links this instance was started with reach no page subscription yet; they are kept as
  // the current links all the same.
  if (auto urls = deeplink::opened_urls_of_launch(args); !urls.empty()) {
    report_opened_urls(events, links, urls);
  }

  platform::run_event_loop();
  // A turn kept as the window closed is written before the program ends.
  bridge::finish_conversation_writes(conversation_worker);
  if (instance.listener) instance.listener->stop();
  return 0;
}

}  // namespace quillon::app
