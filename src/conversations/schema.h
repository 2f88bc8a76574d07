// The layout of the conversations file and the one place it changes. The file's
// `PRAGMA user_version` is the number of the last step applied to it: 0 for a new, empty file.
#pragma once

#include <span>

#include "conversations/sqlite.h"

namespace quillon::conversations {

// The version this build writes. A file of a higher version was written by a newer build and
// is left alone.
inline constexpr int kSchemaVersion = 1;

namespace detail {

// One step: the statements that take a file from the version before it to `version`.
struct Migration {
  int version;
  const char* sql;
};

// This build's steps, in order; the last one's version is kSchemaVersion.
std::span<const Migration> migrations();

int user_version(sqlite3* db);

// Applies the steps above the file's version in one transaction, together with the new
// user_version, so the file is either as it was or at the last step's version. Throws
// SqlFailure. A file at or above the last step's version is not written.
void migrate(sqlite3* db, std::span<const Migration> steps);

}  // namespace detail
}  // namespace quillon::conversations
