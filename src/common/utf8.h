// Strict UTF-8 (file contents, hand-over messages) and lossy UTF-8 (names on disk), shared by
// the core's modules.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, each maximal ill-formed subpart replaced by U+FFFD, and each
// backslash replaced by "/" when `backslash_to_slash` is set.
void append_lossy_utf8(std::string& out, std::string_view bytes, bool backslash_to_slash = false);

}  // namespace quillon
