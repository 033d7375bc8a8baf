// Deciding what became of a document left unknown: the rules over small pieces of the
// driver's log, the shift and the drawer; and the core settling a row once the printer's
// session has started again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "Service.h"
#include "core/DriverLog.h"
#include "core/ScriptedDriver.h"
#include "core/Settle.h"
#include "journal/Init.h"

namespace kovrad {
namespace {

namespace fs = std::filesystem;

// Pieces of the driver's log at level 2, as it writes them.
constexpr const char* kHead =
    "Cmd 0...\r\n< 10 02 4B 00 B5 10 03\r\n> 06\r\n> 10 02 4B 00 00 00 30 00 40 4B 56\r\n"
    "  30 30 31 47 10 03\r\n...Finish, 0 ms\r\n\r\n\r\n"
    "Cmd 6...\r\n< 10 02 4C 06 00 ** ** 0C ** 10 03\r\n> 06\r\n> 10 02 4C 06 00 00 30 7E 10 03\r\n"
    "...Finish, 1 ms\r\n\r\nLine 1000 Bread  24.50 * 1.000 A\r\n\r\n";
// Sent, acknowledged and answered: the printer took the item.
constexpr const char* kItemOk =
    "Cmd 13...\r\n< 10 02 4D 0D E8 03 00 03 92 09\r\n> 06\r\n> 10 02 4D 0D 00 00 70 92 09 00\r\n"
    "...Finish, 0 ms\r\n\r\n";
// Acknowledged, then the reply timed out. The printer may have acted on the item, so this alone
// proves neither outcome.
constexpr const char* kItemLost =
    "Cmd 13...\r\n< 10 02 4D 0D E8 03 00 03 92 09\r\n> 06\r\nErr. Read timeout\r\n"
    "...Finish, 912 ms\r\n\r\nErr. no link\r\n";
// Both tries got nothing back, not even an acknowledgement.
constexpr const char* kItemSilent =
    "Cmd 13...\r\n< 10 02 4D 0D E8 03\r\n...911 ms\r\ntry #2...\r\n< 10 02 4D 0D E8 03\r\n"
    "...911 ms\r\n...Finish, 1822 ms\r\n\r\nErr. no link\r\n";
// Both tries got only 15, the NAK byte, so the item was refused each time.
constexpr const char* kItemNaked =
    "Cmd 13...\r\n< 10 02 4D 0D E8 03\r\n> 15\r\n...123 ms, try #2...\r\n< 10 02 4D 0D E8 03\r\n"
    "> 15\r\n...Finish, 300 ms\r\n\r\nErr. no link\r\n";
// 30.00 is handed over for a total of 24.50, so a completed receipt raises the drawer by 24.50,
// not 30.00.
constexpr const char* kCashPaymentLost =
    "Total: 24.50\r\nPay  0 30.00\r\n\r\nCmd 15...\r\n< 10 02 4A 0F 00 7A 0D\r\n> 06\r\n"
    "Err. Read timeout\r\n...Finish, 912 ms\r\n\r\nErr. no link\r\n";
// Payment type 1 is the card: the drawer stays as it was whether or not this payment went through.
constexpr const char* kCardPaymentLost =
    "Total: 24.50\r\nPay  1 24.50\r\n\r\nCmd 15...\r\n< 10 02 4A 0F 01 92 09\r\n> 06\r\n"
    "Err. Read timeout\r\n...Finish, 912 ms\r\n\r\nErr. no link\r\n";
constexpr const char* kAnnulled =
    "Check is opened. Annulate...\r\n\r\nCmd 11...\r\n< 10 02 50 0B A5 10 03\r\n> 06\r\n"
    "> 10 02 50 0B 00 00 30 75 10 03\r\n...Finish, 4 ms\r\n\r\n";
// Differs from kAnnulled in one byte of the reply and the error after it, so finding the word
// Annulate is not enough to call a receipt annulled.
constexpr const char* kAnnulmentRefused =
    "Check is opened. Annulate...\r\n\r\nCmd 11...\r\n< 10 02 50 0B A5 10 03\r\n> 06\r\n"
    "> 10 02 50 0B 00 02 30 75 10 03\r\n...Finish, 4 ms\r\n\r\nErr. paper out\r\n";
constexpr const char* kStatusSilent =
    "Cmd 0...\r\n< 10 02 4B 00 B5 10 03\r\n...911 ms\r\ntry #2...\r\n< 10 02 4B 00 B5 10 03\r\n"
    "...911 ms\r\n...Finish, 1822 ms\r\n\r\nErr. no link\r\n";
constexpr const char* kNoAnnulment = "FP found.\r\n\r\nCmd 1...\r\n";

// Joins the pieces in the order given, which matters because the rules look at what came last.
std::string Log(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

constexpr TKnown kOpen{true, KOVRAT5_SHIFT_OPEN}, kClosed{true, KOVRAT5_SHIFT_CLOSED};

// Decide is given hand-made cases without a printer or a journal. A state is expected only where
// the log, the drawer or the shift shows it; silence or disagreement must stay Unknown.
TEST(Settle, DecidesFromPositiveEvidenceOnly) {
  // Sums are in hundredths: the drawer starts at 10000 and moved is its signed change, so 2450
  // stands for 24.50 coming in.
  const auto receipt = [](std::string evidence, const char* startup, int64_t moved) {
    TSettleCase c;
    c.kind = "receipt";
    c.logged = true;
    c.evidence = std::move(evidence);
    c.startup = startup;
    c.cashBefore = {true, 10000};
    c.cashAfter = {true, 10000 + moved};
    return c;
  };
  // amount is what the document should move and moved is what the drawer did. cash(3000, 5000)
  // goes from 500 to 5500, a change that is neither 3000 nor 0, so it settles nothing.
  const auto cash = [](int64_t amount, int64_t moved, std::string evidence = {}) {
    TSettleCase c;
    c.kind = "cash";
    c.logged = true;
    c.evidence = std::move(evidence);
    c.cashMoved = {true, amount};
    c.cashBefore = {true, 500};
    c.cashAfter = {true, 500 + moved};
    return c;
  };
  const auto z = [](TKnown before, TKnown after) {
    TSettleCase c;
    c.kind = "report-z";
    c.logged = true;
    c.shiftBefore = before;
    c.shiftAfter = after;
    return c;
  };
  // The same log as a cash sale, but a return pays out, so the change that proves it is -2450.
  TSettleCase returned = receipt(Log({kHead, kItemOk, kCashPaymentLost}), kNoAnnulment, -2450);
  returned.kind = "return";
  // The evidence is that of the first case below, which settles as annulled; only the logged flag
  // differs, so the flag alone must hold the decision back.
  TSettleCase unlogged = receipt(Log({kHead, kItemLost}), kAnnulled, 0);
  unlogged.logged = false;
  TSettleCase unloggedZ = z(kOpen, kClosed);
  unloggedZ.logged = false;

  // An empty from goes with Unknown. Where two sources agree both are named, as in
  // annulled+drawer: the start-up annulled the receipt and the drawer changed by 0.
  const struct {
    const char* what;
    TSettleCase c;
    TDocumentState state;  // Unknown: not settled
    const char* from;
  } cases[] = {
      {"an item left open, annulled at the start-up",
       receipt(Log({kHead, kItemLost}), kAnnulled, 0), TDocumentState::Failed, "annulled"},
      {"the annulment refused", receipt(Log({kHead, kItemLost}), kAnnulmentRefused, 0),
       TDocumentState::Unknown, ""},
      {"the cash payment's reply lost, the drawer moved by the receipt's cash",
       receipt(Log({kHead, kItemOk, kCashPaymentLost}), kNoAnnulment, 2450), TDocumentState::Done,
       "drawer"},
      {"... moved by the cash paid, change and all",
       receipt(Log({kHead, kItemOk, kCashPaymentLost}), kNoAnnulment, 3000),
       TDocumentState::Unknown, ""},
      {"... the drawer did not move",
       receipt(Log({kHead, kItemOk, kCashPaymentLost}), kAnnulled, 0), TDocumentState::Failed,
       "annulled+drawer"},
      {"a return's cash went out", returned, TDocumentState::Done, "drawer"},
      // No open receipt after the start-up is no evidence that it printed.
      {"paid by card, its reply lost",
       receipt(Log({kHead, kItemOk, kCardPaymentLost}), kNoAnnulment, 0), TDocumentState::Unknown,
       ""},
      {"the first item never answered", receipt(Log({kHead, kItemSilent}), kNoAnnulment, 0),
       TDocumentState::Failed, "not-taken"},
      {"the first item refused by NAK only", receipt(Log({kHead, kItemNaked}), kNoAnnulment, 0),
       TDocumentState::Failed, "not-taken"},
      {"no log lines at all", receipt("", kNoAnnulment, 0), TDocumentState::Unknown, ""},
      {"below level 2 the log decides nothing", unlogged, TDocumentState::Unknown, ""},
      {"... the shift still does", unloggedZ, TDocumentState::Done, "shift"},
      {"a Z report, the shift closed now", z(kOpen, kClosed), TDocumentState::Done, "shift"},
      {"a Z report, the shift still open", z(kOpen, kOpen), TDocumentState::Failed, "shift"},
      {"a Z report on a shift closed before", z(kClosed, kClosed), TDocumentState::Unknown, ""},
      {"a Z report, the shift not read after", z(kOpen, {}), TDocumentState::Unknown, ""},
      {"cash moved exactly", cash(3000, 3000), TDocumentState::Done, "drawer"},
      {"cash did not move", cash(3000, 0), TDocumentState::Failed, "drawer"},
      {"cash moved in part", cash(3000, 5000), TDocumentState::Unknown, ""},
      {"taken by nothing, yet the drawer moved: disagreement",
       cash(3000, 3000, Log({kHead, kItemSilent})), TDocumentState::Unknown, ""},
  };
  for (const auto& k : cases) {
    const TSettlement s = Decide(k.c);
    // settled and state must tell the same story, and even an undecided case has to carry a
    // message.
    EXPECT_EQ(s.settled, k.state != TDocumentState::Unknown) << k.what << ": " << s.message;
    EXPECT_EQ(s.state, k.state) << k.what;
    EXPECT_EQ(s.from, k.from) << k.what;
    EXPECT_FALSE(s.message.empty()) << k.what;
  }
  EXPECT_EQ(Decide(receipt(Log({kHead, kItemLost}), kAnnulled, 0)).message,
            "annulled by the printer");
}

// This test is stricter than Decide. kItemSilent settles there as Failed, yet gives false here
// because an item command was sent; true needs a log of queries alone with the last one
// unanswered.
TEST(Settle, ADocumentLostAtTheFirstQuestionWentNowhere) {
  const struct {
    std::string log;
    bool nothingWentOut;
  } cases[] = {
      {kStatusSilent, true},
      {Log({kHead, kStatusSilent}), true},  // queries only, the last one lost
      {Log({kHead, kItemLost}), false},     // an item went out
      {Log({kHead, kItemSilent}), false},   // an item was sent, even if nothing came back
      {kHead, false},                       // every query answered: not lost at one
      {"", false},                          // no log: nothing known
  };
  for (const auto& c : cases) EXPECT_EQ(OnlyQueriesWentOut(c.log), c.nothingWentOut) << c.log;
}

TEST(Settle, TheDriversLogIsReadAcrossItsRotation) {
  const fs::path dir =
      fs::temp_directory_path() / ("kovrad-log-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  const std::string path = TDriverLog::PathFor((dir / "libkovrat5.so").string(), 3);
  EXPECT_EQ(fs::path(path).filename(), "libkovrat5(3).LOG");
  // Binary mode keeps each \r\n as written, and appending leaves earlier offsets valid for a mark.
  // The stream is a temporary, so the text is flushed and closed before the next statement reads
  // it.
  const auto write = [](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
  };
  TDriverLog log(path);
  // A mark taken before the file exists stands for its beginning, so everything written later is
  // returned, less the byte-order mark.
  const TLogMark none = log.Mark();  // no file yet
  // The literal is split after the byte-order mark because a hex escape swallows the hex digits
  // that follow it, and the f of first is one.
  write(path,
        "\xEF\xBB\xBF"
        "first\r\n");
  EXPECT_EQ(log.Since(none), "first\r\n");
  const TLogMark mark = log.Mark();
  write(path, "second\r\n");
  // Moved to the older name past its limit, then a new file.
  fs::rename(path, dir / "libkovrat5(3).OLD.LOG");
  write(path,
        "\xEF\xBB\xBF"
        "third\r\n");
  // The rest of the renamed file, from the mark on, comes before the whole new file, whose own
  // byte-order mark is dropped.
  EXPECT_EQ(log.Since(mark), "second\r\nthird\r\n");
  // A log without a path reads as empty instead of failing.
  EXPECT_EQ(TDriverLog().Since(TDriverLog().Mark()), "");
  fs::remove_all(dir);

  std::string lines;
  while (lines.size() < TDriverLog::kKeptMax * 2) lines += "Cmd 0...\r\n";
  // The extra 100 bytes leave room for the note that says how much was left out.
  EXPECT_LE(KeptEvidence(lines).size(), TDriverLog::kKeptMax + 100);
  EXPECT_NE(KeptEvidence(lines).find("bytes of the driver's log left out"), std::string::npos);
  EXPECT_EQ(KeptEvidence("short"), "short");
}

// The core over a journal in a temporary file, a scripted driver and one printer.
class SettleService : public ::testing::Test {
 protected:
  // The journal file has to be initialised before journal_ and trust_.files open it, and the
  // outcome callback is in place before the printer starts.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kovrad-settle-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    const std::string path = (dir_ / "journal.db").string();
    std::string error;
    ASSERT_TRUE(journal::InitJournal(path, error)) << error;
    ASSERT_TRUE(journal_.Open(path).ok());
    ASSERT_TRUE(trust_.files.Open(path, error)) << error;
    trust_.check.Start([](std::string&) { return true; });
    service_.OnOutcome([this](const TJournalEntry& e) {
      // Settling happens on the printer's worker, so announced_ is shared between threads and
      // needs the lock.
      std::lock_guard<std::mutex> hold(lock_);
      announced_.push_back(e);
    });
    TPrinterSettings settings;
    settings.id = "p1";
    settings.port = "test";
    printer_ = std::make_unique<TPrinter>(driver_, settings, 1);
    printer_->Start();
    // The first start-up must be over before a test changes the driver's plain strings, which the
    // worker reads without a lock. It also fixes the count of init at 1. The wait has no limit, so
    // a start-up that never ends hangs the test.
    while (printer_->View().state != TPrinterState::Ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The worker uses the driver and the journal, so it is joined before the stores close and the
  // directory goes.
  void TearDown() override {
    printer_->StopAndJoin();
    trust_.files.Close();
    journal_.Close();
    fs::remove_all(dir_);
  }

  // One item at 2450 with quantity 1000, which is 1.000, makes 24.50, paid exactly. Type 0 is cash
  // and 1 is the card.
  static TDocument Receipt(int paymentType) {
    const TKinds& kinds = TKinds::Standard();
    TDocument doc;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(kinds
                    .Read(*kinds.ByPath("receipt"), "application/json",
                          R"({"items":[{"name":"Bread","price":2450,"quantity":1000}],)"
                          R"("payments":[{"type":)" +
                              std::to_string(paymentType) + R"(,"amount":2450}]})",
                          doc)
                    .ok());
    return doc;
  }
  // Waits for what the printer's worker does after the last job (a new start-up, settling).
  void Drain() {
    // The job is empty: its turn comes only after the work the printer already had in hand.
    ASSERT_EQ(printer_->Run([](int32_t) {}), TPrinter::TQueued::Yes);
  }

  fs::path dir_;
  TJournal journal_;
  TCheckedJournal trust_;
  test::TScriptedDriver driver_;
  std::atomic<bool> stopping_{false};
  // Built from references to the members above, so it has to stay declared after them.
  TPrintService service_{journal_, driver_, stopping_, trust_};
  // Declared after driver_, so it is destroyed before the driver it refers to.
  std::unique_ptr<TPrinter> printer_;
  std::mutex lock_;
  std::vector<TJournalEntry> announced_;
};

TEST_F(SettleService, ARowIsSettledOnceThePrintersSessionStartsAgain) {
  // Only the result fails; offline stays false, so the new start-up passes at once instead of
  // waiting in the dialog loop.
  driver_.result = KOVRAT5_NO_CONNECTION;
  driver_.message = "no link";
  // An item went out in this log, so the document cannot be refused as never sent and its row is
  // kept as Unknown.
  driver_.printLog = Log({kHead, kItemLost});
  driver_.startupLog = kAnnulled;
  const TOutcome out = service_.Submit(*printer_, "lost-1", Receipt(0));
  ASSERT_EQ(out.kind, TOutcomeKind::Printed);
  EXPECT_EQ(out.entry.state, TDocumentState::Unknown);  // the answer says what was known then
  driver_.result = KOVRAT5_OK;
  // Returns once the second start-up and the settling are done; reading the row earlier could
  // still find Unknown.
  Drain();

  std::optional<TJournalEntry> row;
  ASSERT_TRUE(journal_.Find("lost-1", row).ok());
  EXPECT_EQ(row->state, TDocumentState::Failed);
  EXPECT_EQ(row->message, "annulled by the printer");
  EXPECT_EQ(row->settledFrom, "annulled");
  EXPECT_FALSE(row->settledAt.empty());
  // The evidence is what the print logged, without the start-up's text, and the original result
  // below is kept as well.
  EXPECT_EQ(row->evidence, Log({kHead, kItemLost}));
  EXPECT_EQ(row->result, KOVRAT5_NO_CONNECTION);
  // One start-up from SetUp and one after the lost print.
  EXPECT_EQ(driver_.Count("init"), 2);
  {
    std::lock_guard<std::mutex> hold(lock_);
    ASSERT_EQ(announced_.size(), 2u);
    EXPECT_EQ(announced_[0].state, TDocumentState::Unknown);
    EXPECT_EQ(announced_[1].state, TDocumentState::Failed);
    EXPECT_EQ(announced_[1].settledFrom, "annulled");
  }
  // The same key prints nothing new: it replays the row, now with its settled state.
  const TOutcome replay = service_.Submit(*printer_, "lost-1", Receipt(0));
  EXPECT_EQ(replay.kind, TOutcomeKind::Replayed);
  EXPECT_EQ(replay.entry.state, TDocumentState::Failed);

  // A settled row is never settled again, nor a row the printer decided itself.
  TJournalEntry again = *row;
  again.state = TDocumentState::Done;
  // Starts as true so that the check below passes only if Settle itself clears it. Declining is
  // not an error: the status is still ok.
  bool settled = true;
  ASSERT_TRUE(journal_.Settle(again, settled).ok());
  EXPECT_FALSE(settled);
}

TEST_F(SettleService, AReceiptLostAtTheDriversFirstQuestionIsRefusedAndLeavesNoRow) {
  // Switched off since the last poll: the card receipt's first exchange, a status, is lost.
  driver_.offline = true;
  // With queries only in the log, the loss is known to be harmless to paper and drawer, so the
  // service can refuse the document instead of keeping an Unknown row.
  driver_.printLog = kStatusSilent;
  const TOutcome out = service_.Submit(*printer_, "never-sent", Receipt(1));
  EXPECT_EQ(out.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(out.refusal, TRefusal::Offline);
  EXPECT_EQ(out.printer.state, TPrinterState::Offline);
  std::optional<TJournalEntry> row;
  ASSERT_TRUE(journal_.Find("never-sent", row).ok());
  EXPECT_FALSE(row);  // the key is free for the retry
  // Cleared before the retry, whose print would otherwise log the unanswered status again.
  driver_.printLog.clear();
  driver_.offline = false;
  // Start-up leaves its dialog loop once offline is false. The wait is bounded at 2000 sleeps of 1
  // ms, so a printer that stays away fails the next check instead of hanging.
  for (int i = 0; i < 2000 && printer_->View().state != TPrinterState::Ready; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Done under the same key shows that the refusal left nothing to replay.
  EXPECT_EQ(service_.Submit(*printer_, "never-sent", Receipt(1)).entry.state, TDocumentState::Done);
}

TEST_F(SettleService, OnlyWhatTheDrawerOrTheShiftCanSettleIsReadBeforeItPrints) {
  // Counts are compared with this base; the printer's polls are counted apart, under poll.
  const int before = driver_.Count("status");
  ASSERT_EQ(service_.Submit(*printer_, "card", Receipt(1)).entry.state, TDocumentState::Done);
  // A card payment leaves the drawer unchanged, so reading it first would prove nothing.
  EXPECT_EQ(driver_.Count("status"), before);
  ASSERT_EQ(service_.Submit(*printer_, "cash", Receipt(0)).entry.state, TDocumentState::Done);
  // The one extra status gives the drawer's sum before the print, which a lost cash receipt would
  // be compared with.
  EXPECT_EQ(driver_.Count("status"), before + 1);
  // A printed outcome is announced too; no session starts again after it.
  Drain();
  EXPECT_EQ(driver_.Count("init"), 1);
  std::lock_guard<std::mutex> hold(lock_);
  // One announcement for each document, with no second one from settling.
  EXPECT_EQ(announced_.size(), 2u);
}

}  // namespace
}  // namespace kovrad
