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

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  std::string text = error_description(::strerror_r(error_number, buffer, sizeof buffer), buffer);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

}  // namespace quillon
