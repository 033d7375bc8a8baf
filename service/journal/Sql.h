// The few SQLite calls the journal's own units share.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kovrad::journal {

// Runs statements that return no rows; false with SQLite's message.
bool Exec(sqlite3* db, const std::string& sql, std::string& error);
// The first column of the first row as an integer or as text; nullopt with the reason in
// error (empty when there was no row).
std::optional<int64_t> QueryInt(sqlite3* db, const std::string& sql, std::string& error);
std::optional<std::string> QueryText(sqlite3* db, const std::string& sql, std::string& error);

// A prepared statement that finalizes itself.
class TQuery {
 public:
  TQuery(sqlite3* db, const std::string& sql);
  ~TQuery() { sqlite3_finalize(stmt_); }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  int Step() { return sqlite3_step(stmt_); }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string Text(int column) const;
  std::string Error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kovrad::journal
