#include "conversations/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

#include "common/os_error.h"
#include "conversations/schema.h"

namespace quillon::conversations {
namespace {

using detail::SqlFailure;
using detail::Statement;
using detail::Transaction;

// Not SQLite codes: the failure of a file written by a newer build, and a call the file's content
// refuses (an unknown id), which says nothing about the connection.
constexpr int kNewerFile = -1;
constexpr int kRefused = -2;

// The snippet's marks around a matched word. The shown text is kept without them, so they can
// only come from the snippet function.
constexpr char kMarkStart = '\x02';
constexpr char kMarkEnd = '\x03';
constexpr int kSnippetWords = 16;

constexpr std::string_view kNoSuchConversation = "No kept conversation has this id.";
constexpr std::string_view kNoSuchEntry = "The kept conversation has no entry with this id.";
constexpr std::string_view kEntryKeptTwice =
    "An entry with this id is already kept in the conversation.";

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void fail_os(std::string_view what, int error_number) {
  throw SqlFailure{SQLITE_CANTOPEN, os_failure_text(what, error_number)};
}

bool exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// The data folder and the folders above it, made private to the user where they are new.
void make_folders(const std::string& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) fail_os("cannot create " + directory, error.value());
}

// The shown text as the index takes it: the snippet's marks are spaces in it.
std::string searchable(std::string_view shown) {
  std::string text(shown);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == kMarkStart || c == kMarkEnd; }, ' ');
  return text;
}

// Every word of the query as a quoted prefix, all of them required: the user's text is never
// read as the index's query language.
std::string match_expression(std::string_view query) {
  std::string expression;
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t start = query.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = query.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = query.size();
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : query.substr(start, end - start)) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += "\"*";
    at = end;
  }
  return expression;
}

std::vector<std::string> snippet_pieces(const std::string& marked) {
  std::vector<std::string> pieces(1);
  for (char c : marked) {
    if (c == kMarkStart || c == kMarkEnd) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

std::string damaged_stamp(std::int64_t now_ms) {
  const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

bool is_damaged_file_name(std::string_view name) {
  return name.starts_with(std::string(kFileName) + ".damaged-");
}

std::int64_t user_entries(const std::vector<Entry>& entries) {
  return std::count_if(entries.begin(), entries.end(),
                       [](const Entry& entry) { return entry.role == kUserRole; });
}

}  // namespace

Store::Store(std::string data_directory, Clock now)
    : directory_(std::move(data_directory)), now_(now ? std::move(now) : Clock(system_now)) {}

std::string Store::path() const { return directory_ + "/" + std::string(kFileName); }

std::optional<std::string> Store::take_notice() { return std::exchange(notice_, std::nullopt); }

sqlite3* Store::connection(Need need) {
  if (!db_) open_file(need);
  return db_.get();
}

void Store::open_file(Need need) {
  const std::string file = path();
  if (!exists(file)) {
    if (need == Need::kRead) return;
    make_folders(directory_);
    // Created here rather than by SQLite so that it is private from its first byte; SQLite gives
    // its write-ahead log and shared-memory file the same mode.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) fail_os("cannot create " + file, errno);
    if (fd >= 0) ::close(fd);
  }
  detail::Connection connection(file);
  sqlite3* db = connection.get();
  // Nothing is written before this check: a newer build's file stays exactly as it is.
  if (detail::user_version(db) > kSchemaVersion) {
    throw SqlFailure{kNewerFile, std::string(kNewerVersion)};
  }
  ::chmod(file.c_str(), 0600);
  sqlite3_busy_timeout(db, 2000);
  {
    Statement journal(db, "PRAGMA journal_mode = WAL");
    if (!journal.step() || journal.text(0) != "wal") {
      throw SqlFailure{SQLITE_CANTOPEN, "the file cannot have a write-ahead log"};
    }
  }
  // A commit is durable once it is in the log; a crash of the program loses none, and only a
  // crash of the system may lose the last ones. Freed space is overwritten with zeros, so deleted
  // text does not linger in the file.
  detail::execute(db,
                  "PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON;"
                  "PRAGMA foreign_keys = ON;");
  detail::migrate(db, detail::migrations());
  db_ = std::move(connection);
}

void Store::move_damaged_file_aside() {
  db_.close();
  const std::string file = path();
  const std::string stamp = damaged_stamp(now_());
  std::string aside = file + ".damaged-" + stamp;
  for (int count = 2; exists(aside) || exists(aside + "-wal"); ++count) {
    aside = file + ".damaged-" + stamp + "-" + std::to_string(count);
  }
  if (::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    fail_os("cannot move the damaged file aside", errno);
  }
  // The log belongs to the damaged file: left behind, it would be played into the new one.
  if (::rename((file + "-wal").c_str(), (aside + "-wal").c_str()) != 0 && errno != ENOENT) {
    fail_os("cannot move the damaged file's log aside", errno);
  }
  ::unlink((file + "-shm").c_str());
  notice_ = "Kept conversations could not be read; the damaged file was moved aside as " +
            aside.substr(directory_.size() + 1) + " and a new one was started.";
}

template <typename T, typename Work>
Result<T> Store::guarded(Need need, Work work) {
  for (int attempt = 0;; ++attempt) {
    try {
      return Result<T>(work(connection(need)));
    } catch (const SqlFailure& failure) {
      if (failure.code == kRefused) return make_error(failure.text);
      // Opened again by the next call, which then sees the file as it is by then.
      db_.close();
      const bool damaged = failure.code == SQLITE_CORRUPT || failure.code == SQLITE_NOTADB;
      if (!damaged || attempt > 0) return make_error(failure.text);
      try {
        move_damaged_file_aside();
      } catch (const SqlFailure& move_failure) {
        return make_error(move_failure.text);
      }
    }
  }
}

// Runs after a delete committed, with the deleted rows' text already overwritten in the table:
// the full-text index still holds the deleted words in its older segments until they are merged,
// and the write-ahead log still holds earlier copies of the pages.
void Store::erase_deleted_text() {
  sqlite3* db = db_.get();
  detail::execute(db, "INSERT INTO entries_text (entries_text) VALUES ('optimize')");
  Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (checkpoint.step() && checkpoint.integer(0) != 0) {
    throw SqlFailure{SQLITE_BUSY, "cannot empty the write-ahead log: it is in use"};
  }
}

Result<SummaryPage> Store::list(std::string_view folder, std::uint64_t offset,
                                std::uint64_t limit) {
  return guarded<SummaryPage>(Need::kRead, [&](sqlite3* db) {
    SummaryPage page;
    if (db == nullptr) return page;
    Statement rows(db,
                   "SELECT id, title, created, updated, turns FROM conversations WHERE folder = ?1 "
                   "ORDER BY updated DESC, id DESC LIMIT ?2 OFFSET ?3");
    rows.bind(1, folder)
        .bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)))
        .bind(3, static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)));
    while (rows.step()) {
      page.conversations.push_back(
          {rows.text(0), rows.text(1), rows.integer(2), rows.integer(3), rows.integer(4)});
    }
    Statement total(db, "SELECT count(*) FROM conversations WHERE folder = ?1");
    total.bind(1, folder);
    if (total.step()) page.total = total.integer(0);
    return page;
  });
}

Result<Conversation> Store::load(std::string_view id) {
  return load_page(id, std::nullopt, std::nullopt);
}

Result<Conversation> Store::load_page(std::string_view id, std::optional<std::uint64_t> before,
                                      std::optional<std::uint64_t> last) {
  return guarded<Conversation>(Need::kRead, [&](sqlite3* db) {
    if (db == nullptr) throw SqlFailure{kRefused, std::string(kNoSuchConversation)};
    Conversation conversation;
    Statement head(db,
                   "SELECT folder, title, created, updated, turns, "
                   "(SELECT count(*) FROM entries WHERE conversation = ?1) "
                   "FROM conversations WHERE id = ?1");
    head.bind(1, id);
    if (!head.step()) throw SqlFailure{kRefused, std::string(kNoSuchConversation)};
    conversation.folder = head.text(0);
    conversation.summary = {std::string(id), head.text(1), head.integer(2), head.integer(3),
                            head.integer(4)};
    conversation.total = head.integer(5);
    const auto total = static_cast<std::uint64_t>(conversation.total);
    const std::uint64_t end = std::min(before.value_or(total), total);
    const std::uint64_t first = last ? end - std::min(*last, end) : 0;
    conversation.first = static_cast<std::int64_t>(first);
    // The offset walks the index on (conversation, position) only: the rows skipped are not read.
    Statement entries(db,
                      "SELECT id, role, content FROM entries WHERE conversation = ?1 "
                      "ORDER BY position LIMIT ?2 OFFSET ?3");
    entries.bind(1, id)
        .bind(2, static_cast<std::int64_t>(end - first))
        .bind(3, static_cast<std::int64_t>(first));
    conversation.entries.reserve(end - first);
    while (entries.step()) {
      conversation.entries.push_back({entries.text(0), entries.text(1), {}, entries.text(2)});
    }
    return conversation;
  });
}

Result<bool> Store::append(std::string_view id, std::string_view folder, std::string_view title,
                           const std::vector<Entry>& entries) {
  return guarded<bool>(Need::kWrite, [&](sqlite3* db) {
    const std::int64_t now = now_();
    Transaction transaction(db);
    Statement last(db,
                   "SELECT (SELECT max(position) FROM entries WHERE conversation = ?1) "
                   "FROM conversations WHERE id = ?1");
    last.bind(1, id);
    const bool created = !last.step();
    std::int64_t position = created || last.is_null(0) ? 0 : last.integer(0) + 1;
    if (created) {
      Statement insert(db,
                       "INSERT INTO conversations (id, folder, title, created, updated) "
                       "VALUES (?1, ?2, ?3, ?4, ?4)");
      insert.bind(1, id).bind(2, folder).bind(3, title).bind(4, now).run();
    }
    Statement insert(db,
                     "INSERT INTO entries (conversation, position, id, role, shown, content) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const Entry& entry : entries) {
      const std::string shown = searchable(entry.shown);
      insert.bind(1, id).bind(2, position++).bind(3, entry.id).bind(4, entry.role);
      insert.bind(5, shown).bind(6, entry.content);
      try {
        insert.run();
      } catch (const SqlFailure& failure) {
        if (failure.code != SQLITE_CONSTRAINT) throw;
        throw SqlFailure{kRefused, std::string(kEntryKeptTwice)};
      }
      insert.reset();
    }
    Statement update(db, "UPDATE conversations SET updated = ?2, turns = turns + ?3 WHERE id = ?1");
    update.bind(1, id).bind(2, now).bind(3, user_entries(entries)).run();
    transaction.commit();
    return created;
  });
}

Status Store::replace(std::string_view id, const Entry& entry) {
  // Changes only what is kept: without a file there is nothing to change, and none is made.
  return guarded<Unit>(Need::kRead, [&](sqlite3* db) {
    if (db == nullptr) throw SqlFailure{kRefused, std::string(kNoSuchEntry)};
    const std::int64_t now = now_();
    Transaction transaction(db);
    Statement old(db, "SELECT role FROM entries WHERE conversation = ?1 AND id = ?2");
    old.bind(1, id).bind(2, entry.id);
    if (!old.step()) throw SqlFailure{kRefused, std::string(kNoSuchEntry)};
    const std::int64_t turns =
        (entry.role == kUserRole ? 1 : 0) - (old.text(0) == kUserRole ? 1 : 0);
    const std::string shown = searchable(entry.shown);
    Statement update(db,
                     "UPDATE entries SET role = ?3, shown = ?4, content = ?5 "
                     "WHERE conversation = ?1 AND id = ?2");
    update.bind(1, id).bind(2, entry.id).bind(3, entry.role).bind(4, shown);
    update.bind(5, entry.content).run();
    Statement touch(db, "UPDATE conversations SET updated = ?2, turns = turns + ?3 WHERE id = ?1");
    touch.bind(1, id).bind(2, now).bind(3, turns).run();
    transaction.commit();
    return Unit{};
  });
}

Status Store::rename(std::string_view id, std::string_view title) {
  return guarded<Unit>(Need::kRead, [&](sqlite3* db) {
    if (db == nullptr) throw SqlFailure{kRefused, std::string(kNoSuchConversation)};
    Statement update(db, "UPDATE conversations SET title = ?2 WHERE id = ?1");
    update.bind(1, id).bind(2, title).run();
    if (sqlite3_changes(db) == 0) {
      throw SqlFailure{kRefused, std::string(kNoSuchConversation)};
    }
    return Unit{};
  });
}

Status Store::remove(std::string_view id) {
  return guarded<Unit>(Need::kRead, [&](sqlite3* db) {
    if (db == nullptr) return Unit{};
    Transaction transaction(db);
    Statement entries(db, "DELETE FROM entries WHERE conversation = ?1");
    entries.bind(1, id).run();
    Statement conversation(db, "DELETE FROM conversations WHERE id = ?1");
    conversation.bind(1, id).run();
    const bool removed = sqlite3_changes(db) > 0;
    transaction.commit();
    if (removed) erase_deleted_text();
    return Unit{};
  });
}

Status Store::remove_all(std::optional<std::string_view> folder) {
  if (folder) {
    return guarded<Unit>(Need::kRead, [&](sqlite3* db) {
      if (db == nullptr) return Unit{};
      Transaction transaction(db);
      Statement entries(db,
                        "DELETE FROM entries WHERE conversation IN "
                        "(SELECT id FROM conversations WHERE folder = ?1)");
      entries.bind(1, *folder).run();
      Statement conversations(db, "DELETE FROM conversations WHERE folder = ?1");
      conversations.bind(1, *folder).run();
      const bool removed = sqlite3_changes(db) > 0;
      transaction.commit();
      if (removed) erase_deleted_text();
      return Unit{};
    });
  }
  // Opened first so that a newer build's file is refused and a damaged one is moved aside with
  // the others; then no file of the store is left.
  return guarded<Unit>(Need::kRead, [&](sqlite3*) {
    db_.close();
    // A damaged file found on the way is gone with the others: nothing is left to tell.
    notice_.reset();
    const std::string file = path();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (::unlink((file + suffix).c_str()) != 0 && errno != ENOENT) {
        fail_os("cannot remove " + file + suffix, errno);
      }
    }
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(directory_, error)) {
      const std::string name = item.path().filename().string();
      if (!is_damaged_file_name(name)) continue;
      if (::unlink(item.path().c_str()) != 0 && errno != ENOENT) {
        fail_os("cannot remove " + item.path().string(), errno);
      }
    }
    return Unit{};
  });
}

Result<std::vector<Match>> Store::search(std::string_view query,
                                         std::optional<std::string_view> folder,
                                         std::uint64_t limit) {
  const std::string expression = match_expression(query);
  return guarded<std::vector<Match>>(Need::kRead, [&](sqlite3* db) {
    std::vector<Match> matches;
    if (db == nullptr || expression.empty()) return matches;
    // Newest first, which the index gives without ranking every match: a common word or a short
    // beginning matches a good part of everything kept.
    Statement rows(db,
                   "SELECT e.conversation, c.folder, c.title, e.id, "
                   "snippet(entries_text, 0, char(2), char(3), '…', ?4) "
                   "FROM entries_text JOIN entries e ON e.row = entries_text.rowid "
                   "JOIN conversations c ON c.id = e.conversation "
                   "WHERE entries_text MATCH ?1 AND (?2 IS NULL OR c.folder = ?2) "
                   "ORDER BY entries_text.rowid DESC LIMIT ?3");
    rows.bind(1, expression);
    if (folder) {
      rows.bind(2, *folder);
    } else {
      rows.bind_null(2);
    }
    rows.bind(3, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    rows.bind(4, static_cast<std::int64_t>(kSnippetWords));
    while (rows.step()) {
      matches.push_back(
          {rows.text(0), rows.text(1), rows.text(2), rows.text(3), snippet_pieces(rows.text(4))});
    }
    return matches;
  });
}

}  // namespace quillon::conversations
