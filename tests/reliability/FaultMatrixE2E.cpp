// The fault matrix over a real pty: the built library as a host loads it, against vprinter
// with faults switched on through its control socket. These run in real time, so only the
// rows where the operating system's side matters are here (a dead printer, a pty closed
// under the driver, the pauses and waits); the in-process matrix has every row.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/E2EHarness.h"
#include "support/LogLines.h"

namespace kovra::e2e {
namespace {

using reliability::Count;
using reliability::Find;
using reliability::LogLines;
using Clock = std::chrono::steady_clock;

const std::string kNoLink = "Немає зв'язку з фiскальним реєстратором";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU time of this process (the driver runs in it), user and system, in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Whether a line starts with `head` and ends with `tail`.
bool AnyLine(const std::vector<std::string>& lines, const std::string& head,
             const std::string& tail) {
  for (const std::string& l : lines) {
    if (l.size() >= head.size() + tail.size() && l.compare(0, head.size(), head) == 0 &&
        l.compare(l.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

std::string Receipt(const std::vector<std::string>& names, int pay) {
  std::string xml =
      "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Olena\"/></Header>"
      "<Receipt><Items>";
  for (const std::string& n : names) {
    xml += "<Item Name=\"" + n + "\" PricePerOne=\"100\" Quantity=\"1000\" Code=\"1\"/>";
  }
  return xml + "</Items><Payments><Payment TypeIndex=\"0\" Value=\"" + std::to_string(pay) +
         "\"/></Payments></Receipt></FiscalDocument>";
}

const char kXReport[] =
    "<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/></FiscalDocument>";

class FaultMatrixE2E : public ::testing::Test {
 protected:
  void Init() {
    ASSERT_EQ(driver.Init(1, TDriverCopy::Params(printer.Device()).c_str(), nullptr, 0), 0);
  }
  int32_t Fiscal(const std::string& xml) {
    int32_t hostResult = 77;
    const int32_t r = driver.FiscalDocument(1, xml.c_str(), 0, &hostResult);
    EXPECT_EQ(hostResult, 0);
    return r;
  }
  int32_t Status() {
    uint8_t record[96] = {};
    return driver.GetStatus(1, record, 0);
  }
  std::string Message() const { return driver.LastError(1).messageUtf8; }
  std::vector<std::string> Log() const { return LogLines(driver.Log(1)); }

  TVPrinter printer;
  TDriverCopy driver;
};

TVPrinter* gPrinter = nullptr;
std::vector<std::string> gDialogTexts;

int32_t PowerOnFromTheDialog(uintptr_t, int32_t, int32_t, int32_t, void* record) {
  gDialogTexts.push_back(host::DialogMessage(record));
  gPrinter->Control("power-on");
  return 0;
}

TEST_F(FaultMatrixE2E, PrinterOffBeforeStartUpThenOn) {
  printer.Control("power-off");
  gPrinter = &printer;
  gDialogTexts.clear();
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(printer.Device()).c_str(), &PowerOnFromTheDialog, 0),
            0);
  // One attempt of three silent transmissions, the dialog, then the printer answers.
  EXPECT_GE(Seconds(start), 2.6);
  EXPECT_EQ(gDialogTexts, std::vector<std::string>{kNoLink});
  const std::vector<std::string> log = Log();
  const size_t dialog = Find(log, "@Dialog \"" + kNoLink + "\"");
  ASSERT_NE(dialog, std::string::npos);
  EXPECT_NE(Find(log, "try #3...", 0), std::string::npos);
  EXPECT_GT(Find(log, "@FP found."), dialog);
  gPrinter = nullptr;
}

TEST_F(FaultMatrixE2E, PrinterOffInTheMiddleOfAReceiptThenOn) {
  Init();
  printer.Control("power-off-after:4");  // status, cashier, two items
  EXPECT_EQ(Fiscal(Receipt({"Milk", "Bread", "Salt"}, 300)), 103);
  EXPECT_EQ(driver.LastError(1).code, 103);
  EXPECT_EQ(Message(), kNoLink);
  EXPECT_EQ(Log().back(), "@MakeCheck.Result = 103");

  printer.Control("power-on");
  EXPECT_EQ(Fiscal(Receipt({"Tea"}, 100)), 0);
  const std::vector<std::string> log = Log();
  EXPECT_NE(Find(log, "Check is opened. Annulate..."), std::string::npos);
  EXPECT_EQ(log.back(), "@MakeCheck.Result = 0");
  const std::string tape = printer.Tape();
  EXPECT_NE(tape.find("Bread"), std::string::npos);
  EXPECT_EQ(tape.find("Salt"), std::string::npos);
  EXPECT_NE(tape.find("АНУЛЬОВАНО"), std::string::npos);
  EXPECT_NE(tape.find("Tea"), std::string::npos);
}

TEST_F(FaultMatrixE2E, PtyClosedUnderTheDriverTakesItsTimeOutsWithoutSpinning) {
  Init();
  printer.Stop();
  const double cpu = CpuSeconds();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Status(), 103);
  const double wall = Seconds(start), used = CpuSeconds() - cpu;
  // Three transmissions, each waiting out its read time-out of about 0.91 s.
  EXPECT_GE(wall, 2.6);
  EXPECT_LT(wall, 6.0);
  EXPECT_LT(used, 0.25) << "CPU seconds during " << wall << " s of failed exchanges";
  EXPECT_EQ(Message(), kNoLink);
  const std::vector<std::string> log = Log();
  EXPECT_NE(Find(log, "try #3..."), std::string::npos);
  EXPECT_NE(Find(log, "Err. " + kNoLink), std::string::npos);
  RecordProperty("cpu_us", static_cast<int>(used * 1e6));
}

TEST_F(FaultMatrixE2E, NakStormsBelowAndAtTheLimit) {
  Init();
  printer.Control("nak:4@cmd=0");
  EXPECT_EQ(Status(), 0);
  // The fifth transmission came after a pause: "...NNN ms, try #5...".
  EXPECT_TRUE(AnyLine(Log(), "...", ", try #5..."));

  printer.Control("nak:5@cmd=0");
  EXPECT_EQ(Status(), 103);
  EXPECT_EQ(Message(), kNoLink);
}

TEST_F(FaultMatrixE2E, ASynRunOfSecondsIsWaitedThrough) {
  Init();
  printer.Control("syn:2000@cmd=0");
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Status(), 0);
  EXPECT_GE(Seconds(start), 2.0);
  EXPECT_TRUE(AnyLine(Log(), "...", ", 20* SYN"));
}

TEST_F(FaultMatrixE2E, ForeignByteBadChecksumsAndATooLongPacket) {
  Init();
  printer.Control("foreign@cmd=0");
  EXPECT_EQ(Status(), 103);
  EXPECT_EQ(Count(Log(), "Err. Unexpected symbol."), 1u);

  printer.Control("badcs@cmd=0");
  EXPECT_EQ(Status(), 0);
  printer.Control("toolong@cmd=0");
  EXPECT_EQ(Status(), 0);
  printer.Control("badcs:forever@cmd=0");
  EXPECT_EQ(Status(), 103);
  printer.Control("clear-faults");
  EXPECT_EQ(Status(), 0);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(Count(log, "Err. Wrong CS"), 11u);
  EXPECT_EQ(Count(log, "Err. Packet too long"), 1u);
  EXPECT_EQ(Count(log, "Err. Too many bad replies"), 1u);
}

TEST_F(FaultMatrixE2E, StatusBitsAndPrinterErrors) {
  Init();
  printer.Control("status:0x01@cmd=13");
  EXPECT_EQ(Fiscal(Receipt({"Milk"}, 100)), 200);
  EXPECT_EQ(Message(), "Принтер не готовий");
  printer.Control("error:21@cmd=9");
  EXPECT_EQ(Fiscal(kXReport), 200);
  EXPECT_EQ(Message(), "Помилка 21. Невiрний пароль");
  EXPECT_EQ(Fiscal(kXReport), 0);
  EXPECT_EQ(driver.LastError(1).code, 0);
}

TEST_F(FaultMatrixE2E, PaperOutInTheMiddleOfANonFiscalPrintout) {
  Init();
  printer.Control("paper-out@frame=4");  // status, line one, line two, line three
  EXPECT_EQ(driver.UnfiscalPrint(1,
                                 "<Unfiscal CutAfter=\"1\"><TextLine Text=\"line one\"/>"
                                 "<TextLine Text=\"line two\"/><TextLine Text=\"line three\"/>"
                                 "<TextLine Text=\"line four\"/></Unfiscal>",
                                 0),
            200);
  EXPECT_EQ(Message(), "Немає папiру в принтерi");
  std::string tape = printer.Tape();
  EXPECT_NE(tape.find("line two"), std::string::npos);
  EXPECT_EQ(tape.find("line three"), std::string::npos);

  printer.Control("paper-in");
  EXPECT_EQ(Fiscal(kXReport), 0);
  EXPECT_NE(Find(Log(), "Not fiscal document is opened. Close..."), std::string::npos);
  tape = printer.Tape();
  EXPECT_NE(tape.find("X-ЗВІТ"), std::string::npos);
}

// A "Port" that names a file or a device that is no serial line: the driver would write its
// frames into it. It is refused like a port that cannot be opened.
TEST(PortE2E, APortThatIsNoSerialLineIsNotOpened) {
  TDriverCopy driver;
  const std::string file = driver.Dir() + "/not-a-port.txt";
  { std::ofstream(file) << "keep me"; }
  for (const std::string& port : {file, std::string("/dev/null"), driver.Dir()}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(driver.Init(1, TDriverCopy::Params(port).c_str(), nullptr, 0), 1);
    EXPECT_EQ(driver.LastError(1).messageUtf8, "Can not open \"" + port + "\"");
  }
  EXPECT_EQ(ReadFile(file), "keep me");
}

}  // namespace
}  // namespace kovra::e2e
