// The main window's settings, fixed at build time, and the name the window's host gives itself
// to automation clients. (The identifiers the system and the stores know the application by are
// in common/identity.h.)
#pragma once

#include <string_view>

namespace quillon::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Quillon";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 640;

// WebDriver's browserName for this program.
inline constexpr std::string_view kAutomationName = "quillon";

}  // namespace quillon::app
