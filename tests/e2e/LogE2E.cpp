// The text log of a host that dies: what the driver did before it is on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/E2EHarness.h"

namespace kovra::e2e {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Receipt(int items) {
  std::string xml = "<FiscalDocument DocType=\"Receipt\"><Receipt><Items>";
  for (int i = 1; i <= items; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    xml += "<Item Name=\"Item" + n + "\" PricePerOne=\"100\" Quantity=\"1000\" Code=\"" +
           std::to_string(i) + "\"/>";
  }
  return xml + "</Items></Receipt></FiscalDocument>";
}

// A host killed with SIGKILL in the middle of a 30-item receipt, on a line paced at 19200
// baud: every item the printer took is in the log with its command and frame, and every
// exchange before the one cut off has its end.
TEST(LogE2E, AHostKilledMidReceiptLeavesEveryItemExchangeInTheLog) {
  TVPrinter printer({"--baud", "19200"});
  TDriverCopy driver;
  const std::string receipt = Receipt(30);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    if (driver.Init(1, TDriverCopy::Params(printer.Device()).c_str(), nullptr, 0) != 0) _exit(2);
    int32_t result = 0;
    driver.FiscalDocument(1, receipt.c_str(), 0, &result);
    _exit(0);
  }
  // Killed once the printer has printed a third of the items.
  auto printed = [&] { return Count(printer.Tape(), "Item"); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (printed() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(host, SIGKILL);
  int status = 0;
  waitpid(host, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the receipt ended before the kill";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a frame still on its way
  const size_t items = printed();
  ASSERT_GE(items, 10u);
  ASSERT_LT(items, 30u);

  const std::string log = driver.Log(1);
  const size_t start = log.find("DocType = \"Receipt\"");
  ASSERT_NE(start, std::string::npos) << "nothing of the receipt in the log";
  const std::string sale = log.substr(start);
  for (size_t i = 1; i <= items; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_NE(sale.find("\r\nLine " + std::to_string(i) + " Item" + n + "  1.00 * 1.000 А\r\n"),
              std::string::npos)
        << "item " << i << "\n"
        << sale;
  }
  EXPECT_GE(Count(sale, "\r\nCmd 13...\r\n< 10 02 "), items) << sale;
  EXPECT_GE(Count(sale, "\r\n...Finish, "), items - 1) << sale;
}

}  // namespace
}  // namespace kovra::e2e
