#include "bridge/close_commands.h"

#include <string>
#include <utility>

namespace quillon::bridge {

CloseGuard::CloseGuard(Hooks hooks) : hooks_(std::move(hooks)) {}

CloseGuard::~CloseGuard() { cancel_deadline(); }

bool CloseGuard::close_requested() {
  if (closed_ || !unsaved_) {
    closed_ = true;
    return true;
  }
  // A request while the page already asks goes out again with a fresh deadline: a page that hung
  // while it asked cannot acknowledge it, and the second press then closes.
  if (state_ != State::kAwaitingAnswer) {
    state_ = State::kAwaitingAnswer;
    ++latest_request_;
    cancel_deadline_ = hooks_.run_after(kCloseAnswerDeadline, [this] {
      cancel_deadline_ = nullptr;
      if (state_ == State::kAwaitingAnswer) close();
    });
    hooks_.emit_close_requested(R"({"id":)" + std::to_string(latest_request_) + "}");
  }
  return false;
}

void CloseGuard::set_unsaved_changes(bool unsaved) {
  unsaved_ = unsaved;
  if (!unsaved && holding()) close();
}

void CloseGuard::page_asking(std::optional<std::uint64_t> request) {
  if (state_ != State::kAwaitingAnswer || !is_latest(request)) return;
  cancel_deadline();
  state_ = State::kAsking;
}

void CloseGuard::page_confirmed(std::optional<std::uint64_t> request) {
  // The page cannot close the window on its own: only a close the user asked for is confirmed.
  if (holding() && is_latest(request)) close();
}

void CloseGuard::page_declined(std::optional<std::uint64_t> request) {
  if (!is_latest(request)) return;
  cancel_deadline();
  state_ = State::kIdle;
}

void CloseGuard::page_replaced() {
  unsaved_ = false;
  if (holding()) close();
}

void CloseGuard::close() {
  cancel_deadline();
  state_ = State::kIdle;
  if (closed_) return;
  closed_ = true;
  hooks_.close_window();
}

void CloseGuard::cancel_deadline() {
  if (!cancel_deadline_) return;
  auto cancel = std::move(cancel_deadline_);
  cancel_deadline_ = nullptr;
  cancel();
}

namespace {

Result<bool> flag(const Arguments& args, std::string_view key) {
  const nlohmann::json* value = QUILLON_TRY(args.member(key));
  if (!value->is_boolean()) return args.failure(key, type_mismatch(*value, "a boolean"));
  return value->get<bool>();
}

enum class CloseAnswer { kAsking, kClose, kStay };

Result<CloseAnswer> close_answer(const Arguments& args, std::string_view key) {
  const std::string answer = QUILLON_TRY(args.text(key));
  if (answer == "asking") return CloseAnswer::kAsking;
  if (answer == "close") return CloseAnswer::kClose;
  if (answer == "stay") return CloseAnswer::kStay;
  return args.failure(
      key, "unknown variant `" + answer + "`, expected one of `asking`, `close`, `stay`");
}

}  // namespace

void register_close_commands(Dispatcher& dispatcher, CloseGuard& guard) {
  // Each answers before the guard acts: the window may close, and the run end, right after.
  dispatcher.register_command("set_unsaved_changes",
                              answer_later([&guard](const Arguments& args) -> Result<Later> {
                                const bool unsaved = QUILLON_TRY(flag(args, "unsaved"));
                                return Later([&guard, unsaved](const Reply& reply) {
                                  reply(success(nullptr));
                                  guard.set_unsaved_changes(unsaved);
                                });
                              }));
  dispatcher.register_command(
      "answer_close_request", answer_later([&guard](const Arguments& args) -> Result<Later> {
        const CloseAnswer answer = QUILLON_TRY(close_answer(args, "answer"));
        const std::optional<std::uint64_t> request = QUILLON_TRY(args.optional_count("id"));
        return Later([&guard, answer, request](const Reply& reply) {
          reply(success(nullptr));
          switch (answer) {
            case CloseAnswer::kAsking:
              return guard.page_asking(request);
            case CloseAnswer::kClose:
              return guard.page_confirmed(request);
            case CloseAnswer::kStay:
              return guard.page_declined(request);
          }
        });
      }));
}

}  // namespace quillon::bridge
