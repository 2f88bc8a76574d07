// Request dispatch: a command name, its JSON arguments and the calling page's origin in, exactly
// one answer out. Program commands and service groups register into one table; the main
// window's permission set decides which service commands a page may reach.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/arguments.h"

namespace quillon::bridge {

// `json` is the JSON text of the success value, or of the failure value: for every failure we
// produce, a JSON string holding the one-line error text.
struct Answer {
  bool ok;
  std::string json;
};

Answer success(const nlohmann::ordered_json& value);
// A text, and a list of texts: the answers that can be large (a file's content, a listing). They
// are written straight into their JSON text, which is the text the JSON value would give, without
// building the value first. The templates take exactly these types, so success(content) reaches
// them while a literal or nullptr still makes a JSON value.
Answer success_text(std::string_view text);
Answer success_texts(const std::vector<std::string>& texts);
template <std::same_as<std::string> Text>
Answer success(const Text& text) {
  return success_text(text);
}
template <std::same_as<std::vector<std::string>> Texts>
Answer success(const Texts& texts) {
  return success_texts(texts);
}
Answer failure(std::string_view text);
// null for a success, the error text for a failure.
Answer status_answer(const Status& status);
// The text as a JSON string, or null when there is none.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text);

// Called exactly once per request, possibly after dispatch() has returned.
using Reply = std::function<void(Answer)>;
// `args` lives only for the call: a command that answers later copies what it decoded.
using Command = std::function<void(const Arguments& args, Reply reply)>;
using CommandTable = std::map<std::string, Command, std::less<>>;

class Dispatcher {
 public:
  // Pages from any other origin are refused, whatever they call.
  explicit Dispatcher(std::vector<std::string> allowed_origins);

  // A program command, reached by its exact name.
  void register_command(std::string name, Command command);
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
  std::map<std::string, CommandTable, std::less<>> groups_;
};

}  // namespace quillon::bridge
