// The link: packet bodies, framing, and the exchange's answers, retries, waits and log lines.
#include <gtest/gtest.h>

#include "support/DeviceHarness.h"

namespace kovra::test {
namespace {

using LinkTest = DeviceTest;

TEST_F(LinkTest, SequenceLettersRunFromAToZAndWrap) {
  TDevice& d = OpenDevice();
  std::string letters;
  for (int i = 0; i < 27; ++i) {
    d.SimpleCommand(0);
    letters += static_cast<char>(d.Command[0]);
  }
  EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZA");
}

TEST_F(LinkTest, FramesDoubleEveryDleOfTheBodyIncludingCodeAndChecksum) {
  TDevice& d = OpenDevice();
  struct Case {
    uint8_t letterBefore;
    uint8_t code;
    int32_t cash;  // -1: no parameter
    const char* body;
    const char* frame;
  } cases[] = {
      {0, 0, -1, "41 00 BF", "10 02 41 00 BF 10 03"},
      {'A', 16, 100, "42 10 64 00 00 00 4A", "10 02 42 10 10 64 00 00 00 4A 10 03"},
      {0, 16, 159, "41 10 9F 00 00 00 10", "10 02 41 10 10 9F 00 00 00 10 10 10 03"},
  };
  for (const Case& c : cases) {
    d.Sequence = c.letterBefore;
    d.BeginCommand(c.code);
    if (c.cash >= 0) d.PutInt32(c.cash);
    d.EndCommand();
    EXPECT_EQ(Hex(d.Command, d.CommandLength), c.body);
    port->written.clear();
    d.Transmit();
    ASSERT_FALSE(port->written.empty());
    EXPECT_EQ(Hex(port->written.front()), c.frame);
  }
  EXPECT_EQ(TDevice::Checksum(nullptr, 0), 0);
}

struct TransmitCase {
  const char* name;
  std::vector<TAnswer> answers;
  int32_t result;
  size_t frames;
  std::vector<std::string> logLines;  // expected in this order (other lines may come between)
  uint32_t elapsedMs;
};

void PrintTo(const TransmitCase& c, std::ostream* os) {
  *os << c.name;
}

TAnswer Good() {
  return Bytes(ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30, 0x00, 0x40}));
}
TAnswer Ack() {
  return Bytes({0x06});
}
TAnswer BadCs() {
  auto f = ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30});
  f[f.size() - 3] ^= 0xFF;
  return Bytes(f);
}
TAnswer Silence() {
  return {};
}
TAnswer Syn(int n, uint32_t delay) {
  TAnswer a;
  for (int i = 0; i < n; ++i) a.push_back({0x16, delay});
  return a;
}

class TransmitTest : public DeviceTest, public ::testing::WithParamInterface<TransmitCase> {};

TEST_P(TransmitTest, AnswersRetriesAndLogLines) {
  const TransmitCase& c = GetParam();
  TDevice& d = OpenDevice();
  for (const TAnswer& a : c.answers) port->answers.push_back(a);
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), c.result);
  EXPECT_EQ(port->written.size(), c.frames);
  for (const auto& f : port->written) EXPECT_EQ(Hex(f), "10 02 41 00 BF 10 03");
  const std::string log = Log();
  size_t at = 0;
  for (const std::string& line : c.logLines) {
    const size_t found = log.find("\r\n" + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << "missing line: " << line << "\nlog:\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(clock.now - 1000, c.elapsedMs);
}

std::vector<TransmitCase> TransmitCases() {
  TAnswer nak = Bytes({0x15});
  TAnswer tooLong = Ack() + Bytes({0x10, 0x02});
  for (int i = 0; i < 255; ++i) tooLong.push_back({0x41, 0});
  return {
      {"GoodReply",
       {Ack() + Good()},
       0,
       1,
       {"Cmd 0...", "< 10 02 41 00 BF 10 03", "> 06", "...Finish, 0 ms", ""},
       0},
      {"NakFiveTimes",
       {nak, nak, nak, nak, nak},
       1,
       5,
       {"> 15", "...215 ms, try #2...", "...215 ms, try #3...", "...215 ms, try #4...",
        "...215 ms, try #5...", "...Finish, 860 ms"},
       860},
      {"SilentPrinter",
       {},
       1,
       3,
       {"...910 ms", "try #2...", "...910 ms", "try #3...", "...910 ms", "...Finish, 2730 ms"},
       2730},
      {"NakNakNakThenSilence",
       {nak, nak, nak, Silence()},
       1,
       4,
       {"...215 ms, try #4...", "...910 ms", "...Finish, 1555 ms"},
       1555},
      {"AckThenSilence", {Ack()}, 2, 1, {"> 06", "Err. Read timeout", "...Finish, 910 ms"}, 910},
      {"ForeignFirstByte", {Bytes({0x41})}, 1, 1, {"> 41", "Err. Unexpected symbol."}, 0},
      {"SynRunThenReply", {Ack() + Syn(25, 50) + Good()}, 0, 1, {"...1250 ms, 25* SYN"}, 1250},
      {"DleAsFirstAnswer", {Good()}, 0, 1, {"> 10", "> 02 41 00 00 00 30 00 40 4F 10 03"}, 0},
      {"WrongChecksumThenGood", {Ack() + BadCs(), Ack() + Good()}, 0, 2, {"Err. Wrong CS"}, 0},
      {"WrongChecksumThenSilence",
       {Ack() + BadCs()},
       2,
       4,
       {"Err. Wrong CS", "try #2...", "try #3..."},
       2730},
      {"EmptyBody",
       {Ack() + Bytes({0x10, 0x02, 0x10, 0x03}), Ack() + Good()},
       0,
       2,
       {"> 10 02 10 03", "Err. Wrong CS"},
       0},
      {"PacketTooLong", {tooLong, Ack() + Good()}, 0, 2, {"Err. Packet too long"}, 0},
      {"ForeignByteWhileWaiting",
       {Ack() + Bytes({0x55}) + Good()},
       0,
       1,
       {"> 55", "Err. Unexpected symbol, continue waiting..."},
       0},
  };
}

INSTANTIATE_TEST_SUITE_P(Link, TransmitTest, ::testing::ValuesIn(TransmitCases()),
                         [](const auto& info) { return info.param.name; });

// What waits on the line before an exchange is no answer to its frame: a status request
// right after noise, a late reply or stray SYN bytes succeeds on its first try.
TEST_F(LinkTest, BytesWaitingBeforeAnExchangeAreDroppedInOneDump) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stray;
  } cases[] = {
      {"noise", {0x41, 0x00, 0xFF}},
      {"late reply", ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30})},
      {"SYN", {0x16, 0x16, 0x16, 0x16}},
  };
  TDevice& d = OpenDevice();
  for (const Case& c : cases) {
    port->answers.push_back(Ack() + Good() + Bytes(c.stray));
    d.SimpleCommand(0);
    ASSERT_EQ(d.Transmit(), 0) << c.name;
    Log();  // the first exchange's lines out of the way
    port->written.clear();
    port->answers.push_back(Ack() + Good());
    d.SimpleCommand(0);
    EXPECT_EQ(d.Transmit(), 0) << c.name;
    EXPECT_EQ(port->written.size(), 1u) << c.name;
    const std::string log = Log();
    const std::string dump = "\r\n> " + Hex(c.stray) + "\r\nStray bytes dropped: " +
                             std::to_string(c.stray.size()) + "\r\n< 10 02 ";
    EXPECT_NE(log.find(dump), std::string::npos) << c.name << "\n" << log;
  }
  // Nothing waiting: nothing logged.
  const size_t before = Log().size();
  port->answers.push_back(Ack() + Good());
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), 0);
  EXPECT_EQ(Log().find("Stray", before), std::string::npos);
}

// Only the first transmission of an exchange drops what waits: the answer to a retransmission
// may already be on its way.
TEST_F(LinkTest, RetransmissionsOfTheSameFrameDropNothing) {
  TDevice& d = OpenDevice();
  // A bad reply, and the good one right behind it, before the frame is sent again.
  port->answers.push_back(Ack() + BadCs() + Ack() + Good());
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), 0);
  EXPECT_EQ(port->written.size(), 2u);
  EXPECT_EQ(Log().find("Stray"), std::string::npos);
}

TEST_F(LinkTest, BadRepliesForeverStopAfterTenCycles) {
  TDevice& d = OpenDevice();
  for (int i = 0; i < 20; ++i) port->answers.push_back(Ack() + BadCs());
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), 2);
  EXPECT_EQ(port->written.size(), 10u);
  const std::string log = Log();
  EXPECT_NE(log.find("\r\nErr. Too many bad replies\r\n"), std::string::npos);
}

TEST_F(LinkTest, AReplyToAnotherCommandIsPassedOverAndTheWaitGoesOn) {
  TDevice& d = OpenDevice();
  // A late reply to an X report (echo 9) still in the line, then the status reply.
  port->answers.push_back(Bytes(ReplyFrame({0x41, 0x09, 0x00, 0x15, 0x30})) + Ack() + Good());
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), 0);
  EXPECT_EQ(d.CommandEcho(), 0);
  EXPECT_EQ(port->written.size(), 1u);
  EXPECT_NE(Log().find("\r\nErr. Reply to another command (9), continue waiting...\r\n"),
            std::string::npos);
}

TEST_F(LinkTest, ReplyBodyUndoesDleDoublingAndKeepsTheChecksum) {
  TDevice& d = OpenDevice();
  port->answers.push_back(Ack() + Bytes(ReplyFrame({0x41, 0x21, 0x00, 0x00, 0x30, 0x10, 0x10})));
  d.SimpleCommand(33);
  ASSERT_EQ(d.Transmit(), 0);
  EXPECT_EQ(Hex(d.Reply, d.ReplyLength), "41 21 00 00 30 10 10 4E");
}

TEST_F(LinkTest, RawPacketOfExactly256BytesIsAccepted) {
  // 2 start bytes + body + DLE ETX = 256: the limit counts bytes as they arrive.
  TDevice& d = OpenDevice();
  std::vector<uint8_t> body{0x41, 0x00, 0x00, 0x00, 0x30};
  while (body.size() < 251) body.push_back(0x20);
  port->answers.push_back(Ack() + Bytes(ReplyFrame(body)));
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), 0);
  EXPECT_EQ(d.ReplyLength, 252);
}

TEST_F(LinkTest, PasswordAndChecksumAreMaskedInEverySentDumpEvenWhenDoubled) {
  // The checksum would give the sum of the password bytes: it is masked with them, also when
  // it is a DLE and goes out doubled, and in the dump of every retransmission.
  struct Case {
    const char* text;
    const char* dump;
  } cases[] = {
      {"AB", "< 10 02 41 06 00 ** ** ** 02 41 42 ** 10 03"},
      {"AQ", "< 10 02 41 06 00 ** ** ** 02 41 51 ** ** 10 03"},  // checksum 10
  };
  TDevice& d = OpenDevice();
  for (const Case& c : cases) {
    d.Sequence = 0;
    port->written.clear();
    port->answers.push_back(Bytes({0x15}));
    port->answers.push_back(Ack() + Bytes(ReplyFrame({0x41, 0x06, 0x00, 0x00, 0x30})));
    d.BeginCommand(6);
    d.PutByte(0);
    d.BeginSecret();
    d.PutInt16(0x1005);
    d.EndSecret();
    d.PutText(ShortString(c.text), 15);
    d.EndCommand();
    EXPECT_EQ(d.Transmit(), 0);
    ASSERT_EQ(port->written.size(), 2u);
    const uint8_t cs = d.Command[d.CommandLength - 1];
    const std::string csWire = cs == 0x10 ? "10 10" : Hex(&cs, 1);
    EXPECT_EQ(Hex(port->written.front()),
              "10 02 41 06 00 05 10 10 02 " + Hex(&d.Command[6], 2) + " " + csWire + " 10 03");
    const std::string log = Log();
    size_t dumps = 0;
    for (size_t at = 0; (at = log.find("\r\n" + std::string(c.dump) + "\r\n", at)) !=
                        std::string::npos;
         ++at)
      ++dumps;
    EXPECT_EQ(dumps, 2u) << log;
  }
  // A frame without a password is dumped whole.
  d.Sequence = 0;
  port->answers.push_back(Ack() + Good());
  d.SimpleCommand(0);
  d.Transmit();
  EXPECT_NE(Log().find("\r\n< 10 02 41 00 BF 10 03\r\n"), std::string::npos);
}

TEST_F(LinkTest, LogLevelOneHidesTrafficAndDumps) {
  TDevice& d = OpenDevice(1, 1);
  port->answers.push_back(Ack() + Good());
  d.SimpleCommand(0);
  EXPECT_EQ(d.Transmit(), 0);
  d.LogLine(1, "x");
  EXPECT_EQ(Log(), "\xEF\xBB\xBFx\r\n");
}

}  // namespace
}  // namespace kovra::test
