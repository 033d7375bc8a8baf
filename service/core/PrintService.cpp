#include "core/PrintService.h"

#include <cstdio>
#include <future>
#include <memory>
#include <pugixml.hpp>

#include "Time.h"

namespace kovrad {

namespace {

std::atomic<uint64_t> gJournalErrors{0};

TStatus JournalFault(const char* doing, const TStatus& s) {
  ++gJournalErrors;
  return TStatus::Error(s.kind(),
                        std::string("the journal cannot be ") + doing + ": " + s.message());
}

// Whether a receipt or return may take or give cash (a payment of type 0, or one whose type
// is not written); true when its XML cannot be read.
bool MayPayCash(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return true;
  const pugi::xml_node payments = doc.document_element().child("Receipt").child("Payments");
  for (const pugi::xml_node p : payments.children("Payment")) {
    const pugi::xml_attribute type = p.attribute("TypeIndex");
    if (!type || type.as_int(-1) == 0) return true;
  }
  return false;
}

// Documents whose outcome may show in the drawer or the shift: read before they print (a
// status and the drawer's cash, two short exchanges).
bool WatchedBefore(const TDocument& document) {
  const std::string& kind = document.kind;
  if (kind == "receipt" || kind == "return") return MayPayCash(document.xml);
  return kind == "cash" || kind == "report-z";
}

TKnown ShiftOf(const TPrinterStatus& s) {
  if (s.result != KOVRAT5_OK || !s.shiftKnown) return {};
  return {true, s.shift};
}

TKnown CashOf(const TPrinterStatus& s) {
  if (s.result != KOVRAT5_OK || !s.cashKnown) return {};
  return {true, s.cashInDrawer};
}

// A cash movement's amounts, as its XML carries them: what the drawer moves by once done.
TKnown CashMoved(const std::string& xml) {
  TKnown moved{true, 0};
  const std::string attribute = "Value=\"";
  for (size_t at = xml.find(attribute); at != std::string::npos; at = xml.find(attribute, at + 1)) {
    size_t i = at + attribute.size();
    const bool negative = i < xml.size() && xml[i] == '-';
    if (negative) ++i;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < xml.size() && xml[i] >= '0' && xml[i] <= '9' && digits < 12; ++i, ++digits)
      v = v * 10 + (xml[i] - '0');
    if (digits == 0 || i >= xml.size() || xml[i] != '"') return {};
    moved.value += negative ? -v : v;
  }
  return moved;
}

TOutcome JournalFailed(const char* doing, const TStatus& s) {
  TOutcome out;
  out.kind = TOutcomeKind::JournalError;
  out.error = JournalFault(doing, s);
  return out;
}

}  // namespace

TRefusal RefusalOf(TPrinter::TQueued queued) {
  switch (queued) {
    case TPrinter::TQueued::Full: return TRefusal::Full;
    case TPrinter::TQueued::Stopping: return TRefusal::Stopping;
    case TPrinter::TQueued::Offline: return TRefusal::Offline;
    default: return TRefusal::Starting;
  }
}

TDocumentState StateOfResult(int32_t result) {
  if (result == KOVRAT5_OK) return TDocumentState::Done;
  // Refused by the printer or by the driver's checks: nothing fiscal was completed.
  if (result == KOVRAT5_PRINTER_REFUSED || result == KOVRAT5_BAD_DOCUMENT)
    return TDocumentState::Failed;
  return TDocumentState::Unknown;
}

TOutcome TPrintService::Submit(TPrinter& printer, const std::string& key,
                               const TDocument& document) {
  TJournalEntry entry;
  entry.key = key;
  entry.printer = printer.Settings().id;
  entry.kind = document.kind;
  entry.request = document.canonical;
  entry.client = document.client;
  entry.token = document.token;
  if (!key.empty()) {
    if (TKept kept; KeptFor(key, kept)) return Replay(kept.entry, entry, kept.why);
    if (TStatus s = ForgetPending(key); !s.ok()) return JournalFailed("written", s);
    std::optional<TJournalEntry> existing;
    if (TStatus s = journal_.Find(key, existing); !s.ok()) return JournalFailed("read", s);
    if (existing) return Replay(*existing, entry, {});
  }
  if (stopping_) return Refused(printer, TRefusal::Stopping);
  if (document.fiscal) {
    if (TStatus behind = PrinterBehind(entry.printer); !behind.ok())
      return Refused(printer, TRefusal::JournalBehind, behind);
  }
  const int64_t now = NowMs();
  entry.acceptedAt = IsoLocal(now);
  entry.acceptedMs = now;
  if (!key.empty()) {
    // A new key only on a journal found whole and still the file at its path.
    if (TStatus s = trust_.Verified(); !s.ok())
      return Refused(printer, TRefusal::JournalUnverified, s);
    if (TStatus s = trust_.StillAtPath(); !s.ok())
      return Refused(printer, TRefusal::JournalReplaced, s);
    std::optional<TJournalEntry> existing;
    if (TStatus s = journal_.Begin(entry, existing); !s.ok()) return JournalFailed("written", s);
    // Another request with this key came first.
    if (existing) return Replay(*existing, entry, {});
    counts_.Moved(entry.printer, entry.kind, std::nullopt, TDocumentState::Printing);
  }
  return Print(printer, document, entry);
}

TOutcome TPrintService::Print(TPrinter& printer, const TDocument& document, TJournalEntry entry) {
  auto promise = std::make_shared<std::promise<TDone>>();
  std::future<TDone> finished = promise->get_future();
  // The worker finishes the journal itself: the outcome is recorded even when nobody waits.
  TPrinter* on = &printer;
  const auto queued = printer.Enqueue(
      [this, on, document, entry, promise](int32_t number) {
        promise->set_value(PrintOnWorker(*on, number, document, entry));
      },
      [promise](const TPrinterView& view) {
        promise->set_value({false, {}, {}, view});
      });
  if (queued != TPrinter::TQueued::Yes) return NotSent(Refused(printer, RefusalOf(queued)), entry);
  TDone done = finished.get();
  if (!done.sent) {
    TOutcome out = Refused(printer, TRefusal::Offline);
    out.printer = std::move(done.printer);
    return NotSent(std::move(out), entry);
  }
  TOutcome out;
  out.kind = TOutcomeKind::Printed;
  out.entry = std::move(done.entry);
  out.journal = std::move(done.journal);
  return out;
}

TPrintService::TDone TPrintService::PrintOnWorker(TPrinter& on, int32_t number,
                                                  const TDocument& document, TJournalEntry entry) {
  const auto lost = [&on](const std::string& message) {
    TPrinterView view = on.View();
    view.state = TPrinterState::Offline;
    view.message = message;
    return TDone{false, {}, {}, view};
  };
  // What settles the document should it end unknown: the drawer and the shift before it, and
  // its own lines in the driver's log.
  TSettleCase settle;
  settle.kind = document.kind;
  settle.logged = on.Settings().logLevel >= 2;
  if (!entry.key.empty() && WatchedBefore(document)) {
    const TPrinterStatus before = driver_.Status(number);
    // Lost before anything of the document went out.
    if (LineFailed(before.result)) return lost(before.messageUtf8);
    settle.shiftBefore = ShiftOf(before);
    settle.cashBefore = CashOf(before);
    if (document.kind == "cash") settle.cashMoved = CashMoved(document.xml);
  }
  const TLogMark mark = driver_.LogMark(number);
  const int32_t result = driver_.Print(number, document.call, document.xml);
  entry.message = driver_.LastError(number).messageUtf8;
  entry.result = result;
  entry.hasResult = true;
  entry.state = StateOfResult(result);
  entry.finishedAt = IsoLocal(NowMs());
  if (!entry.key.empty() && entry.state == TDocumentState::Unknown) {
    settle.evidence = driver_.LogSince(number, mark);
    // Lost at the driver's first question, before anything that prints: as if found offline
    // first, the key is free again and nobody has to check the paper.
    if (settle.logged && LineFailed(result) && OnlyQueriesWentOut(settle.evidence))
      return lost(entry.message);
    entry.evidence = KeptEvidence(settle.evidence);
    on.RestartAfterJob([this, entry, settle](const TPrinter::TStartup& startup) {
      SettleUnknown(entry, settle, startup);
    });
  }
  TStatus journal;
  if (!entry.key.empty()) Finished(entry, journal);
  return {true, entry, journal, {}};
}

// Nothing was sent: the key is free again.
TOutcome TPrintService::NotSent(TOutcome out, const TJournalEntry& entry) {
  const std::string& key = entry.key;
  if (key.empty()) return out;
  // Its row goes now, or with the next retry of the journal.
  counts_.Moved(entry.printer, entry.kind, TDocumentState::Printing, std::nullopt);
  if (TStatus s = journal_.Forget(key); !s.ok()) {
    std::lock_guard<std::mutex> hold(lock_);
    forget_.insert(key);
    out.journal = JournalFault("written", s);
  }
  return out;
}

// On the worker, right after the printer's last answer.
void TPrintService::Finished(TJournalEntry& entry, TStatus& journal) {
  TStatus s = journal_.Finish(entry);
  Announce(entry, TDocumentState::Printing);
  if (s.ok()) return;
  // The operator's record of an outcome that so far lives only here (and on the tape).
  std::fprintf(stderr, "kovrad: the journal did not take the outcome of %s: %s\n",
               entry.key.c_str(), s.message().c_str());
  journal = JournalFault("written", s);
  std::lock_guard<std::mutex> hold(lock_);
  kept_[entry.key] = {entry, journal};
  wake_.notify_all();
}

void TPrintService::SettleUnknown(const TJournalEntry& unknown, TSettleCase settle,
                                  const TPrinter::TStartup& startup) {
  settle.startup = startup.log;
  settle.shiftAfter = ShiftOf(startup.status);
  settle.cashAfter = CashOf(startup.status);
  const TSettlement decided = Decide(settle);
  if (!decided.settled) return;
  TJournalEntry entry = unknown;
  entry.state = decided.state;
  entry.message = decided.message;
  entry.settledAt = IsoLocal(NowMs());
  entry.settledFrom = decided.from;
  bool kept = false;
  {
    // An outcome the journal has not taken yet is written settled.
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = kept_.find(entry.key);
    if (it != kept_.end()) {
      it->second.entry = entry;
      kept = true;
    }
  }
  if (kept) {
    Announce(entry, TDocumentState::Unknown);
    return;
  }
  bool settled = false;
  if (TStatus s = journal_.Settle(entry, settled); !s.ok()) {
    std::fprintf(stderr, "kovrad: the journal did not take the settlement of %s (%s): %s\n",
                 entry.key.c_str(), decided.message.c_str(), s.message().c_str());
    return;
  }
  if (settled) Announce(entry, TDocumentState::Unknown);
}

void TPrintService::Announce(const TJournalEntry& entry, TDocumentState before) {
  counts_.Moved(entry.printer, entry.kind, before, entry.state);
  if (observer_) observer_(entry);
}

TOutcome TPrintService::Replay(const TJournalEntry& stored, const TJournalEntry& asked,
                               TStatus journal) {
  TOutcome out;
  out.entry = stored;
  if (stored.printer != asked.printer || stored.kind != asked.kind ||
      stored.request != asked.request) {
    out.kind = TOutcomeKind::KeyConflict;
  } else if (stored.state == TDocumentState::Printing) {
    out.kind = TOutcomeKind::StillPrinting;
  } else {
    out.kind = TOutcomeKind::Replayed;
    out.journal = std::move(journal);
  }
  return out;
}

TOutcome TPrintService::Refused(TPrinter& printer, TRefusal why, TStatus error) {
  TOutcome out;
  out.kind = TOutcomeKind::NotTaken;
  out.refusal = why;
  out.printer = printer.View();
  out.error = std::move(error);
  return out;
}

bool TPrintService::KeptFor(const std::string& key, TKept& kept) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = kept_.find(key);
  if (it == kept_.end()) return false;
  kept = it->second;
  return true;
}

// Not ok while an outcome of this printer waits for the journal: a new fiscal document
// could not be told apart from it after a crash.
TStatus TPrintService::PrinterBehind(const std::string& printer) {
  bool behind = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [key, kept] : kept_) behind = behind || kept.entry.printer == printer;
  }
  if (!behind) return {};
  (void)RetryKept();
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, kept] : kept_) {
    if (kept.entry.printer == printer)
      return TStatus::Error(TStatusKind::Storage, "the journal has not recorded the outcome of " +
                                                      key + ": " + kept.why.message());
  }
  return {};
}

TStatus TPrintService::ForgetPending(const std::string& key) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!forget_.count(key)) return {};
  }
  if (TStatus s = journal_.Forget(key); !s.ok()) return s;
  std::lock_guard<std::mutex> hold(lock_);
  forget_.erase(key);
  return {};
}

TStatus TPrintService::RetryKept() {
  std::map<std::string, TKept> kept;
  std::set<std::string> forget;
  {
    std::lock_guard<std::mutex> hold(lock_);
    kept = kept_;
    forget = forget_;
  }
  TStatus last;
  for (const auto& [key, k] : kept) {
    TStatus s = journal_.Finish(k.entry);
    std::lock_guard<std::mutex> hold(lock_);
    if (s.ok()) {
      kept_.erase(key);
    } else {
      kept_[key].why = JournalFault("written", s);
      last = kept_[key].why;
    }
  }
  for (const std::string& key : forget) {
    TStatus s = journal_.Forget(key);
    std::lock_guard<std::mutex> hold(lock_);
    if (s.ok()) {
      forget_.erase(key);
    } else {
      last = JournalFault("written", s);
    }
  }
  return last;
}

uint64_t TPrintService::JournalErrors() {
  return gJournalErrors;
}

size_t TPrintService::KeptCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return kept_.size() + forget_.size();
}

void TPrintService::StartRetrying(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> hold(lock_);
  if (retrying_) return;
  retrying_ = true;
  retrier_ = std::thread([this, interval] {
    std::unique_lock<std::mutex> hold(lock_);
    while (retrying_) {
      wake_.wait_for(hold, interval);
      if (!retrying_ || (kept_.empty() && forget_.empty())) continue;
      hold.unlock();
      (void)RetryKept();
      hold.lock();
    }
  });
}

void TPrintService::StopRetrying() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!retrying_) return;
    retrying_ = false;
  }
  wake_.notify_all();
  retrier_.join();
  // A last try; what still fails stays "printing" and becomes "unknown" at the next start.
  (void)RetryKept();
}

}  // namespace kovrad
