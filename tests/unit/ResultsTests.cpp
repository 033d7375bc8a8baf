// Judging replies: result codes, the host's messages and the log's "Err. " line.
#include <gtest/gtest.h>

#include "support/DeviceHarness.h"
#include "text/Common.h"

namespace kovra::test {
namespace {

// One reply and the verdict expected for it. The echo doubles as the code of the command sent, so
// the same status byte can be judged differently from case to case. The name becomes part of the
// test's name, so it may hold only letters and digits.
struct ResultCase {
  const char* name;
  uint8_t echo;
  uint8_t status;
  uint8_t error;
  int32_t result;
  const char* textUtf8;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// case.
void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

class ExecuteTest : public DeviceTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ExecuteTest, ResultAndMessage) {
  const ResultCase& c = GetParam();
  TSession& s = OpenSession();
  port->answers.push_back(Bytes({0x06}) +
                          Bytes(ReplyFrame({0x41, c.echo, c.status, c.error, 0x30})));
  EXPECT_EQ(s.Execute(s.BeginCommand(c.echo)), c.result);
  EXPECT_EQ(s.LastError().Code(), c.result);
  EXPECT_EQ(Cp1251ToUtf8(s.LastError().Text().View()), c.textUtf8);
  const std::string log = Log();
  // A failure must leave the same text in the last error and on an "Err. " line of its own. A
  // result of 0 must leave no such line, even when a status bit was passed over.
  if (c.result != 0) {
    EXPECT_NE(log.find(std::string("\r\nErr. ") + c.textUtf8 + "\r\n"), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("Err. "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, ExecuteTest,
    ::testing::Values(
        ResultCase{"Clean", 13, 0x00, 0, 0, ""},
        ResultCase{"NoPaperOnItem", 13, 0x02, 0, 200, "Немає папiру в принтерi"},
        ResultCase{
            "FiscalMemoryFull", 13, 0x04, 8, 200,
            "Фатальний збiй\\Фiскальна пам'ять переповнена\\Звернiться до сервiсного-центру"},
        ResultCase{"FiscalMemoryFault", 13, 0x04, 0, 200,
                   "Фатальний збiй\\Збiй фiскальної пам'ятi\\Звернiться до сервiсного-центру"},
        ResultCase{"ClockFaultOnTime", 3, 0x08, 0, 200,
                   "Фатальний збiй\\Помилка годинника\\Звернiться до сервiсного-центру"},
        ResultCase{"ClockFaultOnDate", 1, 0x08, 0, 0, ""},
        ResultCase{"NoDisplayOnDisplayLine", 27, 0x10, 0, 0, ""},
        ResultCase{"ShiftExpiredOnZ", 35, 0x20, 0, 0, ""},
        ResultCase{"ShiftExpiredOnX", 9, 0x20, 0, 200, "Привищення тривалостi змiни"},
        ResultCase{"ShiftExpiredAndNotReadyOnZ", 35, 0x21, 0, 200, "Принтер не готовий"},
        ResultCase{"ClockFaultAndNoDisplayOnDisplay", 27, 0x18, 0, 0, ""},
        ResultCase{"ShiftExpiredOnZWithError41", 35, 0x20, 41, 200,
                   "Помилка 41. Команда заборонена до Z-звiта"},
        ResultCase{"RejectedWithError16", 13, 0x80, 16, 200,
                   "Команда заборонена в цьому режимi (F=13)"},
        ResultCase{"RejectedUnknown", 45, 0x80, 0, 200, "Функцiя не iснує (F=45)"},
        ResultCase{"WrongPassword", 9, 0x00, 21, 200, "Помилка 21. Невiрний пароль"},
        ResultCase{"ErrorWithoutText", 9, 0x00, 3, 200, "Помилка 3. .MSG Line 23 is absent."},
        ResultCase{"ErrorBeyondTable", 9, 0x00, 60, 200, "Помилка 60. .MSG Line 80 is absent."},
        ResultCase{"PowerFault", 9, 0x40, 0, 200, "Збiй напруги живлення"},
        ResultCase{"NoDisplayOnItem", 13, 0x10, 0, 200, "Не пiдключено дисплей"},
        ResultCase{"StatusRequestIsNotJudged", 0, 0x02, 5, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, SilentPrinterGives103WithTheNoLinkMessage) {
  TSession& s = OpenSession();
  EXPECT_EQ(s.Execute(s.BeginCommand(0)), 103);
  EXPECT_EQ(Cp1251ToUtf8(s.LastError().Text().View()), "Немає зв'язку з фiскальним реєстратором");
  EXPECT_NE(Log().find("\r\nErr. Немає зв'язку з фiскальним реєстратором\r\n"), std::string::npos);
}

TEST_F(DeviceTest, ExecuteClearsThePreviousError) {
  TSession& s = OpenSession();
  // The same command object is executed twice: first with no answer queued, then with a good one,
  // which must wipe both code and text.
  const TCommand command = s.BeginCommand(9);
  EXPECT_EQ(s.Execute(command), 103);
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame({0x41, 9, 0, 0, 0x30})));
  EXPECT_EQ(s.Execute(command), 0);
  EXPECT_EQ(s.LastError().Code(), 0);
  EXPECT_TRUE(s.LastError().Text().Empty());
}

TEST_F(DeviceTest, ShortReplyReadsZerosNotOldBytes) {
  TSession& s = OpenSession();
  port->answers.push_back(Bytes({0x06}) +
                          Bytes(ReplyFrame({0x41, 0x21, 0, 0, 0x30, 1, 2, 3, 4, 5})));
  // This reply has one parameter byte where the one before had five. The 40-bit read gives 9 only
  // if the four missing bytes count as zero; leftovers would give 0x0504030209. The read at offset
  // 4 starts past the end and must give 0.
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame({0x41, 0x21, 0, 0, 0x30, 9})));
  ASSERT_EQ(s.Execute(s.BeginCommand(33)), 0);
  EXPECT_EQ(s.Reply().ReplyInt40(0), 0x0504030201LL);
  ASSERT_EQ(s.Execute(s.BeginCommand(33)), 0);
  EXPECT_EQ(s.Reply().ReplyInt40(0), 9);
  EXPECT_EQ(s.Reply().ReplyInt32(4), 0);
}

TEST(ReplyFields, StatusAndStateBits) {
  TReply d;
  // Status 0x05 is 0x01 (not ready) plus 0x04 (fiscal memory fault). State 0x30 has the open shift
  // and fiscalised bits but lacks 0x40, the open receipt. The bytes 00 48 make mode 0x4800, low
  // byte first: 0x4000 for on-line and 0x0800 for an open non-fiscal document.
  for (uint8_t b : {0x41, 0x00, 0x05, 0x00, 0x30, 0x00, 0x48, 0}) d.Append(b);
  EXPECT_EQ(d.CommandEcho(), 0);
  EXPECT_TRUE(d.NotReady());
  EXPECT_TRUE(d.FiscalMemoryFault());
  EXPECT_FALSE(d.NoPaper());
  EXPECT_TRUE(d.ShiftOpen());
  EXPECT_TRUE(d.Fiscalised());
  EXPECT_FALSE(d.ReceiptOpen());
  EXPECT_TRUE(d.NonFiscalOpen());
  EXPECT_TRUE(d.OnlineMode());
}

TEST(Encoders, ParameterBytes) {
  TCommand d('A', 0);
  // PutBcd keeps the last two digits, so 123 becomes 23. Integers go low byte first: 1500 is
  // 0x5DC, hence DC 05 00.
  d.PutBcd(23).PutBcd(0).PutBcd(123).PutInt24(1500);
  // Text is a length byte and then the characters, cut to the limit: "ABC" at 2 gives 02 41 42,
  // and an empty text is a lone 00.
  d.PutText(ShortString("ABC"), 2).PutText(ShortString(""), 2);
  d.PutInt32(static_cast<int32_t>(150u | 0x80000000u));
  // The comparison leaves out the letter and code in front and the check byte at the end.
  EXPECT_EQ(Hex(d.Bytes() + 2, d.Size() - 3), "23 00 23 DC 05 00 02 41 42 00 96 00 00 80");
}

TEST(Encoders, WorkedItemBody) {
  TCommand d('A', 13);
  d.PutInt24(1000).PutByte(3).PutInt32(1250).PutByte(0x81);
  d.PutText(ShortString("Milk"), 50).PutInt32(17).PutInt16(0);
  // The check byte brings the sum of the whole body to 0 modulo 256: the bytes before it add up to
  // 0x445, so it is BB. The limit of 50 does not pad "Milk", which takes its length byte and four
  // characters.
  EXPECT_EQ(Hex(d.Bytes(), d.Size()),
            "41 0D E8 03 00 03 E2 04 00 00 81 04 4D 69 6C 6B 11 00 00 00 00 00 BB");
}

}  // namespace
}  // namespace kovra::test
