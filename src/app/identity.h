// The application's identity and main-window settings, fixed at build time.
#pragma once

#include <string_view>

namespace quillon::app {

inline constexpr std::string_view kProductName = "Quillon";
inline constexpr std::string_view kDescription = "Quillon — BYOK coding agent";
// The name the host reports to automation clients (WebDriver's browserName).
inline constexpr std::string_view kAutomationName = "quillon";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Quillon";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 640;

}  // namespace quillon::app
