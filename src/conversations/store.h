// The kept conversations of this device: one SQLite file in the application's data folder,
// written only when the user has chosen to keep conversations (the page calls nothing here
// otherwise). The store never logs, and its error texts never carry an entry's text.
//
// The file is opened on first use and created only by an append: the other calls on a store
// without a file find nothing and create nothing. Faults:
// - A file SQLite reports as damaged (SQLITE_CORRUPT, SQLITE_NOTADB) is moved aside as
//   "conversations.sqlite3.damaged-<date>" (its write-ahead log beside it, with "-wal" added)
//   and a new one is started; the call is then made on the new file and take_notice() says so.
// - A file of a higher schema version is left alone and every call fails with kNewerVersion.
// - Any other failure (a lock, an I/O error, a full disk, a read-only folder) leaves the file as
//   it was: each write is one transaction.
// Not thread-safe: one thread at a time (the bridge's worker).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "conversations/sqlite.h"

namespace quillon::conversations {

inline constexpr std::string_view kFileName = "conversations.sqlite3";
inline constexpr std::string_view kNewerVersion =
    "Kept conversations were written by a newer version of Quillon.";

// The role whose entries count as turns.
inline constexpr std::string_view kUserRole = "user";

struct Entry {
  std::string id;       // the page's id for it, unique within its conversation
  std::string role;     // "user" entries are counted as turns
  std::string shown;    // the text it shows, for search only
  std::string content;  // JSON text, opaque to the store
};

struct Summary {
  std::string id;
  std::string title;
  std::int64_t created = 0;  // milliseconds since the Unix epoch
  std::int64_t updated = 0;
  std::int64_t turns = 0;
};

struct SummaryPage {
  std::vector<Summary> conversations;  // newest first
  std::int64_t total = 0;              // in the folder, on all pages
};

struct Conversation {
  Summary summary;
  std::string folder;
  std::vector<Entry> entries;  // in order; `shown` is left empty
  std::int64_t first = 0;      // the place of the first of `entries` among all, from 0
  std::int64_t total = 0;      // the conversation's entries, loaded or not
};

struct Match {
  std::string conversation;
  std::string folder;
  std::string title;
  std::string entry;
  // The text around the match in pieces: even indexes plain, odd indexes the matched words.
  std::vector<std::string> snippet;
};

class Store {
 public:
  using Clock = std::function<std::int64_t()>;

  // `data_directory` is the application's data folder; it is created on the first write when
  // missing. `now` gives milliseconds since the Unix epoch (the system clock when empty).
  explicit Store(std::string data_directory, Clock now = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A page of the folder's conversations, newest first.
  Result<SummaryPage> list(std::string_view folder, std::uint64_t offset, std::uint64_t limit);
  Result<Conversation> load(std::string_view id);
  // Some of its entries: the `last` ones before the place `before` (from 0), or all of them before
  // it without `last`; `before` defaults to the end and both are cut to what is kept. A long
  // conversation is opened by its last page, and only what is drawn is read.
  Result<Conversation> load_page(std::string_view id, std::optional<std::uint64_t> before,
                                 std::optional<std::uint64_t> last);
  // Adds the entries after the conversation's last one, creating the conversation in `folder`
  // with `title` when it does not exist yet (the folder and title of an existing one are kept).
  // True when it was created. All entries or none are kept.
  Result<bool> append(std::string_view id, std::string_view folder, std::string_view title,
                      const std::vector<Entry>& entries);
  // Replaces the entry with `entry.id` in place.
  Status replace(std::string_view id, const Entry& entry);
  Status rename(std::string_view id, std::string_view title);
  // Deleting removes the text from the file and its write-ahead log, not only from the lists.
  Status remove(std::string_view id);
  // All conversations of `folder`; with no folder, every conversation, the file itself and any
  // damaged files moved aside.
  Status remove_all(std::optional<std::string_view> folder);
  // Entries whose shown text matches every word of `query` (each as a word prefix), the newest
  // first, in all folders or in one.
  Result<std::vector<Match>> search(std::string_view query, std::optional<std::string_view> folder,
                                    std::uint64_t limit);

  // What the user should be told once about the file (that a damaged one was moved aside), or
  // nothing; taking it clears it.
  std::optional<std::string> take_notice();

  std::string path() const;

 private:
  enum class Need { kRead, kWrite };
  // The open connection, opening (and, for a write, creating) the file first; nullptr when
  // reading finds no file. Throws detail::SqlFailure.
  sqlite3* connection(Need need);
  // Runs `work` on the connection and turns a failure into its text; a damaged file is moved
  // aside and `work` runs once more on a new one.
  template <typename T, typename Work>
  Result<T> guarded(Need need, Work work);
  void open_file(Need need);
  void move_damaged_file_aside();
  void erase_deleted_text();

  std::string directory_;
  Clock now_;
  detail::Connection db_;
  std::optional<std::string> notice_;
};

}  // namespace quillon::conversations
