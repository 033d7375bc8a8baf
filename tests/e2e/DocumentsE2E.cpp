// Documents as a host sends them, through the loaded library, to the virtual printer on a pty:
// the bytes on the wire (as the log's dumps show them), results, log lines and the paper tape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/E2EHarness.h"

namespace kovra::e2e {
namespace {

std::vector<std::string> Lines(const std::string& text, const char* end = "\r\n") {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t step = std::strlen(end);
  while (start < text.size()) {
    size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    lines.push_back(text.substr(start, stop - start));
    start = stop + step;
  }
  return lines;
}

// A log line without its "dd.mm.yy hh:nn:ss.zzz " stamp; stamped lines get "@" in its place.
std::string Unstamped(const std::string& line) {
  if (line.size() >= 22 && line[2] == '.' && line[5] == '.' && line[8] == ' ' && line[11] == ':' &&
      line[17] == '.' && line[21] == ' ') {
    return "@" + line.substr(22);
  }
  return line;
}

// The commands the library wrote, read back from the log's dumps of sent frames: code and
// parameters in hex, each frame once however often the link repeated it; masked bytes "**".
std::vector<std::string> SentCommands(const std::string& log) {
  std::vector<std::string> out;
  std::vector<std::string> frame;
  std::string last;
  bool inSent = false, inDump = false;
  auto finish = [&]() {
    if (inSent && frame.size() >= 6) {
      std::vector<std::string> body;
      for (size_t i = 2; i + 2 < frame.size(); ++i) {
        body.push_back(frame[i]);
        if (frame[i] == "10") ++i;  // a doubled DLE
      }
      std::string text;
      for (size_t i = 1; i + 1 < body.size(); ++i) text += (text.empty() ? "" : " ") + body[i];
      const std::string whole = body.front() + text;  // the letter tells repeats from new frames
      if (whole != last) out.push_back(text);
      last = whole;
    }
    frame.clear();
    inSent = inDump = false;
  };
  auto tokens = [&](const std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); i += 3) frame.push_back(s.substr(i + 1, 2));
  };
  for (const std::string& line : Lines(log)) {
    if (!line.empty() && (line[0] == '<' || line[0] == '>')) {
      finish();
      inDump = true;
      inSent = line[0] == '<';
      tokens(line.substr(1));
    } else if (inDump && line.size() > 1 && line[0] == ' ' && line[1] == ' ') {
      tokens(line.substr(1));
    } else {
      finish();
    }
  }
  finish();
  return out;
}

// The lines a step logged that are not link traffic.
std::vector<std::string> DocumentLines(const std::string& log) {
  std::vector<std::string> out;
  bool inDump = false;
  for (const std::string& raw : Lines(log)) {
    if (!raw.empty() && (raw[0] == '<' || raw[0] == '>')) {
      inDump = true;
      continue;
    }
    if (inDump && raw.size() > 1 && raw[0] == ' ') continue;
    inDump = false;
    const std::string line = Unstamped(raw);
    if (line.empty() || line.rfind("Cmd ", 0) == 0 || line.rfind("...", 0) == 0) continue;
    out.push_back(line);
  }
  return out;
}

// Printer and library set up as for a working day; each step is read back from where the log
// and the tape stood before it.
class DocumentsE2E : public ::testing::Test {
 protected:
  DocumentsE2E()
      : printer({"--date", "2024-01-15 09:00:00", "--psw-report", "4660", "--psw-cashier", "77",
                 "--state", driver.Dir() + "/printer-state.txt"}) {}

  void SetUp() override {
    ASSERT_EQ(
        driver.Init(1, TDriverCopy::Params(printer.Device(), 2, 4660, 77).c_str(), nullptr, 0), 0);
    Mark();
  }

  void Mark() {
    logMark_ = driver.Log(1).size();
    tapeMark_ = Lines(printer.Tape(), "\n").size();
  }
  std::string LogSinceMark() const { return driver.Log(1).substr(logMark_); }
  std::vector<std::string> TapeSinceMark() const {
    std::vector<std::string> tape = Lines(printer.Tape(), "\n");
    return {tape.begin() + static_cast<long>(std::min(tapeMark_, tape.size())), tape.end()};
  }

  int32_t Fiscal(const std::string& xml) {
    Mark();
    int32_t hostResult = 55;
    const int32_t r = driver.FiscalDocument(1, xml.c_str(), 0, &hostResult);
    EXPECT_EQ(hostResult, 0);
    return r;
  }

  // The printer's state as it writes it when it stops; the printer is gone afterwards.
  std::string FinalState(const std::string& key) {
    printer.Stop();
    for (const std::string& line : Lines(ReadFile(driver.Dir() + "/printer-state.txt"), "\n")) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "(no " + key + ")";
  }

  TDriverCopy driver;  // first: the printer writes its state into the driver's folder
  TVPrinter printer;
  size_t logMark_ = 0;
  size_t tapeMark_ = 0;
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A tape line, centred or not.
bool Printed(const std::vector<std::string>& tape, const std::string& text) {
  for (const std::string& line : tape) {
    const size_t from = line.find_first_not_of(' ');
    if (from != std::string::npos && line.substr(from) == text) return true;
  }
  return false;
}

TEST_F(DocumentsE2E, SaleReturnCashAndEveryReport) {
  // A sale: two items, an item discount, a receipt discount, card and cash with change.
  ASSERT_EQ(Fiscal("<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Олена\"/>"
                   "</Header><Receipt><Items>"
                   "<Item Name=\"Milk\" PricePerOne=\"1250\" Quantity=\"2000\" Code=\"17\">"
                   "<Taxes><Tax TaxRateIndex=\"0\"/></Taxes>"
                   "<Discounts><Discount Name=\"Bonus\" Value=\"-150\"/></Discounts></Item>"
                   "<Item Name=\"Хліб\" PricePerOne=\"800\" Quantity=\"1000\" Code=\"5\">"
                   "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item></Items>"
                   "<Discounts><Discount Name=\"Card\" Value=\"-50\"/></Discounts>"
                   "<Payments><Payment TypeIndex=\"1\" Value=\"1000\"/>"
                   "<Payment TypeIndex=\"0\" Value=\"2500\"/></Payments></Receipt>"
                   "</FiscalDocument>"),
            0);
  std::string log = LogSinceMark();
  EXPECT_EQ(SentCommands(log),
            (std::vector<std::string>{
                "00", "06 00 ** ** 05 8E AB A5 AD A0",
                "0D D0 07 00 03 E2 04 00 00 80 04 4D 69 6C 6B 11 00 00 00 00 00",
                "12 01 96 00 00 80 05 42 6F 6E 75 73",
                "0D E8 03 00 03 20 03 00 00 81 04 95 AB 69 A1 05 00 00 00 00 00",
                "12 03 32 00 00 80 04 43 61 72 64", "0F 01 E8 03 00 00", "0F 00 C4 09 00 00"}));
  EXPECT_EQ(DocumentLines(log),
            (std::vector<std::string>{
                "@UFRFiscalDocument()", "DocType = \"Receipt\"", "Line 17 Milk  12.50 * 2.000 А",
                "Disc Bonus -1.50", "Line 5 Хліб  8.00 * 1.000 Б", "Disc Card -0.50",
                "Total: 31.00", "Pay  1 10.00", "Pay  0 25.00", "@MakeCheck.Result = 0"}));
  std::vector<std::string> tape = TapeSinceMark();
  // The Cyrillic і goes out as the Latin i, which the printer has.
  for (const char* line : {"ЧЕК ПРОДАЖУ № 1", "КАСИР: Олена", "Milk", "Хлiб", "ФІСКАЛЬНИЙ ЧЕК"}) {
    EXPECT_TRUE(Printed(tape, line)) << line << "\n" << printer.Tape();
  }
  EXPECT_EQ(driver.LastError(1).code, 0);

  // A return of one Milk, paid back in cash.
  ASSERT_EQ(Fiscal("<FiscalDocument DocType=\"Return\"><Receipt><Items>"
                   "<Item Name=\"Milk\" PricePerOne=\"1250\" Quantity=\"1000\" Code=\"17\"/>"
                   "</Items><Payments><Payment TypeIndex=\"0\" Value=\"1250\"/></Payments>"
                   "</Receipt></FiscalDocument>"),
            0);
  EXPECT_EQ(SentCommands(LogSinceMark()),
            (std::vector<std::string>{
                "00", "07 E8 03 00 03 E2 04 00 00 80 04 4D 69 6C 6B 11 00 00 00 00 00",
                "0F 00 E2 04 00 00"}));
  tape = TapeSinceMark();
  EXPECT_TRUE(Printed(tape, "ЧЕК ПОВЕРНЕННЯ № 2")) << printer.Tape();

  // An amount that is no integer refuses the whole document before any cash moves.
  EXPECT_EQ(Fiscal("<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/>"
                   "<Payment Value=\"12.50\"/></FiscalDocument>"),
            303);
  EXPECT_EQ(SentCommands(LogSinceMark()), (std::vector<std::string>{"00"}));
  EXPECT_EQ(driver.LastError(1).code, 303);

  // Cash in and out in one document; a Payment without a Value is only logged.
  ASSERT_EQ(Fiscal("<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/>"
                   "<Payment/><Payment Value=\"-2000\"/></FiscalDocument>"),
            0);
  log = LogSinceMark();
  EXPECT_EQ(SentCommands(log),
            (std::vector<std::string>{"00", "10 88 13 00 00", "18 D0 07 00 00"}));
  EXPECT_EQ(DocumentLines(log),
            (std::vector<std::string>{"@UFRFiscalDocument()", "DocType = \"CashInOut\"",
                                      "Value = \"5000\"", "Value = \"\"", "Value = \"-2000\""}));
  tape = TapeSinceMark();
  EXPECT_TRUE(Printed(tape, "СЛУЖБОВЕ ВНЕСЕННЯ")) << printer.Tape();
  EXPECT_TRUE(Printed(tape, "СЛУЖБОВА ВИДАЧА")) << printer.Tape();

  // The reports, each with the report password masked in the log.
  struct Report {
    const char* type;
    const char* parameters;
    const char* sent;
    const char* heading;
  } reports[] = {
      {"X", "", "09 ** **", "X-ЗВІТ"},
      {"ByArticul", "", "0A ** **", "ЗВІТ ПО АРТИКУЛАХ"},
      {"BriefByNumber", "1;1", "1F ** ** 01 00 01 00", "СКОРОЧЕНИЙ ЗВІТ ЗА НОМЕРАМИ"},
      {"BriefByDate", "2024-01-01;2024-01-31", "1A ** ** 01 01 24 31 01 24",
       "СКОРОЧЕНИЙ ЗВІТ ЗА ДАТАМИ"},
      {"DetailByDate", "2024-01-01;2024-01-31", "11 ** ** 01 01 24 31 01 24",
       "ПОВНИЙ ЗВІТ ЗА ДАТАМИ"},
      {"Z", "", "23 ** **", "Z-ЗВІТ № 1"},
  };
  for (const Report& r : reports) {
    EXPECT_EQ(Fiscal(std::string("<FiscalDocument DocType=\"Report\"><Report ReportType=\"") +
                     r.type + "\" Parameters=\"" + r.parameters + "\"/></FiscalDocument>"),
              0)
        << r.type << ": " << driver.LastError(1).messageUtf8;
    log = LogSinceMark();
    EXPECT_EQ(SentCommands(log), (std::vector<std::string>{"00", r.sent})) << r.type;
    EXPECT_TRUE(Has(DocumentLines(log),
                    std::string("Report \"") + r.type + "\"  Parameters \"" + r.parameters + "\""));
    tape = TapeSinceMark();
    bool headed = false;
    for (const std::string& line : tape)
      headed = headed || line.find(r.heading) != std::string::npos;
    EXPECT_TRUE(headed) << r.heading << "\n" << printer.Tape();
  }
  EXPECT_EQ(driver.Log(1).find(" 34 12 "), std::string::npos) << "4660 is 1234 hex";

  // After the Z report the brief report by numbers lists it.
  ASSERT_EQ(Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"BriefByNumber\" "
                   "Parameters=\"1;1\"/></FiscalDocument>"),
            0);
  tape = TapeSinceMark();
  bool listed = false;
  for (const std::string& line : tape) listed = listed || line.rfind("Z № 1 ", 0) == 0;
  EXPECT_TRUE(listed) << printer.Tape();
  // 21.00 from the sale, 12.50 paid back, 50.00 in, 20.00 out.
  EXPECT_EQ(FinalState("drawer_cash"), "38.50");
  EXPECT_EQ(FinalState("z_reports"), "1");
  EXPECT_EQ(FinalState("shift"), "closed");
}

TEST_F(DocumentsE2E, PrinterRefusalsComeBackWithTheirMessage) {
  // A report with a wrong range: the printer refuses, the host gets 200 and the message.
  EXPECT_EQ(Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"BriefByNumber\" "
                   "Parameters=\"9;1\"/></FiscalDocument>"),
            200);
  EXPECT_EQ(driver.LastError(1).code, 200);
  EXPECT_EQ(driver.LastError(1).messageUtf8.rfind("Помилка 22. ", 0), 0u)
      << driver.LastError(1).messageUtf8;
  EXPECT_TRUE(Has(DocumentLines(LogSinceMark()), "Err. " + driver.LastError(1).messageUtf8));

  // A receipt the printer cannot close: the failing closing payment is the receipt's result,
  // and the next document annuls what was left open.
  EXPECT_EQ(Fiscal("<FiscalDocument DocType=\"Receipt\"><Receipt><Items>"
                   "<Item Name=\"Tea\" PricePerOne=\"300\" Quantity=\"1000\"/></Items></Receipt>"
                   "</FiscalDocument>"),
            0);
  EXPECT_TRUE(Has(DocumentLines(LogSinceMark()), "Not enough pay, rest: 3.00"));
  printer.Control("error:39@cmd=15");
  EXPECT_EQ(Fiscal("<FiscalDocument DocType=\"Receipt\"><Receipt><Items>"
                   "<Item Name=\"Tea\" PricePerOne=\"300\" Quantity=\"1000\"/></Items></Receipt>"
                   "</FiscalDocument>"),
            200);
  EXPECT_EQ(SentCommands(LogSinceMark()).back(), "0F 03 00 00 00 80");
  EXPECT_TRUE(Has(DocumentLines(LogSinceMark()), "@MakeCheck.Result = 200"));
  EXPECT_EQ(Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/>"
                   "</FiscalDocument>"),
            0);
  EXPECT_EQ(SentCommands(LogSinceMark()), (std::vector<std::string>{"00", "0B", "09 ** **"}));
  EXPECT_TRUE(Has(DocumentLines(LogSinceMark()), "Check is opened. Annulate..."));
}

TEST_F(DocumentsE2E, NonFiscalPrintoutWithBlockPassesClosingAndDrawer) {
  Mark();
  const std::string xml =
      "<Unfiscal CutAfter=\"1\"><TextLine Text=\"ДЯКУЄМО ЗА ПОКУПКУ\"/>"
      "<TextBlock>Line one\r\nLine two</TextBlock><Pass Lines=\"2\"/>"
      "<TextPart Text=\"Tel. \"/><TextLine Text=\"0800-000-000\"/><Drawer/></Unfiscal>";
  ASSERT_EQ(driver.UnfiscalPrint(1, xml.c_str(), 0), 0) << driver.LastError(1).messageUtf8;
  const std::string log = LogSinceMark();
  EXPECT_EQ(
      SentCommands(log),
      (std::vector<std::string>{
          "00", "27 12 84 9F 8A 93 F2 8C 8E 20 87 80 20 8F 8E 8A 93 8F 8A 93",
          "27 08 4C 69 6E 65 20 6F 6E 65", "27 08 4C 69 6E 65 20 74 77 6F", "27 01 20", "27 01 20",
          "27 11 54 65 6C 2E 20 30 38 30 30 2D 30 30 30 2D 30 30 30", "27 FF", "1D"}));
  EXPECT_EQ(DocumentLines(log),
            (std::vector<std::string>{"@UFRUnfiscalPrint()", "Open Drawer..."}));
  const std::vector<std::string> tape = TapeSinceMark();
  const std::vector<std::string> lines{"ДЯКУЄМО ЗА ПОКУПКУ", "Line one", "Line two", " ", " ",
                                       "Tel. 0800-000-000"};
  const auto first = std::find(tape.begin(), tape.end(), lines.front());
  ASSERT_GE(tape.end() - first, 8) << printer.Tape();
  EXPECT_EQ(std::vector<std::string>(first, first + 6), lines);
  EXPECT_EQ(tape.back(), std::string(40, '=')) << "closed";
  EXPECT_EQ(driver.LastError(1).code, 0);
  EXPECT_EQ(driver.LastError(1).messageUtf8, "");
  EXPECT_EQ(FinalState("nonfiscal"), "closed");
  EXPECT_EQ(FinalState("drawer_openings"), "1");
}

TEST_F(DocumentsE2E, TwoDisplayLines) {
  Mark();
  ASSERT_EQ(driver.CustomerDisplay(1,
                                   "<Unfiscal><TextLine Text=\"Milk 12.50\"/>"
                                   "<TextLine Text=\"Разом: 31.00\"/><TextLine Text=\"not shown\"/>"
                                   "</Unfiscal>",
                                   0),
            0);
  EXPECT_EQ(SentCommands(LogSinceMark()),
            (std::vector<std::string>{"1B 00 0A 4D 69 6C 6B 20 31 32 2E 35 30",
                                      "1B 01 0C 90 A0 A7 AE AC 3A 20 33 31 2E 30 30"}));
  EXPECT_TRUE(TapeSinceMark().empty());
  EXPECT_EQ(FinalState("display0"), "Milk 12.50");
  EXPECT_EQ(FinalState("display1"), "Разом: 31.00");
}

TEST_F(DocumentsE2E, StatusAndOptionsRecordsAsAHostReadsThem) {
  // The host's records, as a host declares them: packed, little-endian.
#pragma pack(push, 1)
  struct TStatusRecord {
    uint8_t reserved[12];
    uint8_t shiftState;
    uint8_t serialLength;
    char serial[35];
    uint8_t reserved2[18];
    int64_t drawerCash;
    uint8_t tail[8];
  };
#pragma pack(pop)
  static_assert(offsetof(TStatusRecord, drawerCash) == 67);

  TStatusRecord status;
  std::memset(&status, 0xAB, sizeof status);
  ASSERT_EQ(driver.GetStatus(1, &status, 0), 0);
  EXPECT_EQ(status.shiftState, 0);
  EXPECT_EQ(std::string(status.serial, status.serialLength), "KV5T-2024-000000001");
  uint8_t untouched[8];
  std::memset(untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(std::memcmp(&status.drawerCash, untouched, 8), 0);
  EXPECT_EQ(std::memcmp(status.reserved, untouched, 8), 0);
  EXPECT_EQ(std::memcmp(status.tail, untouched, 8), 0);
  EXPECT_TRUE(Has(DocumentLines(driver.Log(1)), "@GetStatus( var Status,00000000 )"));

  // A sale paid in cash opens the shift and fills the drawer.
  ASSERT_EQ(Fiscal("<FiscalDocument DocType=\"Receipt\"><Receipt><Items>"
                   "<Item Name=\"Tea\" PricePerOne=\"12345\" Quantity=\"1000\"/></Items>"
                   "<Payments><Payment TypeIndex=\"0\" Value=\"12345\"/></Payments></Receipt>"
                   "</FiscalDocument>"),
            0);
  Mark();
  ASSERT_EQ(driver.GetStatus(1, &status, 0x8000), 0);
  EXPECT_EQ(status.shiftState, 1);
  int64_t drawerCash = 0;  // unaligned in the record: copied out, not referenced
  std::memcpy(&drawerCash, reinterpret_cast<const uint8_t*>(&status) + 67, sizeof drawerCash);
  EXPECT_EQ(drawerCash, 12345);
  EXPECT_EQ(SentCommands(LogSinceMark()), (std::vector<std::string>{"00", "21"}));
  EXPECT_TRUE(Has(DocumentLines(LogSinceMark()), "@GetStatus( var Status,00008000 )"));

  uint8_t options[12], name[256], version[256], port[256];
  std::memset(options, 0xAB, sizeof options);
  ASSERT_EQ(driver.GetOptions(1, options, name, 255, version, 3, port, 255), 0);
  uint32_t low, high;
  std::memcpy(&low, options, 4);
  std::memcpy(&high, options + 4, 4);
  EXPECT_EQ(low, 0x122820FFu);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(options[8], 0xAB);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "KOVRA-T5");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(version + 1), version[0]), "1.0");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(port + 1), port[0]), printer.Device());
  EXPECT_EQ(driver.LastError(1).code, 0);
}

}  // namespace
}  // namespace kovra::e2e
