// How an operating-system error is told to the user: one line, the same on every platform.
#pragma once

#include <string>

namespace quillon {

// The platform's description of `error_number`, then " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace quillon
