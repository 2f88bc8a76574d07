#include "bridge/deep_link_commands.h"

#include <utility>

namespace quillon::bridge {

void register_deep_link_group(Dispatcher& dispatcher, const SharedServices& services) {
  CommandTable commands;
  // null until the system has reported opened URLs at least once.
  commands["get_current"] = answer_now([services](const Arguments&) -> Result<Answer> {
    auto links = services->current_links();
    if (!links) return success(nullptr);
    return success(*links);
  });
  dispatcher.register_group("deep-link", std::move(commands));
}

}  // namespace quillon::bridge
