// The hand-over message a second launch writes to the running instance: its working directory,
// two NUL bytes, then its arguments (program path first) joined by single NUL bytes. The bytes
// must be UTF-8 as a whole; the running instance ignores anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::single_instance {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;

  bool operator==(const Handover&) const = default;
};

// `cwd` is sent as empty when it is not valid UTF-8. Arguments are sent exactly as given; one
// that is not UTF-8 makes the running instance ignore the whole message.
std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args);

// Nothing when `bytes` is not valid UTF-8. Without two NUL bytes in a row both the directory
// and the argument list are empty; an empty argument part gives an empty list.
std::optional<Handover> decode_handover(std::string_view bytes);

// This process's working directory, or "" when it cannot be read.
std::string current_directory_text();

}  // namespace quillon::single_instance
