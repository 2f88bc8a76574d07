#include "idle/caret_blink.h"

#include <algorithm>

namespace quillon::idle {

CaretBlink::CaretBlink(const DesktopBlink& desktop, Clock::time_point now) : desktop_(desktop) {
  input(now);
}

void CaretBlink::set_desktop(const DesktopBlink& desktop) {
  desktop_ = desktop;
  if (!desktop_.blink) blinking_ = false;
}

bool CaretBlink::input(Clock::time_point now) {
  last_input_ = now;
  const bool wakes = desktop_.blink && !blinking_;
  blinking_ = desktop_.blink;
  return wakes;
}

std::optional<CaretBlink::Clock::duration> CaretBlink::until_stop(Clock::time_point now) const {
  if (!blinking_) return std::nullopt;
  // GTK allows no timeout under a second; a smaller one from elsewhere stops at the next look.
  const auto timeout = std::chrono::seconds(std::max(desktop_.timeout_s, 0));
  return std::max(Clock::duration::zero(), last_input_ + timeout - now);
}

bool CaretBlink::stop_if_due(Clock::time_point now) {
  const auto left = until_stop(now);
  if (!left || *left > Clock::duration::zero()) return false;
  blinking_ = false;
  return true;
}

int CaretBlink::view_cycle_ms() const { return blinking_ ? desktop_.cycle_ms : kStillCycleMs; }

}  // namespace quillon::idle
