#include "startup/context.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>

#include "assets/assets.h"
#include "bridge/permissions.h"
#include "common/identity.h"

namespace quillon::startup {
namespace {

// The context is built on a thread of its own with this stack.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::string data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/tmp") + "/.local/share";
}

}  // namespace

Result<Context> build_context(const assets::AssetTable& table, const std::vector<std::string>& args,
                              const char* dev_url) {
  auto document = assets::get_asset(table, "/index.html");
  if (!document) return make_error("the embedded UI has no document: " + document.error());

  std::set<std::string_view> seen;
  for (auto command : bridge::main_window_permissions()) {
    if (!seen.insert(command).second) {
      return make_error("permission granted twice: " + std::string(command));
    }
  }

  Context context;
  context.assets = &table;
  context.allowed_origins.emplace_back(kAppOrigin);
  std::string dev(dev_url ? dev_url : "");
  if (!dev.empty()) {
    while (!dev.empty() && dev.back() == '/') dev.pop_back();
    context.allowed_origins.push_back(dev);
    context.start_url = dev + "/";
  } else {
    context.start_url = std::string(kAppOrigin) + "/";
  }
  context.data_directory = data_home() + "/" + std::string(kIdentifier);
  for (const auto& arg : args) {
    if (arg == "--automation") context.automation_requested = true;
  }
  return context;
}

Status run_on_context_thread(const std::function<void()>& build) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return make_error("unable to create thread with 8MiB stack");
  }
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  auto* job = new std::function<void()>(build);
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        pthread_setname_np(pthread_self(), "build-context");
        (*job)();
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete job;
    return make_error("unable to create thread with 8MiB stack");
  }
  pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace quillon::startup
