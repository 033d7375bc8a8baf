// The link: packet bodies, framing, and the exchange's answers, retries, waits and log lines.
#include <gtest/gtest.h>

#include "link/Protocol.h"
#include "support/DeviceHarness.h"

namespace kovra::test {
namespace {

using LinkTest = DeviceTest;

// The letter moves on in BeginCommand itself: nothing is transmitted here, yet 27 calls give A to
// Z and then A again.
TEST_F(LinkTest, SequenceLettersRunFromAToZAndWrap) {
  TSession& s = OpenSession();
  std::string letters;
  for (int i = 0; i < 27; ++i) letters += static_cast<char>(s.BeginCommand(0).Letter());
  EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZA");
}

// A frame is DLE STX (10 02), the body, DLE ETX (10 03). The last body byte makes the sum of the
// whole body zero modulo 256: 42 + 10 + 64 = B6, so the checksum is 4A. In the third case 41 + 10
// + 9F = F0 gives checksum 10, which must itself be doubled or the receiver would take it for the
// start of DLE ETX.
TEST_F(LinkTest, FramesDoubleEveryDleOfTheBodyIncludingCodeAndChecksum) {
  OpenSession();
  TReply reply;
  struct Case {
    uint8_t letter;
    uint8_t code;
    int32_t cash;  // -1: no parameter
    const char* body;
    const char* frame;
  } cases[] = {
      {'A', 0, -1, "41 00 BF", "10 02 41 00 BF 10 03"},
      {'B', 16, 100, "42 10 64 00 00 00 4A", "10 02 42 10 10 64 00 00 00 4A 10 03"},
      {'A', 16, 159, "41 10 9F 00 00 00 10", "10 02 41 10 10 9F 00 00 00 10 10 10 03"},
  };
  for (const Case& c : cases) {
    TCommand command(c.letter, c.code);
    if (c.cash >= 0) command.PutInt32(c.cash);
    EXPECT_EQ(Hex(command.Bytes(), command.Size()), c.body);
    port->written.clear();
    // No answer is queued, so the exchange fails and repeats its frame; the result is ignored and
    // the first frame written is the one compared.
    link().Transmit(command, reply);
    ASSERT_FALSE(port->written.empty());
    EXPECT_EQ(Hex(port->written.front()), c.frame);
  }
  // An empty range sums to zero and its pointer is not read, so null is allowed with length 0.
  EXPECT_EQ(Checksum(nullptr, 0), 0);
}

// One scripted exchange. Each element of `answers` is what the printer sends after one written
// frame, and a frame beyond the end of the list meets silence.
struct TransmitCase {
  const char* name;
  std::vector<TAnswer> answers;
  TLinkOutcome result;
  size_t frames;
  std::vector<std::string> logLines;  // expected in this order (other lines may come between)
  uint32_t elapsedMs;
};

// Found by gtest through argument-dependent lookup; without it a failing case would be printed as
// raw bytes.
void PrintTo(const TransmitCase& c, std::ostream* os) {
  *os << c.name;
}

// The second byte echoes command code 0 and must match the command sent. The first byte echoes a
// letter, which is not compared: later tests accept this same 'A' reply for commands lettered B
// and beyond.
TAnswer Good() {
  return Bytes(ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30, 0x00, 0x40}));
}
TAnswer Ack() {
  return Bytes({0x06});
}
// The checksum sits just before the closing DLE ETX, hence size - 3. It is 8F here and becomes 70;
// neither value is a DLE, so the framing stays intact and the sum alone is wrong.
TAnswer BadCs() {
  auto f = ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30});
  f[f.size() - 3] ^= 0xFF;
  return Bytes(f);
}
TAnswer Silence() {
  return {};
}
// Each byte carries its own delay on the test clock, so Syn(25, 50) lasts 1250 ms.
TAnswer Syn(int n, uint32_t delay) {
  TAnswer a;
  for (int i = 0; i < n; ++i) a.push_back({0x16, delay});
  return a;
}

class TransmitTest : public DeviceTest, public ::testing::WithParamInterface<TransmitCase> {};

TEST_P(TransmitTest, AnswersRetriesAndLogLines) {
  const TransmitCase& c = GetParam();
  OpenSession();
  for (const TAnswer& a : c.answers) port->answers.push_back(a);
  TReply reply;
  EXPECT_EQ(link().Transmit(TCommand('A', 0), reply), c.result);
  EXPECT_EQ(port->written.size(), c.frames);
  // A retransmission repeats the same bytes, letter included; a new letter would mark a new
  // command.
  for (const auto& f : port->written) EXPECT_EQ(Hex(f), "10 02 41 00 BF 10 03");
  const std::string log = Log();
  size_t at = 0;
  for (const std::string& line : c.logLines) {
    const size_t found = log.find("\r\n" + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << "missing line: " << line << "\nlog:\n" << log;
    // The next search starts just before this line's closing CR LF, because that pair also serves
    // as the opening one of the line after. Starting past it would miss adjacent lines; starting
    // at `found` would match a repeated line twice.
    at = found + line.size();
  }
  // The test clock starts at 1000 ms.
  EXPECT_EQ(clock.now - 1000, c.elapsedMs);
}

// The times follow from two waits. A NAK costs 215 ms before the next try, so five tries have four
// pauses: 860 ms. Silence costs 910 ms a try and ends after three: 2730 ms. Three NAKs and then
// silence give 3 * 215 + 910 = 1555 ms, since the fourth try is already past the silence limit.
// After an ACK the frame counts as taken, so silence gives NoGoodReply without a repeat. The SYN
// run lasts 1250 ms, longer than 910, and succeeds because SYN renews the wait.
std::vector<TransmitCase> TransmitCases() {
  TAnswer nak = Bytes({0x15});
  // DLE STX and 255 more bytes make 257, one over the limit of 256 for a packet as received.
  TAnswer tooLong = Ack() + Bytes({0x10, 0x02});
  for (int i = 0; i < 255; ++i) tooLong.push_back({0x41, 0});
  return {
      {"GoodReply",
       {Ack() + Good()},
       TLinkOutcome::Replied,
       1,
       {"Cmd 0...", "< 10 02 41 00 BF 10 03", "> 06", "...Finish, 0 ms", ""},
       0},
      {"NakFiveTimes",
       {nak, nak, nak, nak, nak},
       TLinkOutcome::NotTaken,
       5,
       {"> 15", "...215 ms, try #2...", "...215 ms, try #3...", "...215 ms, try #4...",
        "...215 ms, try #5...", "...Finish, 860 ms"},
       860},
      {"SilentPrinter",
       {},
       TLinkOutcome::NotTaken,
       3,
       {"...910 ms", "try #2...", "...910 ms", "try #3...", "...910 ms", "...Finish, 2730 ms"},
       2730},
      {"NakNakNakThenSilence",
       {nak, nak, nak, Silence()},
       TLinkOutcome::NotTaken,
       4,
       {"...215 ms, try #4...", "...910 ms", "...Finish, 1555 ms"},
       1555},
      {"AckThenSilence",
       {Ack()},
       TLinkOutcome::NoGoodReply,
       1,
       {"> 06", "Err. Read timeout", "...Finish, 910 ms"},
       910},
      {"ForeignFirstByte",
       {Bytes({0x41})},
       TLinkOutcome::NotTaken,
       1,
       {"> 41", "Err. Unexpected symbol."},
       0},
      {"SynRunThenReply",
       {Ack() + Syn(25, 50) + Good()},
       TLinkOutcome::Replied,
       1,
       {"...1250 ms, 25* SYN"},
       1250},
      {"DleAsFirstAnswer",
       {Good()},
       TLinkOutcome::Replied,
       1,
       {"> 10", "> 02 41 00 00 00 30 00 40 4F 10 03"},
       0},
      {"WrongChecksumThenGood",
       {Ack() + BadCs(), Ack() + Good()},
       TLinkOutcome::Replied,
       2,
       {"Err. Wrong CS"},
       0},
      {"WrongChecksumThenSilence",
       {Ack() + BadCs()},
       TLinkOutcome::NoGoodReply,
       4,
       {"Err. Wrong CS", "try #2...", "try #3..."},
       2730},
      {"EmptyBody",
       {Ack() + Bytes({0x10, 0x02, 0x10, 0x03}), Ack() + Good()},
       TLinkOutcome::Replied,
       2,
       {"> 10 02 10 03", "Err. Wrong CS"},
       0},
      {"PacketTooLong",
       {tooLong, Ack() + Good()},
       TLinkOutcome::Replied,
       2,
       {"Err. Packet too long"},
       0},
      {"ForeignByteWhileWaiting",
       {Ack() + Bytes({0x55}) + Good()},
       TLinkOutcome::Replied,
       1,
       {"> 55", "Err. Unexpected symbol, continue waiting..."},
       0},
  };
}

// gtest builds the test names from these, so each must be unique and hold letters, digits or
// underscores.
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
  TSession& s = OpenSession();
  for (const Case& c : cases) {
    // The exchange ends with the good reply, so the stray bytes behind it stay unread on the line
    // until the next one starts.
    port->answers.push_back(Ack() + Good() + Bytes(c.stray));
    ASSERT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied) << c.name;
    Log();  // the first exchange's lines out of the way
    port->written.clear();
    port->answers.push_back(Ack() + Good());
    EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied) << c.name;
    EXPECT_EQ(port->written.size(), 1u) << c.name;
    const std::string log = Log();
    // The dump and its count must stand directly before the sent frame: the line is emptied first
    // and the frame goes out afterwards. Emptying it later could throw away the real answer.
    const std::string dump = "\r\n> " + Hex(c.stray) +
                             "\r\nStray bytes dropped: " + std::to_string(c.stray.size()) +
                             "\r\n< 10 02 ";
    EXPECT_NE(log.find(dump), std::string::npos) << c.name << "\n" << log;
  }
  // Nothing waiting: nothing logged.
  const size_t before = Log().size();
  port->answers.push_back(Ack() + Good());
  EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied);
  // The log still holds the "Stray" lines of the cases above, so the search starts where it ended
  // before this exchange.
  EXPECT_EQ(Log().find("Stray", before), std::string::npos);
}

// Only the first transmission of an exchange drops what waits: the answer to a retransmission
// may already be on its way.
TEST_F(LinkTest, RetransmissionsOfTheSameFrameDropNothing) {
  TSession& s = OpenSession();
  // A bad reply, and the good one right behind it, before the frame is sent again.
  port->answers.push_back(Ack() + BadCs() + Ack() + Good());
  EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied);
  // The first frame's answer holds both replies and the second frame has none of its own, so
  // success on frame two means the waiting good reply was kept.
  EXPECT_EQ(port->written.size(), 2u);
  EXPECT_EQ(Log().find("Stray"), std::string::npos);
}

TEST_F(LinkTest, BadRepliesForeverStopAfterTenCycles) {
  TSession& s = OpenSession();
  // A bad checksum starts the count of tries afresh, as WrongChecksumThenSilence shows, so the try
  // limits cannot end this exchange. The separate limit of ten cycles does, with ten of the twenty
  // answers still unused.
  for (int i = 0; i < 20; ++i) port->answers.push_back(Ack() + BadCs());
  EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::NoGoodReply);
  EXPECT_EQ(port->written.size(), 10u);
  const std::string log = Log();
  EXPECT_NE(log.find("\r\nErr. Too many bad replies\r\n"), std::string::npos);
}

TEST_F(LinkTest, AReplyToAnotherCommandIsPassedOverAndTheWaitGoesOn) {
  TSession& s = OpenSession();
  // A late reply to an X report (echo 9) still in the line, then the status reply.
  port->answers.push_back(Bytes(ReplyFrame({0x41, 0x09, 0x00, 0x15, 0x30})) + Ack() + Good());
  EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied);
  EXPECT_EQ(s.Reply().CommandEcho(), 0);
  // Passing over the foreign reply must not repeat the frame, or the printer could carry out the
  // command twice.
  EXPECT_EQ(port->written.size(), 1u);
  EXPECT_NE(Log().find("\r\nErr. Reply to another command (9), continue waiting...\r\n"),
            std::string::npos);
}

TEST_F(LinkTest, ReplyBodyUndoesDleDoublingAndKeepsTheChecksum) {
  TSession& s = OpenSession();
  // ReplyFrame doubles both DLE bytes, so four of them arrive; the reply must hold two again,
  // followed by the checksum 4E.
  port->answers.push_back(Ack() + Bytes(ReplyFrame({0x41, 0x21, 0x00, 0x00, 0x30, 0x10, 0x10})));
  ASSERT_EQ(s.Transmit(s.BeginCommand(33)), TLinkOutcome::Replied);
  EXPECT_EQ(Hex(s.Reply().Bytes(), s.Reply().Size()), "41 21 00 00 30 10 10 4E");
}

TEST_F(LinkTest, RawPacketOfExactly256BytesIsAccepted) {
  // 2 start bytes + body + DLE ETX = 256: the limit counts bytes as they arrive.
  TSession& s = OpenSession();
  // 251 bytes and a checksum make 252, plus four framing bytes 256. The checksum comes to CF; a
  // DLE there would be doubled and push the packet over the limit.
  std::vector<uint8_t> body{0x41, 0x00, 0x00, 0x00, 0x30};
  while (body.size() < 251) body.push_back(0x20);
  port->answers.push_back(Ack() + Bytes(ReplyFrame(body)));
  EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied);
  EXPECT_EQ(s.Reply().Size(), 252);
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
  OpenSession();
  TReply reply;
  for (const Case& c : cases) {
    port->written.clear();
    // The NAK forces a second transmission, so each case must log two masked dumps.
    port->answers.push_back(Bytes({0x15}));
    port->answers.push_back(Ack() + Bytes(ReplyFrame({0x41, 0x06, 0x00, 0x00, 0x30})));
    TCommand command('A', 6);
    // The password goes low byte first, 05 10, and its DLE is doubled on the wire. The dump shows
    // three masks because it masks wire bytes, not body bytes.
    command.PutByte(0).PutPassword(0x1005).PutText(ShortString(c.text), 15);
    EXPECT_EQ(link().Transmit(command, reply), TLinkOutcome::Replied);
    ASSERT_EQ(port->written.size(), 2u);
    // Bytes() holds the body before doubling, so a DLE checksum is doubled by hand for the
    // expected frame.
    const uint8_t cs = command.Bytes()[command.Size() - 1];
    const std::string csWire = cs == 0x10 ? "10 10" : Hex(&cs, 1);
    EXPECT_EQ(
        Hex(port->written.front()),
        "10 02 41 06 00 05 10 10 02 " + Hex(&command.Bytes()[6], 2) + " " + csWire + " 10 03");
    const std::string log = Log();
    size_t dumps = 0;
    for (size_t at = 0;
         (at = log.find("\r\n" + std::string(c.dump) + "\r\n", at)) != std::string::npos; ++at)
      ++dumps;
    EXPECT_EQ(dumps, 2u) << log;
  }
  // A frame without a password is dumped whole.
  port->answers.push_back(Ack() + Good());
  link().Transmit(TCommand('A', 0), reply);
  EXPECT_NE(Log().find("\r\n< 10 02 41 00 BF 10 03\r\n"), std::string::npos);
}

TEST_F(LinkTest, LogLevelOneHidesTrafficAndDumps) {
  TSession& s = OpenSession(1, 1);
  port->answers.push_back(Ack() + Good());
  EXPECT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied);
  s.Log().LogLine(1, "x");
  // Comparing the whole file, byte order mark included, proves that the exchange left no line at
  // all at level 1.
  EXPECT_EQ(Log(), "\xEF\xBB\xBFx\r\n");
}

}  // namespace
}  // namespace kovra::test
