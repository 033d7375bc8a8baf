// The table of document kinds: the schema it gives says what its checks do.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Documents.h"
#include "Kinds.h"
#include "kovrat5.h"

namespace kovrad {
namespace {

TEST(Kinds, TheSchemaSaysWhatTheChecksDo) {
  const TKinds& kinds = TKinds::Standard();
  // Kinds are found by their position in the described table, so a kind inserted before this one
  // shifts the index; the ASSERT on the name catches that before the schema is looked at.
  const auto text = kinds.Describe()["kinds"][8];
  ASSERT_EQ(text["kind"], "text");
  // Lines may be empty only with the drawer: the schema's else branch and the check agree.
  EXPECT_EQ(text["schema"]["else"]["properties"]["lines"]["minItems"], 1);
  TDocument doc;
  EXPECT_TRUE(
      kinds.Read(*kinds.ByPath("text"), "application/json", R"({"lines":[],"drawer":true})", doc)
          .ok());
  EXPECT_EQ(kinds.Read(*kinds.ByPath("text"), "application/json", R"({"lines":[]})", doc).message(),
            "lines: an array of 1 to 500 entries");
  const auto items = kinds.Describe()["kinds"][0]["schema"]["properties"]["items"];
  // The schema's maximum is held against the driver's own constant, and the check below is tried
  // with 16777216, one above the 16777215 its message gives. If the limit moves, schema, check and
  // message have to move together.
  EXPECT_EQ(items["items"]["properties"]["quantity"]["maximum"], KOVRAT5_QUANTITY_MAX);
  EXPECT_EQ(kinds
                .Read(*kinds.ByPath("receipt"), "application/json",
                      R"({"items":[{"name":"A","price":1,"quantity":16777216}]})", doc)
                .message(),
            "items[0].quantity: an integer number of thousandths from 1 to 16777215");
}

// The parts are joined as they are, with no escaping, so callers pass well-formed XML. `rest`
// lands after Items but inside Receipt, where payments and discounts belong. Items is written even
// when `items` is empty.
std::string Receipt(const std::string& items, const std::string& rest = "",
                    const std::string& docType = "Receipt") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FiscalDocument DocType=\"" + docType +
         "\"><Receipt><Items>" + items + "</Items>" + rest + "</Receipt></FiscalDocument>";
}

// One unit at 38.90, which the payment of 3890 in the first case below covers exactly.
const std::string kItem =
    R"(<Item Name="Milk" PricePerOne="3890" Quantity="1000"><Taxes><Tax TaxRateIndex="0"/></Taxes></Item>)";

// The driver's XML passes the checks that its JSON form would: refused bodies name the
// element or attribute.
TEST(Kinds, AnXmlBodyIsCheckedAsItsJsonFormIs) {
  struct TCase {
    std::string xml;
    std::string refused;  // empty: accepted
  };
  std::string many;
  // One more than the standard limit of 500 items.
  for (int i = 0; i < 501; ++i) many += kItem;
  // An Items element with nothing in it breaks the count of 1 to 500, while a document with no
  // Receipt at all gets the same text with "required" before it. A number that is negative, too
  // large for 2147483647 or followed by letters gets the one range message. Code is accepted as an
  // attribute of Item and Colour is not, so attributes are checked against a fixed set.
  const TCase cases[] = {
      {Receipt(kItem, R"(<Payments><Payment TypeIndex="0" Value="3890"/></Payments>)"), ""},
      {Receipt(R"(<Item Name="A" PricePerOne="1" Quantity="1" Code="7"/>)"), ""},
      {"<!-- a comment --><FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"\"/>"
       "</Header><Receipt><Items>" +
           kItem + "</Items></Receipt></FiscalDocument>",
       ""},
      {Receipt(R"(<Item Name="Milk" PricePerOne="3890" Quantity="0"/>)"),
       "FiscalDocument/Receipt/Items/Item[1]/@Quantity: an integer number of thousandths from 1 "
       "to 16777215"},
      {Receipt(kItem + R"(<Item Name="" PricePerOne="1" Quantity="1"/>)"),
       "FiscalDocument/Receipt/Items/Item[2]/@Name: a text that is not empty"},
      {Receipt(R"(<Item PricePerOne="1" Quantity="1"/>)"),
       "FiscalDocument/Receipt/Items/Item[1]/@Name: required, a string"},
      {Receipt(R"(<Item Name="A" PricePerOne="-5" Quantity="1"/>)"),
       "FiscalDocument/Receipt/Items/Item[1]/@PricePerOne: an integer number of kopiykas from 0 "
       "to 2147483647"},
      {Receipt(R"(<Item Name="A" PricePerOne="99999999999" Quantity="1"/>)"),
       "FiscalDocument/Receipt/Items/Item[1]/@PricePerOne: an integer number of kopiykas from 0 "
       "to 2147483647"},
      {Receipt(R"(<Item Name="A" PricePerOne="12abc" Quantity="1"/>)"),
       "FiscalDocument/Receipt/Items/Item[1]/@PricePerOne: an integer number of kopiykas from 0 "
       "to 2147483647"},
      {Receipt(R"(<Item Name="A" PricePerOne="1" Quantity="1"><Item Name="B"/></Item>)"),
       "FiscalDocument/Receipt/Items/Item[1]/Item: not an element here"},
      {Receipt(R"(<Item Name="A" PricePerOne="1" Quantity="1" Colour="red"/>)"),
       "FiscalDocument/Receipt/Items/Item[1]/@Colour: not an attribute here"},
      {Receipt(kItem + "<Note>x</Note>"), "FiscalDocument/Receipt/Items/Note: not an element here"},
      {Receipt(kItem, R"(<Discounts><Discount Name="X" Value="0"/></Discounts>)"),
       "FiscalDocument/Receipt/Discounts/Discount[1]/@Value: an integer number of kopiykas, not 0"},
      {Receipt(kItem, R"(<Payments><Payment TypeIndex="0" Value="0"/></Payments>)"),
       "FiscalDocument/Receipt/Payments/Payment[1]/@Value: an integer number of kopiykas from 1 "
       "to 2147483647"},
      {Receipt(kItem, "<Payments/><Payments/>"), "FiscalDocument/Receipt/Payments: given twice"},
      {Receipt(R"(<Item Name="A" PricePerOne="1" Quantity="1">text</Item>)"),
       "FiscalDocument/Receipt/Items/Item[1]: no text here, only elements"},
      {Receipt(""), "FiscalDocument/Receipt/Items/Item: an array of 1 to 500 entries"},
      {"<FiscalDocument DocType=\"Receipt\"/>",
       "FiscalDocument/Receipt/Items/Item: required, an array of 1 to 500 entries"},
      {Receipt(many), "FiscalDocument/Receipt/Items/Item: an array of 1 to 500 entries"},
  };
  const TKinds& kinds = TKinds::Standard();
  for (const TCase& c : cases) {
    TDocument doc;
    const TStatus s = kinds.Read(*kinds.ByPath("receipt"), "application/xml", c.xml, doc);
    if (c.refused.empty()) {
      EXPECT_TRUE(s.ok()) << c.xml << ": " << s.message();
      // Reading must not rewrite the XML: even the leading comment and the Code attribute have to
      // come through byte for byte.
      EXPECT_EQ(doc.xml, c.xml) << "the driver gets the document as it was sent";
    } else {
      EXPECT_EQ(s.kind(), TStatusKind::Invalid) << c.xml;
      // The whole message is compared, path included. Positions in XML paths count from 1, so the
      // second item is Item[2], whereas the JSON form counts from 0 and calls the first one
      // items[0].
      EXPECT_EQ(s.message(), c.refused) << c.xml;
    }
  }
}

// Every body here is read through the same checks, but from two tables: the standard one and one
// built with a limit of three items.
TEST(Kinds, TheExamplesPassAndTheItemLimitIsASetting) {
  const TKinds& kinds = TKinds::Standard();
  for (const char* name : {"sale", "return"}) {
    // Opened as binary so that the example reaches the reader with its bytes and line ends
    // unchanged.
    std::ifstream in(std::string(KOVRA_EXAMPLES) + "/" + name + ".xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    TDocument doc;
    // Comparing with a std::string compares the text; two plain char pointers would compare
    // addresses. The type text/xml is used here, so it is covered as well as application/xml.
    const TStatus s = kinds.Read(*kinds.ByPath(name == std::string("sale") ? "receipt" : "return"),
                                 "text/xml", text.str(), doc);
    EXPECT_TRUE(s.ok()) << name << ": " << s.message();
  }
  // The limit belongs to the table and is not shared: this one takes three items while the
  // standard table keeps 500, as the last check confirms.
  const TKinds three(StandardKinds(3));
  std::string json = R"({"items":[)";
  // Four items, one over the limit. The comma goes before each item but the first, and the closing
  // brackets are added where the body is used.
  for (int i = 0; i < 4; ++i)
    json += std::string(i ? "," : "") + R"({"name":"A","price":1,"quantity":1})";
  TDocument doc;
  EXPECT_EQ(three.Read(*three.ByPath("receipt"), "application/json", json + "]}", doc).message(),
            "items: an array of 1 to 3 entries");
  // The limit holds for returns and for XML too, and the message names the table's own limit, 3,
  // not the standard 500. DocType is set to Return to match the path.
  EXPECT_EQ(three
                .Read(*three.ByPath("return"), "application/xml",
                      Receipt(kItem + kItem + kItem + kItem, "", "Return"), doc)
                .message(),
            "FiscalDocument/Receipt/Items/Item: an array of 1 to 3 entries");
  EXPECT_EQ(kinds.Describe()["kinds"][0]["schema"]["properties"]["items"]["maxItems"], 500);
}

}  // namespace
}  // namespace kovrad
