// How texts from the UI become locations on disk, and the checks that keep them inside the
// project folder. Shared by reading, writing and the listing; not part of the module's contract.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::project::detail {

// The refusal of a path that leads out of the project, whether by ".." or through a link, and
// whether a check by name or an open by handle finds it.
inline constexpr std::string_view kPathEscapes = "Path escapes project folder";
inline Error path_escapes() { return make_error(std::string(kPathEscapes)); }

// The kernel takes paths as C strings, and a NUL inside the text would silently cut it short;
// such a path fails with this text instead.
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";

// The absolute location of `path` with every link, "." and ".." resolved, as realpath(3) gives
// it; the error is an OS error text.
Result<std::string> canonicalize(std::string_view path);

// Canonicalises the project root; the error is "Invalid project folder: " + OS error text.
Result<std::string> check_root(std::string_view root);

// The canonical root followed by the names of `relative`, or "Invalid path" / "Path escapes
// project folder" when `relative` is absolute or climbs with "..".
Result<std::string> target_path(const std::string& canonical_root, std::string_view relative);

// Whether `path` is `canonical_root` or lies below it, component by component.
bool is_within(std::string_view canonical_root, std::string_view path);

// Where a write to the absolute `path` would land: existing leading folders resolved as they are
// on disk, a final link followed even when it points at nothing, missing names appended. The
// error is an OS error text (no permission to look into a folder, a loop of links).
Result<std::string> resolve_for_write(const std::string& path);

}  // namespace quillon::project::detail
