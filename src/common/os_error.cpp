#include "common/os_error.h"

#include <cstring>

namespace quillon {
namespace {

// strerror_r comes in two flavours (GNU returns the text, XSI fills the buffer); accept both.
[[maybe_unused]] const char* error_description(int /*xsi_result*/, const char* buffer) {
  return buffer;
}
[[maybe_unused]] const char* error_description(const char* gnu_result, const char* /*buffer*/) {
  return gnu_result;
}

std::string description(int error_number) {
  char buffer[256] = {};
  return error_description(::strerror_r(error_number, buffer, sizeof buffer), buffer);
}

}  // namespace

std::string os_error_text(int error_number) {
  std::string text = description(error_number);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

Error os_error(int error_number) { return make_error(os_error_text(error_number)); }

std::string os_failure_text(std::string_view what, int error_number) {
  std::string text(what);
  text += ": ";
  text += description(error_number);
  return text;
}

}  // namespace quillon
