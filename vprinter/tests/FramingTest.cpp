/*
 * Covers the link layer in two steps: first the framing helpers by themselves, then a whole
 * printer fed with raw bytes. A frame runs from DLE STX to DLE ETX with inner DLE bytes doubled,
 * and its body ends in a checksum. The printer answers a good frame with ACK and a reply packet,
 * and a damaged one with NAK alone. The link tests also look at the drawer and the command
 * counters, because a right answer does not prove that a command ran once or not at all.
 */
#include <gtest/gtest.h>

#include "Host.h"

namespace vp::test {
namespace {

TEST(Framing, ChecksumMakesTheBodySumToZero) {
  // 0x41 + 0xBF = 0x100, which is zero in the low byte.
  EXPECT_EQ(Checksum(TBytes{0x41, 0x00}), 0xBF);
  EXPECT_EQ(Checksum(TBytes{}), 0x00);
  EXPECT_TRUE(ChecksumOk(TBytes{0x41, 0x00, 0xBF}));
  EXPECT_FALSE(ChecksumOk(TBytes{0x41, 0x00, 0xBE}));
  // An empty body sums to zero too, but has no checksum byte to verify, so it is refused.
  EXPECT_FALSE(ChecksumOk(TBytes{}));
}

TEST(Framing, FrameDoublesEveryDleIncludingCodeAndChecksum) {
  // Chosen so that the checksum is a DLE as well: 0x41 + 0x10 + 0x9F = 0xF0, which leaves 0x10.
  const TBytes body = MakeBody('A', 0x10, {0x9F, 0x00, 0x00, 0x00});
  EXPECT_EQ(Hex(body), "41 10 9F 00 00 00 10");
  EXPECT_EQ(Hex(Frame(body)), "10 02 41 10 10 9F 00 00 00 10 10 10 03");
}

TEST(Framing, ParserUndoesDoublingIgnoresNoiseAndRestartsOnDleStx) {
  const TBytes wire{0xFF, 0x03, 0x10, 0x41,                          // noise, a stray DLE
                    0x10, 0x02, 0x41, 0x10, 0x10, 0x55,              // a frame abandoned
                    0x10, 0x02, 0x42, 0x10, 0x10, 0x07, 0x10, 0x03,  // restarted, complete
                    0x99, 0x10, 0x03};                               // noise, a stray end
  const auto frames = DecodeFrames(wire);
  ASSERT_EQ(frames.size(), 1u);
  // This body does not sum to zero, yet it is returned: the parser handles framing and leaves the
  // checksum to its caller.
  EXPECT_EQ(Hex(frames[0]), "42 10 07");
}

TEST(Framing, ParserDropsAnOverlongBodyAndRecoversAtTheNextFrame) {
  // A limit of 8 bytes against a body of 20. The long body is dropped whole, not cut to fit, and
  // its end marker yields no frame.
  TFrameParser parser(8);
  TBytes wire{0x10, 0x02};
  for (int i = 0; i < 20; ++i) wire.push_back(0x20);
  wire.insert(wire.end(), {0x10, 0x03, 0x10, 0x02, 0x41, 0x00, 0xBF, 0x10, 0x03});
  std::vector<TBytes> frames;
  for (uint8_t b : wire)
    if (parser.Feed(b)) frames.push_back(parser.Body());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Hex(frames[0]), "41 00 BF");
}

TEST(PrinterLink, StatusFrameGetsAckAndAReplyWithCorrectChecksum) {
  TVirtualPrinter printer;
  THost host(printer);
  const TAnswer a = host.SendRaw({0x10, 0x02, 0x41, 0x00, 0xBF, 0x10, 0x03});
  ASSERT_TRUE(a.Ack());
  ASSERT_TRUE(a.reply);
  // Index 0 holds the ACK, so the reply packet starts at 1.
  EXPECT_EQ(a.raw[1], ctl::DLE);
  EXPECT_EQ(a.raw[2], ctl::STX);
  EXPECT_EQ(a.reply->letter, 'A');
  EXPECT_EQ(a.reply->echo, 0);
  EXPECT_EQ(a.reply->status, 0);
  EXPECT_EQ(a.reply->error, 0);
  EXPECT_EQ(a.reply->state, state::kFiscalised);
  // Two bytes of mode and 19 of serial number.
  ASSERT_EQ(a.reply->data.size(), 21u);
  EXPECT_EQ(a.reply->Int16(0), mode::kOnline);
  EXPECT_EQ(std::string(a.reply->data.begin() + 2, a.reply->data.end()), "KV5T-2024-000000001");
}

TEST(PrinterLink, DleInsideTheFrameIsTakenOnceAndDoubledAgainInTheReply) {
  TVirtualPrinter printer;
  THost host(printer);
  // Cash in 159: the command code and the checksum are both DLE.
  const TAnswer a =
      host.SendRaw({0x10, 0x02, 0x41, 0x10, 0x10, 0x9F, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x03});
  ASSERT_TRUE(a.Ack());
  ASSERT_TRUE(a.reply);
  EXPECT_EQ(a.reply->echo, 0x10);
  EXPECT_EQ(a.reply->error, 0);
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 159u);
  // On the wire the echoed code 10 is doubled: ACK, DLE STX, 41, 10 10.
  EXPECT_EQ(Hex(TBytes(a.raw.begin(), a.raw.begin() + 6)), "06 10 02 41 10 10");
}

TEST(PrinterLink, BadChecksumOrEmptyBodyIsAnsweredWithNakAndNotCarriedOut) {
  TVirtualPrinter printer;
  THost host(printer);
  // The frame from the test above with its checksum raised from 10 to 11. The whole answer is a
  // single NAK, with no reply packet after it.
  EXPECT_EQ(
      Hex(host.SendRaw({0x10, 0x02, 0x41, 0x10, 0x10, 0x9F, 0x00, 0x00, 0x00, 0x11, 0x10, 0x03})
              .raw),
      "15");
  EXPECT_EQ(Hex(host.SendRaw({0x10, 0x02, 0x10, 0x03}).raw), "15");
  EXPECT_EQ(Hex(host.SendRaw({0x10, 0x02, 0x00, 0x10, 0x03}).raw), "15");  // sums to 0, no code
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 0u);
  // The counter shows that the command was not even started, which an unchanged drawer alone would
  // not prove.
  EXPECT_EQ(printer.Fiscal().CommandCount(0x10), 0u);
}

TEST(PrinterLink, BytesOutsideFramesAreIgnoredAndFramesMayArriveByteByByte) {
  TVirtualPrinter printer;
  const TBytes wire{0x00, 0x06, 0x15, 0x41, 0x10, 0x02, 0x41, 0x00, 0xBF, 0x10, 0x03};
  for (uint8_t b : wire) {
    // Checked before each byte goes in, so nothing may be answered until the final ETX has
    // arrived.
    EXPECT_FALSE(printer.HasOutput());
    printer.Write(&b, 1);
  }
  const TAnswer a = Decode(printer.TakeOutput());
  EXPECT_TRUE(a.Ack());
  EXPECT_TRUE(a.reply);
  EXPECT_EQ(printer.FramesReceived(), 1u);
}

TEST(PrinterLink, RepeatedFrameGetsTheSameReplyWithoutBeingCarriedOutAgain) {
  TVirtualPrinter printer;
  THost host(printer);
  // Built once and sent twice, because every Build moves on to the next letter and the printer
  // would take that as a new command.
  const TBytes frame = host.Build(16, Amount(500));
  const TAnswer first = host.SendRaw(frame);
  const TAnswer again = host.SendRaw(frame);
  EXPECT_EQ(Hex(again.raw), Hex(first.raw));
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 500u);
  EXPECT_EQ(printer.Fiscal().CommandCount(16), 1u);
  // The same command under the next letter is a new command.
  host.Ok(16, Amount(500));
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 1000u);
  // A refusal is remembered just the same.
  const TBytes refused = host.Build(15, PaymentParams(0, 100));
  EXPECT_EQ(host.SendRaw(refused).reply->error, perr::kNoReceipt);
  EXPECT_EQ(Hex(host.SendRaw(refused).raw), Hex(host.SendRaw(refused).raw));
  // Sent three times in all, carried out once.
  EXPECT_EQ(printer.Fiscal().CommandCount(15), 1u);
}

TEST(PrinterLink, MalformedParametersAreRefusedWithWrongLength) {
  TVirtualPrinter printer;
  THost host(printer);
  TBytes item = ItemParams(1000, 100, 0, "Bread", 1);
  // One byte short at the end. Build computes the checksum afterwards, so the frame itself is
  // valid and gets its ACK; the fault lies in the parameters alone.
  item.pop_back();
  EXPECT_EQ(host.Cmd(13, item).error, perr::kBadLength);
  EXPECT_EQ(host.Cmd(16, {0x01, 0x02}).error, perr::kBadLength);
  EXPECT_EQ(host.Cmd(0, {0x00}).error, perr::kBadLength);
  EXPECT_EQ(host.Cmd(39, TBytes{31}).error, perr::kBadLength);  // text longer than the line
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 0u);
}

TEST(PrinterLink, UnknownCommandIsRejectedWithStatusBit7) {
  TVirtualPrinter printer;
  THost host(printer);
  const TReply r = host.Cmd(45);
  EXPECT_EQ(r.echo, 45);
  // The rejection shows in the status byte while the error stays 0, so a host that reads just the
  // error would miss it.
  EXPECT_EQ(r.status, status::kCommandRejected);
  EXPECT_EQ(r.error, 0);
}

}  // namespace
}  // namespace vp::test
