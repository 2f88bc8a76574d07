// The project file service's reads, writes and removals: the only way the UI reaches a file,
// always inside the folder the user chose. Paths arrive as untrusted text (often straight from a
// model's reply), so every call re-validates the root and keeps each path below it, symbolic links
// included. The listing is in listing.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace quillon::project {

// Files larger than this (decimal kilobytes) are refused before any byte is read.
inline constexpr std::uint64_t kReadLimitBytes = 512'000;

Result<std::string> read_project_file(std::string_view root, std::string_view relative);

// Replaces the whole file, never in part: the old content stays on any failure. Refuses
// anything but a regular file (without waiting on a pipe).
Status write_project_file(std::string_view root, std::string_view relative,
                          std::string_view content);

// Removes the file that a write to the same path lands on: links are followed and refused as
// writing follows and refuses them, and the file they lead to goes, never a link. Folders and
// special files are refused, and so is the root itself.
Status remove_project_file(std::string_view root, std::string_view relative);

namespace detail {

// The open behind read_project_file, for the project search: the file checked and opened
// read-only, not read yet, and its size then; or the read's failure text.
struct FileForReading {
  UniqueFd fd;
  std::uint64_t size;
};
Result<FileForReading> open_for_reading(const std::string& canonical_root,
                                        std::string_view relative);

}  // namespace detail

}  // namespace quillon::project
