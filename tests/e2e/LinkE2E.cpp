// The link over a real pty, in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/E2EHarness.h"

namespace kovra::e2e {
namespace {

TEST(LinkE2E, SilentPrinterGivesUpAfterThreeReadTimeouts) {
  TVPrinter printer;
  TDriver driver;
  ASSERT_EQ(driver.Init(1, TDriver::Params(printer.Device()).c_str(), nullptr, 0), 0);
  printer.Control("power-off");
  uint8_t status[80] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.GetStatus(1, status, 0), 103);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 2.6);
  EXPECT_LT(seconds, 3.5);
  EXPECT_EQ(Cp1251ToUtf8(driver.LastError(1).text), "Немає зв'язку з фiскальним реєстратором");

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

}  // namespace
}  // namespace kovra::e2e
