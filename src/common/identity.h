// The names by which the system, the page and the credential store know the application. Each is
// written here once; modules that need one include this header.
#pragma once

#include <string_view>

namespace quillon {

// The reverse-DNS identifier: the local store's folder, the credential store's service name and
// the single-instance socket's name derive from it.
inline constexpr std::string_view kIdentifier = "dev.quillon.desktop";

// The origin of the embedded UI, served through the application's own scheme.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Links of this prefix are the ones the core relays to the page.
inline constexpr std::string_view kLinkPrefix = "quillon://";
// The scheme the desktop hands to the application ("quillon").
inline constexpr std::string_view kDeepLinkScheme = kLinkPrefix.substr(0, kLinkPrefix.find(':'));

}  // namespace quillon
