// Init: the parameters, the port, and the printer's start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "UFRTypes.h"
#include "support/DeviceHarness.h"
#include "text/Common.h"

namespace kovra::test {
namespace {

// The report password is above 65535, so it would be damaged by storage in 16 bits. Both password
// values are also searched for in the log, so they should stay strings that nothing else there
// would contain.
constexpr const char* kParams =
    "<Parameters><Parameter Name=\"LogLevel\" IntegerValue=\"2\"/>"
    "<Parameter Name=\"Port\" StringValue=\"/dev/ttyS9\"/>"
    "<Parameter Name=\"PswReport\" IntegerValue=\"70000\"/>"
    "<Parameter Name=\"PswCashier0\" IntegerValue=\"1234\"/></Parameters>";

// The printer's acknowledgement byte 0x06 comes before the framed body.
TAnswer Reply(std::vector<uint8_t> body) {
  return Bytes({0x06}) + Bytes(ReplyFrame(std::move(body)));
}
// The defaults describe a printer that needs no tidying: state 0x30 has no open receipt, and mode
// 0x4000 is on-line with no non-fiscal document. Start-up then goes straight on to date and time.
TAnswer Status(uint8_t state = 0x30, uint16_t mode = 0x4000) {
  return Reply(StatusReplyBody(0, state, mode));
}
TAnswer Date() {
  // Date and time travel as BCD, so the bytes 19 12 26 hex are logged as 19.12.26.
  return Reply({0x41, 1, 0, 0, 0x30, 0x19, 0x12, 0x26});
}
TAnswer Time() {
  return Reply({0x41, 3, 0, 0, 0x30, 0x10, 0x20, 0x30});
}
TAnswer Ok(uint8_t code) {
  return Reply({0x41, code, 0, 0, 0x30});
}

struct DialogCall {
  uintptr_t module;
  int32_t number, a, b;
  std::vector<uint8_t> record;
};
// The callback is a plain function with no pointer back to the fixture, so its calls are gathered
// in a global that SetUp empties.
std::vector<DialogCall> gDialogs;
int32_t KOVRA_STDCALL RecordDialog(uintptr_t module, int32_t number, int32_t a, int32_t b,
                                   void* record) {
  auto* p = static_cast<uint8_t*>(record);
  // The 524 bytes are copied because the checks run after Init has returned, when the caller's
  // record may be gone.
  gDialogs.push_back({module, number, a, b, std::vector<uint8_t>(p, p + 524)});
  return 0;
}

class StartupTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gDialogs.clear();
  }
  int32_t Init(const char* params = kParams, TDialogCallback cb = &RecordDialog,
               int32_t number = 1) {
    // Remembered so that device() looks up the instance this call created.
    number_ = number;
    return InitDevice(number, params, cb);
  }
  TDevice& device() { return Device(number_); }
  int32_t number_ = 1;
  // The command codes in the order sent. A frame starts with 10 02 and the letter, so the code is
  // byte 3; when that byte is 0x10, the one after it is taken.
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> codes;
    for (const auto& f : port->written) codes.push_back(f[3] == 0x10 ? f[4] : f[3]);
    return codes;
  }
};

TEST_F(StartupTest, PrinterThatAnswersAtOnce) {
  for (TAnswer a : {Status(), Status(), Date(), Time()}) nextPort->answers.push_back(a);
  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(port->lineSettingsApplied);
  EXPECT_EQ(port->timeoutMs, 910u);
  EXPECT_EQ(device().Parameters().portName, "/dev/ttyS9");
  EXPECT_EQ(device().Parameters().passwords.report, 70000);
  EXPECT_EQ(device().Parameters().passwords.cashier0, 1234);
  EXPECT_EQ(device().SerialNumber(), "KV00000000000000042");
  // The first status finds the printer and shows its mode. The second is read after any switch to
  // on-line, and its state decides whether a document must be closed before the date and time are
  // asked for.
  EXPECT_EQ(Codes(), (std::vector<uint8_t>{0, 0, 1, 3}));
  EXPECT_TRUE(gDialogs.empty());
  const std::string log = Log();
  for (const char* line :
       {"========================================", "KOVRA-T5 1.01", "Number = 1", "LogLevel = 2",
        "Port = /dev/ttyS9", "Serial: KV00000000000000042", "Фискализирован", "Смена открыта",
        "Режим on-line чека"}) {
    EXPECT_NE(log.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(log.find(" Start\r\n"), std::string::npos);
  EXPECT_NE(log.find(" FP found.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" FR Date: 19.12.26\r\n"), std::string::npos);
  EXPECT_NE(log.find(" FR Time: 10:20:30\r\n"), std::string::npos);
  // Neither the parameter text nor the passwords reach the log.
  EXPECT_EQ(log.find("70000"), std::string::npos);
  EXPECT_EQ(log.find("1234"), std::string::npos);
  EXPECT_EQ(log.find("<Parameter"), std::string::npos);
}

TEST_F(StartupTest, WaitsForAPrinterThatIsOffAndShowsTheDialogEachTime) {
  // Two silent attempts (three transmissions each), then the printer answers.
  for (int i = 0; i < 6; ++i) nextPort->answers.push_back({});
  for (TAnswer a : {Status(), Status(), Date(), Time()}) nextPort->answers.push_back(a);
  // Number 7 differs from the default 1, so the dialog's number argument can be told apart from
  // the two constant 1s after it.
  ASSERT_EQ(Init(kParams, &RecordDialog, 7), 0);
  ASSERT_EQ(gDialogs.size(), 2u);
  const std::string noLink = "Немає зв'язку з фiскальним реєстратором";
  for (const DialogCall& c : gDialogs) {
    EXPECT_EQ(c.number, 7);
    EXPECT_EQ(c.a, 1);
    EXPECT_EQ(c.b, 1);
    // The record starts with its own size in four bytes, then a length byte at 4 and the text from
    // 5. The rest up to 516 must be zero, so no stray memory reaches the dialog.
    uint32_t size;
    std::memcpy(&size, c.record.data(), 4);
    EXPECT_EQ(size, 524u);
    const std::string text(reinterpret_cast<const char*>(c.record.data() + 5), c.record[4]);
    EXPECT_EQ(Cp1251ToUtf8(text), noLink);
    for (size_t i = 5 + text.size(); i < 516; ++i) ASSERT_EQ(c.record[i], 0) << i;
    EXPECT_EQ(c.record[516], 1);
    EXPECT_EQ(c.record[517], 0);
    EXPECT_EQ(c.record[518], 4);
    EXPECT_EQ(c.record[519], 0);
    for (size_t i = 520; i < 524; ++i) EXPECT_EQ(c.record[i], 0);
  }
  // Every attempt sends the same bytes, letter included.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(Hex(port->written[i]), "10 02 41 00 BF 10 03");
  // Seven frames are compared because six went unanswered, three for each of two attempts, and the
  // seventh got the first reply.
  const std::string log = Log();
  EXPECT_NE(log.find(" Dialog \"" + noLink + "\"\r\n"), std::string::npos);
}

// Three silent transmissions use up one attempt. With a null callback the dialog is still logged
// and start-up tries again rather than failing.
TEST_F(StartupTest, NoDialogFunctionStillWaits) {
  for (int i = 0; i < 3; ++i) nextPort->answers.push_back({});
  for (TAnswer a : {Status(), Status(), Date(), Time()}) nextPort->answers.push_back(a);
  EXPECT_EQ(Init(kParams, nullptr), 0);
  EXPECT_NE(Log().find(" Dialog \""), std::string::npos);
}

TEST_F(StartupTest, BufferedModeIsSwitchedOnlineWhateverTheOutcome) {
  // Mode 0 lacks the on-line bit 0x4000, which makes start-up send command 36.
  nextPort->answers.push_back(Status(0x30, 0));
  nextPort->answers.push_back(Bytes({0x41}));  // a foreign answer to command 36
  for (TAnswer a : {Status(), Date(), Time()}) nextPort->answers.push_back(a);
  ASSERT_EQ(Init(), 0);
  // Command 36 appears once: its failure neither repeats it nor stops start-up, which reads the
  // status again and carries on.
  EXPECT_EQ(Codes(), (std::vector<uint8_t>{0, 36, 0, 1, 3}));
  EXPECT_NE(Log().find("\r\nРежим буферизации чека - переключим на on-line...\r\n"),
            std::string::npos);
  // The error from command 36 is gone because the commands that succeed after it clear it.
  EXPECT_EQ(device().LastError().Code(), 0);
}

TEST_F(StartupTest, DocumentsLeftOpenAreClosed) {
  // Receipt state 0x40 calls for command 11, and mode bit 0x0800 for command 39. With both set, as
  // in the last case, just the annulment is sent.
  struct {
    uint8_t state;
    uint16_t mode;
    std::vector<uint8_t> codes;
    const char* line;
  } cases[] = {
      {0x70, 0x4000, {0, 0, 11, 1, 3}, "Check is opened. Annulate..."},
      {0x30, 0x4800, {0, 0, 39, 1, 3}, "Not fiscal document is opened. Close..."},
      {0x70, 0x4800, {0, 0, 11, 1, 3}, "Check is opened. Annulate..."},
  };
  int32_t number = 0;
  for (const auto& c : cases) {
    // Each case needs a fresh port, so SetUp is run again, and a new number keeps its instance and
    // log apart from the earlier ones.
    SetUp();
    for (TAnswer a :
         {Status(c.state, c.mode), Status(c.state, c.mode), Ok(c.codes[2]), Date(), Time()})
      nextPort->answers.push_back(a);
    ASSERT_EQ(Init(kParams, &RecordDialog, ++number), 0);
    EXPECT_EQ(Codes(), c.codes);
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos);
    if (c.codes[2] == 39) {
      // Where a line of text would have its length, the closing form of command 39 carries 0xFF.
      EXPECT_EQ(port->written[2][4], 0xFF);
    }
    EXPECT_EQ(log.find("\r\nОткрыт чек\r\n") != std::string::npos, (c.state & 0x40) != 0);
  }
}

TEST_F(StartupTest, RefusedAnnulmentIsRetriedAfterTheDialog) {
  // Error 16 refuses the first annulment. After the dialog the retry resumes at the second status
  // request, not at the search for the printer, so the codes show one 0 between the two 11s.
  for (TAnswer a : {Status(0x70), Status(0x70), Reply({0x41, 11, 0, 16, 0x70}), Status(0x70),
                    Ok(11), Date(), Time()})
    nextPort->answers.push_back(a);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(gDialogs.size(), 1u);
  EXPECT_EQ(Codes(), (std::vector<uint8_t>{0, 0, 11, 0, 11, 1, 3}));
}

TEST_F(StartupTest, FailingTimeRequestKeepsResultZeroAndTheError) {
  // No answer is queued for the time request, so it ends in 103. Init still returns 0, and the
  // error stays because no later command clears it.
  for (TAnswer a : {Status(), Status(), Date()}) nextPort->answers.push_back(a);
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(device().LastError().Code(), 103);
  EXPECT_EQ(Log().find("FR Time"), std::string::npos);
}

TEST_F(StartupTest, ParameterFailures) {
  struct {
    const char* params;
    int32_t result;
    const char* message;  // empty: any reader message
    // Tells whether the banner is expected in the log. It is written once the text has been parsed
    // and the log level read, so XML that can't be read and the bad integer "two" leave it out,
    // while a missing port comes after it. The case with a Port inside <X> shows that just direct
    // children of the root count.
    bool banner;
  } cases[] = {
      {"<P><Parameter Name=\"LogLevel\" IntegerValue=\"1\"/></P>", 302,
       "Parameter not found: \"Port\"", true},
      {"<P><X><Parameter Name=\"Port\" StringValue=\"COM1\"/></X></P>", 302,
       "Parameter not found: \"Port\"", true},
      {"not xml", 302, "", false},
      {"", 302, "", false},
      {"<P><Parameter Name=\"LogLevel\" IntegerValue=\"two\"/></P>", 302,
       "Bad integer attribute IntegerValue value: \"two\"", false},
      {"<P><Parameter Name=\"Port\"/></P>", 1, "Can not open \"Undefined\"", true},
  };
  int32_t number = 0;
  for (const auto& c : cases) {
    SetUp();
    nextPort.reset();  // every open fails
    EXPECT_EQ(Init(c.params, &RecordDialog, ++number), c.result) << c.params;
    // A failed Init leaves the instance registered, so its error and log can still be reached.
    const TLastError& error = device().LastError();
    EXPECT_EQ(error.Code(), c.result);
    if (*c.message) {
      EXPECT_EQ(error.Text().Str(), c.message);
    }
    EXPECT_FALSE(error.Text().Empty());
    const std::string log = ReadFile(device().Log().TextPath());  // written at once: level 0
    EXPECT_NE(log.find(" " + error.Text().Str() + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("KOVRA-T5 1.01") != std::string::npos, c.banner) << c.params;
    // The port is asked for only once the parameters are read.
    EXPECT_EQ(opens, c.result == 1 ? 1 : 0) << c.params;
  }
}

TEST_F(StartupTest, LogLevelDefaultsToTwo) {
  for (const char* params :
       {"<P><Parameter Name=\"Port\" StringValue=\"x\"/></P>",
        "<P><Parameter Name=\"LogLevel\"/><Parameter Name=\"Port\" StringValue=\"x\"/></P>"}) {
    SetUp();
    nextPort.reset();
    // The result is ignored: opening fails without a port, but the parameters have been read by
    // then. An absent LogLevel and one without IntegerValue must both give 2.
    Init(params);
    EXPECT_EQ(device().Parameters().logLevel, 2);
    EXPECT_EQ(device().Log().Level(), 2);
  }
}

TEST_F(StartupTest, DestroyingAnUnopenedInstanceStillLogsStop) {
  nextPort.reset();
  Init(
      "<P><Parameter Name=\"LogLevel\" IntegerValue=\"1\"/><Parameter Name=\"Port\" "
      "StringValue=\"x\"/></P>");
  // The path is taken first because UFRDone destroys the instance that knows it.
  const std::string path = device().Log().TextPath();
  UFRDone(1);
  const std::string log = ReadFile(path);
  // Comparing the tail also shows that nothing is logged after Stop.
  EXPECT_EQ(log.substr(log.size() - 6), "Stop\r\n");
}

}  // namespace
}  // namespace kovra::test
