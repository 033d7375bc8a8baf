/*
 * Checks the document helpers in both directions: building an <Unfiscal> document from plain
 * lines, and reading a receipt's kind and sums back from XML.
 */
#include <gtest/gtest.h>

#include "host/Documents.h"

namespace {

TEST(HostDocuments, EscapesWhatTheUserTyped) {
  EXPECT_EQ(host::TextXml({"a<b & \"c\" 'd'>"}, true, false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Unfiscal CutAfter=\"1\"><TextLine Text=\"a&lt;b &amp; &quot;c&quot; "
            "&apos;d&apos;&gt;\"/></Unfiscal>\n");
}

// Prices are in hundredths and quantities in thousandths, so 1000 x 1.5 gives 1500, and the
// discount of -1 brings the total to 1499. The payment of -5 leaves the paid sum at 500. Input
// that is not well-formed gives no kind, only a reason.
TEST(HostDocuments, ReadsAReceiptsSums) {
  std::string error;
  const auto kind = host::ReadDocumentKind(
      "<FiscalDocument DocType=\"Receipt\"><Receipt><Items>"
      "<Item PricePerOne=\"1000\" Quantity=\"1500\"/>"
      "<Item PricePerOne=\"333\" Quantity=\"1\"><Discounts><Discount Value=\"-1\"/></Discounts>"
      "</Item></Items><Payments><Payment Value=\"500\"/><Payment Value=\"-5\"/></Payments>"
      "</Receipt></FiscalDocument>",
      error);
  ASSERT_TRUE(kind) << error;
  EXPECT_EQ(kind->docType, "Receipt");
  ASSERT_TRUE(kind->receipt);
  EXPECT_EQ(kind->receipt->total, 1500 + 0 - 1);  // 333 x 0.001 rounds to 0
  EXPECT_EQ(kind->receipt->paid, 500);
  EXPECT_FALSE(host::ReadDocumentKind("<a>", error));
  EXPECT_NE(error.find("not well-formed XML"), std::string::npos);
}

}  // namespace
