// Receipts: item lines, tax groups, discounts, payments, the closing payment, the log lines,
// and the checks that keep bad input off the fiscal receipt.
#include <gtest/gtest.h>

#include <climits>

#include "DocumentTestSupport.h"
#include "documents/DocumentSupport.h"

namespace kovra::test {
namespace {

// The numbers are whole units: a price of 1250 is logged as 12.50 and a quantity of 1000 as 1.000.
constexpr const char* kMilk =
    "<Item Name=\"Milk\" PricePerOne=\"1250\" Quantity=\"1000\" Code=\"17\">"
    "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item>";
// Code 13, quantity 1000 in three bytes low byte first (E8 03 00), a fixed 03, price 1250 in four
// (E2 04 00 00), 80 plus tax index 1, the name behind its length, item code 17 in four bytes and
// two zero bytes.
constexpr const char* kMilkSent = "0D E8 03 00 03 E2 04 00 00 81 04 4D 69 6C 6B 11 00 00 00 00 00";
// Code 15, payment type 3 and a four-byte amount in which nothing but the top bit is set. It is
// sent after the other payments if the last reply still shows an amount to pay.
constexpr const char* kClosingSent = "0F 03 00 00 00 80";

std::string Receipt(const std::string& inner) {
  return "<FiscalDocument><Receipt>" + inner + "</Receipt></FiscalDocument>";
}

class ReceiptTest : public DocumentTest {
 protected:
  // Calls MakeCheck directly, so the status request that opens a whole document is not among the
  // frames; tests that go through FiscalDocument see a "00" first.
  int32_t Check(const std::string& receiptInner, bool isReturn = false) {
    return MakeCheck(session(), Root(Receipt(receiptInner)), isReturn);
  }
};

TEST_F(ReceiptTest, ItemBodyLogLineAndTheClosingPaymentOfAnUnpaidReceipt) {
  Open();
  // The `true` with 1250 says that 12.50 is still to be paid, which is what triggers the closing
  // payment. With `false` the receipt ends after its own commands.
  Answer({AmountReply(13, true, 1250), Reply(15)});
  EXPECT_EQ(Check(std::string("<Items>") + kMilk + "</Items>"), 0);
  // The raw body is compared once with its letter 41 and checksum BB; Sent() strips both, so the
  // other tests do not depend on them.
  ASSERT_EQ(port->written.size(), 2u);
  EXPECT_EQ(Hex(FrameBody(port->written[0])),
            "41 0D E8 03 00 03 E2 04 00 00 81 04 4D 69 6C 6B 11 00 00 00 00 00 BB");
  EXPECT_EQ(Sent(), (std::vector<std::string>{kMilkSent, kClosingSent}));
  // The log also holds the traffic dumps, so just the receipt's own lines are picked; rfind(text,
  // 0) == 0 tests for a prefix.
  std::vector<std::string> mine;
  for (const std::string& l : LogLines()) {
    if (l.rfind("Line ", 0) == 0 || l.rfind("Total", 0) == 0 || l.rfind("Not enough", 0) == 0 ||
        l.rfind("@MakeCheck", 0) == 0) {
      mine.push_back(l);
    }
  }
  EXPECT_EQ(mine,
            (std::vector<std::string>{"Line 17 Milk  12.50 * 1.000 Б", "Total: 12.50",
                                      "Not enough pay, rest: 12.50", "@MakeCheck.Result = 0"}));
}

TEST_F(ReceiptTest, SalesUseCode13AndReturnsAndDeletionsCode7WithTheSameParameters) {
  // Cuts the "0D" and keeps the blank behind it, so that either code can be put in front.
  const std::string params = std::string(kMilkSent).substr(2);
  for (const auto& [docType, code] :
       {std::pair{"Receipt", "0D"}, {"Return", "07"}, {"Deletion", "07"}}) {
    Open();
    // The scripted reply must echo the code that is sent: a reply to another command is passed
    // over and the exchange would run into its timeout.
    Answer({StatusReply(), AmountReply(code[1] == 'D' ? 13 : 7, false, 0)});
    EXPECT_EQ(FiscalDocument(std::string("<FiscalDocument DocType=\"") + docType +
                             "\"><Receipt><Items>" + kMilk + "</Items></Receipt></FiscalDocument>"),
              0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"00", code + params})) << docType;
  }
}

// The byte is 80 plus the index, so 31 (1F) gives 9F, and the log shows the letter for the same
// index. The first Tax element decides and later ones are ignored. Without one, with a differently
// named element or with no index, the index is 0.
TEST_F(ReceiptTest, TaxGroupByteAndLetter) {
  struct Case {
    const char* taxes;
    const char* byte;
    const char* letter;
  } cases[] = {
      {"", "80", "А"},
      {"<Taxes/>", "80", "А"},
      {"<Taxes><Rate TaxRateIndex=\"2\"/></Taxes>", "80", "А"},
      {"<Taxes><Tax/></Taxes>", "80", "А"},
      {"<Taxes><Tax TaxRateIndex=\"2\"/><Tax TaxRateIndex=\"3\"/></Taxes>", "82", "В"},
      {"<Taxes><Tax TaxRateIndex=\"31\"/></Taxes>", "9F", "Я"},
  };
  for (const Case& c : cases) {
    Open();
    Answer({AmountReply(13, false, 0)});
    EXPECT_EQ(Check(std::string("<Items><Item Name=\"A\" Quantity=\"1500\" PricePerOne=\"5\">") +
                    c.taxes + "</Item></Items>"),
              0);
    EXPECT_EQ(Sent(), std::vector<std::string>{std::string("0D DC 05 00 03 05 00 00 00 ") + c.byte +
                                               " 01 41 00 00 00 00 00 00"})
        << c.taxes;
    EXPECT_TRUE(Logged(std::string("Line 0 A  0.05 * 1.500 ") + c.letter)) << c.taxes;
  }
}

TEST_F(ReceiptTest, DiscountsAreSignAndMagnitudeAfterTheirItemAndReceiptDiscountsLast) {
  Open();
  // One reply per command in the order of sending, each with the running sum: 1250, less 150 is
  // 1100, plus 150 is 1250, plus the second item is 2500, less the card's 100 is 2400. "Total" is
  // the sum in the last reply before the payments.
  Answer({AmountReply(13, true, 1250), AmountReply(18, true, 1100), AmountReply(18, true, 1250),
          AmountReply(18, true, 1250), AmountReply(13, true, 2500), AmountReply(18, true, 2400),
          AmountReply(15, false, 0)});
  EXPECT_EQ(Check(std::string("<Items>"
                              "<Item Name=\"Milk\" PricePerOne=\"1250\" Quantity=\"1000\" "
                              "Code=\"17\"><Taxes><Tax TaxRateIndex=\"1\"/></Taxes><Discounts>"
                              "<Discount Name=\"Bonus\" Value=\"-150\"/>"
                              "<Surcharge Name=\"Not me\" Value=\"1\"/>"
                              "<Discount Name=\"Tip\" Value=\"150\"/>"
                              "<Discount Name=\"Nil\" Value=\"0\"/></Discounts></Item>") +
                  "<Item Name=\"Milk\" PricePerOne=\"1250\" Quantity=\"1000\" Code=\"17\">"
                  "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item></Items>"
                  "<Discounts><Discount Name=\"Card\" Value=\"-100\"/></Discounts>"
                  "<Payments><Payment TypeIndex=\"0\" Value=\"2400\"/></Payments>"),
            0);
  // A discount of -150 goes out as 96 00 00 80: the magnitude with the top bit as sign, not two's
  // complement. The byte after the code is 01 for a discount on the item just sent and 03 for one
  // on the whole receipt, so an item's discounts must follow it directly. Surcharge is skipped by
  // its name, while a discount of zero is still sent.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        kMilkSent, "12 01 96 00 00 80 05 42 6F 6E 75 73",
                        "12 01 96 00 00 00 03 54 69 70", "12 01 00 00 00 00 03 4E 69 6C", kMilkSent,
                        "12 03 64 00 00 80 04 43 61 72 64", "0F 00 60 09 00 00"}));
  for (const char* line : {"Disc Bonus -1.50", "Disc Tip 1.50", "Disc Nil 0.00", "Disc Card -1.00",
                           "Total: 24.00", "Pay  0 24.00", "@MakeCheck.Result = 0"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  // The payment covers the total, so there is no rest to log and no closing payment.
  EXPECT_FALSE(Logged("Not enough pay, rest: 0.00"));
}

TEST_F(ReceiptTest, PaymentsOfZeroOrLessAreNeitherLoggedNorSent) {
  Open();
  // Of the four elements only the payment of 1000 reaches the printer, so one payment reply is
  // queued. It leaves 1250 - 1000 = 250 to pay, which brings on the closing payment.
  Answer({AmountReply(13, true, 1250), AmountReply(15, true, 250), Reply(15)});
  EXPECT_EQ(Check(std::string("<Items>") + kMilk +
                  "</Items><Payments>"
                  "<Payment TypeIndex=\"1\" Value=\"0\"/><Payment TypeIndex=\"2\" Value=\"-5\"/>"
                  "<Payment TypeIndex=\"3\" Value=\"1000\"/><Cash TypeIndex=\"0\" Value=\"9\"/>"
                  "</Payments>"),
            0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{kMilkSent, "0F 03 E8 03 00 00", kClosingSent}));
  EXPECT_TRUE(Logged("Pay  3 10.00"));
  EXPECT_FALSE(Logged("Pay  1 0.00"));
  EXPECT_FALSE(Logged("Pay  2 -0.05"));
  EXPECT_TRUE(Logged("Not enough pay, rest: 2.50"));
}

// Left open, the receipt would be annulled by the next document while the host believed in a
// sale: a refused closing payment is the receipt's result.
TEST_F(ReceiptTest, RefusedClosingPaymentIsTheReceiptsResult) {
  Open();
  // The printer's own error number 43 goes into the message, while the result is 200 for a
  // refusal.
  Answer({AmountReply(13, true, 1250), Refusal(15, 43)});
  EXPECT_EQ(Check(std::string("<Items>") + kMilk + "</Items>"), 200);
  EXPECT_EQ(LastErrorCode(), 200);
  EXPECT_EQ(LastErrorUtf8().rfind("Помилка 43. ", 0), 0u) << LastErrorUtf8();
  EXPECT_EQ(Sent(), (std::vector<std::string>{kMilkSent, kClosingSent}));
  EXPECT_EQ(LogLines().back(), "@MakeCheck.Result = 200");

  // An unanswered closing payment must fail as well, with 103 in place of the 200 of a refusal.
  // The host then learns that the receipt may still be open.
  Open();
  Answer({AmountReply(13, true, 1250)});  // then silence
  EXPECT_EQ(Check(std::string("<Items>") + kMilk + "</Items>"), 103);
}

TEST_F(ReceiptTest, FirstFailingCommandEndsTheReceipt) {
  // Gives six commands in a fixed order: Milk, Bread, Bread's discount, Milk, the receipt's
  // discount, the payment. Attributes left out count as empty or zero and do not stop the receipt.
  const std::string items = std::string("<Items>") + kMilk +
                            "<Item Name=\"Bread\" Quantity=\"1000\"><Discounts>"
                            "<Discount Value=\"-1\"/></Discounts></Item>" +
                            kMilk +
                            "</Items><Discounts><Discount Value=\"-1\"/></Discounts>"
                            "<Payments><Payment Value=\"5000\"/></Payments>";
  struct Case {
    const char* name;
    std::vector<TAnswer> answers;
    // The position of the refused command among the six: nothing may be sent after it, not even
    // the closing payment, although the replies before it show an amount to pay.
    size_t sent;
  } cases[] = {
      {"second item", {AmountReply(13, true, 1250), Refusal(13, 0, 0x02)}, 2},
      {"item discount", {AmountReply(13, true, 1250), AmountReply(13, true, 1250), Refusal(18)}, 3},
      {"receipt discount",
       {AmountReply(13, true, 1), AmountReply(13, true, 1), AmountReply(18, true, 1),
        AmountReply(13, true, 1), Refusal(18)},
       5},
      {"payment",
       {AmountReply(13, true, 1), AmountReply(13, true, 1), AmountReply(18, true, 1),
        AmountReply(13, true, 1), AmountReply(18, true, 1), Refusal(15)},
       6},
  };
  // The first case refuses with error number 0 and 0x02 as its last argument, so a reply can fail
  // the receipt without an error number.
  for (const Case& c : cases) {
    Open();
    for (const TAnswer& a : c.answers) port->answers.push_back(a);
    EXPECT_EQ(Check(items), 200) << c.name;
    EXPECT_EQ(Sent().size(), c.sent) << c.name;
    EXPECT_EQ(LogLines().back(), "@MakeCheck.Result = 200") << c.name;
  }
  EXPECT_EQ(LastErrorUtf8(), "Помилка 21. Невiрний пароль");
}

TEST_F(ReceiptTest, EmptyItemsStillSendThePayments) {
  Open();
  Answer({AmountReply(15, false, 0)});
  // Items must exist but may hold no Item; Note is skipped. A payment without TypeIndex gets type
  // 0.
  EXPECT_EQ(Check("<Items><Note/></Items><Payments><Payment Value=\"100\"/></Payments>"), 0);
  EXPECT_EQ(Sent(), std::vector<std::string>{"0F 00 64 00 00 00"});
}

// Each tag is looked for among the direct children of its parent. Items beside Receipt, or inside
// a second Receipt nested in the first, are therefore not found, and the message gives the path as
// far as the missing tag.
TEST_F(ReceiptTest, MissingReceiptOrItemsGives303AndSendsNothing) {
  struct Case {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<FiscalDocument><Items/></FiscalDocument>", "Tag not found: Receipt->Receipt"},
      {"<FiscalDocument><Receipt><Payments><Payment Value=\"100\"/></Payments></Receipt>"
       "</FiscalDocument>",
       "Tag not found: Receipt->Receipt->Items"},
      {"<FiscalDocument><Receipt><Receipt><Items/></Receipt></Receipt></FiscalDocument>",
       "Tag not found: Receipt->Receipt->Items"},
  };
  for (const Case& c : cases) {
    // Log level 0 keeps everything but failures out of the file, so its whole content can be
    // compared below.
    Open(0);
    EXPECT_EQ(MakeCheck(session(), Root(c.xml), false), 303);
    EXPECT_EQ(LastErrorCode(), 303);
    EXPECT_EQ(LastErrorUtf8(), c.message);
    EXPECT_TRUE(port->written.empty());
    // A level-0 line, in the file at once.
    EXPECT_EQ(ReadFile(log().TextPath()), std::string("\xEF\xBB\xBF") + c.message + "\r\n");
  }
}

TEST_F(ReceiptTest, NamesAreCutAfterConversion) {
  Open();
  Answer({AmountReply(13, true, 1), AmountReply(18, false, 0)});
  const std::string itemName(60, 'N');
  // Six Cyrillic letters take 12 bytes in UTF-8 but 6 in the printer's code page. Cut to 25 bytes
  // after conversion, the name keeps 6 + 19 = 25 characters; cut before, it would lose six more,
  // and a cut could split a letter.
  const std::string discountName = "Знижка" + std::string(30, 'd');
  EXPECT_EQ(Check("<Items><Item Name=\"" + itemName + "\"><Discounts><Discount Name=\"" +
                  discountName + "\"/></Discounts></Item></Items>"),
            0);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Code, quantity, 3, price, tax, then the length byte: 50.
  EXPECT_EQ(sent[0].substr(10 * 3, 2), "32");
  // Hex text takes three characters a byte, with no blank after the last.
  EXPECT_EQ(sent[0].size(), (1 + 3 + 1 + 4 + 1 + 1 + 50 + 4 + 2) * 3u - 1);
  std::string discount = "12 01 00 00 00 00 19 87 AD A8 A6 AA A0";
  for (int i = 0; i < 19; ++i) discount += " 64";
  EXPECT_EQ(sent[1], discount);
  EXPECT_TRUE(Logged("Line 0 " + itemName + "  0.00 * 0.000 А")) << "the name logged whole";
}

// An input that must be refused. The good item placed before `secondItem` would already be on the
// receipt if the values were checked one by one while sending.
struct RefusalCase {
  const char* name;
  std::string secondItem;  // inside <Items> after a good item
  std::string afterItems;  // discounts and payments
  const char* message;
};

// The limits come from the fields. A quantity has three bytes and may be read as signed or
// unsigned, so -8388608 to 16777215 passes and one step beyond is refused. A discount has 31 bits
// of magnitude, so -2147483648 does not fit. A payment type is one byte, and it is checked even
// when a value of 0 means that the payment would not be sent. Text that is no 32-bit integer gets
// the other message, which names the attribute.
TEST_F(ReceiptTest, BadOrTooWideValuesAnywhereAreRefusedBeforeTheFirstItem) {
  const RefusalCase cases[] = {
      {"quantity over 24 bits", "<Item Quantity=\"16777216\"/>", "",
       "Value out of range: <Item Quantity=\"16777216\">"},
      {"quantity under 24 bits", "<Item Quantity=\"-8388609\"/>", "",
       "Value out of range: <Item Quantity=\"-8388609\">"},
      {"item discount of 32 bits",
       "<Item><Discounts><Discount Value=\"-2147483648\"/></Discounts></Item>", "",
       "Value out of range: <Discount Value=\"-2147483648\">"},
      {"receipt discount of 32 bits", "",
       "<Discounts><Discount Value=\"-2147483648\"/></Discounts>",
       "Value out of range: <Discount Value=\"-2147483648\">"},
      {"payment type over 8 bits", "",
       "<Payments><Payment TypeIndex=\"256\" Value=\"1\"/></Payments>",
       "Value out of range: <Payment TypeIndex=\"256\">"},
      {"negative payment type", "", "<Payments><Payment TypeIndex=\"-1\" Value=\"0\"/></Payments>",
       "Value out of range: <Payment TypeIndex=\"-1\">"},
      {"price with a point", "<Item PricePerOne=\"12.50\"/>", "",
       "Bad integer attribute PricePerOne value: \"12.50\""},
      {"empty code", "<Item Code=\"\"/>", "", "Bad integer attribute Code value: \"\""},
      {"tax index", "<Item><Taxes><Tax TaxRateIndex=\"B\"/></Taxes></Item>", "",
       "Bad integer attribute TaxRateIndex value: \"B\""},
      {"quantity beyond 32 bits", "<Item Quantity=\"99999999999\"/>", "",
       "Bad integer attribute Quantity value: \"99999999999\""},
      {"payment value", "", "<Payments><Payment Value=\"1e3\"/></Payments>",
       "Bad integer attribute Value value: \"1e3\""},
  };
  for (const RefusalCase& c : cases) {
    Open(0);
    EXPECT_EQ(Check(std::string("<Items>") + kMilk + c.secondItem + "</Items>" + c.afterItems), 303)
        << c.name;
    EXPECT_EQ(LastErrorUtf8(), c.message) << c.name;
    // With no frame written, no receipt was opened, so the host can correct the document and send
    // it again.
    EXPECT_TRUE(port->written.empty()) << c.name;
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"@" + std::string(c.message)})) << c.name;
  }
}

TEST_F(ReceiptTest, RefusalInADocumentComesAfterTheCashiersName) {
  Open();
  Answer({StatusReply(), Reply(6)});
  EXPECT_EQ(FiscalDocument(std::string("<FiscalDocument DocType=\"Receipt\"><Header><Operator "
                                       "Name=\"O\"/></Header><Receipt><Items>") +
                           kMilk + "<Item Quantity=\"\"/></Items></Receipt></FiscalDocument>"),
            303);
  // The header is carried out before the receipt is checked, so the cashier's name (code 6) has
  // already gone out; what matters is that no item (0D) follows.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", "06 00 00 00 01 4F"}));
  EXPECT_EQ(LastErrorUtf8(), "Bad integer attribute Quantity value: \"\"");
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The reason is logged first and the result after it. At log level 0 the result line is missing,
  // as the test above shows.
  EXPECT_EQ(lines[lines.size() - 2], "@Bad integer attribute Quantity value: \"\"");
  EXPECT_EQ(lines.back(), "@MakeCheck.Result = 303");
}

TEST_F(ReceiptTest, ValuesAtTheEdgesOfTheirFieldsAreSent) {
  Open();
  Answer({AmountReply(13, true, 1), AmountReply(18, true, 1), AmountReply(13, true, 1),
          AmountReply(18, true, 1), AmountReply(15, false, 0)});
  EXPECT_EQ(Check("<Items>"
                  "<Item Quantity=\"16777215\" PricePerOne=\"-2147483648\" Code=\"2147483647\">"
                  "<Discounts><Discount Value=\"-2147483647\"/></Discounts></Item>"
                  "<Item Quantity=\"-8388608\"><Discounts><Discount Value=\"2147483647\"/>"
                  "</Discounts></Item></Items>"
                  "<Payments><Payment TypeIndex=\"255\" Value=\"2147483647\"/></Payments>"),
            0);
  // Three encodings meet here. Quantity -8388608 is cut to its low three bytes, 00 00 80. Price
  // -2147483648 is plain two's complement, 00 00 00 80. Discount -2147483647 is magnitude 7FFFFFFF
  // with the sign bit added, FF FF FF FF, and its positive twin differs in that bit alone.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"0D FF FF FF 03 00 00 00 80 80 00 FF FF FF 7F 00 00",
                                              "12 01 FF FF FF FF 00",
                                              "0D 00 00 80 03 00 00 00 00 80 00 00 00 00 00 00 00",
                                              "12 01 FF FF FF 7F 00", "0F FF FF FF FF 7F"}));
  // The name is empty here, so the blank before it and the two behind it run together into three.
  EXPECT_TRUE(Logged("Line 2147483647   -21474836.48 * 16777.215 А"));
  EXPECT_TRUE(Logged("Line 0   0.00 * -8388.608 А"));
  EXPECT_TRUE(Logged("Disc  -21474836.47"));
  EXPECT_TRUE(Logged("Pay  255 21474836.47"));
}

// The sign needs care at both ends. -5 / 100 is 0 in integers, so the minus of "-0.05" cannot come
// from the whole part. INT64_MIN has no positive counterpart in int64_t, so its magnitude cannot
// be had by plain negation.
TEST(LogNumberFormat, UnitsWithTwoAndThreeDecimals) {
  struct Case {
    int64_t value;
    int decimals;
    const char* text;
  } cases[] = {
      {1250, 2, "12.50"},
      {5, 2, "0.05"},
      {-150, 2, "-1.50"},
      {0, 2, "0.00"},
      {-5, 2, "-0.05"},
      {1500, 3, "1.500"},
      {7, 3, "0.007"},
      {-1000, 3, "-1.000"},
      {INT32_MIN, 2, "-21474836.48"},
      {INT64_MIN, 2, "-92233720368547758.08"},
  };
  for (const Case& c : cases) EXPECT_EQ(doc::FormatUnits(c.value, c.decimals), c.text);
}

}  // namespace
}  // namespace kovra::test
