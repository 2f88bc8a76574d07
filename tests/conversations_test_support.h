// Shared by the conversation store tests: a data folder of its own per test, a clock that moves
// one second per reading, entries made from a word, and direct looks at the file through SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/store.h"
#include "project_test_support.h"

namespace quillon::conversations::testing {

using project::testing::TempTree;

inline Store::Clock ticking_clock(std::int64_t start = 1'000'000) {
  return [now = start]() mutable { return now += 1000; };
}

// An entry whose shown text is `text` and whose content is JSON holding it.
inline Entry entry(std::string id, std::string role, std::string text) {
  std::string content = R"({"role":")" + role + R"(","text":")" + text + R"("})";
  return {std::move(id), std::move(role), std::move(text), std::move(content)};
}

// A pragma's or a query's first value, read through a connection of the test's own.
inline std::string query_file(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "error";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      const int result = sqlite3_step(statement);
      if (result == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        value = text != nullptr ? reinterpret_cast<const char*>(text) : "null";
      } else {
        value = result == SQLITE_DONE ? "no row" : sqlite3_errmsg(db);
      }
    } else {
      value = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db);
  return value;
}

// Runs statements on the file through a connection of the test's own; empty or the error.
inline std::string run_on_file(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  }
  sqlite3_close_v2(db);
  return error;
}

inline std::string describe(const Status& status) {
  return status.ok() ? "ok" : "error: " + status.error();
}

inline std::string describe(const Result<bool>& created) {
  if (!created.ok()) return "error: " + created.error();
  return *created ? "created" : "appended";
}

inline std::string describe(const Result<SummaryPage>& page) {
  if (!page.ok()) return "error: " + page.error();
  std::string text = "total " + std::to_string(page->total) + ":";
  for (const Summary& summary : page->conversations) {
    text += " [" + summary.id + " \"" + summary.title + "\" turns " +
            std::to_string(summary.turns) + " created " + std::to_string(summary.created) +
            " updated " + std::to_string(summary.updated) + "]";
  }
  return text;
}

inline std::string describe(const Result<Conversation>& conversation) {
  if (!conversation.ok()) return "error: " + conversation.error();
  std::string text = conversation->summary.id + " in " + conversation->folder + " \"" +
                     conversation->summary.title + "\":";
  for (const Entry& kept : conversation->entries) {
    text += " [" + kept.id + " " + kept.role + " " + kept.content + "]";
  }
  return text;
}

inline std::string describe(const Result<std::vector<Match>>& matches) {
  if (!matches.ok()) return "error: " + matches.error();
  std::string text = std::to_string(matches->size()) + ":";
  for (const Match& match : *matches) {
    text += " [" + match.conversation + "/" + match.entry + " in " + match.folder + " \"" +
            match.title + "\" ";
    for (std::size_t i = 0; i < match.snippet.size(); ++i) {
      text += i % 2 == 1 ? "<" + match.snippet[i] + ">" : match.snippet[i];
    }
    text += "]";
  }
  return text;
}

}  // namespace quillon::conversations::testing
