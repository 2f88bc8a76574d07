// Hands work from any thread to the thread that runs the default GLib main loop. Needs only
// GLib, so it is tested with a plain GMainLoop, without a display.
#pragma once

#include <functional>

namespace quillon::platform {

// Queues `work` onto the default main context; it runs on the thread that iterates that
// context (the main thread, once the event loop runs), never on the caller's thread, even
// when the loop has not started yet. Works posted from one thread run in the order posted.
void post_to_main(std::function<void()> work);

}  // namespace quillon::platform
