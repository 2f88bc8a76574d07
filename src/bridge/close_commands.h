// The held close: while the page says it has unsaved changes, closing the window (the window
// manager's close button, Ctrl+Q) waits for the page to ask the user. The page is told with the
// event "window://close-requested" and answers with "answer_close_request"; a page that does not
// answer within the deadline does not keep the app open. Display-free: the window, the timer and
// the event are handed in.
//
// Each request the page is told of has an id, in the event's payload {"id": N}, which the page
// echoes in its answers. An answer can arrive after the user pressed close again (a "stay" on its
// way while a second request goes out); one that names an earlier request is ignored, so that it
// cannot cancel the question the page asks now. An answer without an id, from a page that knows
// nothing of ids, is taken for the current request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "bridge/dispatcher.h"

namespace quillon::bridge {

inline constexpr std::string_view kCloseRequestedEvent = "window://close-requested";
inline constexpr std::chrono::milliseconds kCloseAnswerDeadline{5000};

class CloseGuard {
 public:
  // Runs `work` once after `delay` on the thread that uses the guard; gives a function that
  // cancels it (a no-op once it has run).
  using Timer =
      std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()>)>;

  struct Hooks {
    Timer run_after;
    // Tells the page that the user asked to close: the event's payload as JSON text.
    std::function<void(std::string_view payload)> emit_close_requested;
    // Closes the window for good; no further close request is asked of the guard.
    std::function<void()> close_window;
  };

  explicit CloseGuard(Hooks hooks);
  ~CloseGuard();
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

  // The user asked to close. True: close now. False: held; the guard closes the window later
  // through `close_window`, or the page keeps it open.
  bool close_requested();

  // From the page. Clearing the flag while a close is held lets the close go on: what was to be
  // asked about is gone (saved, most often, by the question's own Save).
  void set_unsaved_changes(bool unsaved);

  // The page's answers, each naming the request it answers: an answer to an earlier request than
  // the latest changes nothing, and one that names none stands for the latest.
  //
  // The page shows its question: the deadline no longer runs, as the user may take their time.
  void page_asking(std::optional<std::uint64_t> request = std::nullopt);
  // The user chose to close (after saving or not).
  void page_confirmed(std::optional<std::uint64_t> request = std::nullopt);
  // The user chose to stay.
  void page_declined(std::optional<std::uint64_t> request = std::nullopt);
  // A new document replaced the page: whatever the old one held is gone with it.
  void page_replaced();

  bool unsaved() const { return unsaved_; }
  bool holding() const { return state_ != State::kIdle; }

 private:
  enum class State {
    kIdle,
    kAwaitingAnswer,  // the event went out; the deadline runs
    kAsking,          // the page asks the user; no deadline
  };

  void close();
  void cancel_deadline();
  bool is_latest(std::optional<std::uint64_t> request) const {
    return !request || *request == latest_request_;
  }

  Hooks hooks_;
  bool unsaved_ = false;
  bool closed_ = false;
  State state_ = State::kIdle;
  // The id of the last request the page was told of; the first is 1.
  std::uint64_t latest_request_ = 0;
  std::function<void()> cancel_deadline_;
};

// "set_unsaved_changes" {unsaved: boolean} and "answer_close_request" {answer: "asking" |
// "close" | "stay", id?: the request's id}, both answered with null.
void register_close_commands(Dispatcher& dispatcher, CloseGuard& guard);

}  // namespace quillon::bridge
