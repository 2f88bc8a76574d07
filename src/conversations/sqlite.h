// A thin RAII layer over SQLite for the conversation store: one connection, prepared statements
// and transactions. A failing call throws SqlFailure, which the store turns into an error text at
// its public border, so its own code reads as a plain sequence of statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::conversations::detail {

// SQLite's primary result code and a one-line text saying what failed and why.
struct SqlFailure {
  int code;
  std::string text;
};

// Throws SqlFailure for anything but SQLITE_OK, SQLITE_ROW and SQLITE_DONE.
void check(sqlite3* db, int result);
// The failure of the call on `db` that gave `result`.
SqlFailure failure_of(sqlite3* db, int result);

// Runs statements without results, such as a pragma or the schema.
void execute(sqlite3* db, const char* sql);

class Connection {
 public:
  Connection() = default;
  // Opens an existing file for reading and writing; it is never created here.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as in SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  Statement& bind_null(int index);
  // True while there is a row to read.
  bool step();
  // Steps a statement that gives no rows.
  void run();
  void reset();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK unless commit() ran, so a failure half way leaves the
// file as it was.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

}  // namespace quillon::conversations::detail
