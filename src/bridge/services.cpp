#include "bridge/services.h"

#include <utility>

#include "bridge/credential_commands.h"
#include "bridge/deep_link_commands.h"
#include "bridge/dialog_commands.h"
#include "bridge/event_commands.h"
#include "bridge/shell_commands.h"

namespace quillon::bridge {

void register_service_groups(Dispatcher& dispatcher, EventRegistry& events, HostServices services) {
  auto shared = std::make_shared<const HostServices>(std::move(services));
  register_event_group(dispatcher, events);
  register_dialog_group(dispatcher, shared);
  register_shell_group(dispatcher, shared);
  register_deep_link_group(dispatcher, shared);
  register_credentials_group(dispatcher, shared);
}

}  // namespace quillon::bridge
