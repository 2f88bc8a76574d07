// The options a person types: --help and --version answer on standard output and end the
// process before anything else starts, so they work without a display and never reach a
// running instance.
#pragma once

#include <optional>

namespace quillon::app {

// When the arguments ask for the help text or the version, prints it and returns the exit
// status; otherwise returns nothing and the start-up goes on as usual.
std::optional<int> answer_informational_options(int argc, char** argv);

}  // namespace quillon::app
