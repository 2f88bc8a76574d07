#include "conversations/schema.h"

#include <array>
#include <string>

namespace quillon::conversations::detail {
namespace {

// Version 1. A conversation is named by the id its page gave it and belongs to one project
// folder; `turns` counts its user entries and is kept with them. An entry keeps what the page
// shows and sent as opaque JSON text (`content`) and, for search, the text it shows (`shown`).
// The full-text index reads its text from `entries` (external content), so the text is stored
// once and a snippet can be cut from it; the triggers keep the index in step with the table.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE conversations (
  id TEXT PRIMARY KEY NOT NULL,
  folder TEXT NOT NULL,
  title TEXT NOT NULL,
  created INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  turns INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX conversations_by_folder ON conversations (folder, updated DESC);
CREATE TABLE entries (
  row INTEGER PRIMARY KEY,
  conversation TEXT NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  id TEXT NOT NULL,
  role TEXT NOT NULL,
  shown TEXT NOT NULL,
  content TEXT NOT NULL,
  UNIQUE (conversation, position),
  UNIQUE (conversation, id)
);
CREATE VIRTUAL TABLE entries_text USING fts5 (
  shown, content = 'entries', content_rowid = 'row', tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER entries_text_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entries_text (rowid, shown) VALUES (new.row, new.shown);
END;
CREATE TRIGGER entries_text_delete AFTER DELETE ON entries BEGIN
  INSERT INTO entries_text (entries_text, rowid, shown) VALUES ('delete', old.row, old.shown);
END;
CREATE TRIGGER entries_text_update AFTER UPDATE OF shown ON entries BEGIN
  INSERT INTO entries_text (entries_text, rowid, shown) VALUES ('delete', old.row, old.shown);
  INSERT INTO entries_text (rowid, shown) VALUES (new.row, new.shown);
END;
)sql";

constexpr std::array<Migration, 1> kMigrations = {{{1, kVersion1}}};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

int user_version(sqlite3* db) {
  Statement query(db, "PRAGMA user_version");
  return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

void migrate(sqlite3* db, std::span<const Migration> steps) {
  if (steps.empty() || user_version(db) >= steps.back().version) return;
  Transaction transaction(db);
  // Read again inside the transaction: another connection may have upgraded the file meanwhile.
  const int from = user_version(db);
  int reached = from;
  for (const Migration& step : steps) {
    if (step.version <= from) continue;
    execute(db, step.sql);
    reached = step.version;
  }
  execute(db, ("PRAGMA user_version = " + std::to_string(reached)).c_str());
  transaction.commit();
}

}  // namespace quillon::conversations::detail
