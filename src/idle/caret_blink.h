// When the caret of the page's text fields blinks. As on the rest of the desktop, it blinks while
// the user types and clicks, and stands still once no input has come for the desktop's blink
// timeout: a caret drawn twice a second keeps the web process and the window busy for as long
// as the app is left open. No display here; platform/caret_blink.cpp applies the decisions.
#pragma once

#include <chrono>
#include <limits>
#include <optional>

namespace quillon::idle {

// The desktop's cursor settings, as GTK names them: gtk-cursor-blink, gtk-cursor-blink-time (one
// on-and-off cycle) and gtk-cursor-blink-timeout.
struct DesktopBlink {
  bool blink = true;
  int cycle_ms = 1200;
  int timeout_s = 10;
};

// A blink cycle no session outlasts: the web view's caret, given it, stays as it is drawn.
inline constexpr int kStillCycleMs = std::numeric_limits<int>::max();

class CaretBlink {
 public:
  using Clock = std::chrono::steady_clock;

  // Blinking, as after an input at `now`, unless the desktop says no blinking.
  CaretBlink(const DesktopBlink& desktop, Clock::time_point now);

  // The desktop's settings as read again. "No blinking" stops the caret at once; the rest applies
  // from the next input on.
  void set_desktop(const DesktopBlink& desktop);

  // A key press, click or focus change at `now`. True when the caret had stopped and is to blink
  // again, with view_cycle_ms().
  bool input(Clock::time_point now);

  // How long from `now` until the caret is to stop; zero when that is due. Absent while it does
  // not blink, so nothing needs to wake for it.
  std::optional<Clock::duration> until_stop(Clock::time_point now) const;

  // Stops the blinking when its time has come: true when the caret is to be made still now.
  bool stop_if_due(Clock::time_point now);

  bool blinking() const { return blinking_; }

  // The cycle the web view is to be given: the desktop's while blinking, else kStillCycleMs.
  int view_cycle_ms() const;

 private:
  DesktopBlink desktop_;
  bool blinking_ = false;
  Clock::time_point last_input_;
};

}  // namespace quillon::idle
