// Whatever the host passes, every export gives a clear result with its message and the
// instance keeps working: huge and deeply nested documents, entities, bytes that are not
// UTF-8, NUL and FF bytes, long names, many items, numbers out of every range, null pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "UFRTypes.h"
#include "support/MemoryHost.h"

namespace kovra::reliability {
namespace {

// The full size is reserved first, so building 10 MB out of one-byte pieces does not keep moving
// the text to larger blocks.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The item commands (13 or 7) the device sent, as bodies.
std::vector<vp::TBytes> ItemBodies(const TMemoryHost& host) {
  // The result holds copies in sending order, and a command the printer refused is among them.
  // Tests that count items clear the wire first, so that earlier receipts do not add to the
  // number.
  std::vector<vp::TBytes> items;
  for (const vp::TBytes& b : host.Frames()) {
    if (b.size() > 2 && (b[1] == 13 || b[1] == 7)) items.push_back(b);
  }
  return items;
}

// The name field of an item body: its length byte is body byte 11.
std::string ItemName(const vp::TBytes& body) {
  // The body must hold 12 bytes plus the name itself, which is why the tests assert the number of
  // items before they index one. A length byte of 0 gives an empty string.
  return std::string(body.begin() + 12, body.begin() + 12 + body[11]);
}

// Both arguments go into the XML as they are, so a caller can place broken values and bytes on
// purpose and must escape quotes itself. Price 100 with quantity 1000 comes to 100, so the fixed
// payment of 100000 more than covers such an item.
std::string ItemXml(const std::string& attributes, const std::string& inside = "") {
  return "<FiscalDocument DocType=\"Receipt\"><Receipt><Items><Item " + attributes + ">" + inside +
         "</Item></Items><Payments><Payment TypeIndex=\"0\" Value=\"100000\"/></Payments>"
         "</Receipt></FiscalDocument>";
}

class HostileInput : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on an instance that
  // did not start.
  void SetUp() override { ASSERT_EQ(host.Init(), 0); }

  // After whatever came before, the instance still prints a plain receipt.
  void ExpectStillWorking() {
    // Quantity 1000 is one unit, so the total is 1250 and the payment matches it exactly. The
    // result alone is not enough: the printer's own state must also show the receipt closed. A
    // test that made an Init fail has to run a good one before calling this.
    EXPECT_EQ(host.Fiscal(ReceiptXml({"Milk:1250:1000"}, 1250)), 0);
    EXPECT_FALSE(host.printer.Fiscal().ReceiptOpen());
  }

  TMemoryHost host;
};

TEST_F(HostileInput, TenMegabyteDocuments) {
  {
    SCOPED_TRACE("an item name of 10 MB");
    host.ClearWire();
    // An overlong name is no error: the call still returns 0 and the item is still sent.
    EXPECT_EQ(host.Fiscal(ReceiptXml({Repeat("x", 10 << 20) + ":100:1000"}, 100)), 0);
    // A name needing more than 1023 UTF-16 units goes to the printer empty.
    ASSERT_EQ(ItemBodies(host).size(), 1u);
    EXPECT_EQ(ItemName(ItemBodies(host)[0]), "");
  }
  {
    SCOPED_TRACE("a text block of 10 MB in lines of 40: more lines than a printout takes");
    host.ClearWire();
    // 10485760 / 40 gives 262144 lines, each of 39 letters and a line break, far over the limit of
    // 10000.
    const std::string block = Repeat(std::string(39, 'y') + "\n", (10 << 20) / 40);
    EXPECT_EQ(host.Unfiscal("<Unfiscal><TextBlock>" + block + "</TextBlock></Unfiscal>"), 303);
    EXPECT_EQ(host.LastError().messageUtf8, "Too many text lines: the limit is 10000");
    // The limit is applied before the first command goes out, so a refused block leaves no partly
    // printed text.
    EXPECT_TRUE(host.Commands().empty());
  }
  {
    SCOPED_TRACE("10 MB of comment around a display text");
    EXPECT_EQ(host.Display("<Unfiscal><!--" + Repeat("z", 10 << 20) +
                           "--><TextLine Text=\"Hi\"/></Unfiscal>"),
              0);
    EXPECT_EQ(host.printer.Fiscal().DisplayLine(0), "Hi");
  }
  ExpectStillWorking();
}

TEST_F(HostileInput, TenMegabyteDocumentGoesWholeIntoTheXmlLog) {
  TMemoryHost deep;
  ASSERT_EQ(deep.Init(3), 0);
  const std::string xml =
      "<FiscalDocument DocType=\"None\"><!--" + Repeat("q", 10 << 20) + "--></FiscalDocument>";
  EXPECT_EQ(deep.Fiscal(xml), 0);
  const std::string xmlLog = test::ReadFile(deep.dir.Path() + "/KOVRAT5(1)XML.LOG");
  // The log must be larger than the document because it holds more than the bare text. The search
  // below then needs the document in one unbroken piece, so a cut or a split anywhere in the 10 MB
  // makes it fail.
  EXPECT_GT(xmlLog.size(), xml.size());
  EXPECT_NE(xmlLog.find(xml), std::string::npos);
}

TEST_F(HostileInput, NestingOneHundredThousandDeep) {
  // Recursion that took one stack frame per level would need 100000 of them here, so this depth
  // shows whether the documents are walked without using up the stack.
  const std::string open = Repeat("<a>", 100000), close = Repeat("</a>", 100000);
  host.ClearWire();
  // Deep elements are no items and no text lines: nothing to print, and no failure.
  EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"Receipt\"><Receipt><Items>" + open + close +
                        "</Items></Receipt></FiscalDocument>"),
            0);
  EXPECT_TRUE(ItemBodies(host).empty());
  EXPECT_EQ(
      host.Unfiscal("<Unfiscal><TextBlock>" + open + "deep" + close + "</TextBlock></Unfiscal>"),
      0);
  // Never closed: the reader's own message.
  EXPECT_EQ(host.Unfiscal("<Unfiscal>" + open), 303);
  // rfind with position 0 can match only at the very start, so this is a "begins with" check; the
  // rest of the message is left open and shown if the check fails.
  EXPECT_EQ(host.LastError().messageUtf8.rfind("XML parse error: ", 0), 0u)
      << host.LastError().messageUtf8;
  // The parameter is there and well formed, but 100000 levels down. Parameters at that depth are
  // not picked up, so the text parses and the port still counts as missing.
  EXPECT_EQ(
      host.InitWith("<P>" + open + "<Parameter Name=\"Port\" StringValue=\"X\"/>" + close + "</P>"),
      302);
  EXPECT_EQ(host.LastError().messageUtf8, "Parameter not found: \"Port\"");
  // The refused parameters must be followed by a good Init, or the closing receipt would test an
  // instance without a working setup.
  ASSERT_EQ(host.Init(), 0);
  ExpectStillWorking();
}

TEST_F(HostileInput, AThousandEntities) {
  {
    SCOPED_TRACE("a thousand character references in a name: decoded, then cut to 50");
    host.ClearWire();
    // Each reference stands for one UTF-16 unit, so the decoded name has 1000 units. That is below
    // the 1023 where a name turns empty, so it is cut to the field's 50 bytes instead.
    EXPECT_EQ(host.Fiscal(ItemXml("Name=\"" + Repeat("&#x410;", 1000) +
                                  "\" PricePerOne=\"100\" Quantity=\"1000\"")),
              0);
    ASSERT_EQ(ItemBodies(host).size(), 1u);
    EXPECT_EQ(ItemName(ItemBodies(host)[0]), std::string(50, '\x80'));  // А in the printer's code
  }
  {
    SCOPED_TRACE("a thousand entities declared inside each other: never expanded");
    // e0 is "lol" and each later entity names the one before it twice: e1 would give 2 copies, e2
    // would give 4, and e999 would give 2 to the power of 999. Any attempt at expansion would
    // therefore never finish.
    std::string dtd = "<!DOCTYPE Unfiscal [<!ENTITY e0 \"lol\">";
    for (int i = 1; i < 1000; ++i) {
      dtd += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";&e" +
             std::to_string(i - 1) + ";\">";
    }
    dtd += "]>";
    host.ClearWire();
    // The declarations are skipped and the reference stays as it was written.
    EXPECT_EQ(host.Unfiscal(dtd + "<Unfiscal><TextLine Text=\"&e999;\"/></Unfiscal>"), 0);
    // The last tape line must be the six characters of the reference itself, neither "lol" nor an
    // empty line.
    EXPECT_EQ(host.printer.Fiscal().Tape().Lines().back(), "&e999;");
  }
  ExpectStillWorking();
}

TEST_F(HostileInput, BytesThatAreNotUtf8PrintAsBlanks) {
  // In order: an overlong form of NUL, a lone surrogate, a value above U+10FFFF, a continuation
  // byte without a start, a three-byte sequence cut short, and two bytes that UTF-8 never uses.
  const std::string bad[] = {"\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80",
                             "\x80",     "\xE2\x82",     "\xFF\xFE"};
  for (const std::string& b : bad) {
    SCOPED_TRACE(b.size());
    host.ClearWire();
    EXPECT_EQ(host.Fiscal(ItemXml("Name=\"a" + b + "z\" PricePerOne=\"100\" Quantity=\"1000\"")),
              0);
    ASSERT_EQ(ItemBodies(host).size(), 1u);
    const std::string name = ItemName(ItemBodies(host)[0]);
    // Between "a" and "z" there must be at least one blank, however many the bad bytes turn into.
    // The check is fatal because front, back and size() - 2 below need a name of this length.
    ASSERT_GE(name.size(), 3u);
    EXPECT_EQ(name.front(), 'a');
    EXPECT_EQ(name.back(), 'z');
    // Finding no character other than a blank means that the whole middle of the name is blanks.
    EXPECT_EQ(name.substr(1, name.size() - 2).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(host.Unfiscal(UnfiscalXml({"a" + b + "z"})), 0);
    EXPECT_EQ(host.Display(UnfiscalXml({"a" + b + "z"})), 0);
  }
  // Not UTF-8 in a name the driver compares: no match, no failure of its own.
  EXPECT_EQ(host.Fiscal("<FiscalDocument DocType=\"Rec\xFFipt\"/>"), 0);
  // The literal is split because a hex escape takes every hex digit after it: the "D" of
  // "Document" would otherwise become part of "\x80". An unknown DocType above returns 0, while an
  // unknown root element is refused with 303.
  EXPECT_EQ(host.Fiscal("<Fiscal\xC0\x80"
                        "Document/>"),
            303);
  EXPECT_EQ(host.LastError().messageUtf8, "Tag is not <FiscalDocument>");
  ExpectStillWorking();
}

TEST_F(HostileInput, NulAndFfBytes) {
  // The host's text ends at its first NUL: the rest is never seen.
  const std::string withNul = std::string("<Unfiscal><TextLine Text=\"a\"/>\0</Unfiscal>", 42);
  host.ClearWire();
  // The length of 42 is 30 bytes before the NUL, the NUL and the 11 bytes of the closing tag. It
  // is given explicitly because a string built from the bare literal would already stop at the
  // NUL. The driver sees an element that is never closed, hence the parse error.
  EXPECT_EQ(host.Unfiscal(withNul), 303);
  EXPECT_EQ(host.LastError().messageUtf8.rfind("XML parse error: ", 0), 0u);
  EXPECT_TRUE(host.Commands().empty());
  EXPECT_EQ(host.Fiscal(std::string(1000, '\xFF')), 303);
  EXPECT_EQ(host.Display(std::string(1000, '\xFF')), 303);
  // Text without any markup is refused everywhere, but by a different code: 303 for documents and
  // 302 for parameters. A refused InitWith is why Init follows.
  EXPECT_EQ(host.InitWith(std::string(1000, '\xFF')), 302);
  ASSERT_EQ(host.Init(), 0);
  // FF inside names and values is text like any other.
  EXPECT_EQ(host.Unfiscal("<Unfiscal><Text\xFF/><TextLine Text=\"\xFF\xFF\"/></Unfiscal>"), 0);
  ExpectStillWorking();
}

TEST_F(HostileInput, NamesOfFiveThousandCharacters) {
  const std::string name(5000, 'N');
  host.ClearWire();
  // Element and attribute names.
  EXPECT_EQ(host.Fiscal("<" + name + "/>"), 303);
  EXPECT_EQ(host.LastError().messageUtf8, "Tag is not <FiscalDocument>");
  // The long DocType matches no known type, which is not an error, and the unknown attribute
  // before it is passed over.
  EXPECT_EQ(host.Fiscal("<FiscalDocument " + name + "=\"1\" DocType=\"" + name + "\"/>"), 0);
  EXPECT_EQ(host.Unfiscal("<Unfiscal><" + name + "/><TextLine " + name +
                          "=\"x\" Text=\"ok\"/></Unfiscal>"),
            0);
  // Values: the printer's fields take their first bytes; too long for the conversion, empty.
  host.ClearWire();
  // The two items cost 100 each, so a payment of 200 settles the receipt. The first name is below
  // the conversion limit of 1023 units and the second is above it, so one is cut and the other is
  // emptied.
  EXPECT_EQ(host.Fiscal(ReceiptXml({std::string(1000, 'i') + ":100:1000", name + ":100:1000"}, 200,
                                   "Receipt", name)),
            0);
  const std::vector<vp::TBytes> items = ItemBodies(host);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(ItemName(items[0]), std::string(50, 'i'));
  EXPECT_EQ(ItemName(items[1]), "");
  // The operator name has the same 5000 characters as the second item but is cut to 15 instead of
  // emptied, so the two fields do not share one rule.
  EXPECT_EQ(host.printer.Fiscal().OperatorName(), std::string(15, 'N'));
  EXPECT_EQ(host.Display(UnfiscalXml({std::string(1000, 'd')})), 0);
  EXPECT_EQ(host.printer.Fiscal().DisplayLine(0), std::string(20, 'd'));

  // A port name of 5000 characters that cannot be opened: the message is cut to 255 bytes.
  host.failOpen = true;
  EXPECT_EQ(host.InitWith(TMemoryHost::Params(2, name)), 1);
  // The opening words and the quote take 14 bytes, so 241 letters of the name fit and the closing
  // quote is lost.
  EXPECT_EQ(host.LastError().messageUtf8, ("Can not open \"" + name).substr(0, 255));
  // Each text comes back as a length byte followed by its characters, so a limit of 255 needs a
  // buffer of 256.
  uint8_t options[8], driver[256], version[256], port[256];
  EXPECT_EQ(UFRGetOptions(1, options, driver, 255, version, 255, port, 255), 0);
  // The port name can be read back although opening the port failed, cut to the 255 characters a
  // length byte can count.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(port + 1), port[0]), name.substr(0, 255));
  // The flag has to be cleared before Init, which would otherwise fail to open its port as well.
  host.failOpen = false;
  ASSERT_EQ(host.Init(), 0);
  ExpectStillWorking();
}

TEST_F(HostileInput, TenThousandItemsEndWhereThePrinterStops) {
  // 10000 items at 5 come to 50000, the amount paid below, so the number of items is the only
  // thing wrong with this receipt.
  std::vector<std::string> items(10000, "Nail:5:1000");
  host.ClearWire();
  EXPECT_EQ(host.Fiscal(ReceiptXml(items, 50000)), 200);
  EXPECT_EQ(host.LastError().messageUtf8, "Помилка 31. Привищення регiстрацiй в чеку");
  // The printer's 500 lines, then the refused 501st; nothing after it.
  EXPECT_EQ(ItemBodies(host).size(), 501u);
  EXPECT_EQ(host.Commands().back(), 13);
  // The driver sends no cancel after the refusal, so the receipt is still open here. The printouts
  // and the receipt that follow must succeed all the same.
  EXPECT_TRUE(host.printer.Fiscal().ReceiptOpen());
  // Ten thousand lines are exactly what a printout takes; one more is refused before printing.
  EXPECT_EQ(host.Unfiscal(UnfiscalXml(std::vector<std::string>(10000, "l"))), 0);
  // Without this the commands of the printout just made would still be on the wire, and the check
  // for an empty one would fail.
  host.ClearWire();
  EXPECT_EQ(host.Unfiscal(UnfiscalXml(std::vector<std::string>(10001, "l"))), 303);
  EXPECT_TRUE(host.Commands().empty());
  ExpectStillWorking();
}

// Texts that are no signed 32-bit integer.
const char* const kNotInt32[] = {
    "2147483648", "-2147483649", "99999999999999999999", "", "abc", "1e3", "0x10", " 7",
    "7 ",         "--1"};

TEST_F(HostileInput, IntegerAttributesThatAreNoIntegersGive303WithTheirName) {
  struct TCase {
    const char* attribute;
    // Puts the bad text into the attribute under test, sends the document and returns the export's
    // result.
    std::function<int32_t(TMemoryHost&, const std::string&)> run;
  };
  const auto item = [](const std::string& attrs, const std::string& inside = "") {
    // Captured by value, because the returned function is called long after the parameters of
    // "item" are gone.
    return [attrs, inside](TMemoryHost& h, const std::string& v) {
      // The captured texts are const and must keep their "#" for the next value, so the
      // replacement works on copies.
      std::string a = attrs, in = inside;
      for (std::string* s : {&a, &in}) {
        // Only one of the two texts carries the "#", so the other is left alone. With "abc",
        // PricePerOne="#" becomes PricePerOne="abc".
        const size_t at = s->find('#');
        if (at != std::string::npos) s->replace(at, 1, v);
      }
      return h.Fiscal(ItemXml(a, in));
    };
  };
  const TCase cases[] = {
      {"PricePerOne", item("Name=\"x\" PricePerOne=\"#\" Quantity=\"1000\"")},
      {"Quantity", item("Name=\"x\" PricePerOne=\"1\" Quantity=\"#\"")},
      {"Code", item("Name=\"x\" PricePerOne=\"1\" Quantity=\"1000\" Code=\"#\"")},
      {"TaxRateIndex", item("Name=\"x\" PricePerOne=\"1\" Quantity=\"1000\"",
                            "<Taxes><Tax TaxRateIndex=\"#\"/></Taxes>")},
      {"Value", item("Name=\"x\" PricePerOne=\"1\" Quantity=\"1000\"",
                     "<Discounts><Discount Name=\"d\" Value=\"#\"/></Discounts>")},
      {"TypeIndex",
       [](TMemoryHost& h, const std::string& v) {
         return h.Fiscal(
             "<FiscalDocument DocType=\"Receipt\"><Receipt><Items/><Payments><Payment "
             "TypeIndex=\"" +
             v + "\" Value=\"1\"/></Payments></Receipt></FiscalDocument>");
       }},
      {"Lines",
       [](TMemoryHost& h, const std::string& v) {
         return h.Unfiscal("<Unfiscal><TextLine Text=\"a\"/><Pass Lines=\"" + v +
                           "\"/></Unfiscal>");
       }},
      {"CutAfter",
       [](TMemoryHost& h, const std::string& v) {
         return h.Unfiscal("<Unfiscal CutAfter=\"" + v + "\"><TextLine Text=\"a\"/></Unfiscal>");
       }},
      {"IntegerValue",
       [](TMemoryHost& h, const std::string& v) {
         // Port is supplied as well, so a missing port cannot be the reason for the 302.
         return h.InitWith("<P><Parameter Name=\"PswReport\" IntegerValue=\"" + v +
                           "\"/><Parameter Name=\"Port\" StringValue=\"M\"/></P>");
       }},
  };
  // Nine attributes with ten texts each make 90 calls on one instance, so a refusal that damaged
  // its state would show up in a later call.
  for (const TCase& c : cases) {
    for (const char* v : kNotInt32) {
      SCOPED_TRACE(std::string(c.attribute) + "=\"" + v + "\"");
      const int32_t r = c.run(host, v);
      // The conversion to std::string makes this a comparison of characters; two plain char
      // pointers would be compared by address.
      EXPECT_EQ(r, std::string(c.attribute) == "IntegerValue" ? 302 : 303);
      EXPECT_EQ(host.LastError().code, r);
      // The message quotes the text exactly as written, so " 7" keeps its blank and an empty value
      // shows as "".
      EXPECT_EQ(host.LastError().messageUtf8,
                "Bad integer attribute " + std::string(c.attribute) + " value: \"" + v + "\"");
      if (r == 302) {
        // Only the parameter case ends in a failed Init, and the next value needs a running
        // instance again.
        ASSERT_EQ(host.Init(), 0);
      }
    }
  }
  // Bad figures are found before anything of the receipt is sent.
  EXPECT_FALSE(host.printer.Fiscal().ReceiptOpen());
  ExpectStillWorking();
}

TEST_F(HostileInput, IntegersAtTheEndsOfTheirRanges) {
  struct TCase {
    const char* what;
    std::string xml;
    int32_t result;     // -1: the printer decides (0 or 200)
    std::string bytes;  // the item command's fields after the code, when checked
  };
  const auto itemXml = [](const std::string& price, const std::string& quantity,
                          const std::string& code, const std::string& tax) {
    return ItemXml("Name=\"x\" PricePerOne=\"" + price + "\" Quantity=\"" + quantity +
                       "\" Code=\"" + code + "\"",
                   "<Taxes><Tax TaxRateIndex=\"" + tax + "\"/></Taxes>");
  };
  // The bytes are the quantity in three bytes, 03, the price in four bytes and the tax group,
  // numbers low byte first: quantity 1000 is E8 03 00 and price -1 is FF FF FF FF. The tax byte
  // fits 80 plus the index, cut to one byte: -1 gives 7F, and 2147483647 gives 8000007F and so 7F
  // too. Quantity 16777215 fills its three bytes, and 16777216 is refused.
  const TCase cases[] = {
      {"negative price", itemXml("-1", "1000", "1", "0"), -1, "E8 03 00 03 FF FF FF FF 80"},
      {"largest price", itemXml("2147483647", "1", "1", "0"), -1, "01 00 00 03 FF FF FF 7F 80"},
      {"smallest price", itemXml("-2147483648", "1", "1", "0"), -1, "01 00 00 03 00 00 00 80 80"},
      {"negative quantity", itemXml("100", "-1", "1", "0"), -1, "FF FF FF 03 64 00 00 00 80"},
      {"largest quantity of 24 bits", itemXml("1", "16777215", "1", "0"), -1,
       "FF FF FF 03 01 00 00 00 80"},
      {"quantity beyond 24 bits", itemXml("1", "16777216", "1", "0"), 303, ""},
      {"largest quantity", itemXml("1", "2147483647", "1", "0"), 303, ""},
      {"smallest quantity", itemXml("1", "-2147483648", "1", "0"), 303, ""},
      {"negative article code", itemXml("100", "1000", "-1", "0"), -1, ""},
      {"largest article code", itemXml("100", "1000", "2147483647", "0"), -1, ""},
      {"negative tax group", itemXml("100", "1000", "1", "-1"), -1, "E8 03 00 03 64 00 00 00 7F"},
      {"huge tax group", itemXml("100", "1000", "1", "2147483647"), -1,
       "E8 03 00 03 64 00 00 00 7F"},
      {"smallest discount",
       ItemXml("Name=\"x\" PricePerOne=\"100\" Quantity=\"1000\"",
               "<Discounts><Discount Value=\"-2147483648\"/></Discounts>"),
       303, ""},
      {"largest discount",
       ItemXml("Name=\"x\" PricePerOne=\"100\" Quantity=\"1000\"",
               "<Discounts><Discount Value=\"2147483647\"/></Discounts>"),
       -1, ""},
      {"negative payment type",
       "<FiscalDocument DocType=\"Receipt\"><Receipt><Items/><Payments><Payment TypeIndex=\"-1\" "
       "Value=\"1\"/></Payments></Receipt></FiscalDocument>",
       303, ""},
      {"payment type beyond a byte",
       "<FiscalDocument DocType=\"Receipt\"><Receipt><Items/><Payments><Payment TypeIndex=\"256\" "
       "Value=\"1\"/></Payments></Receipt></FiscalDocument>",
       303, ""},
      {"negative and smallest payments are passed over",
       "<FiscalDocument DocType=\"Receipt\"><Receipt><Items><Item Name=\"x\" PricePerOne=\"100\" "
       "Quantity=\"1000\"/></Items><Payments><Payment TypeIndex=\"0\" Value=\"-1\"/><Payment "
       "TypeIndex=\"0\" Value=\"-2147483648\"/><Payment TypeIndex=\"0\" Value=\"100\"/>"
       "</Payments></Receipt></FiscalDocument>",
       0, ""},
      {"largest payment", ReceiptXml({"Milk:1250:1000"}, 2147483647), -1, ""},
      {"cash beyond 32 bits",
       "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"4294967296\"/></FiscalDocument>",
       303, ""},
      {"cash out of 32 bits",
       "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"-4294967295\"/></FiscalDocument>",
       -1, ""},
      {"cash of 30 digits",
       "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"-" + std::string(30, '9') +
           "\"/></FiscalDocument>",
       303, ""},
      {"report numbers out of range",
       "<FiscalDocument DocType=\"Report\"><Report ReportType=\"BriefByNumber\" "
       "Parameters=\"99999999999;-5\"/></FiscalDocument>",
       -1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearWire();
    const int32_t r = host.Fiscal(c.xml);
    if (c.result >= 0) {
      EXPECT_EQ(r, c.result);
    } else {
      // The driver must pass these values on, so a 303 fails here; whether the printer takes them
      // is left open.
      EXPECT_TRUE(r == 0 || r == 200) << r;
    }
    // The stored error follows every call, so after a success its code must be back at 0.
    EXPECT_EQ(host.LastError().code, r);
    if (r != 0) {
      EXPECT_FALSE(host.LastError().messageUtf8.empty());
    }
    if (r == 303) {
      EXPECT_EQ(host.LastError().messageUtf8.rfind("Value out of range: ", 0), 0u);
    }
    // Success means the printer has no receipt left open.
    if (r == 0) {
      EXPECT_FALSE(host.printer.Fiscal().ReceiptOpen());
    }
    if (!c.bytes.empty()) {
      const std::vector<vp::TBytes> items = ItemBodies(host);
      // This holds even when the printer answered with a refusal, since the item command was sent
      // before that.
      ASSERT_EQ(items.size(), 1u);
      // Nine bytes from body byte 2 are bytes 2 to 10: they start behind the command code and end
      // just before the name's length byte.
      EXPECT_EQ(vp::Hex(items[0].data() + 2, 9), c.bytes);
    }
  }
  // A report's numbers that are no 16-bit values are sent as their low 16 bits, or 0.
  host.ClearWire();
  // The result is not looked at because only the bytes sent matter here.
  host.Fiscal(
      "<FiscalDocument DocType=\"Report\"><Report ReportType=\"BriefByNumber\" "
      "Parameters=\"99999999999;-5\"/></FiscalDocument>");
  const vp::TBytes report = host.Frames().back();
  // The bytes read below are 4 to 7, so a shorter body has to stop the test first.
  ASSERT_EQ(report.size(), 9u);
  // -5 is FFFB in 16 bits, sent low byte first as FB FF. The low 16 bits of 99999999999 would be
  // E7FF, so the 00 00 shows that a number this large is replaced by 0 and not cut.
  EXPECT_EQ(vp::Hex(report.data() + 4, 4), "00 00 FB FF");
  ExpectStillWorking();
}

TEST_F(HostileInput, ParameterIntegersAtTheEndsOfTheirRanges) {
  EXPECT_EQ(host.InitWith("<P><Parameter Name=\"LogLevel\" IntegerValue=\"-2147483648\"/>"
                          "<Parameter Name=\"Port\" StringValue=\"M\"/>"
                          "<Parameter Name=\"PswReport\" IntegerValue=\"2147483647\"/>"
                          "<Parameter Name=\"PswCashier0\" IntegerValue=\"-1\"/></P>"),
            0);
  host.ClearWire();
  host.Fiscal("<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/></FiscalDocument>");
  // The passwords go out as their low 16 bits.
  EXPECT_EQ(vp::Hex(host.Frames().back().data() + 2, 2), "FF FF");
  // This starts the instance again without a Done in between, and the new parameters leave out the
  // passwords.
  EXPECT_EQ(host.InitWith("<P><Parameter Name=\"LogLevel\" IntegerValue=\"2147483647\"/>"
                          "<Parameter Name=\"Port\" StringValue=\"M\"/></P>"),
            0);
  ExpectStillWorking();
}

TEST_F(HostileInput, NullPointersFromTheHostAreRefusedOrSkippedAndNothingIsWritten) {
  // The exports are called directly, with number 1, the instance whose error the host object
  // reads.
  EXPECT_EQ(UFRFiscalDocument(1, nullptr, 0, nullptr), 303);
  EXPECT_EQ(host.LastError().code, 303);
  EXPECT_FALSE(host.LastError().messageUtf8.empty());
  // The result pointer is optional: the report runs and the call returns 0 without it.
  EXPECT_EQ(UFRFiscalDocument(1,
                              "<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/>"
                              "</FiscalDocument>",
                              0, nullptr),
            0);
  EXPECT_EQ(UFRUnfiscalPrint(1, nullptr, 0), 303);
  EXPECT_EQ(UFRCustomerDisplay(1, nullptr, 0), 303);
  EXPECT_EQ(UFRGetStatus(1, nullptr, 0x8000), 0);
  EXPECT_EQ(UFRGetOptions(1, nullptr, nullptr, 255, nullptr, 255, nullptr, 255), 0);
  // Buffers given beside null ones are written; the null ones are skipped.
  uint8_t version[16];
  // The filler makes untouched bytes visible. "1.01" takes the length byte and bytes 1 to 4, so
  // byte 5 must still be CC although the limit passed is 255.
  std::memset(version, 0xCC, sizeof version);
  EXPECT_EQ(UFRGetOptions(1, nullptr, nullptr, 255, version, 255, nullptr, 255), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(version + 1), version[0]), "1.01");
  EXPECT_EQ(version[5], 0xCC);
  // These calls have no result to compare; it is enough that they return.
  UFRGetLastLogicError(1, nullptr);
  UFRGetLastLogicError(99, nullptr);
  // Number 99 was never initialised. The number is checked before the pointers, so a null document
  // gives 5 here and not the 303 that instance 1 returns.
  EXPECT_EQ(UFRGetStatus(99, nullptr, 0), 5);
  EXPECT_EQ(UFRFiscalDocument(99, nullptr, 0, nullptr), 5);
  EXPECT_EQ(UFRGetOptions(99, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 5);
  UFRDone(99);
  // A null parameter text is no XML.
  EXPECT_EQ(UFRInit(1, nullptr, nullptr, 0), 302);
  EXPECT_FALSE(host.LastError().messageUtf8.empty());
  ASSERT_EQ(host.Init(), 0);
  ExpectStillWorking();
}

}  // namespace
}  // namespace kovra::reliability
