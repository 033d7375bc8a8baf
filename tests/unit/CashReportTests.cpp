// Cash in and out, and the reports with their passwords and parameters.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "DocumentTestSupport.h"

namespace kovra::test {
namespace {

using CashReportTest = DocumentTest;

// The root has no DocType because these tests call CashInOut directly, past the dispatch by type.
std::string Cash(const std::string& payments) {
  return "<FiscalDocument>" + payments + "</FiscalDocument>";
}

// The sign picks the command, 10 hex for cash in and 18 hex for cash out, and the magnitude
// follows as four bytes, low byte first: 5000 is 1388 hex, sent as 88 13 00 00. The magnitude may
// use all 32 bits, so 4294967295 passes with either sign.
TEST_F(CashReportTest, EachValueIsLoggedAndNonZeroIntegersSentAsCashInOrOut) {
  struct Case {
    const char* value;  // nullptr: no attribute
    const char* sent;   // nullptr: nothing sent
  } cases[] = {
      {"5000", "10 88 13 00 00"},
      {"-5000", "18 88 13 00 00"},
      {"+7", "10 07 00 00 00"},
      {"4294967295", "10 FF FF FF FF"},
      {"-4294967295", "18 FF FF FF FF"},
      {"0", nullptr},
      {"-0", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Open();
    // The echo is the command code in decimal, 24 for 18 hex and 16 for 10 hex. For the cases that
    // send nothing the reply stays unused.
    Answer({Reply(c.sent && std::string(c.sent).rfind("18", 0) == 0 ? 24 : 16)});
    const std::string attr = c.value ? std::string(" Value=\"") + c.value + "\"" : "";
    EXPECT_EQ(CashInOut(session(), Root(Cash("<Payment" + attr + "/>"))), 0) << attr;
    EXPECT_EQ(Sent(), c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{})
        << attr;
    // Zero and missing values are logged too, a missing one as an empty string.
    EXPECT_TRUE(Logged(std::string("Value = \"") + (c.value ? c.value : "") + "\"")) << attr;
  }
}

// Payments nested in Header or in Payments are passed over, and so is the text between siblings.
// Only 100 (64 hex) and -1 go out, in document order.
TEST_F(CashReportTest, OnlyPaymentChildrenOfTheRootCount) {
  Open();
  Answer({Reply(16), Reply(24)});
  EXPECT_EQ(CashInOut(session(), Root(Cash("<Header><Payment Value=\"1\"/></Header>"
                                           "<Payments><Payment Value=\"2\"/></Payments>"
                                           "<Payment Value=\"100\"/>text<Payment Value=\"-1\"/>"))),
            0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"10 64 00 00 00", "18 01 00 00 00"}));
  EXPECT_EQ(CashInOut(session(), Root(Cash("<Header/>"))), 0);
}

TEST_F(CashReportTest, RefusalByThePrinterStopsTheRemainingAmounts) {
  Open();
  // The third reply is there so that a wrongly sent 300 would be answered and show up in Sent.
  Answer({Reply(16), Refusal(24, 35), Reply(16)});
  EXPECT_EQ(CashInOut(session(), Root(Cash("<Payment Value=\"100\"/><Payment Value=\"-200\"/>"
                                           "<Payment Value=\"300\"/>"))),
            200);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"10 64 00 00 00", "18 C8 00 00 00"}));
  EXPECT_EQ(LastErrorCode(), 200);
  EXPECT_FALSE(Logged("Value = \"300\""));
}

// A figure that is no integer, or too wide for the command's 32-bit magnitude, refuses the
// document before any cash moves: skipping it would report cash that never went in, and
// sending it cut would print a wrong figure.
TEST_F(CashReportTest, AValueThatIsNoIntegerOrTooWideIsRefusedBeforeAnyCashCommand) {
  // The % stands for the case's value and is replaced before the comparison.
  const std::string notInteger = "Bad integer attribute Value value: \"%\"";
  const std::string tooWide = "Value out of range: <Payment Value=\"%\">";
  // The form is judged before the range: twenty nines with an x after them are no integer, without
  // it they are out of range. 4294967296 is 2^32, one more than the largest magnitude that fits.
  // An empty value is refused here, though the payment without a Value attribute in the same
  // document is not.
  const std::pair<const char*, const std::string*> cases[] = {
      {"12.50", &notInteger},
      {" 5000", &notInteger},
      {"5e3", &notInteger},
      {"", &notInteger},
      {"50 00", &notInteger},
      {"-", &notInteger},
      {"99999999999999999999x", &notInteger},
      {"4294967296", &tooWide},
      {"-4294967296", &tooWide},
      {"99999999999999999999", &tooWide},
      {"-123456789012345678901234567890", &tooWide},
  };
  for (const auto& [value, form] : cases) {
    Open();
    Answer({StatusReply(), Reply(16), Reply(16)});
    EXPECT_EQ(FiscalDocument(std::string("<FiscalDocument DocType=\"CashInOut\">"
                                         "<Payment Value=\"100\"/><Payment/><Payment Value=\"") +
                             value + "\"/></FiscalDocument>"),
              303)
        << value;
    // The status request has already gone out when the values are checked, but the valid 100 ahead
    // of the bad value has not, although replies for it are queued.
    EXPECT_EQ(Sent(), std::vector<std::string>{"00"}) << value;
    std::string message = *form;
    message.replace(message.find('%'), 1, value);
    EXPECT_EQ(LastErrorUtf8(), message);
    EXPECT_EQ(LogLines().back(), "@" + message);
    EXPECT_FALSE(Logged("Value = \"100\""));
  }
}

TEST_F(CashReportTest, ReportsSendTheLow16BitsOfTheReportPasswordMaskedInTheLog) {
  struct Case {
    const char* reportType;
    const char* sent;
  } cases[] = {
      {"X", "09 70 11"},
      {"Z", "23 70 11"},
      {"ByArticul", "0A 70 11"},
  };
  for (const Case& c : cases) {
    TSession& s = Open();
    // The report password is the first of the pair. 70000 - 65536 = 4464, which is 1170 hex and
    // goes out low byte first as 70 11.
    s.SetPasswords({70000, 0});
    Answer({Reply(static_cast<uint8_t>(std::stoi(std::string(c.sent).substr(0, 2), nullptr, 16)))});
    EXPECT_EQ(PrintReport(s, c.reportType, ""), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{c.sent});
    const std::string log = Log();
    // The frame must show in the log with its command code readable and both password bytes
    // starred.
    EXPECT_EQ(log.find("70 11"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(c.sent).substr(0, 2) + " ** **"), std::string::npos) << log;
  }
}

TEST_F(CashReportTest, ReportFailuresComeBackAsTheirResult) {
  Open();
  // Error code 0 with status 20 hex: the status bit alone makes the X report fail.
  Answer({Refusal(9, 0, 0x20)});
  EXPECT_EQ(PrintReport(session(), "X", ""), 200);
  EXPECT_EQ(LastErrorUtf8(), "Привищення тривалостi змiни");
  // The Z report is what ends an expired shift: that condition is no failure for it.
  Answer({Refusal(35, 0, 0x20)});
  EXPECT_EQ(PrintReport(session(), "Z", ""), 0);
  // No answer is queued for this one, so the silent printer gives the time-out result.
  EXPECT_EQ(PrintReport(session(), "BriefByNumber", "1;2"), 103);
}

// A lone field counts as the second number and leaves the first 0, so "7" gives 00 00 07 00.
// Fields after the second are ignored, and text that is no number reads as 0. Numbers keep their
// low 16 bits (65537 becomes 1, -1 becomes FFFF), but 99999999999, too wide for 32 bits, gives 0.
TEST_F(CashReportTest, ReportByNumbersReadsTwoTrimmedFields) {
  struct Case {
    const char* parameters;
    const char* numbers;
  } cases[] = {
      {"1;10", "01 00 0A 00"},
      {"7", "00 00 07 00"},
      {"", "00 00 00 00"},
      {" 3 ; 9 ; 12", "03 00 09 00"},
      {"\t5\r\n;\n6 ", "05 00 06 00"},
      {";8", "00 00 08 00"},
      {"4;", "04 00 00 00"},
      {"a;b", "00 00 00 00"},
      {"65537;-1", "01 00 FF FF"},
      {"99999999999;2", "00 00 02 00"},
      {"1;2;3;4", "01 00 02 00"},
  };
  for (const Case& c : cases) {
    Open();
    Answer({Reply(31)});
    EXPECT_EQ(PrintReport(session(), "BriefByNumber", c.parameters), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{std::string("1F 00 00 ") + c.numbers})
        << c.parameters;
  }
}

// Digits are taken by place, whatever the separators: year from characters 2-3, month from 5-6,
// day from 8-9, counted from 0. They go out as day, month, year with each decimal pair as one hex
// byte. "01.05.2012" therefore yields day 12 and zeros for month and year, and "3x" as a day gives
// 00. A lone date fills the second slot.
TEST_F(CashReportTest, ReportByDatesReadsDatesByPosition) {
  struct Case {
    const char* parameters;
    const char* dates;
  } cases[] = {
      {"2012-05-01;2012-05-31", "01 05 12 31 05 12"},
      {"2012-05-31", "00 00 00 31 05 12"},
      {"", "00 00 00 00 00 00"},
      {" 2012-05-01 ; 2012-05-31 ;2099-01-01", "01 05 12 31 05 12"},
      {"2012-05-01;01.05.2012", "01 05 12 12 00 00"},
      {"2012-05-3;2012-5", "03 05 12 00 05 12"},
      {"20;2012-11-3x", "00 00 00 00 11 12"},
      {"2", "00 00 00 00 00 00"},
      {"2012/05/01T;1999.12.24", "01 05 12 24 12 99"},
  };
  for (const Case& c : cases) {
    // Both report kinds must read the same parameters alike; only the command code differs.
    for (const auto& [detailed, code] : {std::pair{true, "11"}, {false, "1A"}}) {
      Open();
      Answer({Reply(detailed ? 17 : 26)});
      EXPECT_EQ(PrintReport(session(), detailed ? "DetailByDate" : "BriefByDate", c.parameters), 0);
      EXPECT_EQ(Sent(), std::vector<std::string>{std::string(code) + " 00 00 " + c.dates})
          << c.parameters;
    }
  }
}

}  // namespace
}  // namespace kovra::test
