// The state file: a printer read back from it is the same printer, and a file that is not
// whole is refused.
#include <gtest/gtest.h>

#include "Host.h"
#include "vprinter/core/PrinterText.h"
#include "vprinter/core/StateFile.h"

namespace vp::test {
namespace {

TBytes Operator(const std::string& nameUtf8) {
  TBytes p{0};
  Put16(p, 0);
  PutText(p, Utf8ToPrinterText(nameUtf8));
  return p;
}

TBytes Numbers(uint16_t first, uint16_t last) {
  TBytes p = Psw(0);
  Put16(p, first);
  Put16(p, last);
  return p;
}

// A printer with something of everything in its memory: a closed shift in its Z reports, a
// shift with turnover and articles, a buffered receipt half paid with its lines held back.
void Fill(TVirtualPrinter& printer) {
  THost host(printer);
  printer.Fiscal().SetDateTime({2026, 3, 1, 10, 0, 0});
  host.Ok(6, Operator("Олена"));
  host.Ok(16, Amount(50000));
  host.Ok(13, ItemParams(1500, 3333, 0, Utf8ToPrinterText("Батон"), 18));
  host.Ok(13, ItemParams(1000, 1250, 1, "Milk", 17));
  host.Ok(18, DiscountParams(3, -100, "Promo"));
  host.Ok(15, PaymentParams(1, 1000));
  host.Ok(15, PaymentParams(0, 10000));
  host.Ok(35, Psw(0));
  printer.Fiscal().AdvanceTime(3600 * 1000);
  host.Ok(7, ItemParams(1000, 1250, 1, "Milk", 17));
  host.Ok(15, PaymentParams(0, pay::kPayTheRest));
  host.Ok(27, [] {
    TBytes p{1};
    PutText(p, "Total 3.00");
    return p;
  }());
  host.Ok(29);
  host.Cmd(36);  // on-line; then buffered again for the receipt left open
  printer.Fiscal().SetOnlineMode(false);
  host.Ok(13, ItemParams(3000, 100, 2, "Salt", 40));
  host.Ok(18, DiscountParams(1, -50));
  host.Ok(15, PaymentParams(1, 100));
}

// What both printers do after the snapshot: the tape and the state must come out the same.
void Continue(TVirtualPrinter& printer) {
  THost host(printer);
  host.Ok(15, PaymentParams(0, pay::kPayTheRest));
  host.Ok(10, Psw(0));
  host.Ok(9, Psw(0));
  host.Ok(35, Psw(0));
  host.Ok(31, Numbers(1, 2));
}

TEST(StateFile, APrinterReadBackIsTheSamePrinter) {
  TVirtualPrinter original;
  Fill(original);
  ASSERT_TRUE(original.Fiscal().ReceiptOpen());
  const std::string text = StateFileText(original, 1767225600);

  TSavedPrinter saved;
  std::string error;
  ASSERT_TRUE(ReadStateFile(text, saved, error)) << error;
  EXPECT_EQ(saved.savedAtUnix, 1767225600);
  TVirtualPrinter restored;
  restored.Fiscal().Restore(saved.memory);
  restored.Fiscal().Clock().SetMs(saved.printerMs);
  EXPECT_EQ(restored.Fiscal().Describe(), original.Fiscal().Describe());
  // Written again, the memory reads the same: nothing was lost on the way.
  const auto memory = [](const std::string& file) {
    const size_t from = file.find("m.printer");
    return file.substr(from, file.find("checksum=") - from);
  };
  EXPECT_EQ(memory(StateFileText(restored, 1767225600)), memory(text));

  original.Fiscal().Tape().Clear();
  Continue(original);
  Continue(restored);
  EXPECT_EQ(restored.Fiscal().Tape().Text(), original.Fiscal().Tape().Text());
  EXPECT_EQ(restored.Fiscal().Describe(), original.Fiscal().Describe());
  EXPECT_TRUE(Contains(restored.Fiscal().Tape().Text(), "Salt"));  // the held lines
  EXPECT_TRUE(Contains(restored.Fiscal().Tape().Text(), "Z № 1"));
}

TEST(StateFile, ATextThatIsNotWholeIsRefusedWithItsReason) {
  TVirtualPrinter printer;
  Fill(printer);
  const std::string text = StateFileText(printer, 0);
  std::string flipped = text;
  flipped[flipped.find("m.drawer=") + 9] ^= 1;
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"empty", "", "not a state file"},
      {"the state alone, as `state` answers", printer.DescribeState(), "not a state file"},
      {"cut in the middle", text.substr(0, text.size() / 2), "damaged"},
      {"the checksum line cut", text.substr(0, text.size() - 3), "damaged"},
      {"one bit changed", flipped, "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSavedPrinter saved;
    std::string error;
    EXPECT_FALSE(ReadStateFile(c.text, saved, error));
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace vp::test
