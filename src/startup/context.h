// The application context: what start-up needs before the window exists, built once on a
// thread of its own and then read-only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillon::assets {
struct AssetTable;
}

namespace quillon::startup {

struct Context {
  const assets::AssetTable* assets = nullptr;
  std::string start_url;
  std::vector<std::string> allowed_origins;
  std::string data_directory;
  bool automation_requested = false;
};

// Fails when the asset table cannot serve the UI document, or the permission table is
// inconsistent: a build that would show an empty window is refused at start.
Result<Context> build_context(const assets::AssetTable& table, const std::vector<std::string>& args,
                              const char* dev_url);

// Runs `build` on a new thread with an 8 MiB stack named after its job and waits for it.
// Fails only when the thread cannot be created.
Status run_on_context_thread(const std::function<void()>& build);

}  // namespace quillon::startup
