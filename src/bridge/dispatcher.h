// Request dispatch: a command name, its JSON arguments and the calling page's origin in, exactly
// one answer out. Program commands and service groups register into one table; the main
// window's permission set decides which service commands a page may reach.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/answer.h"
#include "bridge/arguments.h"
#include "bridge/command.h"
#include "common/result.h"

namespace quillon::bridge {

class Dispatcher {
 public:
  // Pages from any other origin are refused, whatever they call.
  explicit Dispatcher(std::vector<std::string> allowed_origins);

  // A program command, reached by its exact name.
  void register_command(std::string name, Command command);
  // The same for a command that only the permission set's window may call (permissions.h).
  void register_granted_command(std::string name, Command command);
  // A service group, reached as "plugin:<group>|<command>" once the permission set grants it.
  void register_group(std::string group, CommandTable commands);

  // `args_json` is the argument object as JSON text.
  void dispatch(std::string_view command, std::string_view args_json, std::string_view origin,
                Reply reply) const;
  // The same, for arguments already parsed (so that a string argument cannot pick the wrong
  // overload, this one has a name of its own).
  void dispatch_parsed(std::string_view command, const nlohmann::json& args,
                       std::string_view origin, Reply reply) const;

 private:
  struct Route {
    const Command* command;
    std::string name_in_texts;  // see Arguments::command()
  };
  // The command that `name` reaches from `origin`, or the failure text that refuses it.
  Result<Route> route(std::string_view name, std::string_view origin) const;

  std::vector<std::string> allowed_origins_;
  CommandTable program_commands_;
  CommandTable granted_commands_;
  std::map<std::string, CommandTable, std::less<>> groups_;
};

}  // namespace quillon::bridge
