// A printer unplugged during start-up's wait and plugged back under the same port name: one
// virtual printer stops (its pty goes), another comes up on the same link, and the start-up
// that was waiting finishes on it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/E2EHarness.h"

namespace kovra::e2e {
namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the dialog does at each call, on the driver's own thread.
struct TUnplug {
  std::string link;
  std::unique_ptr<TVPrinter> printer;
  int dialogs = 0;
};
TUnplug* gUnplug = nullptr;

int32_t UnplugAndReplug(uintptr_t, int32_t, int32_t, int32_t, void*) {
  TUnplug& u = *gUnplug;
  ++u.dialogs;
  if (u.dialogs == 1) {
    u.printer.reset();  // pulled out: its pty closes and the link goes with it
  } else if (u.dialogs == 3) {
    u.printer = std::make_unique<TVPrinter>(std::vector<std::string>{"--link", u.link});
  } else if (u.dialogs > 6) {
    // The wait should long have ended: stop it, the test fails below.
    throw std::runtime_error("the start-up never came back");
  }
  return 0;
}

TEST(ReopenE2E, StartupWaitingOnAPortThatGoesAwayFinishesWhenItComesBack) {
  TDriverCopy driver;
  TUnplug unplug;
  unplug.link = driver.Dir() + "/ttyKOVRA";
  unplug.printer = std::make_unique<TVPrinter>(std::vector<std::string>{"--link", unplug.link});
  unplug.printer->Control("power-off");  // the wait begins on silence
  gUnplug = &unplug;

  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  const int32_t result = driver.Init(1, TDriverCopy::Params(unplug.link).c_str(), &UnplugAndReplug, 0);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = CpuSeconds() - cpu;
  gUnplug = nullptr;

  ASSERT_EQ(result, 0) << driver.Log(1);
  // Silence, the dead port, the reopen that found nothing, then the one that worked.
  EXPECT_EQ(unplug.dialogs, 3);
  EXPECT_GT(wall, 3 * 2.6);
  // Waiting, not spinning (the second printer's start is most of it).
  EXPECT_LT(used, 1.0) << "wall " << wall;

  const std::string log = driver.Log(1);
  size_t at = 0;
  const std::string reopen = " Port lost. Reopen \"" + unplug.link + "\"...\r\n";
  const std::vector<std::string> lines = {" Dialog \"",
                                          " Dialog \"",
                                          reopen,
                                          " Can not open \"" + unplug.link + "\"\r\n",
                                          " Dialog \"",
                                          reopen,
                                          " Port reopened.\r\n",
                                          " FP found.\r\n"};
  for (const std::string& line : lines) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    ++at;
  }
  // And the reopened port carries on as the port.
  uint8_t status[96] = {};
  EXPECT_EQ(driver.GetStatus(1, status, 0), 0);
}

}  // namespace
}  // namespace kovra::e2e
