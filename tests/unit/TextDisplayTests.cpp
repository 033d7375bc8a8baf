// Non-fiscal text, the drawer and the customer display: the line list, what goes on the wire,
// and the limits.
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

namespace kovra::test {
namespace {

using TextDisplayTest = DocumentTest;

// The attributes are joined straight onto the tag name, so a non-empty list must begin with a
// blank.
std::string Unfiscal(const std::string& inner, const std::string& attrs = "") {
  return "<Unfiscal" + attrs + ">" + inner + "</Unfiscal>";
}

// The lines as the printer gets them: 27 hex, then the text.
std::string TextLine(const std::string& text) {
  // 27 hex is command 39, and the length byte follows it. Bytes are taken as given, without
  // conversion to the printer's code page, so expected lines with Cyrillic text have to be spelt
  // out in hex instead.
  std::string out = "27 " + Hex(std::vector<uint8_t>{static_cast<uint8_t>(text.size())});
  for (unsigned char c : text) out += " " + Hex(std::vector<uint8_t>{c});
  return out;
}

TEST_F(TextDisplayTest, CollectsLinesFromPartsLinesBlocksAndPasses) {
  // A TextPart is held back until a TextLine completes it, so A, B and C become one line "ABC". A
  // Pass or a block first puts held text on a line of its own; text still held at the end is
  // dropped. Blocks split at CR LF, CR or LF: a line end at the start gives an empty line, one at
  // the very end gives none. Text inside a nested element is skipped, and the pieces around it are
  // trimmed and joined with a blank, giving "a c d".
  struct Case {
    const char* name;
    std::string inner;
    std::vector<std::string> lines;
  } cases[] = {
      {"parts joined by a line",
       "<TextPart Text=\"A\"/><TextPart Text=\"B\"/><TextLine Text=\"C\"/>",
       {"ABC"}},
      {"pending added before a pass", "<TextPart Text=\"A\"/><Pass Lines=\"2\"/>", {"A", " ", " "}},
      {"trailing part dropped", "<TextLine Text=\"x\"/><TextPart Text=\"lost\"/>", {"x"}},
      {"part after a block dropped", "<TextBlock>b</TextBlock><TextPart Text=\"lost\"/>", {"b"}},
      {"part after a pass dropped", "<Pass Lines=\"1\"/><TextPart Text=\"lost\"/>", {" "}},
      {"empty line", "<TextLine/>", {""}},
      {"empty line after an empty part", "<TextPart/><TextLine Text=\"\"/>", {""}},
      {"block with CR LF", "<TextBlock>one\r\ntwo</TextBlock>", {"one", "two"}},
      {"block starting with a line end", "<TextBlock>\none\ntwo\n</TextBlock>", {"", "one", "two"}},
      {"block with CR, LF and an empty line",
       "<TextBlock>a\rb\n\nc\r\n</TextBlock>",
       {"a", "b", "", "c"}},
      {"pending added before a block",
       "<TextPart Text=\"p\"/><TextBlock>b</TextBlock>",
       {"p", "b"}},
      {"empty pending not added before a block", "<TextPart/><TextBlock>b</TextBlock>", {"b"}},
      {"block pieces joined with a blank, CDATA trimmed",
       "<TextBlock>a<b>nested</b>c<![CDATA[  d\n ]]>  \n <!-- x --></TextBlock>",
       {"a c d"}},
      {"white-space block adds nothing", "<TextBlock>  \n\t </TextBlock>", {}},
      {"empty block adds nothing", "<TextBlock/>", {}},
      {"entities decoded", "<TextLine Text=\"a&amp;b &lt;c&gt;\"/>", {"a&b <c>"}},
      {"passes of none", "<Pass/><Pass Lines=\"0\"/><Pass Lines=\"-3\"/>", {}},
      {"other children add nothing",
       "<Drawer/><textline Text=\"no\"/><Text Text=\"no\"/>loose text<!-- c -->",
       {}},
      {"nested text elements are not read", "<Group><TextLine Text=\"no\"/></Group>", {}},
  };
  for (const Case& c : cases) {
    // Whole lists are compared, so order and blank lines count. An empty TextLine is the line "",
    // while a Pass adds lines holding one blank.
    EXPECT_EQ(CollectTextLines(Root(Unfiscal(c.inner))), c.lines) << c.name;
  }
}

TEST_F(TextDisplayTest, LineListIsLimitedWithoutMakingTheLinesFirst) {
  // 9999 passes and one more line reach the limit of 10000 exactly, which is still accepted.
  const std::vector<std::string> lines =
      CollectTextLines(Root(Unfiscal("<Pass Lines=\"9999\"/><TextLine Text=\"last\"/>")));
  EXPECT_EQ(lines.size(), kMaxTextLines);
  EXPECT_EQ(lines.back(), "last");

  // The smallest excess is one line, as in 10001 passes or 10000 and a TextLine; a block counts by
  // its pieces, so 9999 and two make 10001. The largest count must be refused before its lines are
  // built, or the test would run out of memory.
  for (const char* inner : {"<Pass Lines=\"10001\"/>", "<Pass Lines=\"2147483647\"/>",
                            "<Pass Lines=\"10000\"/><TextLine/>",
                            "<Pass Lines=\"9999\"/><TextBlock>a\nb</TextBlock>"}) {
    EXPECT_THROW(CollectTextLines(Root(Unfiscal(inner))), std::exception) << inner;
  }
}

TEST_F(TextDisplayTest, TooManyLinesGive303AndSendNothing) {
  Open();
  // Good answers are waiting, so an empty port shows that the printout was refused and did not
  // merely fail for lack of a reply.
  Answer({StatusReply(), Reply(39), Reply(29)});
  EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"a\"/><Pass Lines=\"2147483647\"/>"
                                 "<Drawer/>")),
            303);
  EXPECT_EQ(LastErrorUtf8(), "Too many text lines: the limit is 10000");
  EXPECT_EQ(LogLines().back(), "@Too many text lines: the limit is 10000");
  // Not even the status request went out: the list is made and counted before the printer is
  // spoken to.
  EXPECT_TRUE(port->written.empty());
  // The display shows two lines at most, yet the whole list is still held to the same limit.
  EXPECT_EQ(RunDisplay(Unfiscal("<Pass Lines=\"20000\"/>")), 303);
  EXPECT_TRUE(port->written.empty());
}

TEST_F(TextDisplayTest, WrongRootOrUnreadableTextGives303AndSendsNothing) {
  for (const char* xml : {"<FiscalDocument><TextLine Text=\"a\"/></FiscalDocument>", "<unfiscal/>",
                          "<Unfiscal>", ""}) {
    for (bool display : {false, true}) {
      Open();
      const int32_t r = display ? RunDisplay(xml) : RunUnfiscal(xml);
      EXPECT_EQ(r, 303) << xml;
      EXPECT_TRUE(port->written.empty()) << xml;
      const std::string message = LastErrorUtf8();
      // Picks out the texts that parse but have another root, including "<unfiscal/>", since names
      // are case-sensitive. The unclosed "<Unfiscal>" and the empty text fail in the parser, so
      // just the start of their message is fixed.
      if (xml[0] == '<' && xml[1] != 'U') {
        EXPECT_EQ(message, "Tag is not <Unfiscal>");
      } else {
        EXPECT_EQ(message.rfind("XML parse error: ", 0), 0u) << message;
      }
      EXPECT_EQ(LogLines().back(), "@" + message);
    }
  }
  Open();
  // A null text is refused with 303, as an unreadable one is.
  EXPECT_EQ(RunUnfiscal(nullptr), 303);
  EXPECT_EQ(RunDisplay(nullptr), 303);
}

TEST_F(TextDisplayTest, PrintoutWithoutLinesSendsNothingAndOnlyTheDrawerWhenAsked) {
  // Without lines there is no status request and no closing. CutAfter isn't even parsed, so the
  // value "not read" does no harm. For the drawer its element is enough: the Open attribute and
  // the content are ignored, and 1D is sent on its own.
  struct Case {
    std::string xml;
    std::vector<std::string> sent;
  } cases[] = {
      {Unfiscal(""), {}},
      {Unfiscal("", " CutAfter=\"1\""), {}},
      {Unfiscal("<Pass/><TextPart Text=\"lost\"/>", " CutAfter=\"1\""), {}},
      {Unfiscal("", " CutAfter=\"not read\""), {}},
      {Unfiscal("<Drawer Open=\"no\">ignored</Drawer>"), {"1D"}},
  };
  for (const Case& c : cases) {
    Open();
    Answer({Reply(29)});
    EXPECT_EQ(RunUnfiscal(c.xml), 0) << c.xml;
    EXPECT_EQ(Sent(), c.sent) << c.xml;
    EXPECT_EQ(LastErrorCode(), 0);
  }
}

TEST_F(TextDisplayTest, PrintoutSendsStatusLinesClosingAndDrawer) {
  Open();
  // Seven replies for seven commands: the status, four lines, the closing and the drawer.
  Answer({StatusReply(), Reply(39), Reply(39), Reply(39), Reply(39), Reply(39), Reply(29)});
  const std::string forty(40, 'x');
  EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"Дякуємо!\"/><TextLine/><TextLine Text=\"" +
                                     forty + "\"/><Pass Lines=\"1\"/><Drawer/>",
                                 " CutAfter=\"1\"")),
            0);
  // An empty line is sent as two blanks and a pass as one. Forty characters are cut to 30, and the
  // Ukrainian text arrives with one byte for each character, eight in all.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", "27 08 84 EF AA E3 F3 AC AE 21", TextLine("  "),
                                              TextLine(std::string(30, 'x')), TextLine(" "),
                                              "27 FF", "1D"}));
  EXPECT_TRUE(Logged("Open Drawer..."));
  EXPECT_TRUE(Logged("@UFRUnfiscalPrint()"));
}

TEST_F(TextDisplayTest, ClosingOnlyForCutAfter1) {
  // The attribute is read as an integer and compared with 1, so "+1" closes the printout while 2
  // and -1 do not.
  for (const auto& [attrs, closing] : {std::pair{"", false},
                                       {" CutAfter=\"0\"", false},
                                       {" CutAfter=\"2\"", false},
                                       {" CutAfter=\"-1\"", false},
                                       {" CutAfter=\"1\"", true},
                                       {" CutAfter=\"+1\"", true}}) {
    Open();
    Answer({StatusReply(), Reply(39), Reply(39)});
    EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"a\"/>", attrs)), 0);
    EXPECT_EQ(Sent().size(), closing ? 3u : 2u) << attrs;
  }
}

TEST_F(TextDisplayTest, OpenReceiptIsAnnulledBeforeTheFirstLine) {
  Open();
  // State 0x70 has the open receipt bit 0x40, so command 11 (0B hex) goes out before the text. The
  // status is not asked for again afterwards.
  Answer({StatusReply(0x70), Reply(11), Reply(39)});
  EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"a\"/>")), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", "0B", TextLine("a")}));
  EXPECT_TRUE(Logged("Check is opened. Annulate..."));
}

TEST_F(TextDisplayTest, FirstFailureEndsThePrintout) {
  struct Case {
    const char* name;
    std::vector<TAnswer> answers;
    int32_t result;
    // How many commands go out, counting the one that fails; a higher count would mean that
    // printing went on after the failure. For the closing it is 5: the status, three lines and the
    // closing itself. The drawer makes it 6.
    size_t sent;
  } cases[] = {
      {"status request", {}, 103, 1},
      {"annulment", {StatusReply(0x70), Refusal(11)}, 200, 2},
      {"second line", {StatusReply(), Reply(39), Refusal(39, 0, 0x02)}, 200, 3},
      {"closing", {StatusReply(), Reply(39), Reply(39), Reply(39), Refusal(39)}, 200, 5},
      {"drawer", {StatusReply(), Reply(39), Reply(39), Reply(39), Reply(39), Refusal(29)}, 200, 6},
  };
  for (const Case& c : cases) {
    Open();
    for (const TAnswer& a : c.answers) port->answers.push_back(a);
    EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"1\"/><TextLine Text=\"2\"/>"
                                   "<TextLine Text=\"3\"/><Drawer/>",
                                   " CutAfter=\"1\"")),
              c.result)
        << c.name;
    EXPECT_EQ(Sent().size(), c.sent) << c.name;
    EXPECT_EQ(LastErrorCode(), c.result);
  }
}

TEST_F(TextDisplayTest, BadIntegersGive303AndNothingMoreIsSent) {
  Open();
  // Lines is read while the list is being made, so a bad value stops the call before the status
  // request, although a good line came first.
  EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"a\"/><Pass Lines=\"\"/>")), 303);
  EXPECT_EQ(LastErrorUtf8(), "Bad integer attribute Lines value: \"\"");
  EXPECT_TRUE(port->written.empty());

  // "CutAfter" is read after the lines: they are out, the closing and the drawer are not.
  Open();
  // The last reply is for the drawer and must stay unused.
  Answer({StatusReply(), Reply(39), Reply(39), Reply(29)});
  EXPECT_EQ(RunUnfiscal(Unfiscal("<TextLine Text=\"a\"/><Drawer/>", " CutAfter=\"yes\"")), 303);
  EXPECT_EQ(LastErrorUtf8(), "Bad integer attribute CutAfter value: \"yes\"");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", TextLine("a")}));
  EXPECT_EQ(LogLines().back(), "@Bad integer attribute CutAfter value: \"yes\"");

  // The display builds its list in the same way, and a fraction is not an integer.
  Open();
  EXPECT_EQ(RunDisplay(Unfiscal("<Pass Lines=\"1.5\"/>")), 303);
  EXPECT_TRUE(port->written.empty());
}

TEST_F(TextDisplayTest, DisplayWritesLines0And1Only) {
  struct Case {
    const char* name;
    std::string inner;
    // A display command is 1B hex, the line number 0 or 1, a length byte and the text. A third
    // line is dropped without an error. An empty line is sent with length 0, not as blanks as on
    // paper.
    std::vector<std::string> sent;
  } cases[] = {
      {"three lines",
       "<TextLine Text=\"one\"/><TextLine Text=\"two\"/><TextLine Text=\"three\"/>",
       {"1B 00 03 6F 6E 65", "1B 01 03 74 77 6F"}},
      {"one line", "<TextLine Text=\"Ціна\"/>", {"1B 00 04 96 69 AD A0"}},
      {"empty line as empty text",
       "<TextLine/><TextLine Text=\"b\"/>",
       {"1B 00 00", "1B 01 01 62"}},
      {"cut to 20",
       "<TextBlock>" + std::string(25, 'z') + "</TextBlock>",
       {"1B 00 14" +
        [] {
          // Twenty times " 7A", the letter z, to match the length byte 14 hex: the display cuts 25
          // characters to 20.
          std::string s;
          for (int i = 0; i < 20; ++i) s += " 7A";
          return s;
        }()}},
      {"nothing", "<Drawer/>", {}},
  };
  for (const Case& c : cases) {
    Open();
    Answer({Reply(27), Reply(27)});
    // CutAfter is set here to show that it has no effect on the display.
    EXPECT_EQ(RunDisplay(Unfiscal(c.inner, " CutAfter=\"1\"")), 0) << c.name;
    EXPECT_EQ(Sent(), c.sent) << c.name;
    EXPECT_TRUE(Logged("@UFRCustomerDisplay()"));
  }
}

TEST_F(TextDisplayTest, DisplayStopsAtAFailedFirstLine) {
  Open();
  // Status 0x01 means not ready and fails the first line. The good reply behind it would let the
  // second through if the call went on.
  Answer({Refusal(27, 0, 0x01), Reply(27)});
  EXPECT_EQ(RunDisplay(Unfiscal("<TextLine Text=\"a\"/><TextLine Text=\"b\"/>")), 200);
  EXPECT_EQ(Sent(), std::vector<std::string>{"1B 00 01 61"});
  EXPECT_EQ(LastErrorUtf8(), "Принтер не готовий");

  // A display that is not connected is no failure of a display line.
  Open();
  // Status 0x10 is passed over for command 27, so the first line counts as done and the second
  // follows.
  Answer({Reply(27, 0x30, {}, 0x10), Reply(27, 0x30, {}, 0x10)});
  EXPECT_EQ(RunDisplay(Unfiscal("<TextLine Text=\"a\"/><TextLine Text=\"b\"/>")), 0);
  EXPECT_EQ(Sent().size(), 2u);
}

}  // namespace
}  // namespace kovra::test
