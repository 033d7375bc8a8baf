// Salvaging a damaged journal: what reads is kept, what does not is listed and stays refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "Support.h"
#include "journal/Integrity.h"
#include "journal/Salvage.h"
#include "journal/Seal.h"

namespace kovrad::journal {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(JournalSalvage, ReadableRowsMoveToANewJournalAndLostKeysStayRefused) {
  TFolder folder;
  const std::string path = folder / "journal.db";
  MakeJournal(path, 400);
  {
    // A settled row keeps its evidence and its settlement through the salvage.
    sqlite3* db = OpenDb(path);
    // key-0 was inserted first, so it sits in the table's leftmost leaf, away from the middle page
    // damaged below, and has to come through with its changed columns.
    RunSql(db,
           "UPDATE documents SET state='failed', evidence='Cmd 13...', settled_at='2026-12-24', "
           "settled_from='annulled' WHERE key='key-0'");
    // Closed before the file is read as bytes: with a write-ahead log, the last close moves the
    // update into the main file.
    sqlite3_close(db);
  }
  // MiddleChild needs an interior root, so the table must outgrow one page, which 400 rows ensure.
  // The child is a leaf only while the tree has two levels.
  const int leaf = MiddleChild(path, RootPage(path, "documents"));
  std::string bytes = ReadFile(path);
  // A zeroed page has no valid b-tree type byte, so SQLite reports it as corrupt instead of
  // reading it as empty.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(PageStart(path, leaf)), PageSize(path),
              '\0');
  WriteFile(path, bytes);

  TSalvageReport report;
  std::string error;
  ASSERT_TRUE(Salvage(path, "20261224T101502", "2026-12-24T10:15:02.113+02:00", report, error))
      << error;
  // One leaf's rows are lost, and only those: the scan goes on past the damaged page.
  EXPECT_FALSE(report.lostKeys.empty());
  // A scan that stopped at the damage in the middle would lose about half the rows, some 200, so
  // the bound of 40 tells the two apart.
  EXPECT_LT(report.lostKeys.size(), 40u);
  // Each row is either saved or listed: with 10 keys lost, 390 rows must be saved.
  EXPECT_EQ(report.rowsSaved + static_cast<int64_t>(report.lostKeys.size()), 400);
  // The key index was not touched, so the keys of the lost rows can still be found in it.
  EXPECT_FALSE(report.keysIncomplete);

  // The damaged file is kept as it was, with its seal; the new one is whole and sealed.
  EXPECT_EQ(report.keptAs, path + ".damaged-20261224T101502");
  EXPECT_EQ(ReadFile(report.keptAs), bytes);
  EXPECT_TRUE(fs::exists(TSeal::PathFor(report.keptAs)));
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckWhole(path, problems, error)) << error;
  EXPECT_TRUE(problems.empty());
  std::string identity, keptIdentity;
  int64_t changes = 0, keptChanges = 0;
  ASSERT_TRUE(TSeal::Read(TSeal::PathFor(path), identity, changes, error)) << error;
  ASSERT_TRUE(TSeal::Read(TSeal::PathFor(report.keptAs), keptIdentity, keptChanges, error));
  // The new journal has an identity of its own, so it cannot pass for the damaged one. The change
  // counts are read along with it but not compared.
  EXPECT_NE(identity, keptIdentity);

  sqlite3* db = OpenDb(path);
  // One less than the saved rows because key-0 is 'failed'; the rows put in for lost keys are
  // 'unknown' and do not count either.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM documents WHERE state='done'"), report.rowsSaved - 1);
  EXPECT_EQ(Count(db,
                  "SELECT count(*) FROM documents WHERE key='key-0' AND evidence='Cmd 13...' AND "
                  "settled_at='2026-12-24' AND settled_from='annulled'"),
            1);
  // Only saved rows carry the client; the rows put in for lost keys must not.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM documents WHERE client='127.0.0.1'"), report.rowsSaved);
  EXPECT_EQ(
      Count(db, "SELECT count(*) FROM documents WHERE key='key-0' AND request LIKE 'json x%'"), 1);
  // A lost key has exactly one row, with no request, so the key stays taken although its document
  // is gone.
  for (const std::string& key : report.lostKeys)
    EXPECT_EQ(Count(db, "SELECT count(*) FROM documents WHERE key='" + key +
                            "' AND state='unknown' AND request=''"),
              1)
        << key;
  sqlite3_close(db);
}

TEST(JournalSalvage, ADamagedKeyIndexLosesNoRow) {
  TFolder folder;
  const std::string path = folder / "journal.db";
  MakeJournal(path, 20);
  const int page = RootPage(path, "sqlite_autoindex_documents_1");
  std::string bytes = ReadFile(path);
  const size_t header = HeaderOf(path, page);
  // Lowers the low byte of the index page's cell count, 20 to 19, so the index misses one entry
  // while the table still holds all 20 rows.
  bytes[header + 4] = static_cast<char>(bytes[header + 4] - 1);
  WriteFile(path, bytes);

  TSalvageReport report;
  std::string error;
  ASSERT_TRUE(Salvage(path, "s", "2026-12-24T10:15:02.113+02:00", report, error)) << error;
  EXPECT_EQ(report.rowsSaved, 20);
  EXPECT_TRUE(report.lostKeys.empty());
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckWhole(path, problems, error)) << error;
  EXPECT_TRUE(problems.empty());
}

TEST(JournalSalvage, NothingToSalvageIsAnErrorAndChangesNothing) {
  TFolder folder;
  TSalvageReport report;
  std::string error;
  EXPECT_FALSE(Salvage(folder / "journal.db", "s", "t", report, error));
  EXPECT_NE(error.find("no journal"), std::string::npos) << error;
  // The file exists now but does not begin with SQLite's header, so this failure comes from its
  // content.
  WriteFile(folder / "journal.db", std::string(8192, 'x'));
  EXPECT_FALSE(Salvage(folder / "journal.db", "s", "t", report, error));
  EXPECT_EQ(ReadFile(folder / "journal.db"), std::string(8192, 'x'));
  // A failed salvage must not leave its half-made journal behind.
  EXPECT_FALSE(fs::exists(folder / "journal.db.salvaged"));
}

}  // namespace
}  // namespace kovrad::journal
