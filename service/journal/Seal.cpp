/*
 * Keeps the journal's change count in a two-slot file and compares the two when the journal is
 * opened. Open reads identity and count from the database, checks them against the file, and only
 * then starts the writer thread. AfterCommit merely raises wanted_ and wakes that thread, which
 * calls Write and so brings written_ up to it. Close stops the thread before it drops the file and
 * the identity, because Write uses both.
 */
#include "journal/Seal.h"

#include <cinttypes>
#include <cstdio>

#include "journal/Sql.h"

namespace kovrad::journal {

namespace {

constexpr size_t kSlot = 128;
constexpr const char* kMagic = "kovrad-seal";

// Overflow wraps modulo 2^64, as unsigned arithmetic does. Slot and ParseSlot must share these
// constants, or seals already on disk stop being readable.
uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// "kovrad-seal IDENTITY CHANGES CHECKSUM", padded with blanks, ending in a line feed.
std::string Slot(const std::string& identity, int64_t changes) {
  char body[96];
  std::snprintf(body, sizeof body, "%s %s %016" PRIx64, kMagic, identity.c_str(),
                static_cast<uint64_t>(changes));
  char line[kSlot + 1];
  std::snprintf(line, sizeof line, "%s %016" PRIx64, body, Fnv1a(body));
  std::string slot(line);
  // An identity of 39 characters, the longest ParseSlot reads, gives a line of 85; the fill brings
  // it to 127 and the line feed to 128, so a slot covers exactly its own place.
  slot.resize(kSlot - 1, ' ');
  return slot + "\n";
}

bool ParseSlot(const std::string& slot, std::string& identity, int64_t& changes) {
  char magic[16], id[40];
  uint64_t count = 0, sum = 0;
  if (std::sscanf(slot.c_str(), "%15s %39s %" SCNx64 " %" SCNx64, magic, id, &count, &sum) != 4)
    return false;
  char body[96];
  // The checksum is taken over a body built again from the parsed fields, so it covers the fields
  // and not the padding. A count above INT64_MAX is refused because it would not fit the signed
  // result.
  std::snprintf(body, sizeof body, "%s %s %016" PRIx64, magic, id, count);
  if (std::string(magic) != kMagic || Fnv1a(body) != sum || count > INT64_MAX) return false;
  identity = id;
  changes = static_cast<int64_t>(count);
  return true;
}

bool JournalSeal(sqlite3* db, std::string& identity, int64_t& changes, std::string& error) {
  TQuery q(db, "SELECT identity, changes FROM journal_seal");
  if (!q.ok() || q.Step() != SQLITE_ROW) {
    error = "the journal's identity cannot be read: " + std::string(sqlite3_errmsg(db));
    return false;
  }
  identity = q.Text(0);
  changes = sqlite3_column_int64(q.get(), 1);
  return true;
}

bool ReadOpen(const THeldFile& file, std::string& identity, int64_t& changes, std::string& error) {
  std::string bytes;
  if (!file.ReadAll(bytes, error)) return false;
  bool found = false;
  // The higher count wins wherever it stands: with 4 in slot 0 and 5 in slot 1 the result is 5. A
  // slot that is cut short or does not parse is passed over.
  for (size_t at = 0; at + kSlot <= bytes.size() && at < 2 * kSlot; at += kSlot) {
    std::string id;
    int64_t count = 0;
    if (!ParseSlot(bytes.substr(at, kSlot), id, count)) continue;
    if (found && id != identity) {
      error = "its two slots name two journals";
      return false;
    }
    if (!found || count > changes) changes = count;
    identity = id;
    found = true;
  }
  if (!found) error = "it holds no readable record";
  return found;
}

}  // namespace

bool TSeal::Read(const std::string& sealPath, std::string& identity, int64_t& changes,
                 std::string& error) {
  THeldFile file;
  return file.Open(sealPath, false, error) && ReadOpen(file, identity, changes, error);
}

bool TSeal::Open(sqlite3* db, const std::string& journal, bool identityIsNew, std::string& error) {
  Close();
  int64_t changes = 0;
  if (!JournalSeal(db, identity_, changes, error)) return false;
  const std::string path = PathFor(journal);
  const std::string restore =
      "If the journal was moved or restored, put the newest copy of it back together with its "
      "-wal file and its seal. If no newer copy exists, 'kovrad --salvage-journal --journal " +
      journal +
      "' accepts this one as it is (keys it does not know would then print again: look them up "
      "on the printer)";
  if (StateOf(path) == TPathState::Missing) {
    if (changes != 0 && !identityIsNew) {
      error = "the journal's seal " + path +
              " is missing: kovrad cannot tell whether this is the journal it last wrote or an "
              "older copy. " +
              restore;
      return false;
    }
    if (!file_.Create(path, error) || !Write(changes, error)) return false;
    StartWriter();
    return true;
  }
  std::string sealed;
  int64_t sealedChanges = 0;
  if (!file_.Open(path, true, error) || !ReadOpen(file_, sealed, sealedChanges, error)) {
    error = "the journal's seal " + path + " cannot be read (" + error + "). " + restore;
    Close();
    return false;
  }
  if (sealed != identity_) {
    error = "the journal is not the one its seal " + path +
            " belongs to: another journal, or a copy of another one, is at this path. " + restore;
    Close();
    return false;
  }
  if (changes < sealedChanges) {
    error = "the journal is an older copy: it has " + std::to_string(changes) +
            " changes, and kovrad had committed " + std::to_string(sealedChanges) +
            " (a restored backup, or its -wal file was lost). " + restore;
    Close();
    return false;
  }
  // Set before the writer starts, so that with wanted_ at -1 it finds nothing to do and sleeps. A
  // journal ahead of its seal, say 7 against 5, is caught up here at once.
  written_ = sealedChanges;
  if (changes != sealedChanges && !Write(changes, error)) return false;
  StartWriter();
  return true;
}

void TSeal::Close() {
  StopWriter();
  file_.Close();
  identity_.clear();
  written_ = wanted_ = -1;
  failure_.clear();
}

void TSeal::StartWriter() {
  stop_ = false;
  writer_ = SignalFreeThread([this] {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || wanted_ > written_; });
      if (wanted_ > written_) {
        const int64_t changes = wanted_;
        // The disk write runs without the lock, so AfterCommit need not wait for it. If 6, 7 and 8
        // are committed while 5 is being written, the next round writes just 8.
        hold.unlock();
        std::string error;
        const bool ok = Write(changes, error);
        hold.lock();
        if (!ok) {
          failure_ = error;
          written_ = changes;  // not tried again before the next commit
        }
        continue;
      }
      if (stop_) return;
    }
  });
}

void TSeal::StopWriter() {
  if (!writer_.joinable()) return;
  {
    // Set under the lock, so the writer cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;  // what is wanted still gets written first
  }
  wake_.notify_all();
  writer_.join();
}

bool TSeal::AfterCommit(sqlite3* db, std::string& error) {
  if (!file_.IsOpen()) return true;
  const auto changes = QueryInt(db, "SELECT changes FROM journal_seal", error);
  if (!changes) {
    if (error.empty()) error = "the journal has no identity";
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // The count was read before the lock was taken, so a thread with an older count may arrive
  // later; wanted_ must not go back.
  if (*changes > wanted_) wanted_ = *changes;
  wake_.notify_all();
  if (failure_.empty()) return true;
  error = failure_;
  failure_.clear();
  return false;
}

bool TSeal::Write(int64_t changes, std::string& error) {
  // Odd counts go to offset 128 and even ones to 0, so two consecutive counts never share a slot.
  if (!file_.WriteAt(static_cast<uint64_t>(changes % 2) * kSlot, Slot(identity_, changes), error)) {
    error = "the seal cannot be written: " + error;
    return false;
  }
  written_ = changes;
  return true;
}

}  // namespace kovrad::journal
