/*
 * Checks an in-memory serial port that joins the printer model to a virtual clock, so time-outs of
 * seconds pass without real waiting. A frame written to the port reaches the printer, and a read
 * then either moves the clock to the moment the next byte is due or spends the whole time-out and
 * reports silence. Each fixture test gets a fresh printer, clock and port, and elapsed time adds
 * up over the reads within it. The last tests take the clock alone: tick wrap, calendar and random
 * numbers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Host.h"
#include "vprinter/memory/TMemoryPort.h"
#include "vprinter/memory/TVirtualClock.h"

namespace vp::test {
namespace {

class MemoryPort : public ::testing::Test {
 protected:
  TVirtualPrinter printer;
  TVirtualClock clock;
  // Declared last because it is built on the other two; it is also destroyed first, while both
  // still exist.
  TMemoryPort port{printer, clock};

  void SendStatus() {
    const TBytes frame = Frame(MakeBody('A', 0));
    port.Write(frame.data(), frame.size());
  }
  // Reads until a silent read; returns the bytes.
  TBytes ReadAll() {
    // The silent read that ends the loop costs a full time-out, so a call moves the clock even
    // when the printer answers at once.
    TBytes bytes;
    uint8_t b;
    while (port.ReadByte(b)) bytes.push_back(b);
    return bytes;
  }
};

TEST_F(MemoryPort, ReadTimeOutComesFromTheDriversTimeOuts) {
  // The time-out is the constant plus the per-byte share for one byte: 900 + 10 = 910, later 100 +
  // 5 = 105. The interval of 50 does not enter into it.
  EXPECT_EQ(port.ReadTimeoutMs(), 910u);
  kovra::TTimeouts t;
  t.readInterval = 50;
  t.readTotalPerByte = 10;
  t.readTotalConstant = 900;
  port.ApplyTimeouts(t);
  EXPECT_EQ(port.ReadTimeoutMs(), 910u);
  t.readTotalConstant = 100;
  t.readTotalPerByte = 5;
  port.ApplyTimeouts(t);
  EXPECT_EQ(port.ReadTimeoutMs(), 105u);
}

TEST_F(MemoryPort, SilentReadCostsTheWholeTimeOut) {
  // An arbitrary marker: a silent read must leave the caller's byte untouched.
  uint8_t b = 0x77;
  EXPECT_FALSE(port.ReadByte(b));
  EXPECT_EQ(b, 0x77);
  EXPECT_EQ(clock.ElapsedMs(), 910u);
  EXPECT_EQ(port.SilentReads(), 1u);
}

TEST_F(MemoryPort, AnInstantPrinterAnswersWithoutTimePassing) {
  SendStatus();
  const TBytes answer = ReadAll();
  EXPECT_EQ(clock.ElapsedMs(), 910u);  // only the last, silent read
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], ctl::ACK);
  EXPECT_TRUE(Decode(answer).reply);
  EXPECT_EQ(Hex(port.Received()), Hex(answer));
}

TEST_F(MemoryPort, ADelayWithinTheTimeOutMovesTheClockToTheByte) {
  // The ACK comes at once and the 500 ms lie between it and the reply's DLE, inside the 910 ms
  // time-out.
  printer.SetTiming(0, 500, 100, 0);
  SendStatus();
  uint8_t b;
  ASSERT_TRUE(port.ReadByte(b));
  EXPECT_EQ(b, ctl::ACK);
  EXPECT_EQ(clock.ElapsedMs(), 0u);
  ASSERT_TRUE(port.ReadByte(b));
  EXPECT_EQ(b, ctl::DLE);
  EXPECT_EQ(clock.ElapsedMs(), 500u);
}

TEST_F(MemoryPort, ALongerDelayGivesSilenceAndKeepsTheByteForLater) {
  printer.SetTiming(0, 2000, 100, 0);
  SendStatus();
  uint8_t b;
  ASSERT_TRUE(port.ReadByte(b));  // ACK
  EXPECT_FALSE(port.ReadByte(b));
  EXPECT_EQ(clock.ElapsedMs(), 910u);
  // Each silent read spends 910 ms, so two reach 1820. The DLE due at 2000 is then only 180 ms
  // away, and the third read gets it without waiting out its time-out.
  EXPECT_FALSE(port.ReadByte(b));
  EXPECT_EQ(clock.ElapsedMs(), 1820u);
  ASSERT_TRUE(port.ReadByte(b));
  EXPECT_EQ(b, ctl::DLE);
  EXPECT_EQ(clock.ElapsedMs(), 2000u);
}

TEST_F(MemoryPort, SleepingCountsTowardsTheDelay) {
  printer.SetTiming(0, 2000, 100, 0);
  SendStatus();
  uint8_t b;
  ASSERT_TRUE(port.ReadByte(b));
  // After 1500 ms of sleep only 500 of the 2000 remain, which one read can cover; without the
  // sleep it would fall silent.
  clock.Sleep(1500);
  ASSERT_TRUE(port.ReadByte(b));
  EXPECT_EQ(clock.ElapsedMs(), 2000u);
  EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>{1500});
}

TEST_F(MemoryPort, SynBytesArriveAtTheirIntervals) {
  printer.AddFault("syn:300");
  SendStatus();
  uint8_t b;
  std::vector<uint64_t> synTimes;
  // Takes the ACK, so that the loop below starts at the first SYN. The loop ends on the first
  // other byte, which stays in b for the check after it.
  ASSERT_TRUE(port.ReadByte(b));
  while (port.ReadByte(b) && b == ctl::SYN) synTimes.push_back(clock.ElapsedMs());
  EXPECT_EQ(synTimes, (std::vector<uint64_t>{100, 200, 300}));
  EXPECT_EQ(b, ctl::DLE);
}

TEST_F(MemoryPort, InstantModeIgnoresDelays) {
  port.SetInstant(true);
  printer.SetTiming(50, 2000, 100, 0);
  printer.AddFault("syn:5000");
  SendStatus();
  // Neither the 2000 ms delay nor the 5000 ms of SYN costs time; the 910 ms are the closing silent
  // read.
  const TBytes answer = ReadAll();
  EXPECT_TRUE(Decode(answer).reply);
  EXPECT_EQ(clock.ElapsedMs(), 910u);
}

TEST_F(MemoryPort, RecordsWhatTheHostSent) {
  SendStatus();
  const TBytes cashIn = Frame(MakeBody('B', 16, Amount(100)));
  port.Write(cashIn.data(), cashIn.size());
  EXPECT_EQ(port.Writes().size(), 2u);
  EXPECT_EQ(Hex(port.Writes()[1]), Hex(cashIn));
  ASSERT_EQ(port.SentBodies().size(), 2u);
  // The body without its framing: letter 0x42, command 0x10, the amount 100 low byte first, and a
  // check byte that brings the sum to 0 modulo 256 (0x42 + 0x10 + 0x64 = 0xB6, and 0xB6 + 0x4A =
  // 0x100).
  EXPECT_EQ(Hex(port.SentBodies()[1]), "42 10 64 00 00 00 4A");
  EXPECT_EQ(port.SentCommands(), (std::vector<uint8_t>{0, 16}));
  port.ClearRecords();
  EXPECT_TRUE(port.Sent().empty());
  // Turning recording off stops the records only: the printer still gets the frame and its ACK can
  // be read.
  port.SetRecording(false);
  port.Write(cashIn.data(), cashIn.size());
  uint8_t b;
  EXPECT_TRUE(port.ReadByte(b));
  EXPECT_TRUE(port.Sent().empty());
  EXPECT_TRUE(port.Received().empty());
}

TEST_F(MemoryPort, PrinterTimeFollowsTheVirtualClockWhileThePortLives) {
  THost host(printer);
  // The sale opens the shift whose age is tested.
  host.Ok(13, ItemParams(1000, 100, 0, "A", 1));
  clock.Advance(TFiscalMachine::kShiftLimitMs);
  EXPECT_TRUE(printer.Fiscal().ShiftExpired());
  {
    // A second port over the same printer replaces the first's time source; when the first
    // one goes, the second keeps its hold.
    auto first = std::make_unique<TMemoryPort>(printer, clock);
    TMemoryPort second(printer, clock);
    first.reset();
    const int64_t before = printer.Fiscal().NowMs();
    clock.Advance(1000);
    EXPECT_EQ(printer.Fiscal().NowMs(), before + 1000);
  }
  // The fixture's own port is still alive here, but it lost its hold when the later ports were
  // made and does not get it back.
  const int64_t after = printer.Fiscal().NowMs();
  clock.Advance(1000);
  EXPECT_EQ(printer.Fiscal().NowMs(), after);  // no port: the printer's clock stands
}

TEST_F(MemoryPort, WorksThroughTheDriversPortInterface) {
  kovra::TSerialPort& p = port;
  p.ApplyLineSettings();
  EXPECT_TRUE(port.LineSettingsApplied());
  const TBytes frame = Frame(MakeBody('A', 0));
  p.Write(frame.data(), frame.size());
  uint8_t b = 0;
  EXPECT_TRUE(p.ReadByte(b));
  EXPECT_EQ(b, ctl::ACK);
}

TEST(VirtualClock, TicksWrapAt32Bits) {
  TVirtualClock clock;
  clock.SetStartTicks(0xFFFFFFF0u);
  const uint32_t start = clock.Ticks();
  clock.Advance(0x20);
  EXPECT_EQ(clock.Ticks(), 0x10u);
  // Unsigned subtraction gives the right interval across the wrap: 0x10 - 0xFFFFFFF0 is 0x20
  // modulo 2^32.
  EXPECT_EQ(static_cast<uint32_t>(clock.Ticks() - start), 0x20u);
}

TEST(VirtualClock, NowIsTheStartPlusElapsedTime) {
  TVirtualClock clock(1, {2024, 12, 31, 23, 59, 59, 500});
  // 500 + 600 ms carries through every field, from the second up to the year, and leaves 100 ms.
  clock.Advance(600);
  const kovra::TLocalTime t = clock.Now();
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.millisecond, 100);
}

TEST(VirtualClock, RandomIsDeterministicPerSeedAndInRange) {
  TVirtualClock a(7), b(7), c(8);
  // Two seeds may agree on single draws, so one difference anywhere is enough.
  bool differs = false;
  // lo starts just above the range, so the first draw replaces it. Both ends, 0 and 299, must turn
  // up within the 2000 draws.
  uint32_t lo = 300, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t x = a.Random300();
    EXPECT_EQ(x, b.Random300());
    if (x != c.Random300()) differs = true;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 299u);
}

}  // namespace
}  // namespace vp::test
