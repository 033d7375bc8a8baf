// The link over a real pty, in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/E2EHarness.h"

namespace kovra::e2e {
namespace {

TEST(LinkE2E, SilentPrinterGivesUpAfterThreeReadTimeouts) {
  TVPrinter printer;
  TDriverCopy driver;
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(printer.Device()).c_str(), nullptr, 0), 0);
  printer.Control("power-off");
  uint8_t status[80] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.GetStatus(1, status, 0), 103);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 2.6);
  EXPECT_LT(seconds, 3.5);
  EXPECT_EQ(driver.LastError(1).messageUtf8, "Немає зв'язку з фiскальним реєстратором");

  const std::string log = driver.Log(1);
  const std::string tail = log.substr(log.rfind("GetStatus("));
  std::regex timing("\r\n\\.\\.\\.(9[0-9][0-9]) ms\r\n");
  int lines = 0;
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), timing);
       it != std::sregex_iterator(); ++it) {
    ++lines;
  }
  EXPECT_EQ(lines, 3) << tail;
  EXPECT_NE(tail.find("\r\ntry #2...\r\n"), std::string::npos);
  EXPECT_NE(tail.find("\r\ntry #3...\r\n"), std::string::npos);

  // Back on, the next request goes through.
  printer.Control("power-on");
  EXPECT_EQ(driver.GetStatus(1, status, 0), 0);
}

// The log's text from the last call of `call` on.
std::string LastCall(const std::string& log, const std::string& call) {
  const size_t at = log.rfind(call);
  return at == std::string::npos ? std::string() : log.substr(at);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Noise, a reply that came too late and stray SYN bytes wait on the line: the next status
// request drops them and succeeds with its first frame.
TEST(LinkE2E, BytesWaitingOnTheLineAreDroppedBeforeTheNextExchange) {
  TVPrinter printer;
  TDriverCopy driver;
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(printer.Device()).c_str(), nullptr, 0), 0);
  uint8_t status[80] = {};

  printer.Control("emit 41 00 FF 16 16");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(driver.GetStatus(1, status, 0), 0);
  std::string call = LastCall(driver.Log(1), "GetStatus(");
  EXPECT_NE(call.find("\r\n> 41 00 FF 16 16\r\nStray bytes dropped: 5\r\n< 10 02 "),
            std::string::npos)
      << call;
  EXPECT_EQ(Count(call, "\r\n< 10 02 "), 1u) << call;

  // A reply later than the read time-out: that call fails, the reply waits on the line.
  printer.Control("delay:1300@cmd=0");
  EXPECT_EQ(driver.GetStatus(1, status, 0), 103);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(driver.GetStatus(1, status, 0), 0);
  call = LastCall(driver.Log(1), "GetStatus(");
  const size_t dropped = call.find("Stray bytes dropped: ");
  ASSERT_NE(dropped, std::string::npos) << call;
  EXPECT_LT(call.find("\r\n> 10 02 "), dropped) << call;  // the late reply, dumped whole
  EXPECT_GT(call.find("\r\n< 10 02 "), dropped) << call;
  EXPECT_EQ(Count(call, "\r\n< 10 02 "), 1u) << call;
  EXPECT_EQ(call.find("try #2"), std::string::npos) << call;
}

}  // namespace
}  // namespace kovra::e2e
