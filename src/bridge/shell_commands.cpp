#include "bridge/shell_commands.h"

#include <regex>
#include <string>
#include <utility>

namespace quillon::bridge {

bool is_openable(std::string_view path) {
  static const std::regex pattern(std::string(kShellOpenPattern), std::regex::ECMAScript);
  // The pattern only constrains the first few characters (a scheme, one word character and one
  // more character), so matching a bounded prefix gives the same answer while keeping the
  // recursive regex engine's stack use small for very long input.
  constexpr std::size_t kEnoughToDecide = 64;
  std::string_view prefix = path.substr(0, kEnoughToDecide);
  return std::regex_search(prefix.begin(), prefix.end(), pattern);
}

void register_shell_group(Dispatcher& dispatcher, const SharedServices& services) {
  CommandTable commands;
  commands["open"] = answer_later([services](const Arguments& args) -> Result<Later> {
    std::string path = QUILLON_TRY(args.text("path"));
    // Only the system's default handler may open anything: a non-null `with`, a program of the
    // page's choosing, is refused.
    const nlohmann::json* with = QUILLON_TRY(args.optional_member("with"));
    if (with != nullptr && !with->is_null()) {
      return args.failure("with", "opening with a named program is not allowed");
    }
    if (!is_openable(path)) {
      return make_error(
          "Scoped command argument at position 0 was found, but failed regex "
          "validation " +
          std::string(kShellOpenPattern));
    }
    return Later([services, path = std::move(path)](Reply reply) mutable {
      services->open_uri(std::move(path), answer_with(std::move(reply)));
    });
  });
  dispatcher.register_group("shell", std::move(commands));
}

}  // namespace quillon::bridge
