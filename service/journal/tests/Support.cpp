/*
 * Builds sealed journals for the tests and finds the exact bytes to damage in them. MakeJournal
 * fills a file through SQLite, and the page helpers then ask SQLite for the page size or a root
 * page and turn page numbers into file offsets. A test reads the whole file, changes bytes at such
 * an offset and writes it back. The offsets have to be taken while the file is still readable,
 * since the helpers open it again on each call, and a test's own connection should be closed
 * before the bytes are read or replaced.
 */
#include "Support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/Init.h"

namespace kovrad::journal::test {

namespace fs = std::filesystem;

TFolder::TFolder() {
  // The counter separates folders made within one clock tick of the same process.
  static std::atomic<int> next{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = (fs::temp_directory_path() /
           ("journal-test-" + std::to_string(stamp) + "-" + std::to_string(next++)))
              .generic_string();
  fs::create_directories(path_);
}

TFolder::~TFolder() {
  // The error_code form does not throw, so a folder that cannot be removed does not end the test
  // run from a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

sqlite3* OpenDb(const std::string& path) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is a failure, not a new empty database.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
  return db;
}

void RunSql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  // A failed ASSERT_EQ leaves only this function; the calling test is marked failed but runs on.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
}

int64_t Count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
  // -1 stands for a failed statement or no row, which no count(*) can return.
  const int64_t n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  return n;
}

void MakeJournal(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  std::string error;
  ASSERT_TRUE(CreateJournalFile(path, db, error)) << error;
  // One transaction for all rows, so that each INSERT does not pay for a commit of its own.
  RunSql(db, "BEGIN");
  for (int i = 0; i < rows; ++i) {
    std::ostringstream sql;
    // A request of the size of a two-item receipt.
    sql << "INSERT INTO documents(key, printer, kind, request, state, result, message, "
           "accepted_at, finished_at, accepted_ms, client, token) VALUES('key-"
        << i << "', 'till1', 'receipt', 'json " << std::string(240, 'x') << i
        << "', 'done', 0, '', '2026-12-24T10:15:02.113+02:00', "
        << "'2026-12-24T10:15:04.020+02:00', " << 1766000000000 + i << ", '127.0.0.1', 'till1')";
    RunSql(db, sql.str());
  }
  RunSql(db, "COMMIT");
  sqlite3_close(db);
  // Sealed last, when the rows are committed and the connection is closed.
  ASSERT_TRUE(SealNewJournal(path, error)) << error;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes unchanged on Windows too. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int PageSize(const std::string& path) {
  sqlite3* db = OpenDb(path);
  const int size = static_cast<int>(Count(db, "PRAGMA page_size"));
  sqlite3_close(db);
  return size;
}

int RootPage(const std::string& path, const std::string& name) {
  sqlite3* db = OpenDb(path);
  const int page =
      static_cast<int>(Count(db, "SELECT rootpage FROM sqlite_master WHERE name='" + name + "'"));
  sqlite3_close(db);
  return page;
}

size_t PageStart(const std::string& path, int page) {
  // SQLite numbers pages from 1: with 4096-byte pages, page 3 starts at 8192.
  return static_cast<size_t>(page - 1) * static_cast<size_t>(PageSize(path));
}

size_t HeaderOf(const std::string& path, int page) {
  // Page 1 begins with the 100-byte database header, and its b-tree header follows that.
  return PageStart(path, page) + (page == 1 ? 100 : 0);
}

int MiddleChild(const std::string& path, int page) {
  const std::string bytes = ReadFile(path);
  const size_t header = HeaderOf(path, page);
  // Unsigned, so that bytes from 0x80 up do not turn negative in the shifts below.
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
  EXPECT_EQ(byte(header), 0x05) << "not an interior table page";
  const int cells = byte(header + 3) << 8 | byte(header + 4);
  // The two-byte cell pointers follow the 12-byte interior header: with 43 cells, the middle one
  // is number 21, at header + 54.
  const size_t pointer = header + 12 + static_cast<size_t>(cells / 2) * 2;
  // Cell offsets count from the start of the page, not from its b-tree header, which matters on
  // page 1.
  const size_t cell = PageStart(path, page) + (byte(pointer) << 8 | byte(pointer + 1));
  // An interior table cell begins with its left child's page number, four bytes, big-endian.
  return byte(cell) << 24 | byte(cell + 1) << 16 | byte(cell + 2) << 8 | byte(cell + 3);
}

}  // namespace kovrad::journal::test
