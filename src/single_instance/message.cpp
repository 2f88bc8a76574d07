#include "single_instance/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "common/utf8.h"

namespace quillon::single_instance {

std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message;
  if (is_valid_utf8(cwd)) message.append(cwd);
  message.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message.push_back('\0');
    message.append(args[i]);
  }
  return message;
}

std::optional<Handover> decode_handover(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  Handover handover;
  const std::size_t separator = bytes.find(std::string_view("\0\0", 2));
  if (separator == std::string_view::npos) return handover;
  handover.cwd.assign(bytes.substr(0, separator));
  std::string_view rest = bytes.substr(separator + 2);
  if (rest.empty()) return handover;
  for (;;) {
    const std::size_t nul = rest.find('\0');
    handover.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return handover;
}

std::string current_directory_text() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillon::single_instance
