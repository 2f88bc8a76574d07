// When the caret blinks and when it stands still, by the desktop's settings and the user's input.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "idle/caret_blink.h"

namespace quillon::idle {
namespace {

using namespace std::chrono_literals;
using Clock = CaretBlink::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000h;

// One step of a session: something happens `at` after the start, then the caret is looked at.
struct Step {
  enum Kind { kLook, kInput, kTimer, kDesktop } kind;
  Clock::duration at;
  bool wakes_or_stops = false;  // what input() or stop_if_due() answered
  bool blinking = false;        // afterwards
  std::optional<Clock::duration> until_stop;
  DesktopBlink desktop{};  // for kDesktop
};

TEST(IdleCaretBlink, BlinksWhileInputComesAndStandsStillAfterTheTimeout) {
  const DesktopBlink gnome{};
  const DesktopBlink three_seconds{true, 1000, 3};
  const DesktopBlink no_blinking{false, 1200, 10};
  struct Case {
    const char* name;
    DesktopBlink desktop;
    std::vector<Step> steps;
  } cases[] = {
      {"blinks for 10 s after the last input, then stops",
       gnome,
       {{Step::kLook, 0s, false, true, 10s},
        {Step::kTimer, 9999ms, false, true, 1ms},
        {Step::kTimer, 10s, true, false, std::nullopt},
        {Step::kTimer, 20s, false, false, std::nullopt}}},
      {"each input moves the stop on",
       gnome,
       {{Step::kInput, 4s, false, true, 10s},
        {Step::kTimer, 10s, false, true, 4s},
        {Step::kInput, 13s, false, true, 10s},
        {Step::kTimer, 23s, true, false, std::nullopt}}},
      {"an input after the stop blinks again, for a full timeout",
       gnome,
       {{Step::kTimer, 10s, true, false, std::nullopt},
        {Step::kInput, 60s, true, true, 10s},
        {Step::kInput, 61s, false, true, 10s},
        {Step::kTimer, 71s, true, false, std::nullopt}}},
      {"the desktop's own timeout",
       three_seconds,
       {{Step::kTimer, 2s, false, true, 1s}, {Step::kTimer, 3s, true, false, std::nullopt}}},
      {"no blinking on the desktop: never blinks, nothing to wake for",
       no_blinking,
       {{Step::kLook, 0s, false, false, std::nullopt},
        {Step::kInput, 1s, false, false, std::nullopt},
        {Step::kTimer, 11s, false, false, std::nullopt}}},
      {"blinking turned off on the desktop stops the caret at once",
       gnome,
       {{Step::kDesktop, 2s, false, false, std::nullopt, no_blinking},
        {Step::kInput, 3s, false, false, std::nullopt}}},
      {"blinking turned back on blinks from the next input",
       no_blinking,
       {{Step::kDesktop, 2s, false, false, std::nullopt, gnome},
        {Step::kInput, 3s, true, true, 10s}}},
      {"a timeout from elsewhere under zero stops at the next look",
       {true, 1200, -5},
       {{Step::kLook, 0s, false, true, 0s}, {Step::kTimer, 0s, true, false, std::nullopt}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    CaretBlink caret(test.desktop, kStart);
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      const Step& step = test.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const auto now = kStart + step.at;
      bool answer = false;
      switch (step.kind) {
        case Step::kLook:
          break;
        case Step::kInput:
          answer = caret.input(now);
          break;
        case Step::kTimer:
          answer = caret.stop_if_due(now);
          break;
        case Step::kDesktop:
          caret.set_desktop(step.desktop);
          break;
      }
      EXPECT_EQ(answer, step.wakes_or_stops);
      EXPECT_EQ(caret.blinking(), step.blinking);
      EXPECT_EQ(caret.until_stop(now), step.until_stop);
    }
  }
}

TEST(IdleCaretBlink, GivesTheViewTheDesktopsCycleWhileBlinkingAndAStillOneOtherwise) {
  CaretBlink caret({true, 800, 10}, kStart);
  EXPECT_EQ(caret.view_cycle_ms(), 800);
  ASSERT_TRUE(caret.stop_if_due(kStart + 10s));
  EXPECT_EQ(caret.view_cycle_ms(), kStillCycleMs);
  ASSERT_TRUE(caret.input(kStart + 11s));
  EXPECT_EQ(caret.view_cycle_ms(), 800);

  CaretBlink never({false, 800, 10}, kStart);
  EXPECT_EQ(never.view_cycle_ms(), kStillCycleMs);
}

}  // namespace
}  // namespace quillon::idle
