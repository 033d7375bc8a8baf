// What a till's service needs of the pty printer: killed and started again on its state file
// it is the same printer, a state file it cannot trust stops it, and an unplugged line comes
// back under the same link as a new pty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Host.h"
#include "PtySupport.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace vp::test {
namespace {

// Binary, so that comparisons are byte for byte. A file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is on file before a
  // printer is started on it.
  std::ofstream(path, std::ios::binary) << text;
}

// The reply to one command over the line; an empty reply when none came.
TReply Over(int fd, uint8_t letter, uint8_t code, const TBytes& params = {}) {
  // A lone NAK, silence and an answer without a whole frame all end as the empty reply. Only the
  // first frame is looked at.
  const TBytes answer = Exchange(fd, Frame(MakeBody(letter, code, params)));
  const auto frames = DecodeFrames(answer);
  if (answer.empty() || answer[0] != ctl::ACK || frames.empty()) return {};
  return ParseReply(frames[0]).value_or(TReply{});
}

// Failures come back as text in place of the value, so a failed comparison shows the reason.
std::string StateValue(const TVPrinterProcess& printer, const std::string& key) {
  std::string answer;
  if (!printer.Control("state", answer)) return "no answer: " + answer;
  // The newline before and the equals sign after make the key match whole: "receipt" finds neither
  // "receipts" nor "receipt_total". Those two characters are the 2 added below to reach the value.
  const size_t at = answer.find("\n" + key + "=");
  if (at == std::string::npos) return "no " + key;
  const size_t from = at + key.size() + 2;
  return answer.substr(from, answer.find('\n', from) - from);
}

// The printer's output (its stderr merged) and exit status when it refuses to start.
int RunToEnd(const std::string& args, std::string& output) {
  // The shell splits args, so a path in them must have no spaces. Reading goes on until the output
  // closes, so a printer that did start would hold the test here. Output is appended to, not
  // replaced; -1 stands for a failed popen or a death by signal.
  FILE* p = popen((std::string(VPRINTER_EXE) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a folder of its own for the printer's files, removed with all its contents
// afterwards, so no state passes from one test to the next.
class PtyState : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vprinter-state-XXXXXX";
    // mkdtemp writes the real name over the X's, hence the writable array and the copy into dir
    // only after it.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    files.folder = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
  TLaunchFiles files;
};

TEST_F(PtyState, AKilledPrinterStartsAgainAsTheSamePrinter) {
  {
    TVPrinterProcess printer;
    std::string error;
    ASSERT_TRUE(printer.Start(VPRINTER_EXE, {"--serial", "KV5T-TEST-000000042"}, files, error))
        << error;
    const int fd = OpenLine(printer.Device());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Over(fd, 'A', 16, Amount(10000)).error, 0);                         // cash in 100.00
    EXPECT_EQ(Over(fd, 'B', 13, ItemParams(2000, 1250, 1, "Milk", 7)).error, 0);  // 25.00
    close(fd);
    // Killed outright: only what was written as it went is left, and a write cut short
    // leaves its temporary, not a broken state file.
    kill(printer.Pid(), SIGKILL);
    printer.Stop();
  }
  // Plants the leftover of an interrupted write beside the good file: the restart must go by
  // state.txt and not stumble over this one.
  WriteFile(dir + "/state.txt.tmp", "vprinter-state=1\npowered=ye");

  TVPrinterProcess printer;
  std::string error;
  ASSERT_TRUE(printer.Start(VPRINTER_EXE, {"--serial", "KV5T-TEST-000000042"}, files, error))
      << error;
  // The drawer holds the cash put in and nothing of the sale, which is still unpaid: 2.000 pieces
  // at 12.50 make the open total of 25.00.
  EXPECT_EQ(StateValue(printer, "drawer_cash"), "100.00");
  EXPECT_EQ(StateValue(printer, "receipt"), "sale");
  EXPECT_EQ(StateValue(printer, "receipt_total"), "25.00");
  EXPECT_EQ(StateValue(printer, "shift"), "open");
  // The receipt goes on where it stopped: paid in cash, closed, the cash in the drawer.
  const int fd = OpenLine(printer.Device());
  ASSERT_GE(fd, 0);
  // 50.00 is paid against 25.00. The payment covers the total and so closes the receipt with no
  // further command.
  const TReply paid = Over(fd, 'C', 15, PaymentParams(0, 5000));
  EXPECT_EQ(paid.error, 0);
  EXPECT_EQ(paid.Int32(0), 2500);  // the change
  close(fd);
  EXPECT_EQ(StateValue(printer, "receipt"), "none");
  EXPECT_EQ(StateValue(printer, "receipts"), "1");
  // The drawer grows by the total, not by the note handed over: 100.00 + 50.00 - 25.00 change.
  EXPECT_EQ(StateValue(printer, "drawer_cash"), "125.00");
  EXPECT_NE(printer.Tape().find("ФІСКАЛЬНИЙ ЧЕК"), std::string::npos);
}

TEST_F(PtyState, AStateFileItCannotTrustStopsThePrinter) {
  const std::string state = dir + "/state.txt";
  {
    TVPrinterProcess printer;
    std::string error;
    ASSERT_TRUE(printer.Start(VPRINTER_EXE, {}, files, error)) << error;
  }
  // A run without a single command must already leave a complete file, which serves as the base
  // for the spoiled ones.
  const std::string whole = ReadFile(state);
  ASSERT_EQ(whole.rfind("vprinter-state=1\n", 0), 0u) << whole;
  std::string changed = whole;
  // Offset 11 is the digit after "m.counters=". The line still looks well formed, so its wording
  // alone does not give the change away.
  changed[changed.find("m.counters=0") + 11] = '7';
  // The first two keep the opening "vprinter-state=1" line and count as damaged; the third lacks
  // it and is not taken for a state file at all.
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2), "damaged"},
      {"a counter changed by hand", changed, "damaged"},
      {"only the state as people read it", "powered=yes\nreceipts=3\n", "not a state file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(state, c.text);
    std::string output;
    // Exit code 1 sets a refused state file apart from bad options, which end with 2.
    EXPECT_EQ(RunToEnd("--state " + state, output), 1);
    EXPECT_NE(output.find("--state: " + state + ": " + c.says), std::string::npos) << output;
    EXPECT_EQ(ReadFile(state), c.text) << "the file is left as it was";
  }
  // With the whole file back, the serial number is the only thing left to object to.
  WriteFile(state, whole);
  std::string output;
  EXPECT_EQ(RunToEnd("--state " + state + " --serial OTHER", output), 1);
  EXPECT_NE(output.find("holds printer KV5T-2024-000000001"), std::string::npos) << output;
}

// Polls every 10 ms for up to 3 s. The condition runs many times, and once more after the loop, so
// it must bear repeating.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 300 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST_F(PtyState, UnplugTakesTheLineAwayAndAReplugMakesItAgainUnderTheSameLink) {
  const std::string link = dir + "/ttyKOVRA";
  TVPrinterProcess printer;
  std::string error, answer;
  ASSERT_TRUE(printer.Start(VPRINTER_EXE, {"--link", link}, files, error)) << error;
  const std::string first = printer.Device();
  int fd = OpenLine(link);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Over(fd, 'A', 16, Amount(500)).error, 0);

  EXPECT_TRUE(printer.Control("unplug", answer)) << answer;
  EXPECT_EQ(answer, "ok unplugged until replug");
  struct stat st {};
  // lstat looks at the link itself; stat would also fail on a link left dangling, and the check
  // would prove nothing.
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is gone while unplugged";
  char byte;
  // End of file (0) and an error (-1) both count as a hang-up. The old descriptor is of no more
  // use, so the link is opened anew after the replug.
  EXPECT_LE(read(fd, &byte, 1), 0) << "the host's line hangs up";
  close(fd);
  EXPECT_FALSE(printer.Control("unplug", answer));
  EXPECT_EQ(answer, "error: unplug: already unplugged");

  EXPECT_TRUE(printer.Control("replug", answer)) << answer;
  // Only the start is compared, because the system picks the pty's number.
  EXPECT_EQ(answer.rfind("ok replugged /dev/pts/", 0), 0u) << answer;
  fd = OpenLine(link);
  ASSERT_GE(fd, 0);
  // The 5.00 put in before the unplugging is still in the drawer.
  EXPECT_EQ(Over(fd, 'B', 33).Int40(0), 500u) << "the same printer behind the new line";
  close(fd);

  // Timed: back by itself.
  EXPECT_TRUE(printer.Control("unplug 300", answer)) << answer;
  EXPECT_EQ(answer, "ok unplugged for 300 ms");
  EXPECT_TRUE(WaitFor([&] { return lstat(link.c_str(), &st) == 0; })) << "no link after 3 s";
  fd = OpenLine(link);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Over(fd, 'C', 0).echo, 0);
  close(fd);
  // The timed unplugging ended by itself, so there is nothing left to replug.
  EXPECT_FALSE(printer.Control("replug", answer));
  EXPECT_EQ(answer, "error: replug: not unplugged");
  // A duration that is not a number is refused.
  EXPECT_FALSE(printer.Control("unplug soon", answer));
}

}  // namespace
}  // namespace vp::test
