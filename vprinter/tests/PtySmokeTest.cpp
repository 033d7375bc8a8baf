// The vprinter executable over a real pseudo-terminal: it says where it is, answers a status
// request, survives the host closing and reopening the line, and takes control lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PtySupport.h"
#include "vprinter/core/Framing.h"

namespace vp {
namespace {

using test::Control;
using test::ControlList;
using test::Exchange;
using test::OpenLine;
using test::TPrinterProcess;

const TBytes kStatus{0x10, 0x02, 0x41, 0x00, 0xBF, 0x10, 0x03};

TEST(PtySmoke, AnswersTheStatusFrameOverAPseudoTerminal) {
  char dir[] = "/tmp/vprinter-smoke-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/ttyKOVRA";
  const std::string control = std::string(dir) + "/control";
  const std::string tape = std::string(dir) + "/tape.txt";
  TPrinterProcess printer(
      {"--link", link, "--control", control, "--baud", "19200", "--tape", tape});
  const std::string path = printer.FirstLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: '" << path << "'";

  int fd = OpenLine(link);  // through the symlink
  ASSERT_GE(fd, 0) << std::strerror(errno);
  TBytes answer = Exchange(fd, kStatus);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], ctl::ACK);
  auto frames = DecodeFrames(TBytes(answer.begin() + 1, answer.end()));
  ASSERT_EQ(frames.size(), 1u) << Hex(answer);
  auto reply = ParseReply(frames[0]);
  ASSERT_TRUE(reply) << Hex(answer);
  EXPECT_EQ(reply->echo, 0);
  EXPECT_EQ(reply->data.size(), 21u);

  // The host goes away and comes back: the printer is still there.
  close(fd);
  usleep(200000);
  fd = OpenLine(path);
  ASSERT_GE(fd, 0);
  answer = Exchange(fd, Frame(MakeBody('B', 0)));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], ctl::ACK);

  // A fault through the control socket.
  EXPECT_EQ(Control(control, "nak:1@cmd=0"), "ok nak@cmd=0");
  EXPECT_EQ(Control(control, "nonsense"),
            "error: fault 'nonsense': unknown kind 'nonsense' "
            "(known: nak, silence, foreign, noreply, syn, delay, "
            "badcs, toolong, status, error, power-off, "
            "power-off-after, power-on, paper-out, paper-in) (or "
            "one of: clear-faults, faults, state, emit HEX...)");
  answer = Exchange(fd, Frame(MakeBody('C', 0)));
  EXPECT_EQ(Hex(answer), "15");
  // Cash in goes on the tape file.
  answer = Exchange(fd, Frame(MakeBody('D', 16, {0x64, 0, 0, 0})));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], ctl::ACK);
  close(fd);

  EXPECT_EQ(printer.Stop(), 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "the symlink is removed on exit";
  FILE* f = std::fopen(tape.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4096] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_NE(std::string(buf, n).find("СЛУЖБОВЕ ВНЕСЕННЯ"), std::string::npos);
  unlink(tape.c_str());
  rmdir(dir);
}

// Every ufrctl run opens the line anew: its first exchange must not wait for the printer to
// notice the host. Several rounds, so that one slow wake-up of a busy machine does not decide.
TEST(PtySmoke, AReturningHostIsAnsweredAtOnce) {
  TPrinterProcess printer({});
  const std::string path = printer.FirstLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u);
  std::vector<double> ms;
  for (int round = 0; round < 9; ++round) {
    usleep(30000);  // the host is away long enough for the printer to see it
    const int fd = OpenLine(path);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    const TBytes answer = Exchange(fd, Frame(MakeBody(static_cast<uint8_t>('A' + round), 0)));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    close(fd);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], ctl::ACK);
  }
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 10.0) << "median of " << ms.size() << " first exchanges";
}

TEST(PtySmoke, EmitPutsBytesOnTheLineAtOnce) {
  char dir[] = "/tmp/vprinter-emit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string control = std::string(dir) + "/control";
  TPrinterProcess printer({"--control", control});
  const std::string path = printer.FirstLine();
  const int fd = OpenLine(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Control(control, "emit 16 16 41"), "ok emit 3");
  EXPECT_EQ(Control(control, "emit 1G"), "error: emit: '1G' is no hex byte");
  TBytes got;
  for (int i = 0; i < 40 && got.size() < 3; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buf[16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(Hex(got), "16 16 41");
  close(fd);
  printer.Stop();
  rmdir(dir);
}

TEST(PtySmoke, PathIsTheFirstLineEvenWhenTheTapeGoesToStdout) {
  // A receipt left open prints its header at start-up.
  TPrinterProcess printer({"--tape", "-", "--receipt-open"});
  const std::string path = printer.FirstLine();
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: '" << path << "'";
  EXPECT_EQ(printer.FirstLine(), std::string(40, '='));
  EXPECT_EQ(printer.Stop(), 0);
}

// A shell's next command must find the printer: --detach returns only once it is ready.
TEST(PtySmoke, DetachReturnsWhenTheLinkAndTheSocketExist) {
  char dir[] = "/tmp/vprinter-detach-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/ttyKOVRA";
  const std::string control = std::string(dir) + "/control";
  const std::string pidFile = std::string(dir) + "/vprinter.pid";
  TPrinterProcess command({"--link", link, "--control", control, "--pid-file", pidFile, "--fault",
                           "nak:2@cmd=13", "--detach"});
  EXPECT_EQ(command.FirstLine().rfind("/dev/pts/", 0), 0u);
  EXPECT_EQ(command.Wait(), 0);
  EXPECT_EQ(access(link.c_str(), F_OK), 0) << "no link when the command returned";
  EXPECT_EQ(access(control.c_str(), F_OK), 0) << "no socket when the command returned";
  FILE* f = std::fopen(pidFile.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int pid = 0;
  EXPECT_EQ(std::fscanf(f, "%d", &pid), 1);
  std::fclose(f);

  // Answers start with ok; the lists end with an empty line.
  EXPECT_EQ(ControlList(control, "faults"), "ok\nnak:2@cmd=13\n\n");
  const std::string state = ControlList(control, "state");
  EXPECT_EQ(state.rfind("ok\npowered=yes\n", 0), 0u) << state;
  EXPECT_NE(state.find("\nfaults=nak:2@cmd=13\n"), std::string::npos) << state;
  EXPECT_EQ(Control(control, "clear-faults"), "ok faults cleared");

  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && access(pidFile.c_str(), F_OK) == 0; ++i) usleep(10000);
  EXPECT_NE(access(pidFile.c_str(), F_OK), 0) << "the pid file outlived the printer";
  EXPECT_NE(access(link.c_str(), F_OK), 0);
  rmdir(dir);
}

int ReadPid(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  int pid = 0;
  if (f) {
    if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
    std::fclose(f);
  }
  return pid;
}

// Gone, or a zombie: a detached printer is not our child, and nobody may reap it soon.
bool Ended(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char state = 0;
  const bool read = std::fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
  std::fclose(f);
  return read && (state == 'Z' || state == 'X');
}

void StopAndWaitGone(int pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300 && !Ended(pid); ++i) usleep(10000);
}

// A printer restarted under the same names: the old one, on its way out, leaves the new
// one's link and pid file alone.
TEST(PtySmoke, AStoppingPrinterLeavesItsSuccessorsLinkAndPidFile) {
  char dir[] = "/tmp/vprinter-restart-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/ttyKOVRA";
  const std::string pidFile = std::string(dir) + "/vprinter.pid";
  const std::vector<std::string> args{"--link", link, "--pid-file", pidFile, "--detach"};
  TPrinterProcess first(args);
  const std::string firstPty = first.FirstLine();
  ASSERT_EQ(first.Wait(), 0);
  const int firstPid = ReadPid(pidFile);
  TPrinterProcess second(args);
  const std::string secondPty = second.FirstLine();
  ASSERT_EQ(second.Wait(), 0);
  const int secondPid = ReadPid(pidFile);
  ASSERT_GT(firstPid, 0);
  ASSERT_NE(firstPid, secondPid);

  StopAndWaitGone(firstPid);
  char target[256] = {};
  EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link went";
  EXPECT_EQ(std::string(target), secondPty);
  EXPECT_EQ(ReadPid(pidFile), secondPid);
  StopAndWaitGone(secondPid);
  EXPECT_NE(access(link.c_str(), F_OK), 0);
  EXPECT_NE(access(pidFile.c_str(), F_OK), 0);
  rmdir(dir);
}

TEST(PtySmoke, BadOptionsGiveUsageAndExitCode2) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(VPRINTER_EXE, VPRINTER_EXE, "--fault", "nak:zero", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace vp
