// How a write replaces a file's content: whole, never in part, keeping what it can of the file it
// replaces. The caller has found the folder by handle and checked what stands there.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace quillon::project::detail {

// The file a write replaces, opened for writing (which checks that the user may write it) but
// not truncated, and what it was like.
struct Existing {
  UniqueFd fd;
  struct stat status;
};

// Writes the whole content to a new file beside the name `name` in the folder `folder` and renames
// it over that name, so a failure (a full disk, a size limit) or a crash part way leaves the old
// content as it was. `existing` is the file there now, if any: its owner, group and mode are kept
// where they can be. A file with other hard links gets a new file under this name only, so a
// link that leads outside the project never carries the new content there. Where no file can be
// made in the folder, an existing file is rewritten in place.
Status replace_file(int folder, const std::string& name, std::optional<Existing> existing,
                    std::string_view content);

// Rewrites an open file where it stands, for when no file can be made beside it. A file that has
// another name (a hard link, which may lie outside the project) is refused.
Status write_in_place(UniqueFd fd, std::string_view content);

}  // namespace quillon::project::detail
