// The program's own commands: the project file service, reached by the page under the names
// "read_project_file", "list_project_files", "write_project_file" and "remove_project_file" (the
// undo of a write that created a file).
#pragma once

#include "bridge/dispatcher.h"

namespace quillon::bridge {

void register_project_commands(Dispatcher& dispatcher);

}  // namespace quillon::bridge
