// What a command is to the dispatcher, and the adapters the command groups are written with. A
// command answers through a callback, since some answer only once a host service has (a dialog,
// the credential store); written through the adapters, a command is a function that returns its
// answer or an error text, so a failure is forwarded with QUILLON_TRY as everywhere else.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/answer.h"
#include "bridge/arguments.h"
#include "common/result.h"

namespace quillon::bridge {

// Called exactly once per request, possibly after the command has returned.
using Reply = std::function<void(Answer)>;
// `args` lives only for the call: a command that answers later copies what it decoded.
using Command = std::function<void(const Arguments& args, Reply reply)>;
using CommandTable = std::map<std::string, Command, std::less<>>;

// A command that answers before it returns: with `run`'s answer, or with its error text.
template <typename Run>
requires std::is_invocable_r_v < Result<Answer>,
const Run&, const Arguments& > Command answer_now(Run run) {
  return [run = std::move(run)](const Arguments& args, const Reply& reply) {
    Result<Answer> answer = run(args);
    reply(answer ? std::move(answer).value() : failure(answer.error()));
  };
}

// What a command does with its reply once its arguments are decoded: most often it hands the reply
// to a host service, which answers later.
using Later = std::function<void(Reply reply)>;

// A command that may answer after it returns. `start` decodes the arguments and gives back what
// to do with the reply, or an error text, which answers the request at once.
template <typename Start>
requires std::is_invocable_r_v < Result<Later>,
const Start&, const Arguments& > Command answer_later(Start start) {
  return [start = std::move(start)](const Arguments& args, Reply reply) {
    Result<Later> later = start(args);
    if (!later) return reply(failure(later.error()));
    (*later)(std::move(reply));
  };
}

// A host service's callback that answers the request: with `to_answer` of the service's value, or
// with the service's error text.
template <typename ToAnswer>
auto answer_with(Reply reply, ToAnswer to_answer) {
  return [reply = std::move(reply), to_answer = std::move(to_answer)](auto result) {
    if (!result) return reply(failure(result.error()));
    reply(to_answer(std::move(result).value()));
  };
}
// The same for a service whose success carries no value: the page receives null.
inline auto answer_with(Reply reply) {
  return answer_with(std::move(reply), [](Unit) { return success(nullptr); });
}

}  // namespace quillon::bridge
