// "plugin:dialog|open", "save" and "message": the dialogs' options as the page writes them, and
// the chosen paths or the answer as the page receives them.
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace quillon::bridge {

void register_dialog_group(Dispatcher& dispatcher, const SharedServices& services);

}  // namespace quillon::bridge
