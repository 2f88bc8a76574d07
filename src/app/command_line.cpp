#include "app/command_line.h"

#include <cstdio>
#include <string_view>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "unknown"
#endif

namespace quillon::app {
namespace {

constexpr std::string_view kHelp =
    "Usage: quillon [OPTION...] [URL]\n"
    "A desktop coding agent that works with your own model-provider keys.\n"
    "\n"
    "Options:\n"
    "  --help        show this help and exit\n"
    "  --version     print the version and exit\n"
    "  --automation  let WebKitWebDriver drive the window (test builds only)\n"
    "\n"
    "URL is a quillon:// link, such as the account site's sign-in callback. When Quillon is\n"
    "already running, a new launch hands its link to the running window and exits.\n"
    "GTK's own options (for example --display=DISPLAY) are accepted as well.\n";

}  // namespace

std::optional<int> answer_informational_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    // Past "--" everything is an operand, as with any other program.
    if (arg == "--") break;
    if (arg == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("quillon %s\n", QUILLON_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return std::nullopt;
}

}  // namespace quillon::app
