#include "bridge/dispatcher.h"

#include <algorithm>
#include <utility>

#include "bridge/permissions.h"

namespace quillon::bridge {
namespace {

constexpr std::string_view kServicePrefix = "plugin:";

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace

Dispatcher::Dispatcher(std::vector<std::string> allowed_origins)
    : allowed_origins_(std::move(allowed_origins)) {}

void Dispatcher::register_command(std::string name, Command command) {
  program_commands_.insert_or_assign(std::move(name), std::move(command));
}

void Dispatcher::register_granted_command(std::string name, Command command) {
  granted_commands_.insert_or_assign(std::move(name), std::move(command));
}

void Dispatcher::register_group(std::string group, CommandTable commands) {
  groups_.insert_or_assign(std::move(group), std::move(commands));
}

Result<Dispatcher::Route> Dispatcher::route(std::string_view name, std::string_view origin) const {
  // The page's messages carry no origin of their own and the window could, in principle, be
  // navigated elsewhere; a foreign page must not reach the user's files or the credential store,
  // so a request from anywhere but our own pages is refused before any table is consulted.
  if (std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) ==
      allowed_origins_.end()) {
    return make_error(concat({"Command ", name, " not allowed from origin ", origin}));
  }

  if (name.starts_with(kServicePrefix)) {
    if (!is_granted(name)) return make_error(concat({"Command ", name, " not allowed by ACL"}));
    // Every granted name has the form plugin:<group>|<command>.
    std::string_view rest = name.substr(kServicePrefix.size());
    std::size_t bar = rest.find('|');
    std::string_view group = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    auto found_group = groups_.find(group);
    if (found_group == groups_.end()) return make_error(concat({"plugin ", group, " not found"}));
    auto found = found_group->second.find(command);
    if (found == found_group->second.end()) {
      return make_error(concat({"Command ", name, " not found"}));
    }
    return Route{&found->second, std::string(command)};
  }

  auto found = program_commands_.find(name);
  if (found != program_commands_.end()) return Route{&found->second, std::string(name)};
  auto granted = granted_commands_.find(name);
  if (granted == granted_commands_.end())
    return make_error(concat({"Command ", name, " not found"}));
  if (!is_granted(name)) return make_error(concat({"Command ", name, " not allowed by ACL"}));
  return Route{&granted->second, std::string(name)};
}

void Dispatcher::dispatch(std::string_view command, std::string_view args_json,
                          std::string_view origin, Reply reply) const {
  auto routed = route(command, origin);
  if (!routed) return reply(failure(routed.error()));
  (*routed->command)(Arguments::parse(std::move(routed->name_in_texts), args_json),
                     std::move(reply));
}

void Dispatcher::dispatch_parsed(std::string_view command, const nlohmann::json& args,
                                 std::string_view origin, Reply reply) const {
  auto routed = route(command, origin);
  if (!routed) return reply(failure(routed.error()));
  (*routed->command)(Arguments(std::move(routed->name_in_texts), args), std::move(reply));
}

}  // namespace quillon::bridge
