#pragma once

namespace quillon::app {

// The whole start-up of the process and its event loop; returns the exit status once the main
// window has closed. Must run on the process's main thread.
int run(int argc, char** argv);

}  // namespace quillon::app
