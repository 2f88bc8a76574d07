// The project file service's listing: the project's files as one sorted list of project-relative
// paths, to a bounded depth, without hidden entries and build or dependency output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::project {

// Depth bound of a listing when the caller gives none.
inline constexpr std::uint64_t kDefaultListDepth = 4;

// How many names a listing may read before it gives up with "Too many files to list (more than
// 500,000); open a smaller folder.". Every name read in a folder counts, whether it is listed,
// entered, left out or skipped: links that fan out sideways (a folder holding many links to the
// next, which holds many links to the next...) multiply the walk without ever leading back up, and
// only a bound on the work itself stops them, whatever the folders hold.
inline constexpr std::uint64_t kListNameLimit = 500'000;

// Sorted by UTF-8 bytes. `max_depth` empty means kDefaultListDepth. Links are followed, except to
// a folder already on the way down (the root or one above): a link back up is not walked again.
// Folders this user may not read are left out; the root failing fails the listing.
//
// With `folder`, a path relative to the root, only that folder is listed, and `max_depth` counts
// from it. The path is checked as a read's is: absolute paths and ".." are refused with the same
// texts, and so is a folder that a link places outside the project. The paths listed are still
// relative to the root, beginning with `folder` as given (without "." or empty names), so that
// each can be read back as it stands.
Result<std::vector<std::string>> list_project_files(
    std::string_view root, std::optional<std::uint64_t> max_depth,
    std::optional<std::string_view> folder = std::nullopt);

namespace detail {

// The walk behind list_project_files, for its tests: appends, unsorted, the files found in
// `folder` (which is `canonical_root` or lies below it, at `depth`) and in its sub-folders down to
// `max_depth`. A sub-folder that this user may not open for reading is left out; `folder` itself
// failing, or any other folder or entry within the bound that cannot be read, fails the walk with
// its OS error text, and so does reading more than `name_limit` names.
Status collect_files(std::string_view canonical_root, std::string_view folder, std::uint64_t depth,
                     std::uint64_t max_depth, std::vector<std::string>& listing,
                     std::uint64_t name_limit = kListNameLimit);

}  // namespace detail

}  // namespace quillon::project
