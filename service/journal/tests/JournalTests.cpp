// The journal's units: whole or damaged, its schema versions, its seal against older copies,
// where a new journal may be made, and the files it was opened on.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Support.h"
#include "journal/HeldFiles.h"
#include "journal/Init.h"
#include "journal/Integrity.h"
#include "journal/Migrate.h"
#include "journal/Seal.h"
#include "journal/Sql.h"

namespace kovrad::journal {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Damage is expected in the list, while a false result from CheckWhole means the check itself
// could not be done and fails the calling test here.
std::vector<std::string> Problems(const std::string& path) {
  std::vector<std::string> problems;
  std::string error;
  EXPECT_TRUE(CheckWhole(path, problems, error)) << error;
  return problems;
}

// The damage as it was found: one byte of the key index page, its count of entries.
void ChangeKeyIndexCount(const std::string& path) {
  // SQLite makes this index by itself for the key constraint of the table, hence the generated
  // name.
  const int page = RootPage(path, "sqlite_autoindex_documents_1");
  std::string bytes = ReadFile(path);
  const size_t header = HeaderOf(path, page);
  ASSERT_EQ(static_cast<unsigned char>(bytes[header]), 0x0A) << "a leaf index page";
  // The entry count is a big-endian pair at offsets 3 and 4 of the page header, so this lowers its
  // low byte: 20 entries become 19. The entry itself stays on the page, and only a comparison with
  // the table or a close look at the page shows that one is missing.
  bytes[header + 4] = static_cast<char>(bytes[header + 4] - 1);
  WriteFile(path, bytes);
}

// Each case starts from a fresh journal that must pass first, so whatever is found afterwards
// comes from the damage.
TEST(JournalIntegrity, WholeJournalPassesAndEachDamageIsFound) {
  const struct {
    const char* what;
    void (*damage)(const std::string&);
  } cases[] = {
      {"the key index page's entry count", ChangeKeyIndexCount},
      {"a zeroed table page",
       [](const std::string& path) {
         // The table needs enough rows for its root to have child pages, which is why this case
         // gets the larger journal. The root stays intact and points to a page of zeros, which is
         // no valid table page.
         const int leaf = MiddleChild(path, RootPage(path, "documents"));
         std::string bytes = ReadFile(path);
         std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(PageStart(path, leaf)),
                     PageSize(path), '\0');
         WriteFile(path, bytes);
       }},
  };
  for (const auto& c : cases) {
    TFolder folder;
    const std::string path = folder / "journal.db";
    // With 20 rows the key index still fits on one leaf page, as ChangeKeyIndexCount asserts; 400
    // rows spread the table over several pages.
    MakeJournal(path, c.damage == ChangeKeyIndexCount ? 20 : 400);
    EXPECT_TRUE(Problems(path).empty()) << c.what;
    c.damage(path);
    const auto problems = Problems(path);
    EXPECT_FALSE(problems.empty()) << c.what;
    // The message has to carry a command that can be run as it stands, with the path of this
    // journal in it.
    const std::string message = DamageMessage(path, problems);
    EXPECT_NE(message.find("--salvage-journal --journal " + path), std::string::npos) << message;
  }
}

// 8192 bytes of 'x' lack SQLite's file header. Problems also expects CheckWhole to succeed, so the
// test fails if such a file is reported as an error of the check and not as damage.
TEST(JournalIntegrity, NotADatabaseIsDamageNotAFailureToCheck) {
  TFolder folder;
  WriteFile(folder / "journal.db", std::string(8192, 'x'));
  EXPECT_FALSE(Problems(folder / "journal.db").empty());
}

TEST(JournalStartupCheck, WorkWaitsForTheCheckAndLearnsItsOutcome) {
  for (const bool whole : {true, false}) {
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    TStartupCheck check;
    check.Start([&gate, whole](std::string& failure) {
      std::lock_guard<std::mutex> pass(gate);
      if (!whole) failure = "damaged";
      return whole;
    });
    // The check cannot finish while the gate is held, so this wait has to run out and the state
    // must still be Checking.
    EXPECT_FALSE(check.WaitFor(std::chrono::milliseconds(20)));
    EXPECT_EQ(check.State(), TStartupCheck::TState::Checking);
    std::thread release([&closed] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      closed.unlock();
    });
    EXPECT_EQ(check.Wait(), whole ? TStartupCheck::TState::Whole : TStartupCheck::TState::Failed);
    EXPECT_EQ(check.Failure(), whole ? "" : "damaged");
    // Once the outcome is known, even a wait of zero milliseconds succeeds.
    EXPECT_TRUE(check.WaitFor(std::chrono::milliseconds(0)));
    release.join();
  }
}

TEST(JournalSchema, JournalOfTheFirstSchemaMigratesInPlaceWithItsRows) {
  TFolder folder;
  const std::string path = folder / "journal.db";
  // Migration changes the file in place, so it works on a copy and the fixture stays at schema 1
  // for the other tests.
  fs::copy_file(std::string(KOVRA_JOURNAL_FIXTURES) + "/journal-schema1.db", path);
  sqlite3* db = OpenDb(path);
  std::string error;
  EXPECT_EQ(SchemaOf(db, error), 1);
  const int64_t rows = Count(db, "SELECT count(*) FROM documents");
  ASSERT_GT(rows, 0);
  // Migrate reports here the schema it found, not the one it leaves: 1 on the first run, the
  // current one on the second.
  int from = 0;
  ASSERT_TRUE(Migrate(db, from, error)) << error;
  EXPECT_EQ(from, 1);
  EXPECT_EQ(SchemaOf(db, error), CurrentSchema());
  EXPECT_EQ(Count(db, "SELECT count(*) FROM documents"), rows);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM documents WHERE key='fix-done-1' AND state='done'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM documents WHERE client=''"), rows);
  // Old rows carry no evidence and were never settled.
  EXPECT_EQ(Count(db,
                  "SELECT count(*) FROM documents WHERE evidence='' AND settled_at='' AND "
                  "settled_from=''"),
            rows);
  // From now on every change of a document is counted.
  EXPECT_EQ(Count(db, "SELECT changes FROM journal_seal"), 0);
  // Plain SQL with no seal open moves the count from 0 to 1, so the counting is done inside the
  // database and does not depend on the caller.
  RunSql(db, "UPDATE documents SET message='x' WHERE key='fix-done-1'");
  EXPECT_EQ(Count(db, "SELECT changes FROM journal_seal"), 1);
  // Each start looks for the rows still printing through an index, not the whole journal.
  {
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN holds the readable step, which names the index if one is
    // used. The UPDATE is only planned, not run.
    TQuery q(db, "EXPLAIN QUERY PLAN UPDATE documents SET state='unknown' WHERE state='printing'");
    while (q.Step() == SQLITE_ROW) plan += q.Text(3) + "\n";
    EXPECT_NE(plan.find("INDEX documents_printing"), std::string::npos) << plan;
  }
  // Once at the current schema, nothing more is done.
  ASSERT_TRUE(Migrate(db, from, error)) << error;
  EXPECT_EQ(from, CurrentSchema());
  sqlite3_close(db);
}

// A journal that cannot be migrated must come out byte for byte as it went in, whether its schema
// is too new or its version table is gone.
TEST(JournalSchema, RefusedUnchanged) {
  const struct {
    const char* what;
    const char* sql;
    const char* message;
  } cases[] = {
      {"a newer schema", "UPDATE kovrad SET schema=99", "the journal has schema 99; this kovrad"},
      {"another program's database", "DROP TABLE kovrad", "a database of something else"},
  };
  for (const auto& c : cases) {
    TFolder folder;
    const std::string path = folder / "journal.db";
    fs::copy_file(std::string(KOVRA_JOURNAL_FIXTURES) + "/journal-schema1.db", path);
    sqlite3* db = OpenDb(path);
    RunSql(db, c.sql);
    // Closed before the bytes are taken, so that the change made for the case is already in the
    // file and is not mistaken for one made by Migrate.
    sqlite3_close(db);
    const std::string before = ReadFile(path);
    db = OpenDb(path);
    int from = 0;
    std::string error;
    EXPECT_FALSE(Migrate(db, from, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    sqlite3_close(db);
    // Compared after the connection is closed, since closing could still write to the file.
    EXPECT_EQ(ReadFile(path), before) << c.what;
  }
}

// Migrate has to notice the damage before its first write; an upgrade begun and then given up
// could leave other bytes behind.
TEST(JournalSchema, DamagedJournalIsNotMigrated) {
  TFolder folder;
  const std::string path = folder / "journal.db";
  fs::copy_file(std::string(KOVRA_JOURNAL_FIXTURES) + "/journal-schema1.db", path);
  ChangeKeyIndexCount(path);
  const std::string before = ReadFile(path);
  sqlite3* db = OpenDb(path);
  int from = 0;
  std::string error;
  EXPECT_FALSE(Migrate(db, from, error));
  EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
  sqlite3_close(db);
  EXPECT_EQ(ReadFile(path), before);
}

// Opens the journal and its seal as kovrad does.
bool OpenSealed(const std::string& path, std::string& error, sqlite3** keep = nullptr) {
  sqlite3* db = OpenDb(path);
  // The seal lives only as long as this call, even when the connection is handed on through keep.
  // A caller that passes keep must close the connection itself; on failure it is closed here and
  // keep is left alone.
  TSeal seal;
  const bool ok = seal.Open(db, path, false, error);
  if (ok && keep) {
    *keep = db;
    return true;
  }
  sqlite3_close(db);
  return ok;
}

// Raises the journal's count by the given number of times, one row per update, and the seal's
// along with it. The journal must already have a seal, since a count above 0 without one is
// refused.
void Change(const std::string& path, int times) {
  sqlite3* db = OpenDb(path);
  TSeal seal;
  std::string error;
  ASSERT_TRUE(seal.Open(db, path, false, error)) << error;
  for (int i = 0; i < times; ++i) {
    RunSql(db, "UPDATE documents SET message='" + std::to_string(i) + "' WHERE key='key-0'");
    ASSERT_TRUE(seal.AfterCommit(db, error)) << error;
  }
  // The seal is destroyed after this line, and its writer first writes any count still waiting. By
  // the time Change returns, the seal file holds the last count.
  sqlite3_close(db);
}

TEST(JournalSeal, TheSameJournalPassesAndAnOlderCopyOrAnotherIsRefused) {
  TFolder folder;
  const std::string path = folder / "journal.db", seal = TSeal::PathFor(path);
  MakeJournal(path, 3);
  MakeJournal(folder / "other.db", 3);
  // Taken while the count is 3, before Change brings both journal and seal to 6.
  const std::string backup = ReadFile(path);
  Change(path, 3);
  std::string error;
  ASSERT_TRUE(OpenSealed(path, error)) << error;
  std::string identity;
  int64_t changes = 0;
  ASSERT_TRUE(TSeal::Read(seal, identity, changes, error)) << error;
  EXPECT_EQ(changes, 3 + 3);  // three rows made, three changes

  // The other journal also has 3 changes, fewer than the seal's 6, but the identity is compared
  // first, so its message speaks of another journal and not of an older copy.
  const struct {
    const char* what;
    std::string journal;  // what is put at the path
    const char* message;
  } cases[] = {
      {"a restored backup", backup, "an older copy: it has 3 changes, and kovrad had committed 6"},
      {"another journal", ReadFile(folder / "other.db"), "not the one its seal"},
  };
  const std::string current = ReadFile(path);
  for (const auto& c : cases) {
    WriteFile(path, c.journal);
    EXPECT_FALSE(OpenSealed(path, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("--salvage-journal --journal " + path), std::string::npos) << error;
    // A refusal must leave the seal as it was: with the right journal back at the path, the next
    // start has to pass.
    WriteFile(path, current);
    EXPECT_TRUE(OpenSealed(path, error)) << c.what << ": " << error;
  }

  // A seal lost with its journal in use is not made again as if nothing had happened.
  fs::remove(seal);
  // The count is 6 and the identity is not new, so Open must not make a fresh seal.
  EXPECT_FALSE(OpenSealed(path, error));
  EXPECT_NE(error.find("seal " + seal + " is missing"), std::string::npos) << error;
}

TEST(JournalSeal, CommitsLostWithTheWalAreSeen) {
  TFolder folder;
  const std::string path = folder / "journal.db";
  MakeJournal(path, 3);
  sqlite3* db = nullptr;
  std::string error;
  // This connection stays open through the test, because SQLite copies the -wal into the main file
  // when the last connection closes.
  ASSERT_TRUE(OpenSealed(path, error, &db)) << error;
  RunSql(db, "PRAGMA journal_mode=WAL");
  // The file as it stands while the commits are still in the -wal only.
  TSeal seal;
  ASSERT_TRUE(seal.Open(db, path, false, error)) << error;
  // This raises the count from 3 to 4, but in the -wal only; the main file still says 3.
  RunSql(db, "UPDATE documents SET state='failed' WHERE key='key-1'");
  ASSERT_TRUE(seal.AfterCommit(db, error)) << error;
  // Has to be read before the connection is closed, or the commit would already be in the file.
  const std::string withoutWal = ReadFile(path);
  // Closing waits for the writer, so the seal surely holds 4 before the older file is put back.
  seal.Close();
  sqlite3_close(db);
  WriteFile(path, withoutWal);
  // With the -wal gone the journal shows 3 changes against 4 in the seal, the same picture as a
  // restored backup.
  fs::remove(path + "-wal");
  EXPECT_FALSE(OpenSealed(path, error));
  EXPECT_NE(error.find("older copy"), std::string::npos) << error;
}

TEST(JournalSeal, ATornSlotLeavesTheOtherOneChangeBehind) {
  TFolder folder;
  const std::string path = folder / "journal.db", seal = TSeal::PathFor(path);
  MakeJournal(path, 3);
  Change(path, 2);  // 5 changes: slot 1 has 5, slot 0 has 4
  std::string bytes = ReadFile(seal);
  ASSERT_EQ(bytes.size(), 256u);
  // Byte 148 lies in slot 1, which spans 128 to 255. One flipped bit breaks that slot's checksum,
  // so the record with 5 is dropped and the one with 4 remains.
  bytes[128 + 20] ^= 1;
  WriteFile(seal, bytes);
  std::string identity, error;
  int64_t changes = 0;
  ASSERT_TRUE(TSeal::Read(seal, identity, changes, error)) << error;
  EXPECT_EQ(changes, 4);
  // The journal has 5 changes and the seal now says 4. Being ahead is allowed, and Open writes the
  // 5 again.
  EXPECT_TRUE(OpenSealed(path, error)) << error;
  // Both slots unreadable: refused.
  WriteFile(seal, std::string(256, 'z'));
  EXPECT_FALSE(OpenSealed(path, error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(JournalInit, MadeOnlyWhereNothingOfAJournalIs) {
  TFolder folder;
  const std::string path = folder / "journal.db";
  std::string error;
  EXPECT_FALSE(CheckPresent(path, error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  EXPECT_NE(error.find("--init-journal --journal " + path), std::string::npos) << error;

  // The new journal must pass everything a start asks of it: present, whole, matching its seal and
  // at the current schema.
  ASSERT_TRUE(InitJournal(path, error)) << error;
  EXPECT_TRUE(CheckPresent(path, error)) << error;
  EXPECT_TRUE(Problems(path).empty());
  EXPECT_TRUE(OpenSealed(path, error)) << error;
  sqlite3* db = OpenDb(path);
  EXPECT_EQ(SchemaOf(db, error), CurrentSchema());
  sqlite3_close(db);

  // Never over anything a journal leaves: itself, its -wal, its seal (the journal deleted).
  for (const char* part : {"journal.db", "journal.db-wal", "journal.db.seal"}) {
    // A folder of its own for each part, so that the refusal is due to that one file alone.
    TFolder other;
    WriteFile(other / part, "x");
    EXPECT_FALSE(InitJournal(other / "journal.db", error)) << part;
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(other / part), "x");
  }

  // Emptied.
  WriteFile(path, "");
  // SQLite would open a file of 0 bytes as a new, empty database, so the loss has to be noticed
  // before that.
  EXPECT_FALSE(CheckPresent(path, error));
  EXPECT_NE(error.find("is empty (0 bytes)"), std::string::npos) << error;
}

TEST(JournalFiles, TheFileAtThePathMustStayTheOneOpened) {
  const struct {
    const char* what;
    const char* file;  // which of the journal's files
    bool replace;      // replaced by another file, or deleted
  } cases[] = {
      {"journal deleted", "journal.db", false},
      {"journal replaced", "journal.db", true},
      {"seal deleted", "journal.db.seal", false},
      {"seal replaced", "journal.db.seal", true},
  };
  for (const auto& c : cases) {
    TFolder folder;
    const std::string path = folder / "journal.db";
    MakeJournal(path, 1);
    TJournalFiles files;
    std::string error;
    ASSERT_TRUE(files.Open(path, error)) << error;
    EXPECT_TRUE(files.StillAtPath(error)) << error;
    const std::string target = folder / c.file;
    const std::string bytes = ReadFile(target);
    std::error_code refused;
    // The overload with an error code does not throw, so a system that refuses the deletion is
    // told apart below.
    fs::remove(target, refused);
    if (refused) {
      // Windows: a file held cannot be deleted at all.
      EXPECT_EQ(ReadFile(target), bytes) << c.what;
      EXPECT_TRUE(files.StillAtPath(error)) << error;
      continue;
    }
    // The new file has the very same bytes, so comparing contents would not reveal the change; the
    // check has to tell the files themselves apart.
    if (c.replace) WriteFile(target, bytes);
    EXPECT_FALSE(files.StillAtPath(error)) << c.what;
    EXPECT_NE(error.find(c.replace ? "was replaced" : "was deleted"), std::string::npos)
        << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace kovrad::journal
