// What each fault does to the bytes on the wire and to the printer's state.
#include <gtest/gtest.h>

#include "Host.h"
#include "vprinter/core/Control.h"

namespace vp::test {
namespace {

// Takes the output straight off the printer, delays included, for the tests that check timing; the
// printer has none left afterwards.
std::vector<TOutput> Drain(TVirtualPrinter& p) {
  std::vector<TOutput> out;
  TOutput o;
  while (p.NextOutput(o)) out.push_back(o);
  return out;
}

TBytes Bytes(const std::vector<TOutput>& out) {
  TBytes b;
  for (const TOutput& o : out) b.push_back(o.byte);
  return b;
}

// Each test gets a printer of its own. The host is bound to it, so the printer must stay declared
// first.
class Faults : public ::testing::Test {
 protected:
  TVirtualPrinter printer;
  THost host{printer};
  TBytes statusFrame = Frame(MakeBody('A', 0));

  // A failed ASSERT here leaves only this helper: the test is marked as failed but runs on without
  // its fault.
  void Add(const char* text) {
    std::string error;
    ASSERT_TRUE(printer.AddFault(text, &error)) << error;
  }
};

// The frame is built once, so every try is the same bytes. Two get a NAK (15), the third is taken,
// and 100 in the drawer rather than 200 or 300 shows that the refused ones did nothing. A spent
// fault leaves the list.
TEST_F(Faults, NakAnswersTheGivenNumberOfFramesThenTheFrameIsTaken) {
  Add("nak:2");
  const TBytes cashIn = host.Build(16, Amount(100));
  EXPECT_EQ(Hex(host.SendRaw(cashIn).raw), "15");
  EXPECT_EQ(Hex(host.SendRaw(cashIn).raw), "15");
  const TAnswer a = host.SendRaw(cashIn);
  EXPECT_TRUE(a.Ack());
  EXPECT_TRUE(a.reply);
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 100u);
  EXPECT_TRUE(printer.Faults().empty());
}

// The count of 0 after two sends shows that the frames were not carried out, rather than carried
// out without an answer.
TEST_F(Faults, SilenceLosesTheFrame) {
  Add("silence:2");
  const TBytes cashIn = host.Build(16, Amount(100));
  EXPECT_TRUE(host.SendRaw(cashIn).raw.empty());
  EXPECT_TRUE(host.SendRaw(cashIn).raw.empty());
  EXPECT_EQ(printer.Fiscal().CommandCount(16), 0u);
  EXPECT_TRUE(host.SendRaw(cashIn).reply);
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 100u);
}

// The one byte is neither ACK (06) nor NAK (15), and the command behind it is not carried out.
TEST_F(Faults, ForeignGivesOneStrangeByteAndNothingElse) {
  Add("foreign");
  EXPECT_EQ(Hex(host.SendRaw(statusFrame).raw), "41");
  EXPECT_EQ(printer.Fiscal().CommandCount(0), 0u);
}

// On the wire there is only the ACK; the drawer is what shows that the command was carried out.
TEST_F(Faults, NoReplyAcksAndCarriesOutButSendsNoPacket) {
  Add("noreply");
  EXPECT_EQ(Hex(host.Send(16, Amount(100)).raw), "06");
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 100u);
}

TEST_F(Faults, SynRunsForTheGivenTimeBeforeTheReply) {
  Add("syn:350");
  printer.Write(statusFrame);
  const auto out = Drain(printer);
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[0].byte, ctl::ACK);
  uint32_t synMs = 0;
  // Starting past the ACK makes i - 1 the number of SYNs. Three would cover only 300 of the 350
  // ms, so a fourth is sent and the wait comes to 400.
  size_t i = 1;
  for (; out[i].byte == ctl::SYN; ++i) synMs += out[i].delayMs;
  EXPECT_EQ(i - 1, 4u);  // 100 ms apart
  EXPECT_EQ(synMs, 400u);
  EXPECT_EQ(out[i].byte, ctl::DLE);
  // The SYNs are still in these bytes: the decoder has to find the reply behind them.
  EXPECT_TRUE(Decode(Bytes(out)).reply);
}

TEST_F(Faults, PrintingTimeIsSpentSendingSyn) {
  printer.SetTiming(3, 7, 50, 20);
  printer.Write(host.Build(16, Amount(100)));  // cash in prints 6 lines: 120 ms
  const auto out = Drain(printer);
  EXPECT_EQ(out[0].byte, ctl::ACK);
  EXPECT_EQ(out[0].delayMs, 3u);
  size_t syns = 0;
  while (out[1 + syns].byte == ctl::SYN) ++syns;
  // 120 ms at one SYN every 50 ms takes three, as two cover only 100. The reply's own 7 ms then
  // follow on its first byte.
  EXPECT_EQ(syns, 3u);
  EXPECT_EQ(out[1 + syns].delayMs, 7u);
}

// The ACK is not held back: the whole wait sits on the DLE that begins the reply.
TEST_F(Faults, DelayHoldsTheReplyBack) {
  Add("delay:1500");
  printer.Write(statusFrame);
  const auto out = Drain(printer);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0].byte, ctl::ACK);
  EXPECT_EQ(out[1].byte, ctl::DLE);
  EXPECT_EQ(out[1].delayMs, 1500u);
}

// The spoilt reply can still be cut out as one frame; only its checksum fails. The same bytes sent
// again get the answer again without the command being carried out twice: the count stays at 1 and
// the drawer at 100.
TEST_F(Faults, BadChecksumSpoilsTheReplyAndTheRetransmissionGetsTheGoodOne) {
  Add("badcs:1");
  const TBytes cashIn = host.Build(16, Amount(100));
  const TAnswer bad = host.SendRaw(cashIn);
  EXPECT_TRUE(bad.Ack());
  ASSERT_EQ(DecodeFrames(bad.raw).size(), 1u);
  EXPECT_FALSE(bad.reply);  // the checksum does not add up
  const TAnswer good = host.SendRaw(cashIn);
  ASSERT_TRUE(good.reply);
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 100u);
  EXPECT_EQ(printer.Fiscal().CommandCount(16), 1u);
}

TEST_F(Faults, BadChecksumForeverNeverLetsAGoodReplyThrough) {
  Add("badcs:forever");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(host.SendRaw(statusFrame).reply);
  // Five uses have not worn the fault out; it stays listed until it is cleared.
  ASSERT_EQ(printer.Faults().size(), 1u);
  printer.ClearFaults();
  EXPECT_TRUE(host.SendRaw(statusFrame).reply);
}

TEST_F(Faults, TooLongSendsExactly257BytesWithoutAnEnd) {
  Add("toolong");
  const TBytes raw = host.SendRaw(statusFrame).raw;
  ASSERT_EQ(raw.size(), 1u + 257u);
  EXPECT_EQ(raw[0], ctl::ACK);
  EXPECT_EQ(raw[1], ctl::DLE);
  EXPECT_EQ(raw[2], ctl::STX);
  // After the ACK, DLE and STX come 255 bytes with no further DLE among them, so no end of frame
  // is hidden in the run.
  for (size_t i = 3; i < raw.size(); ++i) ASSERT_NE(raw[i], ctl::DLE) << i;
}

TEST_F(Faults, ForcedStatusOrErrorRefusesTheCommandOnItsCode) {
  Add("status:0x02@cmd=39");
  Add("error:21@cmd=9");
  EXPECT_EQ(host.Ok(0).status, 0);  // other commands are not touched

  TBytes line;
  PutText(line, "text");
  const TReply text = host.Cmd(39, line);
  EXPECT_EQ(text.status, status::kNoPaper);
  // The forced status is a real refusal: the text line did not open a non-fiscal document.
  // Likewise the empty tape below shows that command 9 printed nothing.
  EXPECT_FALSE(printer.Fiscal().NonFiscalOpen());

  const TReply x = host.Cmd(9, Psw(0));
  EXPECT_EQ(x.error, 21);
  EXPECT_EQ(printer.Fiscal().Tape().Size(), 0u);
  EXPECT_EQ(host.Cmd(9, Psw(0)).error, 0);  // once only
}

// A forced status does not cut a query's reply short: the 3 data bytes come along with it.
TEST_F(Faults, ForcedStatusOnAQueryStillCarriesItsData) {
  Add("status:0x08@cmd=3");
  const TReply r = host.Cmd(3);
  EXPECT_EQ(r.status, status::kClockFault);
  EXPECT_EQ(r.data.size(), 3u);
}

// Command 0 is sent between the matching frames on purpose. If it used up the count of 2, the
// second command 13 would already pass.
TEST_F(Faults, CountAppliesToMatchingFramesOnly) {
  Add("status:0x80@cmd=13*2");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(host.Ok(0).status, 0);
    EXPECT_EQ(host.Cmd(13, ItemParams(1000, 100, 0, "A", 1)).status, status::kCommandRejected);
  }
  EXPECT_EQ(host.Cmd(13, ItemParams(1000, 100, 0, "A", 1)).status, 0);
}

TEST_F(Faults, NakOnACommandLeavesOtherCommandsAlone) {
  Add("nak:3@cmd=13");
  EXPECT_TRUE(host.Send(0).Ack());
  const TBytes item = host.Build(13, ItemParams(1000, 100, 0, "A", 1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Hex(host.SendRaw(item).raw), "15");
  EXPECT_TRUE(host.SendRaw(item).Ack());
  // One item, not four: the three refused sends sold nothing.
  EXPECT_EQ(printer.Fiscal().ReceiptItems(), 1u);
}

// The frame sent before the fault is added must not count. If it did, the NAK would fall on the
// second frame after it instead of the third.
TEST_F(Faults, FrameTriggerCountsFramesFromWhenTheFaultWasAdded) {
  host.Send(0);
  Add("nak@frame=3");
  EXPECT_TRUE(host.Send(0).Ack());
  EXPECT_TRUE(host.Send(0).Ack());
  EXPECT_EQ(Hex(host.Send(0).raw), "15");
  EXPECT_TRUE(host.Send(0).Ack());
}

// The paper runs out before frame 2 is answered, so that answer already reports it. The state then
// lasts until paper-in, which has no trigger and acts at once.
TEST_F(Faults, PaperOutAtAFrame) {
  Add("paper-out@frame=2");
  EXPECT_EQ(host.Ok(0).status, 0);
  EXPECT_EQ(host.Cmd(0).status, status::kNoPaper);
  EXPECT_TRUE(printer.Fiscal().PaperOut());
  Add("paper-in");
  EXPECT_EQ(host.Ok(0).status, 0);
}

// Frames sent while the power is off are lost, not kept for later: the drawer is still 0.
TEST_F(Faults, PowerOffAfterAnswersThatManyFramesThenIgnoresInput) {
  Add("power-off-after:2");
  EXPECT_TRUE(host.Send(0).reply);
  EXPECT_TRUE(host.Send(0).reply);  // the second answer still goes out
  EXPECT_FALSE(printer.Powered());
  EXPECT_TRUE(host.Send(16, Amount(5)).raw.empty());
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 0u);
  Add("power-on");
  EXPECT_TRUE(host.Send(0).reply);
}

TEST_F(Faults, PowerOffNowDropsOutputAndPowerOnForgetsTheLastFrame) {
  const TBytes cashIn = host.Build(16, Amount(100));
  // Written without reading the answer, so that there is output for the power-off to drop.
  printer.Write(cashIn);
  EXPECT_TRUE(printer.HasOutput());
  Add("power-off");
  EXPECT_FALSE(printer.HasOutput());
  EXPECT_TRUE(host.SendRaw(cashIn).raw.empty());
  Add("power-on");
  // The repeat after a power cycle is carried out anew: the printer lost its link memory.
  EXPECT_TRUE(host.SendRaw(cashIn).reply);
  // 100 from the first frame, whose answer was lost, and 100 from the repeat after power-on. The
  // send in between, with the power off, adds nothing.
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 200u);
}

// Unlike power-off-after, this takes effect before the frame that sets it off, which is neither
// answered nor carried out.
TEST_F(Faults, PowerOffOnACommandSwallowsThatFrame) {
  Add("power-off@cmd=16");
  EXPECT_TRUE(host.Send(0).reply);
  EXPECT_TRUE(host.Send(16, Amount(100)).raw.empty());
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 0u);
  EXPECT_FALSE(printer.Powered());
}

// These are the replies before the server frames them for the socket. Each call replaces the last
// reply. The paper-out acts at once and so is not in the faults line, which still names only the
// waiting nak.
TEST_F(Faults, ControlLinesAddFaultsAndReportState) {
  std::string reply;
  EXPECT_TRUE(ControlLine(printer, "nak:2@cmd=13", reply));
  EXPECT_EQ(reply, "ok nak:2@cmd=13");
  EXPECT_TRUE(ControlLine(printer, "faults", reply));
  EXPECT_EQ(reply, "nak:2@cmd=13\n");
  EXPECT_TRUE(ControlLine(printer, "paper-out", reply));
  EXPECT_TRUE(printer.Fiscal().PaperOut());
  EXPECT_TRUE(ControlLine(printer, "state", reply));
  EXPECT_TRUE(Contains(reply, "paper=out\n")) << reply;
  EXPECT_TRUE(Contains(reply, "faults=nak:2@cmd=13\n")) << reply;
  EXPECT_TRUE(ControlLine(printer, "clear-faults", reply));
  EXPECT_TRUE(printer.Faults().empty());
  EXPECT_FALSE(ControlLine(printer, "make-coffee", reply));
  EXPECT_TRUE(Contains(reply, "unknown kind 'make-coffee'")) << reply;
}

// A receipt's exchanges with the reply lost at each one in turn, as a service settling its
// documents plays them: the command at that position is carried out but not answered, and a
// power-off after it takes the rest away.
TEST(FaultPositions, TheReplyLostAtEachExchangeOfAReceipt) {
  // The total is 1250 for one Milk and 2 x 500 for Bread, 2250 in all. Of the 5000 paid, 2750 goes
  // back as change, which leaves 2250 in the drawer.
  const std::vector<std::pair<uint8_t, TBytes>> receipt = {
      {0, {}},
      {13, ItemParams(1000, 1250, 1, "Milk", 17)},
      {13, ItemParams(2000, 500, 0, "Bread", 18)},
      {15, PaymentParams(0, 5000)},
  };
  const struct {
    const char* what;
    bool lost;  // noreply@frame=N: carried out, not answered
    bool off;   // power-off-after:N: answered (or not), then switched off
  } kinds[] = {{"reply lost", true, false},
               {"power off after it", false, true},
               {"reply lost, then power off", true, true}};
  for (const auto& kind : kinds) {
    // A new printer for each position, because the faults count frames from the moment they are
    // added.
    for (size_t at = 1; at <= receipt.size(); ++at) {
      SCOPED_TRACE(std::string(kind.what) + " at exchange " + std::to_string(at));
      TVirtualPrinter printer;
      THost host(printer);
      if (kind.lost) {
        ASSERT_TRUE(printer.AddFault("noreply@frame=" + std::to_string(at)));
      }
      if (kind.off) {
        ASSERT_TRUE(printer.AddFault("power-off-after:" + std::to_string(at)));
      }
      for (size_t i = 1; i <= receipt.size(); ++i) {
        const TAnswer a = host.Send(receipt[i - 1].first, receipt[i - 1].second);
        // With a power-off at exchange 2, for example, 1 and 2 are answered and 3 and 4 get
        // nothing; with only the reply lost there, 2 gets a bare ACK and the rest are answered.
        const char* expected = i < at     ? "reply"
                               : i == at  ? (kind.lost ? "ack only" : "reply")
                               : kind.off ? "nothing"
                                          : "reply";
        const char* got = a.raw.empty() ? "nothing"
                          : !a.Ack()    ? "other"
                          : a.reply     ? "reply"
                                        : "ack only";
        EXPECT_STREQ(got, expected) << "exchange " << i;
        const uint32_t done = printer.Fiscal().CommandCount(0) + printer.Fiscal().CommandCount(13) +
                              printer.Fiscal().CommandCount(15);
        // A lost reply still counts as done. With a power-off at 2 the count runs 1, 2, 2, 2;
        // without one it follows i.
        EXPECT_EQ(done, kind.off ? std::min(i, at) : i) << "exchange " << i;
      }
      const bool off = kind.off;
      // What was carried out stays carried out: the paper and the drawer say so.
      EXPECT_EQ(printer.Fiscal().ReceiptOpen(), off && at < receipt.size() && at > 1);
      EXPECT_EQ(printer.Powered(), !off);
      // The sale reaches the drawer with the payment alone: a power-off after 1, 2 or 3 leaves it
      // at 0.
      EXPECT_EQ(printer.Fiscal().DrawerCash(), !off || at == receipt.size() ? 2250u : 0u);
    }
  }
}

}  // namespace
}  // namespace vp::test
