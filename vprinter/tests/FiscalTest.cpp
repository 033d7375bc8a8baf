/*
 * Sends framed commands to a virtual printer and checks the fiscal rules behind them: receipts,
 * payments, shifts, reports, the cash drawer and the tape. Commands go through the host, which
 * frames them and decodes the answer, while the printer's fiscal machine is reached directly to
 * set up conditions and to read the state that replies do not show. The fixture gives each test a
 * fresh printer, but within a test the commands build on one another: an item opens the receipt
 * and the shift, payments close the receipt, and a Z report closes the shift. Money is in kopiykas
 * and quantities are in thousandths.
 */
#include <gtest/gtest.h>

#include "Host.h"
#include "vprinter/core/PrinterText.h"

namespace vp::test {
namespace {

class Fiscal : public ::testing::Test {
 protected:
  TVirtualPrinter printer;
  // Holds a reference to the printer, so it has to be declared after it.
  THost host{printer};

  // Goes through Cmd, not Ok, so tests can look at refusals as well. The amount is quantity times
  // price over 1000: 2000 at 999 makes 1998.
  TReply Item(uint32_t qty, int32_t price, uint8_t tax = 1, const std::string& name = "Milk",
              int32_t code = 17, bool isReturn = false) {
    return host.Cmd(isReturn ? 7 : 13, ItemParams(qty, price, tax, name, code));
  }
  TReply Pay(uint8_t type, uint32_t amount) { return host.Cmd(15, PaymentParams(type, amount)); }
  std::string Tape() const { return printer.Fiscal().Tape().Text(); }
};

TEST_F(Fiscal, StatusReplyReportsModeSerialAndStateBits) {
  printer.Fiscal().SetSerialNumber("SN1");
  printer.Fiscal().SetOnlineMode(false);
  TReply r = host.Ok(0);
  EXPECT_EQ(r.Int16(0), 0);
  // The serial number is padded with spaces to its fixed width in the reply, so a short one does
  // not shorten the data.
  EXPECT_EQ(std::string(r.data.begin() + 2, r.data.end()), "SN1                ");
  host.Cmd(36);  // switch to on-line receipts
  EXPECT_EQ(host.Ok(0).Int16(0), mode::kOnline);

  printer.Fiscal().SetFiscalised(false);
  EXPECT_EQ(host.Ok(0).state, 0);
  // One item opens both the shift and the receipt; there is no separate command for either.
  Item(1000, 100);
  EXPECT_EQ(host.Ok(0).state, state::kShiftOpen | state::kReceiptOpen);
}

TEST_F(Fiscal, DateAndTimeRepliesAreBcdAndTheClockAdvances) {
  printer.Fiscal().SetDateTime({2026, 12, 19, 8, 7, 6});
  // Day, month, then two digits of the year, each byte reading as decimal when shown in hex.
  EXPECT_EQ(Hex(host.Ok(1).data), "19 12 26");
  EXPECT_EQ(Hex(host.Ok(3).data), "08 07 06");
  // 08:07:06 plus 16:53:05 gives 25:00:11, so the minutes carry into the hours and the hours into
  // the date.
  printer.Fiscal().AdvanceTime(16LL * 3600 * 1000 + 53 * 60 * 1000 +
                               5 * 1000);  // to 01:00:11 next day
  EXPECT_EQ(Hex(host.Ok(1).data), "20 12 26");
  EXPECT_EQ(Hex(host.Ok(3).data), "01 00 11");
}

TEST_F(Fiscal, TheDriversItemBodyIsAccepted) {
  // Written out byte by byte instead of built with ItemParams, so an error in that helper cannot
  // hide one in the printer. The checksum is already the last byte; Frame adds the markers and the
  // doubling.
  const TBytes body{0x41, 0x0D, 0xE8, 0x03, 0x00, 0x03, 0xE2, 0x04, 0x00, 0x00, 0x81, 0x04,
                    0x4D, 0x69, 0x6C, 0x6B, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBB};
  const TAnswer a = host.SendRaw(Frame(body));
  ASSERT_TRUE(a.reply);
  EXPECT_EQ(a.reply->error, 0);
  // Masked, because the shift and fiscalised bits are set in the same byte.
  EXPECT_EQ(a.reply->state & state::kReceiptOpen, state::kReceiptOpen);
  EXPECT_EQ(a.reply->Int32(4), 1250);
}

TEST_F(Fiscal, SaleWithDiscountsAndPaymentsGivesChangeAndCloses) {
  // Signs the operator in with password 0, which a new printer accepts. The name travels in the
  // printer's own encoding and is expected back on the tape as UTF-8.
  host.Ok(6, [] {
    TBytes p{0};
    Put16(p, 0);
    PutText(p, Utf8ToPrinterText("Олена"));
    return p;
  }());
  TReply r = Item(1000, 1250, 1, "Milk", 17);
  // For items, the first number is the amount of this line and the second the running total of the
  // receipt.
  EXPECT_EQ(r.Int32(0), 1250);
  EXPECT_EQ(r.Int32(4), 1250);
  EXPECT_TRUE(r.state & state::kReceiptOpen);
  EXPECT_TRUE(printer.Fiscal().ShiftOpen());

  r = Item(1500, 333, 0, Utf8ToPrinterText("Батон"), 18);  // 499.5 rounds to 500
  EXPECT_EQ(r.Int32(0), 500);
  EXPECT_EQ(r.Int32(4), 1750);

  // Scope 1 touches the last item, here 500 - 150 = 350, and the total follows: 1750 - 150 = 1600.
  // Scope 3 works on the whole receipt.
  r = host.Ok(18, DiscountParams(1, -150, "Promo"));  // on the bread
  EXPECT_EQ(r.Int32(0), 350);
  EXPECT_EQ(r.Int32(4), 1600);
  r = host.Ok(18, DiscountParams(3, 100));  // a surcharge on the receipt
  EXPECT_EQ(r.Int32(4), 1700);

  r = Pay(1, 700);  // card
  EXPECT_EQ(r.error, 0);
  // For payments the two numbers change meaning: first the change given, then what is still due,
  // here 1700 - 700 = 1000.
  EXPECT_EQ(r.Int32(0), 0);
  EXPECT_EQ(r.Int32(4), 1000);
  EXPECT_TRUE(r.state & state::kReceiptOpen);

  r = Pay(0, 2000);  // cash, 10.00 back
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.Int32(0), 1000);
  EXPECT_EQ(r.Int32(4), 0);
  EXPECT_FALSE(r.state & state::kReceiptOpen);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  // 2000 taken minus 1000 change; the 700 paid by card does not enter the drawer.
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 1000u);  // cash taken minus change

  const std::string tape = Tape();
  // The bread line still shows 5.00, with its discount as a separate line below. Tax index 0
  // prints as А and 1 as Б.
  for (const char* part :
       {"ЧЕК ПРОДАЖУ № 1", "КАСИР: Олена", "Milk",   "1.000 x 12.50", "12.50 Б",
        "Батон",           "1.500 x 3.33", "5.00 А", "ЗНИЖКА Promo",  "-1.50",
        "НАДБАВКА НА ЧЕК", "СУМА",         "17.00",  "КАРТКА",        "7.00",
        "ГОТІВКА",         "20.00",        "РЕШТА",  "10.00",         "ФІСКАЛЬНИЙ ЧЕК"})
    EXPECT_TRUE(Contains(tape, part)) << part << "\n" << tape;
}

TEST_F(Fiscal, ClosingPaymentPaysTheRestInItsType) {
  Item(2000, 999);
  // The top bit with a zero amount asks for whatever is due, here 1998, to be paid in type 3,
  // which closes the receipt without the host working out the sum.
  const TReply r = Pay(3, 0x80000000u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.Int32(4), 0);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 0u);  // a cheque is no cash
}

TEST_F(Fiscal, PaymentRefusalsLeaveTheReceiptAsItWas) {
  Item(1000, 1000);
  struct {
    uint8_t type;
    uint32_t amount;
    uint8_t error;
  } cases[] = {
      {4, 100, perr::kNoSuchPayment},
      {1, 1500, perr::kNoChangeFromThis},  // only cash gives change
      {0, 0x80000005u, perr::kPaymentOverflow},
  };
  // The cases share one open receipt, so the amount due is checked after every refusal: a partly
  // booked payment would upset the next case.
  for (const auto& c : cases) {
    EXPECT_EQ(Pay(c.type, c.amount).error, c.error) << int(c.type) << " " << c.amount;
    EXPECT_EQ(printer.Fiscal().ReceiptDue(), 1000);
  }
  // After the first payment no more items or discounts.
  Pay(0, 100);
  EXPECT_EQ(Item(1000, 50).error, perr::kAfterPayments);
  EXPECT_EQ(host.Cmd(18, DiscountParams(3, -10)).error, perr::kAfterPayments);
  EXPECT_EQ(printer.Fiscal().ReceiptDue(), 900);
}

TEST_F(Fiscal, SaleAndReturnItemsDoNotMixInOneReceipt) {
  struct {
    bool openAsReturn;
    uint8_t refusal;
  } cases[] = {{false, perr::kSaleOpen}, {true, perr::kReturnOpen}};
  for (const auto& c : cases) {
    // A printer per case, since the receipt left open by the first one would decide the outcome of
    // the second.
    TVirtualPrinter p;
    THost h(p);
    h.Ok(c.openAsReturn ? 7 : 13, ItemParams(1000, 500, 0, "A", 1));
    const TReply r = h.Cmd(c.openAsReturn ? 13 : 7, ItemParams(1000, 700, 0, "B", 2));
    // The error tells which kind of receipt is already open, not which kind of item was refused.
    EXPECT_EQ(r.error, c.refusal);
    EXPECT_EQ(p.Fiscal().ReceiptItems(), 1u);
    EXPECT_EQ(p.Fiscal().ReceiptTotal(), 500);
    EXPECT_EQ(p.Fiscal().ReceiptKind(), c.openAsReturn ? TReceiptKind::Return : TReceiptKind::Sale);
  }
}

TEST_F(Fiscal, ReturnPaidInCashNeedsTheCashInTheDrawer) {
  Item(1000, 800, 0, "Juice", 5, true);
  EXPECT_EQ(Pay(0, 800).error, perr::kNotEnoughCash);
  // The refused payment leaves the return open, so the same payment succeeds once there is cash:
  // 1000 - 800 leaves 200.
  EXPECT_TRUE(printer.Fiscal().ReceiptOpen());
  printer.Fiscal().SetDrawerCash(1000);
  EXPECT_EQ(Pay(0, 800).error, 0);
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 200u);
  EXPECT_TRUE(Contains(Tape(), "ЧЕК ПОВЕРНЕННЯ № 1"));
}

TEST_F(Fiscal, ReceiptCommandsWithoutAnOpenReceiptAreRefusedWith39) {
  EXPECT_EQ(Pay(0, 100).error, perr::kNoReceipt);
  EXPECT_EQ(host.Cmd(18, DiscountParams(3, -100)).error, perr::kNoReceipt);
  EXPECT_EQ(host.Cmd(11).error, perr::kNoReceipt);
  // Refused commands print nothing, not even a heading.
  EXPECT_EQ(printer.Fiscal().Tape().Size(), 0u);
}

TEST_F(Fiscal, DocumentsThatNeedNoOpenReceiptAreRefusedWith44) {
  Item(1000, 100);
  const uint8_t codes[] = {35, 9, 16, 24, 39, 6};
  for (uint8_t code : codes) {
    TBytes params;
    // Each code gets well-formed parameters, so the refusal can come from the open receipt and not
    // from a wrong length.
    if (code == 35 || code == 9) params = Psw(0);
    if (code == 16 || code == 24) params = Amount(100);
    if (code == 39) PutText(params, "hello");
    if (code == 6) params = {0, 0, 0, 1, 'X'};
    EXPECT_EQ(host.Cmd(code, params).error, perr::kReceiptOpen) << int(code);
  }
  EXPECT_TRUE(printer.Fiscal().ShiftOpen());
  EXPECT_FALSE(printer.Fiscal().NonFiscalOpen());
  EXPECT_EQ(printer.Fiscal().ZReportCount(), 0u);
}

// The turnover per tax group adds up to the sales total: a discount on the whole receipt is
// spread over its groups by their amounts, the kopiyka the rounding leaves on the largest.
TEST_F(Fiscal, ZReportTurnoverPerTaxGroupAddsUpToTheSales) {
  Item(1000, 1000, 0, "A", 1);
  Item(1000, 1000, 1, "B", 2);
  Item(1000, 1000, 2, "C", 3);
  // A third of 100 is 33, three groups take 99, and one kopiyka is left. The groups are equal, so
  // the tie goes to the first: А loses 34, Б and В lose 33.
  host.Ok(18, DiscountParams(3, -100));
  Pay(0, 2900);
  Item(1000, 300, 1, "B", 2);  // a second receipt, a surcharge on one group only
  host.Ok(18, DiscountParams(3, 7));
  Pay(0, 307);
  host.Ok(35, Psw(0));
  const std::string tape = Tape();
  // Cut at the report's heading so the labels below cannot match lines of the receipts. Without
  // the heading substr throws, which fails the test.
  const std::string z = tape.substr(tape.find("Z-ЗВІТ"));
  // Gives the last word of the labelled line, its amount. A missing label gives an empty string,
  // so the comparison fails with the report shown.
  auto line = [&](const std::string& label) {
    const size_t at = z.find(label);
    if (at == std::string::npos) return std::string();
    std::string l = z.substr(at, z.find('\n', at) - at);
    return l.substr(l.find_last_of(' ') + 1);
  };
  // 29.00 from the first receipt and 3.07 from the second; the three groups below sum to the same
  // 32.07.
  EXPECT_EQ(line("ПРОДАЖІ"), "32.07") << z;
  EXPECT_EQ(line("ОБОРОТ А"), "9.66") << z;   // 10.00 - 0.33 - the kopiyka left
  EXPECT_EQ(line("ОБОРОТ Б"), "12.74") << z;  // 10.00 - 0.33 + 3.00 + 0.07
  EXPECT_EQ(line("ОБОРОТ В"), "9.67") << z;
}

TEST_F(Fiscal, ZReportClosesTheShiftAndTheNextReceiptOpensANewOne) {
  Item(1000, 100);
  Pay(0, 100);
  EXPECT_TRUE(printer.Fiscal().ShiftOpen());
  EXPECT_TRUE(host.Ok(0).state & state::kShiftOpen);
  host.Ok(35, Psw(0));
  EXPECT_FALSE(printer.Fiscal().ShiftOpen());
  EXPECT_FALSE(host.Ok(0).state & state::kShiftOpen);
  EXPECT_EQ(printer.Fiscal().ZReportCount(), 1u);
  EXPECT_TRUE(Contains(Tape(), "Z-ЗВІТ № 1"));
  Item(1000, 100);
  EXPECT_TRUE(printer.Fiscal().ShiftOpen());
}

TEST_F(Fiscal, ShiftOlderThan24HoursReportsExpiredAndTakesNoItemsUntilZ) {
  Item(1000, 100);
  Pay(0, 100);
  // The limit is inclusive: one millisecond short of it the shift still works, and at exactly
  // kShiftLimitMs it has expired.
  printer.Fiscal().AdvanceTime(TFiscalMachine::kShiftLimitMs - 1);
  EXPECT_EQ(host.Ok(0).status, 0);
  printer.Fiscal().AdvanceTime(1);
  // Cmd, since Ok would fail on the status bit that is wanted here.
  EXPECT_EQ(host.Cmd(0).status, status::kShiftExpired);
  const TReply refused = Item(1000, 100);
  EXPECT_EQ(refused.status, status::kShiftExpired);
  EXPECT_EQ(refused.error, perr::kNeedZReport);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  EXPECT_EQ(host.Cmd(16, Amount(100)).error, perr::kNeedZReport);

  const TReply z = host.Cmd(35, Psw(0));
  EXPECT_EQ(z.error, 0);
  EXPECT_EQ(z.status, 0);  // the shift is closed by the time the reply goes out
  EXPECT_EQ(Item(1000, 100).error, 0);
}

TEST_F(Fiscal, CashInAndOutMoveTheDrawerAndItIsReportedIn40Bits) {
  host.Ok(16, Amount(0xFFFFFFFFu));
  host.Ok(16, Amount(0xFFFFFFFFu));
  host.Ok(24, Amount(0xFFFFFFFEu));
  // Two deposits of 0xFFFFFFFF less 0xFFFFFFFE make 0x100000000, one more than 32 bits hold. The
  // reply carries it low byte first, hence the single 01 at the end.
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 0xFFFFFFFFull + 1);
  EXPECT_EQ(Hex(host.Ok(33).data), "00 00 00 00 01");
  EXPECT_EQ(host.Cmd(24, Amount(0xFFFFFFFFu)).error, 0);
  EXPECT_EQ(host.Cmd(24, Amount(2)).error, perr::kNotEnoughCash);
  EXPECT_EQ(printer.Fiscal().DrawerCash(), 1u);

  // Five different bytes, so a swapped or dropped one shows.
  printer.Fiscal().SetDrawerCash(0x0504030201ull);
  EXPECT_EQ(host.Ok(33).Int40(0), 0x0504030201ull);
  // At the cap, even one more kopiyka is refused.
  printer.Fiscal().SetDrawerCash(TFiscalMachine::kMaxDrawerCash);
  EXPECT_EQ(host.Cmd(16, Amount(1)).error, perr::kTurnoverOverflow);

  const std::string tape = Tape();
  EXPECT_TRUE(Contains(tape, "СЛУЖБОВЕ ВНЕСЕННЯ"));
  EXPECT_TRUE(Contains(tape, "СЛУЖБОВА ВИДАЧА"));
  EXPECT_TRUE(Contains(tape, "42949672.95"));
}

TEST_F(Fiscal, NonFiscalDocumentOpensWithItsFirstLineAndClosesWithFF) {
  TBytes line;
  PutText(line, "Hello");
  host.Ok(39, line);
  EXPECT_TRUE(printer.Fiscal().NonFiscalOpen());
  // The open document shows as a bit added to the mode, beside the on-line bit.
  EXPECT_EQ(host.Ok(0).Int16(0), mode::kOnline | mode::kNonFiscalOpen);
  host.Ok(39, line);

  // Fiscal documents wait until it is closed.
  const TReply item = Item(1000, 100);
  EXPECT_EQ(item.status, status::kCommandRejected);
  EXPECT_EQ(item.error, perr::kNotInThisMode);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());

  // FF stands where the text length would be and closes the document. With none open, the same
  // command is rejected.
  host.Ok(39, {0xFF});
  EXPECT_FALSE(printer.Fiscal().NonFiscalOpen());
  EXPECT_EQ(host.Ok(0).Int16(0), mode::kOnline);
  const TReply again = host.Cmd(39, {0xFF});
  EXPECT_EQ(again.status, status::kCommandRejected);
  EXPECT_EQ(again.error, perr::kNotInThisMode);

  const std::string tape = Tape();
  EXPECT_TRUE(Contains(tape, "НЕФІСКАЛЬНИЙ ДОКУМЕНТ\nHello\nHello\n")) << tape;
}

TEST_F(Fiscal, WrongPasswordsAreRefusedWith21) {
  // The operator's password comes first, the one for reports second. The loop below shows that the
  // operator's does not open reports.
  printer.Fiscal().SetPasswords(1234, 4321);
  const auto op = [](uint16_t psw) {
    TBytes p{0};
    Put16(p, psw);
    PutText(p, "Ivan");
    return p;
  };
  EXPECT_EQ(host.Cmd(6, op(0)).error, perr::kBadPassword);
  EXPECT_EQ(printer.Fiscal().OperatorName(), "");
  host.Ok(6, op(1234));
  EXPECT_EQ(printer.Fiscal().OperatorName(), "Ivan");
  const uint8_t reports[] = {9, 10, 35};
  for (uint8_t code : reports) {
    EXPECT_EQ(host.Cmd(code, Psw(1234)).error, perr::kBadPassword) << int(code);
    EXPECT_EQ(host.Cmd(code, Psw(4321)).error, 0) << int(code);
  }
}

TEST_F(Fiscal, PeriodicReportsCheckTheirRangesAndListZReports) {
  // The clock is set before the sale so that the Z report falls inside the May 2012 range asked
  // for below.
  printer.Fiscal().SetDateTime({2012, 5, 10, 12, 0, 0});
  Item(1000, 250);
  Pay(0, 250);
  host.Ok(35, Psw(0));

  TBytes dates = Psw(0);
  // First and last date follow the password, as day, month and year in BCD.
  dates.insert(dates.end(), {0x01, 0x05, 0x12, 0x31, 0x05, 0x12});
  host.Ok(17, dates);
  EXPECT_TRUE(Contains(Tape(), "Z № 1"));
  TBytes noFirst = Psw(0);
  noFirst.insert(noFirst.end(), {0x00, 0x00, 0x00, 0x31, 0x05, 0x12});
  EXPECT_EQ(host.Cmd(26, noFirst).error, perr::kBadDate);
  TBytes backwards = Psw(0);
  backwards.insert(backwards.end(), {0x31, 0x05, 0x12, 0x01, 0x05, 0x12});
  EXPECT_EQ(host.Cmd(26, backwards).error, perr::kBadDate);

  TBytes numbers = Psw(0);
  Put16(numbers, 1);
  Put16(numbers, 10);
  // The range may run past the last report: 1 to 10 is accepted though one Z report exists.
  // Numbering starts at 1, so 0 is refused.
  host.Ok(31, numbers);
  TBytes zero = Psw(0);
  Put16(zero, 0);
  Put16(zero, 0);
  EXPECT_EQ(host.Cmd(31, zero).error, perr::kNoSuchNumber);
}

TEST_F(Fiscal, AnnulmentDropsTheReceiptAndCountsNoSale) {
  Item(1000, 100);
  host.Ok(11);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  EXPECT_TRUE(Contains(Tape(), "ЧЕК АНУЛЬОВАНО"));
  host.Ok(9, Psw(0));
  // The spaces count: the number is aligned to the right edge of the line.
  EXPECT_TRUE(Contains(Tape(), "АНУЛЬОВАНО ЧЕКІВ                       1"));
}

TEST_F(Fiscal, BufferedModePrintsTheReceiptWhenItCloses) {
  printer.Fiscal().SetOnlineMode(false);
  Item(1000, 100, 0, "Tea", 3);
  // Off-line, items are held back until the receipt closes. An annulled receipt therefore leaves a
  // notice with its number, and its items do not reach the tape.
  EXPECT_EQ(printer.Fiscal().Tape().Size(), 0u);
  Pay(0, 100);
  EXPECT_TRUE(Contains(Tape(), "Tea"));

  printer.Fiscal().Tape().Clear();
  Item(1000, 100, 0, "Coffee", 4);
  host.Ok(11);
  EXPECT_FALSE(Contains(Tape(), "Coffee"));
  EXPECT_TRUE(Contains(Tape(), "ЧЕК № 2 АНУЛЬОВАНО"));
}

TEST_F(Fiscal, ItemAndDiscountRefusals) {
  EXPECT_EQ(Item(1000, 100, 40).error, perr::kNoSuchTax);
  EXPECT_EQ(Item(1000, 100, 0, "X", -5).error, perr::kBadArticle);
  EXPECT_EQ(Item(1000, -100).error, perr::kNegativeSale);
  // About 3.6e13 kopiykas, far beyond a 32-bit amount.
  EXPECT_EQ(Item(0xFFFFFF, 0x7FFFFFFF).error, perr::kValueTooBig);
  EXPECT_EQ(host.Cmd(13, ItemParams(1000, 1, 0, std::string(51, 'x'), 1)).error, perr::kBadLength);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  Item(1000, 100);
  // One kopiyka more than the item's 100, which would take it below zero.
  EXPECT_EQ(host.Cmd(18, DiscountParams(1, -101)).error, perr::kNegativeSale);
  EXPECT_EQ(host.Cmd(18, DiscountParams(2, -1)).error, perr::kNoSuchNumber);
  EXPECT_EQ(printer.Fiscal().ReceiptTotal(), 100);
}

TEST_F(Fiscal, DisplayAndDrawer) {
  TBytes line{0};
  PutText(line, Utf8ToPrinterText("Дякуємо"));
  host.Ok(27, line);
  EXPECT_EQ(printer.Fiscal().DisplayLine(0), "Дякуємо");
  // The first byte picks the display line, and 2 is out of range.
  EXPECT_EQ(host.Cmd(27, {2, 0}).error, perr::kNoSuchNumber);
  printer.Fiscal().SetDisplayConnected(false);
  EXPECT_EQ(host.Cmd(27, {1, 1, 'x'}).status, status::kNoDisplay);
  EXPECT_EQ(host.Cmd(16, Amount(1)).status, 0);  // other commands do not mind
  host.Ok(29);
  host.Ok(29);
  EXPECT_EQ(printer.Fiscal().DrawerOpenings(), 2u);
}

TEST_F(Fiscal, PaperOutRefusesPrintingButAnswersQueries) {
  printer.Fiscal().SetPaperOut(true);
  EXPECT_EQ(host.Cmd(0).status, status::kNoPaper);
  const TReply item = Item(1000, 100);
  EXPECT_EQ(item.status, status::kNoPaper);
  EXPECT_EQ(item.error, perr::kPaperOut);
  EXPECT_FALSE(printer.Fiscal().ReceiptOpen());
  // Queries print nothing, so the time still comes back in full without paper.
  EXPECT_EQ(host.Cmd(3).data.size(), 3u);
  printer.Fiscal().SetPaperOut(false);
  EXPECT_EQ(Item(1000, 100).error, 0);
}

TEST_F(Fiscal, TapeIsStreamedToTheSinkAndCanBeCapped) {
  TPrinterConfig config;
  config.tapeMaxLines = 3;
  TVirtualPrinter small(config);
  std::vector<std::string> streamed;
  small.Fiscal().Tape().SetSink([&](const std::string& l) { streamed.push_back(l); });
  THost h(small);
  h.Ok(16, Amount(100));
  EXPECT_GT(streamed.size(), 3u);
  // The cap drops the oldest lines from memory, while the sink has received every line, including
  // those dropped.
  EXPECT_EQ(small.Fiscal().Tape().Size(), 3u);
  EXPECT_EQ(small.Fiscal().Tape().Lines().back(), streamed.back());
}

}  // namespace
}  // namespace vp::test
