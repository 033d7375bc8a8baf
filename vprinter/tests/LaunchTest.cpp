// The launcher from a parent that keeps signals to itself, as kovrad does (it blocks SIGTERM to
// wait for it in a thread, and ignores some): the printer must still start clean and stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "vprinter/launch/TVPrinterProcess.h"

namespace vp {
namespace {

// A mask line of /proc/PID/status ("SigBlk", "SigIgn") as a number.
unsigned long long SignalMask(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0)
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  return ~0ULL;
}

TEST(Launch, PrinterStopsThoughItsParentBlocksAndIgnoresSignals) {
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  struct sigaction ignore {
  }, hupBefore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &hupBefore);

  TVPrinterProcess printer;
  std::string error;
  const bool started = printer.Start(VPRINTER_EXE, {}, {}, error);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGHUP, &hupBefore, nullptr);
  ASSERT_TRUE(started) << error;

  const pid_t pid = printer.Pid();
  EXPECT_EQ(SignalMask(pid, "SigBlk"), 0u);
  EXPECT_EQ(SignalMask(pid, "SigIgn") & (1ULL << (SIGHUP - 1)), 0u);  // vprinter's own: SIGPIPE
  std::string answer;
  EXPECT_TRUE(printer.Control("state", answer)) << answer;
  EXPECT_EQ(answer.rfind("ok\n", 0), 0u) << answer;  // the list follows the "ok" line

  auto stopped = std::async(std::launch::async, [&] { printer.Stop(); });
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    kill(pid, SIGKILL);  // let Stop return, then fail
    stopped.wait();
    FAIL() << "the printer did not stop on SIGTERM";
  }
  EXPECT_NE(printer.State().find("\n"), std::string::npos) << "no state written on SIGTERM";
}

TEST(Launch, FolderGivenIsMadeAndKept) {
  char pattern[] = "/tmp/vprinter-launch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = std::string(pattern) + "/printer";
  TLaunchFiles files;
  files.events = true;
  files.folder = folder;
  std::string error, answer;
  for (int run = 0; run < 2; ++run) {
    TVPrinterProcess printer;
    ASSERT_TRUE(printer.Start(VPRINTER_EXE, {}, files, error)) << error;
    EXPECT_EQ(printer.TapePath(), folder + "/tape.txt");
    EXPECT_EQ(printer.EventsPath(), folder + "/events.txt");
    EXPECT_TRUE(printer.Control("paper-out", answer)) << answer;
    EXPECT_FALSE(printer.Control("make-coffee", answer));
    EXPECT_EQ(answer.rfind("error", 0), 0u) << answer;
  }
  // Twice in one folder: the second printer takes over the first one's socket and files.
  EXPECT_TRUE(std::filesystem::exists(folder + "/events.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/tape.txt"));
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace vp
