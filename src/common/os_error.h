// How an operating-system error is told to the user: one line, the same on every platform.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon {

// The platform's description of `error_number`, then " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same text as a failure, for a Result.
Error os_error(int error_number);

// What failed, then the platform's description of `error_number`, e.g.
// "cannot bind the socket: Address already in use".
std::string os_failure_text(std::string_view what, int error_number);

}  // namespace quillon
