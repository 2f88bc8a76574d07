// The project search as the page reaches it. "search_project_files" runs on the search worker and
// answers once it is done; "cancel_search" {id} ends the search started with that id, which then
// answers "Search cancelled", and answers null itself.
//
// Ids are the page's: every caller in the page takes its ids from one counter (the UI's search
// command), so no two callers hold the same id and each cancels only searches it started. The
// core refuses an id that a search still waiting or running holds.
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/worker_queue.h"

namespace quillon::bridge {

// `searches` must outlive `dispatcher`. Both commands are granted to the main window only.
void register_search_commands(Dispatcher& dispatcher, WorkerQueue& searches);

}  // namespace quillon::bridge
