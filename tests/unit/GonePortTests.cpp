// A port whose device goes away (unplugged, its pseudo-terminal closed) and comes back under
// the same name: start-up's wait and later calls open it again; silence alone never does.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UFRTypes.h"
#include "support/DeviceHarness.h"

namespace kovra::test {
namespace {

constexpr const char* kParams =
    "<P><Parameter Name=\"LogLevel\" IntegerValue=\"2\"/>"
    "<Parameter Name=\"Port\" StringValue=\"/dev/ttyUSB0\"/></P>";
constexpr uint32_t kSilentAttemptMs = 3 * 910;  // three transmissions, one read time-out each
constexpr int kMaxDialogs = 20;
constexpr const char* kStatusFrameA = "10 02 41 00 BF 10 03";

class GonePortTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    current = this;
    dialogs = 0;
    onDialog = nullptr;
    // Every open is noted with the virtual time it came at.
    TDeviceEnvironment& env = DeviceList().Environment();
    auto inner = env.openPort;
    env.openPort = [this, inner](const std::string& name) {
      openedAt.push_back(clock.now);
      return inner(name);
    };
  }
  static int32_t KOVRA_STDCALL Dialog(uintptr_t, int32_t, int32_t, int32_t, void*) {
    // A wait that never ends fails the test instead of holding it: the driver's boundary
    // turns this into the call's result.
    if (++current->dialogs > kMaxDialogs) throw std::runtime_error("the wait does not end");
    if (current->onDialog) current->onDialog(current->dialogs);
    return 0;
  }
  // The device back under its name: a port that answers what `answer` queues.
  void PlugIn() { nextPort = std::make_unique<TScriptedPort>(clock); }
  // Where each line of `lines` is in the log, in order; npos for the first one missing.
  size_t InOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      at = log.find(line, at);
      if (at == std::string::npos) {
        ADD_FAILURE() << "not found in order: " << line << "\n" << log;
        return at;
      }
    }
    return at;
  }

  static GonePortTest* current;
  int dialogs = 0;
  std::function<void(int)> onDialog;
  std::vector<uint32_t> openedAt;
};
GonePortTest* GonePortTest::current = nullptr;

TEST_F(GonePortTest, StartupReopensAPortThatWentAwayDuringTheWaitAndFinishesOnIt) {
  TScriptedPort* first = nextPort.get();  // the printer is off: silence
  // Unplugged as the second attempt begins: its node is gone, so an open fails.
  first->onWrite = [first](const std::vector<uint8_t>&) {
    if (first->written.size() == 4) first->gone = true;
  };
  onDialog = [&](int n) {
    if (n == 3) {
      PlugIn();
      AnswerStartup();
    }
  };
  ASSERT_EQ(InitDevice(1, kParams, &Dialog), 0);
  // Attempt 1 silent, attempt 2 on the gone port, attempt 3 after a reopen that failed, then
  // the reopen that works.
  EXPECT_EQ(dialogs, 3);
  ASSERT_EQ(openedAt.size(), 3u);
  EXPECT_EQ(Device(1).LastError().Code(), 0);
  EXPECT_EQ(Device(1).SerialNumber(), "KV00000000000000042");
  // No busy loop while the device is away: each attempt to reopen waited out an exchange's
  // read time-outs first.
  EXPECT_GE(openedAt[1] - openedAt[0], 2 * kSilentAttemptMs);
  EXPECT_GE(openedAt[2] - openedAt[1], kSilentAttemptMs);
  // The status request is the one built before the wait, letter and all.
  ASSERT_FALSE(port->written.empty());
  EXPECT_EQ(Hex(port->written[0]), kStatusFrameA);
  const std::string log = Log();
  InOrder(log, {" Dialog \"", " Port lost. Reopen \"/dev/ttyUSB0\"...\r\n",
                " Can not open \"/dev/ttyUSB0\"\r\n", "\r\nCmd 0...\r\n", " Dialog \"",
                " Port lost. Reopen \"/dev/ttyUSB0\"...\r\n", " Port reopened.\r\n",
                "\r\nCmd 0...\r\n", " FP found.\r\n", " FR Time: "});
}

TEST_F(GonePortTest, StartupReopensDuringTheWaitForADocumentLeftOpen) {
  // The printer answers, but refuses the annulment of a receipt left open; the line goes.
  TScriptedPort* first = nextPort.get();
  const TAnswer openReceipt = Bytes({0x06}) + Bytes(ReplyFrame(StatusReplyBody(0, 0x70)));
  const TAnswer refused = Bytes({0x06}) + Bytes(ReplyFrame({0x41, 11, 0, 16, 0x70}));
  for (const TAnswer& a : {openReceipt, openReceipt, refused}) first->answers.push_back(a);
  onDialog = [&](int) {
    first->gone = true;
    PlugIn();
    for (const TAnswer& a : {openReceipt, Bytes({0x06}) + Bytes(ReplyFrame({0x41, 11, 0, 0, 0x30})),
                             Bytes({0x06}) + Bytes(ReplyFrame({0x41, 1, 0, 0, 0x30, 1, 2, 3})),
                             Bytes({0x06}) + Bytes(ReplyFrame({0x41, 3, 0, 0, 0x30, 4, 5, 6}))})
      nextPort->answers.push_back(a);
  };
  ASSERT_EQ(InitDevice(1, kParams, &Dialog), 0);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(openedAt.size(), 2u);
  InOrder(Log(), {"Check is opened. Annulate...", " Dialog \"", " Port reopened.\r\n",
                  "Check is opened. Annulate...", " FR Date: 01.02.03\r\n"});
}

TEST_F(GonePortTest, SilenceAloneNeverReopens) {
  // A printer switched off: the port stays open and the wait goes on on it.
  for (int i = 0; i < 9; ++i) nextPort->answers.push_back({});
  AnswerStartup();
  ASSERT_EQ(InitDevice(1, kParams, &Dialog), 0);
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(openedAt.size(), 1u);
  EXPECT_EQ(Log().find("Port lost"), std::string::npos);
}

TEST_F(GonePortTest, ALaterCallReopensFirstAndKeepsTryingWhileTheDeviceIsAway) {
  AnswerStartup();
  ASSERT_EQ(InitDevice(1, kParams, &Dialog), 0);
  port->gone = true;
  uint8_t status[96] = {};

  // Still away: the call fails as on the dead port, after the read time-outs, not at once.
  uint32_t start = clock.now;
  EXPECT_EQ(UFRGetStatus(1, status, 0), 103);
  EXPECT_GE(clock.now - start, kSilentAttemptMs);
  EXPECT_EQ(openedAt.size(), 2u);

  // Back: the next call opens it again and the printer answers on it.
  PlugIn();
  nextPort->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame(StatusReplyBody())));
  EXPECT_EQ(UFRGetStatus(1, status, 0), 0);
  EXPECT_EQ(openedAt.size(), 3u);
  EXPECT_EQ(Device(1).LastError().Code(), 0);
  const std::string log = Log();
  const size_t call = log.rfind("GetStatus(");
  ASSERT_NE(call, std::string::npos);
  InOrder(log.substr(call), {" Port lost. Reopen \"/dev/ttyUSB0\"...\r\n", " Port reopened.\r\n",
                             "\r\nCmd 0...\r\n"});
}

TEST_F(GonePortTest, ADocumentCutShortByTheLossIsNotResumedOnAReopenedPort) {
  AnswerStartup();
  ASSERT_EQ(InitDevice(1, kParams, &Dialog), 0);
  const TAnswer lineTaken = Bytes({0x06}) + Bytes(ReplyFrame({0x41, 39, 0, 0, 0x30}));
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame(StatusReplyBody())));
  port->answers.push_back(lineTaken);
  // The second line's frame goes nowhere: the adapter was pulled as it was sent.
  TScriptedPort* first = port;
  first->onWrite = [first](const std::vector<uint8_t>&) {
    if (first->written.size() == 7) first->gone = true;
  };
  PlugIn();  // back at once: only the next call may use it
  const char* text =
      "<Unfiscal><TextLine Text=\"one\"/><TextLine Text=\"two\"/><TextLine Text=\"three\"/>"
      "</Unfiscal>";
  EXPECT_EQ(UFRUnfiscalPrint(1, text, 0), 103);
  EXPECT_EQ(openedAt.size(), 1u);  // nothing reopened within the document
  EXPECT_EQ(first->written.size(), 7u);
}

}  // namespace
}  // namespace kovra::test
