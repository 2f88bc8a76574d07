// The project file service: the only way the UI reaches files, always inside the folder the
// user chose. Paths arrive as untrusted text (often straight from a model's reply), so every
// call re-validates the root and keeps each path below it, symbolic links included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::project {

// Files larger than this (decimal kilobytes) are refused before any byte is read.
inline constexpr std::uint64_t kReadLimitBytes = 512'000;
// Depth bound of a listing when the caller gives none.
inline constexpr std::uint64_t kDefaultListDepth = 4;

Result<std::string> read_project_file(std::string_view root, std::string_view relative);

// Replaces the whole file, never in part: the old content stays on any failure. Refuses
// anything but a regular file (without waiting on a pipe).
Status write_project_file(std::string_view root, std::string_view relative,
                          std::string_view content);

// Removes the file that a write to the same path lands on: links are followed and refused as
// writing follows and refuses them, and the file they lead to goes, never a link. Folders and
// special files are refused, and so is the root itself.
Status remove_project_file(std::string_view root, std::string_view relative);

// Sorted by UTF-8 bytes. `max_depth` empty means kDefaultListDepth. Links are followed, except to
// a folder already on the way down (the root or one above): a link back up is not walked again.
Result<std::vector<std::string>> list_project_files(std::string_view root,
                                                    std::optional<std::uint64_t> max_depth);

// The walk behind list_project_files: appends, unsorted, the files found in `folder` (which is
// `canonical_root` or lies below it, at `depth`) and in its sub-folders down to `max_depth`.
// Fails with the OS error text of the first folder or entry within the bound that cannot be read.
Status collect_files(std::string_view canonical_root, std::string_view folder, std::uint64_t depth,
                     std::uint64_t max_depth, std::vector<std::string>& listing);

}  // namespace quillon::project
