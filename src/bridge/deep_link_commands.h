// "plugin:deep-link|get_current": the links of the most recent report of opened URLs.
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace quillon::bridge {

void register_deep_link_group(Dispatcher& dispatcher, const SharedServices& services);

}  // namespace quillon::bridge
