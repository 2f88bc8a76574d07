// "plugin:credentials|get", "set" and "delete": secrets in the system's credential store, one
// per account name. A secret is never repeated in a failure text.
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace quillon::bridge {

void register_credentials_group(Dispatcher& dispatcher, const SharedServices& services);

}  // namespace quillon::bridge
