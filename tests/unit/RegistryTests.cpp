// The exports and the registry of instances by number, called as a host calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "UFRTypes.h"
#include "support/DeviceHarness.h"

namespace kovra::test {
namespace {

// The registry outlives a single test, so an instance left under a number would be found by the
// next test that uses it. Numbers 1, 2, 3 and 7 are the ones these tests touch; a test with
// another number must add it to this list.
class RegistryTest : public DeviceTest {
 protected:
  void TearDown() override {
    for (int32_t n : {1, 2, 3, 7}) UFRDone(n);
    DeviceTest::TearDown();
  }
  // A port that answers the start-up of a printer with nothing open.
  void ReadyPrinter() {
    auto reply = [](std::vector<uint8_t> body) { return Bytes({0x06}) + Bytes(ReplyFrame(body)); };
    // Answers are taken in the order queued, so this order must match the start-up's requests: two
    // statuses, command 1 for the date, command 3 for the time.
    for (int i = 0; i < 2; ++i) nextPort->answers.push_back(reply(StatusReplyBody()));
    nextPort->answers.push_back(reply({0x41, 1, 0, 0, 0x30, 0x19, 0x12, 0x26}));
    nextPort->answers.push_back(reply({0x41, 3, 0, 0, 0x30, 0x10, 0x20, 0x30}));
  }
  struct TErr {
    int32_t code;
    std::string text;
  };
  TErr LastError(int32_t n) {
    uint8_t rec[264];
    // The fill makes untouched bytes visible. The code is written at offset 4, the text length at
    // 8 and the text from 9, while bytes 0 and 3 must still hold 0x5A afterwards.
    std::memset(rec, 0x5A, sizeof rec);
    UFRGetLastLogicError(n, rec);
    TErr e;
    std::memcpy(&e.code, rec + 4, 4);
    e.text.assign(reinterpret_cast<char*>(rec + 9), rec[8]);
    EXPECT_EQ(rec[0], 0x5A);
    EXPECT_EQ(rec[3], 0x5A);
    return e;
  }
  static constexpr const char* kParams =
      "<P><Parameter Name=\"LogLevel\" IntegerValue=\"1\"/><Parameter Name=\"Port\" "
      "StringValue=\"P\"/></P>";
};

TEST_F(RegistryTest, UnknownNumbers) {
  EXPECT_EQ(UFRMaxProtocolSupported(), 1);
  uint8_t status[80] = {};
  EXPECT_EQ(UFRGetStatus(7, status, 0), 5);
  EXPECT_EQ(LastError(7).code, -1);
  EXPECT_EQ(LastError(7).text, "Device Number not found: 7");
  // Releasing a number that was not registered is allowed, even twice in a row.
  UFRDone(7);
  UFRDone(7);
}

TEST_F(RegistryTest, FailedInitStaysRegisteredUntilDone) {
  nextPort.reset();
  EXPECT_EQ(UFRInit(1, "<P/>", nullptr, 0), 302);
  EXPECT_EQ(LastError(1).code, 302);
  EXPECT_EQ(LastError(1).text, "Parameter not found: \"Port\"");
  EXPECT_EQ(LastError(1).code, 302);  // reading does not clear it
  UFRDone(1);
  EXPECT_EQ(LastError(1).code, -1);
}

TEST_F(RegistryTest, SecondInitReplacesTheFirstInstance) {
  ReadyPrinter();
  ASSERT_EQ(UFRInit(2, kParams, nullptr, 0), 0);
  nextPort.reset();
  EXPECT_EQ(UFRInit(2, kParams, nullptr, 0), 1);
  EXPECT_EQ(LastError(2).text, "Can not open \"P\"");
  const std::string log = ReadFile(dir.Path() + "/KOVRAT5(2).LOG");
  // Searching for Start from the position of Stop proves that the first instance ended before the
  // second began.
  const size_t stop = log.find(" Stop\r\n");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_NE(log.find(" Start\r\n", stop), std::string::npos);
}

TEST_F(RegistryTest, SuccessfulCallClearsTheLastError) {
  nextPort.reset();
  EXPECT_EQ(UFRInit(3, kParams, nullptr, 0), 1);
  uint8_t options[8], a[256], b[256], c[256];
  // The failed open left code 1; this call returns 0 and resets both code and text.
  EXPECT_EQ(UFRGetOptions(3, options, a, 255, b, 255, c, 255), 0);
  EXPECT_EQ(LastError(3).code, 0);
  EXPECT_EQ(LastError(3).text, "");
}

TEST_F(RegistryTest, InstancesAreIndependent) {
  nextPort.reset();
  UFRInit(1, kParams, nullptr, 0);
  EXPECT_EQ(UFRInit(2, "<P/>", nullptr, 0), 302);
  EXPECT_EQ(LastError(1).code, 1);
  EXPECT_EQ(LastError(2).code, 302);
  UFRDone(1);
  EXPECT_EQ(LastError(2).code, 302);
}

}  // namespace
}  // namespace kovra::test
