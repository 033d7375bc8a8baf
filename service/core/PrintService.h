// The print service under the HTTP layer: the idempotency keys, the journal's begin and
// finish, and the hand-off of a document to its printer's worker. It answers with a typed
// outcome and knows nothing of HTTP.
//
// A key's rules: a new key prints once; the same request again gets the journal's row
// (replayed); another request under it is a conflict; while it prints, it is still printing.
// An outcome the printer gave is never lost: when the journal cannot record it, it is kept
// here, answered to every replay, written again until the journal takes it, and the printer
// takes no new fiscal document meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Journal.h"
#include "Kinds.h"
#include "Printer.h"
#include "Status.h"
#include "core/Counts.h"
#include "core/PrinterDriver.h"
#include "core/Settle.h"

namespace kovrad {

enum class TOutcomeKind { Printed, Replayed, KeyConflict, StillPrinting, NotTaken, JournalError };

// Why a printer did not take a document.
enum class TRefusal {
  Starting,
  Offline,  // it had answered and stopped, or its port failed
  Full,
  Stopping,
  JournalBehind,      // an earlier outcome of that printer is not in the journal yet
  JournalUnverified,  // the journal's check at start did not pass
  JournalReplaced,    // the journal's files are no longer the ones kovrad opened
};

// Whether the journal may take a new key: a journal found damaged, or no longer the file at
// its path, would not know every key that was printed. Asked before each new key's row.
class TJournalTrust {
 public:
  virtual ~TJournalTrust() = default;
  // Waits for the start's check of the journal; not ok with what it found.
  virtual TStatus Verified() = 0;
  // Not ok, with what happened, when the journal was deleted or replaced under kovrad.
  virtual TStatus StillAtPath() = 0;
};

struct TOutcome {
  TOutcomeKind kind = TOutcomeKind::Printed;
  // Printed, Replayed: the document's row. KeyConflict, StillPrinting: the key's row.
  TJournalEntry entry;
  // Printed, Replayed: not ok when the journal has not recorded the outcome yet. NotTaken:
  // not ok when the key's row could not be removed again.
  TStatus journal;
  TRefusal refusal = TRefusal::Starting;  // NotTaken
  TPrinterView printer;                   // NotTaken: its state and message
  TStatus error;                          // JournalError, and the reason of a journal refusal
};

// A printer queue's refusal as the service says it.
TRefusal RefusalOf(TPrinter::TQueued queued);

// The journal's state of a document from the driver's result.
TDocumentState StateOfResult(int32_t result);

class TPrintService {
 public:
  TPrintService(TJournal& journal, TPrinterDriver& driver, const std::atomic<bool>& stopping,
                TJournalTrust& trust)
      : journal_(journal), driver_(driver), stopping_(stopping), trust_(trust) {}
  ~TPrintService() { StopRetrying(); }
  TPrintService(const TPrintService&) = delete;
  TPrintService& operator=(const TPrintService&) = delete;

  // Prints `document` on `printer` under `key` (empty: none, for what is not fiscal) and
  // waits for its outcome. A key already in the journal is answered at once; a new one waits
  // for the journal's check at start.
  TOutcome Submit(TPrinter& printer, const std::string& key, const TDocument& document);

  // Called with a keyed document's row whenever its outcome changes: when the printer has
  // finished it, and when a document left unknown is settled. Runs on the printer's worker:
  // keep it short. Set before the printers take documents.
  using TOutcomeObserver = std::function<void(const TJournalEntry& entry)>;
  void OnOutcome(TOutcomeObserver observer) { observer_ = std::move(observer); }

  // Writes what the journal has not taken yet; ok once nothing is left.
  TStatus RetryKept();
  size_t KeptCount();
  // Retries in the background at this interval until StopRetrying, which tries once more.
  void StartRetrying(std::chrono::milliseconds interval);
  void StopRetrying();

  // The journal's rows by printer, kind and state.
  TDocumentCounts& Counts() { return counts_; }
  // How often the journal failed a read or a write since kovrad started.
  static uint64_t JournalErrors();

 private:
  struct TKept {
    TJournalEntry entry;
    TStatus why;
  };

  TOutcome Replay(const TJournalEntry& stored, const TJournalEntry& asked, TStatus journal);
  bool KeptFor(const std::string& key, TKept& kept);
  TStatus PrinterBehind(const std::string& printer);
  TStatus ForgetPending(const std::string& key);
  TOutcome Print(TPrinter& printer, const TDocument& document, TJournalEntry entry);
  // What the printer's worker made of a document.
  struct TDone {
    bool sent = true;
    TJournalEntry entry;
    TStatus journal;
    TPrinterView printer;  // not sent: the printer was found offline first
  };
  // On the printer's worker: the document printed and its outcome journaled.
  TDone PrintOnWorker(TPrinter& on, int32_t number, const TDocument& document, TJournalEntry entry);
  TOutcome Refused(TPrinter& printer, TRefusal why, TStatus error = {});
  TOutcome NotSent(TOutcome refused, const TJournalEntry& entry);
  void Finished(TJournalEntry& entry, TStatus& journal);
  // On the worker, once the printer of a document left unknown has started again.
  void SettleUnknown(const TJournalEntry& entry, TSettleCase settle,
                     const TPrinter::TStartup& startup);
  // A keyed document's outcome changed from `before`: the counts move, the observer is told.
  void Announce(const TJournalEntry& entry, TDocumentState before);

  TJournal& journal_;
  TPrinterDriver& driver_;
  const std::atomic<bool>& stopping_;
  TJournalTrust& trust_;

  std::mutex lock_;
  std::map<std::string, TKept> kept_;  // by key: outcomes the journal has not taken
  std::set<std::string> forget_;       // keys whose rows are to be removed (never printed)
  std::condition_variable wake_;
  std::thread retrier_;
  bool retrying_ = false;
  TDocumentCounts counts_;
  TOutcomeObserver observer_;
};

}  // namespace kovrad
