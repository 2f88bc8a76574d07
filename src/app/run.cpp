#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/identity.h"
#include "assets/assets.h"
#include "bridge/close_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/project_commands.h"
#include "bridge/services.h"
#include "common/identity.h"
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

[[noreturn]] void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The "deep-link" group's memory of the most recent report of opened URLs.
class CurrentLinks {
 public:
  void replace(std::vector<std::string> urls) {
    std::lock_guard lock(mutex_);
    links_ = std::move(urls);
  }
  std::optional<std::vector<std::string>> get() const {
    std::lock_guard lock(mutex_);
    return links_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> links_;
};

// Road 1: the system opened URLs of our scheme. The page hears "deep-link://new-url" first;
// the relay, a core subscription, then sends "deep-link-auth" before the emit returns.
void report_opened_urls(bridge::EventRegistry& events, CurrentLinks& links,
                        const std::vector<std::string>& urls) {
  (void)events.emit(kNewUrlEvent, nlohmann::json(urls).dump());
  links.replace(urls);
}

// On Linux the desktop starts the program with the link as an argument; for the first
// instance those arguments are the URLs the system asked it to open.
std::vector<std::string> opened_urls_in_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto url = deeplink::serialize_absolute_url(args[i]);
    if (url && url->rfind(std::string(kDeepLinkScheme) + ":", 0) == 0) urls.push_back(*url);
  }
  return urls;
}

}  // namespace

int run(int argc, char** argv) {
  if (auto status = answer_informational_options(argc, argv)) return *status;
  std::vector<std::string> args(argv, argv + argc);

  // The application context is built on a thread of its own with a large stack; the main
  // thread waits for it.
  std::optional<Result<startup::Context>> built;
  auto thread = startup::run_on_context_thread([&] {
    built.emplace(startup::build_context(assets::embedded_asset_table(), args, QUILLON_DEV_URL));
  });
  if (!thread) fatal_stop(thread.error());
  if (!built || !built->ok()) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n",
                 built ? built->error().c_str() : "no context");
    return 101;
  }
  startup::Context context = std::move(built->value());

  // Built-in groups first: events, with the program's own commands beside them.
  bridge::EventRegistry events([](std::uint64_t handler, const std::string& delivery) {
    platform::deliver_to_page(handler, delivery);
  });
  bridge::Dispatcher dispatcher(context.allowed_origins);
  bridge::register_project_commands(dispatcher);
  bridge::CloseGuard close_guard(
      {platform::run_on_main_after,
       [&events] { (void)events.emit(bridge::kCloseRequestedEvent, "null"); },
       platform::close_main_window});
  bridge::register_close_commands(dispatcher, close_guard);
  CurrentLinks links;

  // "single-instance" runs before anything else is set up: a second launch hands its
  // arguments to the running instance and ends here, without a window.
  auto instance = single_instance::start_single_instance(
      single_instance::default_socket_path(),
      single_instance::encode_handover(single_instance::current_directory_text(), args),
      [&events](std::vector<std::string> launch_args, std::string /*cwd*/) {
        auto payload = deeplink::second_launch_payload(launch_args);
        platform::post_to_main([&events, payload = std::move(payload)] {
          if (payload) (void)events.emit(kAuthEvent, *payload);
          platform::request_focus();
        });
      });
  if (instance.role == single_instance::Role::kHandedOver) return 0;

  if (auto toolkit = platform::init_toolkit(argc, argv); !toolkit) {
    fatal_stop("error while running application: " + toolkit.error());
  }

  // "shell", "dialog", "deep-link" (and our "credentials") with the event group.
  bridge::register_service_groups(
      dispatcher, events,
      platform::desktop_services(std::string(kIdentifier), [&links] { return links.get(); }));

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
  host.on_new_document = [&events, &close_guard] {
    events.drop_page_subscriptions();
    close_guard.page_replaced();
  };
  host.on_close_request = [&close_guard] { return close_guard.close_requested(); };
  if (auto window = platform::create_main_window(host); !window) {
    fatal_stop("Failed to setup app: " + window.error());
  }

  // The setup step: the deep-link relay, for the rest of the run.
  auto relay = events.subscribe_native(kNewUrlEvent, [&events](const std::string& payload) {
    if (auto auth = deeplink::relay_payload(payload)) (void)events.emit(kAuthEvent, *auth);
  });
  if (!relay) fatal_stop("Failed to setup app: " + relay.error());

  // Links this instance was started with reach no page subscription yet; they are kept as
  // the current links all the same.
  if (auto urls = opened_urls_in_arguments(args); !urls.empty()) {
    report_opened_urls(events, links, urls);
  }

  platform::run_event_loop();
  if (instance.listener) instance.listener->stop();
  return 0;
}

}  // namespace quillon::app
