// The fault matrix in process: each fault of the virtual printer against the driver's
// exports, with the result and message the host gets, what went over the wire and what the
// log tells. Virtual time makes the waits exact and free.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/MemoryHost.h"
#include "support/ScriptedPort.h"

namespace kovra::reliability {
namespace {

// These are compared with the host's message byte for byte in UTF-8. The letter i in them is the
// Latin one among Cyrillic letters, so retyping a text with the Cyrillic letter makes the
// comparisons fail although it looks the same.
const std::string kNoLink = "Немає зв'язку з фiскальним реєстратором";
const std::string kNoPaper = "Немає папiру в принтерi";
const std::string kBadPassword = "Помилка 21. Невiрний пароль";

// Each comparison adds 0 or 1. The argument is a list of transmissions, so a command that was
// repeated counts once for each time it went out.
size_t CountOf(const std::vector<uint8_t>& codes, uint8_t code) {
  size_t n = 0;
  for (uint8_t c : codes) n += c == code;
  return n;
}

// A string shorter than the prefix compares unequal here, so no length check is needed first.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool TapeHas(const vp::TVirtualPrinter& printer, const std::string& text) {
  return printer.Fiscal().Tape().Text().find(text) != std::string::npos;
}

TEST(FaultMatrix, PrinterOffBeforeStartUpIsWaitedForWithADialogPerAttempt) {
  TMemoryHost host;
  host.printer.PowerOff();
  // The callback runs while Init is still waiting, which is the one moment a test can change the
  // printer between two attempts. The count already includes the dialog being shown, so the power
  // comes on during the second one.
  host.onDialog = [&] {
    if (host.dialogs == 2) host.printer.PowerOn();
  };
  ASSERT_EQ(host.Init(), 0);

  EXPECT_EQ(host.dialogs, 2);
  for (const std::string& text : host.dialogTexts) EXPECT_EQ(text, kNoLink);
  // Each attempt is the same status frame, letter included, three times into the silence.
  const std::vector<vp::TBytes> frames = host.Frames();
  // Two failed attempts of three transmissions make six frames, and the seventh opens the attempt
  // that is answered. Start-up goes on to send more, hence "at least"; the assertion also keeps
  // the loop below inside the vector.
  ASSERT_GE(frames.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(frames[i], (vp::TBytes{'A', 0x00, 0xBF})) << i;
  const std::vector<std::string> log = host.Log();
  EXPECT_EQ(Count(log, "@Dialog \"" + kNoLink + "\""), 2u);
  // 2730 ms is three read time-outs of 910 ms, one for each silent transmission. The two lines
  // match the two dialogs.
  EXPECT_EQ(Count(log, "...Finish, 2730 ms"), 2u);
  const size_t found = Find(log, "@FP found.");
  ASSERT_NE(found, std::string::npos);
  EXPECT_LT(Find(log, "@Dialog \"" + kNoLink + "\""), found);
  EXPECT_EQ(host.LastError().code, 0);
}

TEST(FaultMatrix, PrinterOffInTheMiddleOfAReceiptGives103AndTheNextDocumentAnnulsIt) {
  TMemoryHost host;
  ASSERT_EQ(host.Init(), 0);
  // Drops the start-up traffic, so that the commands checked below are those of the document
  // alone.
  host.ClearWire();
  // Status, cashier, two items answered; the third item meets a dead printer.
  host.Fault("power-off-after:4");
  EXPECT_EQ(host.Fiscal(ReceiptXml({"Milk:1250:1000", "Bread:900:1000", "Salt:300:1000"}, 2450)),
            103);
  EXPECT_EQ(host.LastError().code, 103);
  EXPECT_EQ(host.LastError().messageUtf8, kNoLink);
  // The list holds transmissions, not distinct commands: 0, 6 and two 13s are answered, then the
  // third item goes out three times into the silence. That is 4 + 3 = 7 entries.
  EXPECT_EQ(host.Commands(), (std::vector<uint8_t>{0, 6, 13, 13, 13, 13, 13}));
  // The printer keeps its open receipt while it is off, and the driver has no way to annul it now.
  // That job is left to the next document.
  EXPECT_TRUE(host.printer.Fiscal().ReceiptOpen());
  EXPECT_EQ(host.printer.Fiscal().ReceiptItems(), 2u);
  std::vector<std::string> log = host.Log();
  EXPECT_NE(Find(log, "...Finish, 2730 ms"), std::string::npos);
  EXPECT_NE(Find(log, "Err. " + kNoLink), std::string::npos);
  EXPECT_EQ(log.back(), "@MakeCheck.Result = 103");

  host.printer.PowerOn();
  host.ClearWire();
  EXPECT_EQ(host.Fiscal(ReceiptXml({"Tea:500:1000"}, 500)), 0);
  // The status reply reveals the open receipt, so the annulment (11) has to come before the new
  // cashier, item and payment. The payment of 500 covers the whole total, so no separate closing
  // command follows it.
  EXPECT_EQ(host.Commands(), (std::vector<uint8_t>{0, 11, 6, 13, 15}));
  EXPECT_FALSE(host.printer.Fiscal().ReceiptOpen());
  EXPECT_TRUE(TapeHas(host.printer, "АНУЛЬОВАНО"));
  log = host.Log();
  EXPECT_NE(Find(log, "Check is opened. Annulate..."), std::string::npos);
  EXPECT_EQ(log.back(), "@MakeCheck.Result = 0");
  EXPECT_EQ(host.LastError().code, 0);
}

TEST(FaultMatrix, NakStormsBelowTheLimitGetThroughAndAtTheLimitGive103) {
  struct TCase {
    int naks;
    int32_t result;
  };
  // The limit is five transmissions. With 4 NAKs the fifth one is answered; with 5 the last one is
  // refused too. Both cases therefore send the same number of frames and make the same four
  // pauses, and only the result differs.
  for (const TCase c : {TCase{4, 0}, TCase{5, 103}}) {
    SCOPED_TRACE(c.naks);
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    host.ClearWire();
    // The clock keeps every sleep since it was made, start-up included, so the pauses of this
    // exchange are found by their offset from this count.
    const size_t sleepsBefore = host.clock.Sleeps().size();
    host.Fault("nak:" + std::to_string(c.naks) + "@cmd=0");
    EXPECT_EQ(host.Status(), c.result);

    // The parentheses matter: they give five elements of value 0, whereas braces would give the
    // two elements 5 and 0.
    EXPECT_EQ(host.Commands(), std::vector<uint8_t>(5, 0));
    const std::vector<vp::TBytes> frames = host.Frames();
    for (const vp::TBytes& f : frames) EXPECT_EQ(f, frames.front());
    // Four pauses of 100 to 399 ms, each logged before its retransmission.
    const std::vector<uint32_t>& sleeps = host.clock.Sleeps();
    ASSERT_EQ(sleeps.size() - sleepsBefore, 4u);
    const std::vector<std::string> log = host.Log();
    for (size_t i = 0; i < 4; ++i) {
      const uint32_t ms = sleeps[sleepsBefore + i];
      EXPECT_GE(ms, 100u);
      EXPECT_LE(ms, 399u);
      // The first transmission has no pause before it, so pause i belongs to try i + 2: a first
      // pause of 250 ms is logged as "...250 ms, try #2...".
      EXPECT_NE(
          Find(log, "..." + std::to_string(ms) + " ms, try #" + std::to_string(i + 2) + "..."),
          std::string::npos);
    }
    EXPECT_EQ(Find(log, "try #6..."), std::string::npos);
    EXPECT_EQ(host.LastError().code, c.result);
    EXPECT_EQ(host.LastError().messageUtf8, c.result ? kNoLink : "");
  }
}

TEST(FaultMatrix, SynRunsOfSecondsAreWaitedThrough) {
  struct TCase {
    int ms;
    int syns;
  };
  // The fault sends one SYN per 100 ms, so 3000 ms gives 30 and 60000 ms gives 600. Both runs last
  // far longer than the 910 ms read time-out, so the wait must start anew with each SYN.
  for (const TCase c : {TCase{3000, 30}, TCase{60000, 600}}) {
    SCOPED_TRACE(c.ms);
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    host.ClearWire();
    host.Fault("syn:" + std::to_string(c.ms) + "@cmd=0");
    EXPECT_EQ(host.Status(), 0);
    // One transmission only: a printer that says it is busy is listened to, not asked again.
    EXPECT_EQ(host.Commands(), std::vector<uint8_t>{0});
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(Find(log, "..." + std::to_string(c.ms) + " ms, " + std::to_string(c.syns) + "* SYN"),
              std::string::npos);
  }
}

TEST(FaultMatrix, AForeignByteInPlaceOfTheAnswerGives103WithoutARetransmission) {
  TMemoryHost host;
  ASSERT_EQ(host.Init(), 0);
  host.ClearWire();
  host.Fault("foreign@cmd=0");
  EXPECT_EQ(host.Status(), 103);
  // Unlike silence or a NAK, an unexpected byte at this point ends the exchange after a single
  // transmission.
  EXPECT_EQ(host.Commands(), std::vector<uint8_t>{0});
  const std::vector<std::string> log = host.Log();
  EXPECT_NE(Find(log, "> 41"), std::string::npos);
  EXPECT_NE(Find(log, "Err. Unexpected symbol."), std::string::npos);
  EXPECT_EQ(host.LastError().messageUtf8, kNoLink);
}

TEST(FaultMatrix, OneBadReplyIsRepairedByRetransmittingTheSameFrame) {
  struct TCase {
    const char* fault;
    const char* logLine;
  };
  for (const TCase c :
       {TCase{"badcs@cmd=16", "Err. Wrong CS"}, TCase{"toolong@cmd=16", "Err. Packet too long"}}) {
    SCOPED_TRACE(c.fault);
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    host.ClearWire();
    host.Fault(c.fault);
    // Cash in is used because a double execution would show: an amount taken twice would leave
    // 10000 in the drawer instead of 5000.
    EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/>"
                          "</FiscalDocument>"),
              0);
    const std::vector<vp::TBytes> frames = host.Frames();
    ASSERT_EQ(frames.size(), 3u);  // status, cash in, the same cash in again
    EXPECT_EQ(frames[1][1], 16);
    // The whole frame must match, leading letter included. A retransmission under a new letter
    // would look to the printer like a new command.
    EXPECT_EQ(frames[2], frames[1]);
    // The printer took the amount once; the retransmission got the reply it remembered.
    EXPECT_EQ(host.printer.Fiscal().DrawerCash(), 5000u);
    EXPECT_EQ(Count(host.Log(), c.logLine), 1u);
    EXPECT_EQ(host.LastError().code, 0);
  }
}

TEST(FaultMatrix, BadRepliesForeverStopAfterTenCyclesWith103) {
  for (const char* fault : {"badcs:forever@cmd=16", "toolong:forever@cmd=16"}) {
    SCOPED_TRACE(fault);
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    host.ClearWire();
    host.Fault(fault);
    EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/>"
                          "</FiscalDocument>"),
              103);
    // Only command 16 is counted, since the status request that opens the document is on the wire
    // as well.
    EXPECT_EQ(CountOf(host.Commands(), 16), 10u);
    const std::vector<std::string> log = host.Log();
    // Each fault produces just one of the two messages, so the sum serves both cases: ten bad
    // replies, one for each transmission.
    EXPECT_EQ(Count(log, "Err. Wrong CS") + Count(log, "Err. Packet too long"), 10u);
    EXPECT_EQ(Count(log, "Err. Too many bad replies"), 1u);
    EXPECT_EQ(host.LastError().messageUtf8, kNoLink);
    // The printer did take the cash: its journal, not the result, tells what happened.
    EXPECT_EQ(host.printer.Fiscal().DrawerCash(), 5000u);
  }
}

// ACK, then a line that never stops talking: bytes that are no reply, without end.
class TNoisyLine final : public TSerialPort {
 public:
  explicit TNoisyLine(test::TTestClock& clock) : clock_(clock) {}
  void ApplyLineSettings() override {}
  void ApplyTimeouts(const TTimeouts&) override {}
  // Before the first Write, and once the budget is spent, the line is silent: 910 ms pass on the
  // test clock and false reports a read time-out. Otherwise a byte comes every millisecond, so a
  // time-out can never end the driver's wait.
  bool ReadByte(uint8_t& byte) override {
    // A budget, so that a driver that never stops listening fails the test instead of hanging.
    if (!written_ || served >= 1000000) {
      clock_.now += 910;
      return false;
    }
    // The postfix increment makes only the very first byte the ACK (0x06); all later ones are
    // 0x41.
    byte = served++ == 0 ? 0x06 : 0x41;
    clock_.now += 1;
    return true;
  }
  void Write(const uint8_t*, size_t) override { written_ = true; }
  uint64_t served = 0;

 private:
  test::TTestClock& clock_;
  bool written_ = false;
};

TEST(FaultMatrix, ANoisyLineInPlaceOfTheReplyEndsTheWaitWith103) {
  test::TTempDir dir;
  test::TTestClock clock;
  auto line = std::make_unique<TNoisyLine>(clock);
  // Taken before the move below, which hands the line over to the rig. The pointer is good only
  // while the rig lives.
  TNoisyLine* noisy = line.get();
  test::TSessionRig rig(clock, dir.Path() + "/KOVRAT5(1).LOG", 2, std::move(line));
  EXPECT_EQ(rig.session.Execute(rig.session.BeginCommand(0)), 103);
  // The bound is far below the budget of a million bytes, so passing it means the driver gave up
  // by itself and was not rescued by the line falling silent.
  EXPECT_LT(noisy->served, 1000u);
  // The log is read back from its file, so buffered lines have to be written out first.
  rig.log.FlushLog();
  const std::vector<std::string> log = LogLines(test::ReadFile(rig.log.TextPath()));
  EXPECT_EQ(Count(log, "Err. Too many unexpected symbols"), 1u);
  EXPECT_LE(Count(log, "Err. Unexpected symbol, continue waiting..."), 256u);
}

TEST(FaultMatrix, EachStatusBitRefusesAnItemWithItsMessage) {
  struct TCase {
    uint8_t bit;
    std::string text;
  };
  // A double backslash is one literal backslash in the message. The last text carries the number
  // of the refused command, so it would change if the fault were aimed at a command other than 13.
  const TCase cases[] = {
      {0x01, "Принтер не готовий"},
      {0x02, kNoPaper},
      {0x04, "Фатальний збiй\\Збiй фiскальної пам'ятi\\Звернiться до сервiсного-центру"},
      {0x08, "Фатальний збiй\\Помилка годинника\\Звернiться до сервiсного-центру"},
      {0x10, "Не пiдключено дисплей"},
      {0x20, "Привищення тривалостi змiни"},
      {0x40, "Збiй напруги живлення"},
      {0x80, "Функцiя не iснує (F=13)"},
  };
  // One host serves all eight cases, so the test also shows that a refused document does not keep
  // the next one from reaching its item.
  TMemoryHost host;
  ASSERT_EQ(host.Init(), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bit));
    host.ClearWire();
    char fault[32];
    // Bit 0x01 becomes "status:0x01@cmd=13", 18 characters, which fits the buffer with its
    // terminator.
    std::snprintf(fault, sizeof fault, "status:0x%02X@cmd=13", c.bit);
    host.Fault(fault);
    EXPECT_EQ(host.Fiscal(ReceiptXml({"Milk:1250:1000"}, 1250)), 200);
    EXPECT_EQ(host.LastError().code, 200);
    EXPECT_EQ(host.LastError().messageUtf8, c.text);
    // Nothing after the refused item: no payment, no closing.
    EXPECT_EQ(host.Commands().back(), 13);
    EXPECT_NE(Find(host.Log(), "Err. " + c.text), std::string::npos);
  }
}

TEST(FaultMatrix, ConditionsTheirOwnCommandsExpectDoNotFailThem) {
  {
    SCOPED_TRACE("clock fault on the date and on the time at start-up");
    TMemoryHost host;
    // Both faults are set before Init, because the date and the time are read during start-up.
    host.Fault("status:0x08@cmd=1");
    host.Fault("status:0x08@cmd=3");
    ASSERT_EQ(host.Init(), 0);
    const std::vector<std::string> log = host.Log();
    bool date = false, time = false;
    for (const std::string& l : log) {
      date = date || StartsWith(l, "@FR Date: ");
      time = time || StartsWith(l, "@FR Time: ");
    }
    // The same status bit is accepted on the date, which is still logged, but fails the time,
    // whose line must be absent.
    EXPECT_TRUE(date);
    EXPECT_FALSE(time);
    // The time read's failure stays as the last error; start-up still succeeds.
    EXPECT_EQ(host.LastError().code, 200);
    EXPECT_EQ(host.LastError().messageUtf8,
              "Фатальний збiй\\Помилка годинника\\Звернiться до сервiсного-центру");
  }
  {
    SCOPED_TRACE("no display on the display lines");
    vp::TPrinterConfig config;
    // This must be set before the host is built from the configuration.
    config.displayConnected = false;
    TMemoryHost host(config);
    ASSERT_EQ(host.Init(), 0);
    host.ClearWire();
    EXPECT_EQ(host.Display(UnfiscalXml({"Total", "12.50"})), 0);
    // One command for each display line and no status request ahead of them, unlike documents,
    // which begin with command 0.
    EXPECT_EQ(host.Commands(), (std::vector<uint8_t>{27, 27}));
  }
  {
    SCOPED_TRACE("a shift of more than 24 hours: the Z report goes, the X report does not");
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    ASSERT_EQ(host.Fiscal(ReceiptXml({"Milk:1250:1000"}, 1250)), 0);
    // 25 hours are 90,000,000 ms, one hour past the limit. The sale above makes sure a shift is
    // open before the clock moves.
    host.clock.Advance(25ull * 3600 * 1000);
    ASSERT_TRUE(host.printer.Fiscal().ShiftExpired());
    EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/>"
                          "</FiscalDocument>"),
              200);
    EXPECT_EQ(host.LastError().messageUtf8, "Привищення тривалостi змiни");
    EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"Z\"/>"
                          "</FiscalDocument>"),
              0);
    EXPECT_TRUE(TapeHas(host.printer, "Z-ЗВІТ"));
    EXPECT_FALSE(host.printer.Fiscal().ShiftOpen());
  }
  {
    SCOPED_TRACE("the status request is not judged");
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    // The paper stays out and an error is pending as well, yet Status returns 0. The host has to
    // be able to ask for the status exactly when something is wrong.
    host.printer.Fiscal().SetPaperOut(true);
    host.Fault("error:5@cmd=0");
    EXPECT_EQ(host.Status(), 0);
  }
}

TEST(FaultMatrix, APrinterErrorOnEachCommandKindEndsTheOperationWith200) {
  const std::string kReport = "<FiscalDocument DocType=\"Report\"><Report ReportType=\"";
  const std::string kCash = "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"";
  // Here before puts the printer into a state directly, without wire traffic, and run performs the
  // operation and gives its result. Rows that leave out result expect 200.
  struct TCase {
    const char* name;
    uint8_t code;
    std::function<void(TMemoryHost&)> before;
    std::function<int32_t(TMemoryHost&)> run;
    int32_t result = 200;
  };
  const auto fiscal = [](std::string xml) {
    // The closure keeps its own copy of the XML, since the argument is gone by the time the row is
    // run.
    return [xml](TMemoryHost& h) { return h.Fiscal(xml); };
  };
  const auto none = [](TMemoryHost&) {};
  // A new row needs an operation that really reaches its command, and reaches it first in the
  // tested role: a fault that is never met would give 0. Codes 15 and 39 appear twice because each
  // serves two purposes.
  const TCase cases[] = {
      {"status request", 0, none, [](TMemoryHost& h) { return h.Status(); }, 0},
      {"cashier", 6, none, fiscal(ReceiptXml({"Milk:1250:1000"}, 1250))},
      {"return item", 7, none, fiscal(ReceiptXml({"Milk:1250:1000"}, 1250, "Return"))},
      {"X report", 9, none, fiscal(kReport + "X\"/></FiscalDocument>")},
      {"report by articles", 10, none, fiscal(kReport + "ByArticul\"/></FiscalDocument>")},
      {"annulment of a receipt left open", 11,
       [](TMemoryHost& h) { h.printer.Fiscal().OpenReceipt(vp::TReceiptKind::Sale); },
       fiscal(kReport + "X\"/></FiscalDocument>")},
      {"sale item", 13, none, fiscal(ReceiptXml({"Milk:1250:1000"}, 1250))},
      {"payment", 15, none, fiscal(ReceiptXml({"Milk:1250:1000"}, 1250))},
      {"closing payment", 15, none, fiscal(ReceiptXml({"Milk:1250:1000"}))},
      {"cash in", 16, none, fiscal(kCash + "5000\"/></FiscalDocument>")},
      {"detailed report by dates", 17, none,
       fiscal(kReport + "DetailByDate\" Parameters=\"2024-01-01;2024-01-31\"/></FiscalDocument>")},
      {"discount", 18, none,
       fiscal("<FiscalDocument DocType=\"Receipt\"><Receipt><Items><Item Name=\"Milk\" "
              "PricePerOne=\"1250\" Quantity=\"1000\"><Discounts><Discount Name=\"Card\" "
              "Value=\"-100\"/></Discounts></Item></Items></Receipt></FiscalDocument>")},
      {"cash out", 24, [](TMemoryHost& h) { h.printer.Fiscal().SetDrawerCash(10000); },
       fiscal(kCash + "-5000\"/></FiscalDocument>")},
      {"brief report by dates", 26, none,
       fiscal(kReport + "BriefByDate\" Parameters=\"2024-01-01;2024-01-31\"/></FiscalDocument>")},
      {"display line", 27, none, [](TMemoryHost& h) { return h.Display(UnfiscalXml({"Hi"})); }},
      {"drawer", 29, none,
       [](TMemoryHost& h) { return h.Unfiscal("<Unfiscal><Drawer/></Unfiscal>"); }},
      {"brief report by numbers", 31, none,
       fiscal(kReport + "BriefByNumber\" Parameters=\"1;2\"/></FiscalDocument>")},
      {"drawer cash", 33, none, [](TMemoryHost& h) { return h.Status(0x8000); }},
      {"Z report", 35, none, fiscal(kReport + "Z\"/></FiscalDocument>")},
      {"text line", 39, none,
       [](TMemoryHost& h) {
         return h.Unfiscal(UnfiscalXml({"one", "two"}));
       }},
      {"closing of a non-fiscal document left open", 39,
       [](TMemoryHost& h) { h.printer.Fiscal().OpenNonFiscal(); },
       fiscal(kReport + "X\"/></FiscalDocument>")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryHost host;
    ASSERT_EQ(host.Init(), 0);
    // The state is set after Init, so start-up cannot clear it away, and the fault comes later
    // still, so start-up traffic cannot use it up.
    c.before(host);
    host.ClearWire();
    host.Fault("error:21@cmd=" + std::to_string(c.code));
    EXPECT_EQ(c.run(host), c.result);
    EXPECT_EQ(host.LastError().code, c.result);
    // The status request succeeds in spite of the error, so there is no message and no refused
    // command to check.
    if (c.result == 0) continue;
    EXPECT_EQ(host.LastError().messageUtf8, kBadPassword);
    // The refused command was the last one sent, and it was sent once.
    const std::vector<uint8_t> commands = host.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), c.code);
    // For the text lines this shows that "two" was not sent after "one" was refused, as both use
    // code 39.
    EXPECT_EQ(CountOf(commands, c.code), 1u);
    EXPECT_NE(Find(host.Log(), "Err. " + kBadPassword), std::string::npos);
  }
}

TEST(FaultMatrix, PaperOutInTheMiddleOfANonFiscalPrintoutStopsItThere) {
  TMemoryHost host;
  ASSERT_EQ(host.Init(), 0);
  host.ClearWire();
  // Frames after this: the status request, line one, line two, line three.
  host.Fault("paper-out@frame=4");
  EXPECT_EQ(host.Unfiscal("<Unfiscal CutAfter=\"1\"><TextLine Text=\"line one\"/>"
                          "<TextLine Text=\"line two\"/><TextLine Text=\"line three\"/>"
                          "<TextLine Text=\"line four\"/><Drawer/></Unfiscal>"),
            200);
  EXPECT_EQ(host.LastError().messageUtf8, kNoPaper);
  // Line three refused: line four, the closing and the drawer are not sent.
  EXPECT_EQ(host.Commands(), (std::vector<uint8_t>{0, 39, 39, 39}));
  EXPECT_TRUE(TapeHas(host.printer, "line two"));
  EXPECT_FALSE(TapeHas(host.printer, "line three"));
  EXPECT_EQ(host.printer.Fiscal().DrawerOpenings(), 0u);
  // The closing was never sent, so the printout is still open on the printer, and the next
  // document has to deal with it.
  EXPECT_TRUE(host.printer.Fiscal().NonFiscalOpen());
  EXPECT_NE(Find(host.Log(), "Err. " + kNoPaper), std::string::npos);

  // Paper in: the next fiscal document closes the printout left open first.
  host.printer.Fiscal().SetPaperOut(false);
  host.ClearWire();
  EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/>"
                        "</FiscalDocument>"),
            0);
  // The 39 here is the closing of the old printout, not a text line. It must go out before the X
  // report (9).
  EXPECT_EQ(host.Commands(), (std::vector<uint8_t>{0, 39, 9}));
  EXPECT_FALSE(host.printer.Fiscal().NonFiscalOpen());
  EXPECT_NE(Find(host.Log(), "Not fiscal document is opened. Close..."), std::string::npos);
}

TEST(FaultMatrix, ALateReplyIsNotTakenForTheNextCommandsReply) {
  const std::string xReport =
      "<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/></FiscalDocument>";
  TMemoryHost host;
  ASSERT_EQ(host.Init(), 0);
  // ACK, then the reply only after the read time-out: 103, and the reply stays in the line.
  host.Fault("delay:1500@cmd=9");
  EXPECT_EQ(host.Fiscal(xReport), 103);
  EXPECT_NE(Find(host.Log(), "Err. Read timeout"), std::string::npos);

  // The next document's status request meets that late reply first: it is passed over, so
  // the printer's refusal of this X report reaches the host, not the old report's success.
  host.Fault("error:21@cmd=9");
  EXPECT_EQ(host.Fiscal(xReport), 200);
  EXPECT_EQ(host.LastError().messageUtf8, kBadPassword);
  std::vector<std::string> log = host.Log();
  EXPECT_EQ(Count(log, "Err. Reply to another command (9), continue waiting..."), 1u);

  // The error was used up by the previous report, so this one goes through.
  EXPECT_EQ(host.Fiscal(xReport), 0);
  // The log covers the whole session, so a count still at 1 means that this document met no stale
  // reply.
  EXPECT_EQ(Count(host.Log(), "Err. Reply to another command (9), continue waiting..."), 1u);
}

}  // namespace
}  // namespace kovra::reliability
