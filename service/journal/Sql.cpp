/*
 * Wraps SQLite's prepare, step and column calls: QueryInt and QueryText both run through QueryOne,
 * which differs only in how it reads the column and leaves finalizing to TQuery on every return.
 */
#include "journal/Sql.h"

namespace kovrad::journal {

TQuery::TQuery(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

std::string TQuery::Text(int column) const {
  // A NULL column becomes an empty string. Taking the length from SQLite keeps text with zero
  // bytes in it whole.
  const auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

namespace {

template <typename T, typename Read>
std::optional<T> QueryOne(sqlite3* db, const std::string& sql, std::string& error, Read read) {
  // Cleared first, because an empty error with no value is how callers such as AfterCommit
  // recognise a missing row.
  error.clear();
  TQuery q(db, sql);
  if (!q.ok()) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  const int step = q.Step();
  if (step == SQLITE_ROW) return read(q);
  if (step != SQLITE_DONE) error = q.Error();
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> QueryInt(sqlite3* db, const std::string& sql, std::string& error) {
  return QueryOne<int64_t>(db, sql, error,
                           [](TQuery& q) { return sqlite3_column_int64(q.get(), 0); });
}

std::optional<std::string> QueryText(sqlite3* db, const std::string& sql, std::string& error) {
  return QueryOne<std::string>(db, sql, error, [](TQuery& q) { return q.Text(0); });
}

}  // namespace kovrad::journal
