// Journals made for a test in a folder of its own, and the damage done to them on purpose.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace kovrad::journal::test {

// A new, empty folder for one test; removed with everything in it when the object goes.
class TFolder {
 public:
  TFolder();
  ~TFolder();
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A sealed journal with `rows` documents (keys key-0, key-1, ...), every row written.
void MakeJournal(const std::string& path, int rows);
// Opens a journal read-write; the test closes it.
sqlite3* OpenDb(const std::string& path);
// Runs SQL, failing the test on an error.
void RunSql(sqlite3* db, const std::string& sql);
int64_t Count(sqlite3* db, const std::string& sql);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The database's page size and the root page of one of its tables or indexes.
int PageSize(const std::string& path);
int RootPage(const std::string& path, const std::string& name);
// The page's byte offset in the file and the offset of its b-tree header.
size_t PageStart(const std::string& path, int page);
size_t HeaderOf(const std::string& path, int page);
// The child page of the middle cell of an interior table page.
int MiddleChild(const std::string& path, int page);

}  // namespace kovrad::journal::test
