// A fiscal document's way in: the root check, pending documents, the cashier's name and the
// dispatch by document type and report kind.
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

namespace kovra::test {
namespace {

using FiscalDispatchTest = DocumentTest;

// The root is checked before anything is sent, so no reply is queued and the port must stay
// untouched. The first case carries a valid DocType on a wrong root, which shows that the type is
// not even logged then.
TEST_F(FiscalDispatchTest, UnreadableDocumentsGive303AndSendNothing) {
  struct Case {
    const char* xml;
    const char* message;  // prefix of LastErrorText
  } cases[] = {
      {"<Receipt DocType=\"Receipt\"/>", "Tag is not <FiscalDocument>"},
      {"not xml at all", "XML parse error: "},
      {"<FiscalDocument DocType=\"Receipt\">", "XML parse error: "},
      {"", "XML parse error: "},
      {"<!-- only a comment -->", "XML parse error: "},
  };
  for (const Case& c : cases) {
    Open(1);
    EXPECT_EQ(FiscalDocument(c.xml), 303) << c.xml;
    EXPECT_EQ(LastErrorCode(), 303);
    // Only the start is compared, because the parser's own detail follows the prefix.
    EXPECT_EQ(LastErrorUtf8().rfind(c.message, 0), 0u) << LastErrorUtf8();
    EXPECT_TRUE(port->written.empty()) << c.xml;
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "@" + LastErrorUtf8()) << "a stamped line, the last one";
    EXPECT_FALSE(Logged("DocType = \"Receipt\""));
  }
}

// Calls the function directly, since the helper takes a std::string and cannot pass null. The
// result integer is cleared even when the document fails, and a null pointer for it is accepted.
TEST_F(FiscalDispatchTest, NullTextIsAnUnreadableDocumentAndTheResultIntegerIsStill0) {
  TSession& s = Open();
  int32_t result = 77;
  EXPECT_EQ(Guard([&] { return PrintFiscalDocument(s, nullptr, &result); }), 303);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Guard([&] { return PrintFiscalDocument(s, "<Receipt/>", nullptr); }), 303);
  EXPECT_TRUE(port->written.empty());
}

// Types match exactly, so another case or a trailing space makes an unknown type. Such a document
// still succeeds after the status request, and the cashier's name in its header is not sent. A
// 50-character type is logged as its first 39 characters.
TEST_F(FiscalDispatchTest, TypesOutsideTheTableOnlyCheckPendingDocuments) {
  const std::string longType(50, 'R');
  struct Case {
    std::string docType;  // "-" for no attribute
    std::string logged;
  } cases[] = {
      {"receipt", "receipt"},   {"RECEIPT", "RECEIPT"},
      {"Receipt ", "Receipt "}, {"-", ""},
      {"Sale", "Sale"},         {longType, longType.substr(0, 39)},
  };
  for (const Case& c : cases) {
    Open();
    Answer({StatusReply()});
    const std::string attr = c.docType == "-" ? "" : " DocType=\"" + c.docType + "\"";
    EXPECT_EQ(FiscalDocument("<FiscalDocument" + attr +
                             "><Header><Operator Name=\"Olena\"/></Header></FiscalDocument>"),
              0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"00"}) << c.docType;
    EXPECT_TRUE(Logged("DocType = \"" + c.logged + "\"")) << c.docType;
  }
}

// The Operator in the header would add a 06 command if reports sent the name, and Sent would show
// it. Unknown kinds, including "x" and "Z " with its space, are logged, send no report and still
// return 0.
TEST_F(FiscalDispatchTest, ReportsGoByTheirKindAndNeverSendTheCashiersName) {
  struct Case {
    const char* reportType;
    std::string sent;  // "" when only the status request goes out
  } cases[] = {
      {"X", "09 00 00"},
      {"Z", "23 00 00"},
      {"ByArticul", "0A 00 00"},
      {"BriefByNumber", "1F 00 00 01 00 0A 00"},
      {"BriefByDate", "1A 00 00 01 05 12 31 05 12"},
      {"DetailByDate", "11 00 00 01 05 12 31 05 12"},
      {"x", ""},
      {"Z ", ""},
      {"Daily", ""},
  };
  for (const Case& c : cases) {
    Open();
    // The echo is the report's code read as hex, so "23" becomes 35. For an unknown kind the
    // second reply is left over.
    Answer({StatusReply(), Reply(c.sent.empty() ? 0
                                                : static_cast<uint8_t>(std::stoi(
                                                      c.sent.substr(0, 2), nullptr, 16)))});
    // The two kinds with "Date" in their name need dates; the others get "1;10", which
    // BriefByNumber sends as 01 00 0A 00.
    const bool dates = std::string(c.reportType).find("Date") != std::string::npos;
    const std::string params = dates ? "2012-05-01;2012-05-31" : "1;10";
    EXPECT_EQ(FiscalDocument(std::string("<FiscalDocument DocType=\"Report\">"
                                         "<Header><Operator Name=\"Olena\"/></Header>"
                                         "<Report ReportType=\"") +
                             c.reportType + "\" Parameters=\"" + params + "\"/></FiscalDocument>"),
              0);
    std::vector<std::string> expected{"00"};
    if (!c.sent.empty()) expected.push_back(c.sent);
    EXPECT_EQ(Sent(), expected) << c.reportType;
    EXPECT_TRUE(
        Logged(std::string("Report \"") + c.reportType + "\"  Parameters \"" + params + "\""));
  }
}

// The element is looked for by its exact name, so Reports does not stand in for Report. This
// happens after the pending check, which is why the status request is already on the wire.
TEST_F(FiscalDispatchTest, ReportWithoutItsElementGives303AfterTheStatusRequest) {
  Open();
  Answer({StatusReply()});
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Report\"><Reports/></FiscalDocument>"), 303);
  EXPECT_EQ(LastErrorUtf8(), "Tag is not <Report>");
  EXPECT_EQ(Sent(), std::vector<std::string>{"00"});
  EXPECT_EQ(LogLines().back(), "@Tag is not <Report>");
}

// Unlike a missing element, a Report without attributes is no error: its empty kind matches no
// report, so nothing follows the status request.
TEST_F(FiscalDispatchTest, ReportWithoutAttributesLogsThemEmpty) {
  Open();
  Answer({StatusReply()});
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Report\"><Report/></FiscalDocument>"), 0);
  EXPECT_TRUE(Logged("Report \"\"  Parameters \"\""));
  EXPECT_EQ(Sent(), std::vector<std::string>{"00"});
}

// The name must be a non-empty Name of an Operator inside Header. With two operators the first one
// counts.
TEST_F(FiscalDispatchTest, CashiersNameIsSentOnlyWhenThereIsOne) {
  struct Case {
    const char* header;
    bool sent;
  } cases[] = {
      {"", false},
      {"<Header/>", false},
      {"<Header><Cashier Name=\"Olena\"/></Header>", false},
      {"<Header><Operator/></Header>", false},
      {"<Header><Operator Name=\"\"/></Header>", false},
      {"<Operator Name=\"Olena\"/>", false},
      {"<Header><Operator Name=\"Olena\"/><Operator Name=\"Ivan\"/></Header>", true},
  };
  for (const Case& c : cases) {
    Open();
    // Replies are taken in the order of the commands, so the one for the name has to stand between
    // status and cash.
    if (c.sent) {
      Answer({StatusReply(), Reply(6), Reply(16)});
    } else {
      Answer({StatusReply(), Reply(16)});
    }
    EXPECT_EQ(FiscalDocument(std::string("<FiscalDocument DocType=\"CashInOut\">") + c.header +
                             "<Payment Value=\"100\"/></FiscalDocument>"),
              0);
    std::vector<std::string> expected{"00"};
    // After the code come a zero byte, two password bytes, the length 5 and the letters of
    // "Olena".
    if (c.sent) expected.push_back("06 00 00 00 05 4F 6C 65 6E 61");
    expected.push_back("10 64 00 00 00");
    EXPECT_EQ(Sent(), expected) << c.header;
  }
}

// The cut is made after the conversion to the printer's code page. The 20 letters would be bytes
// 80 to 93 there, and the first 15, 80 to 8E, remain behind the length byte 0F. Counting UTF-8
// bytes instead would keep only seven whole letters.
TEST_F(FiscalDispatchTest, CashiersNameIsCutTo15PrinterBytesAndItsPasswordIsMasked) {
  Open().SetPasswords({0, 70000});  // low 16 bits: 4464 = 11 70 hex
  Answer({StatusReply(), Reply(6)});
  // 20 Cyrillic letters: two bytes each in UTF-8, one in the printer's code page.
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Receipt\"><Header><Operator "
                           "Name=\"АБВГДЕЖЗИЙКЛМНОПРСТУ\"/></Header><Receipt><Items/>"
                           "</Receipt></FiscalDocument>"),
            0);
  const std::vector<std::string> sent = Sent();
  // Guards the index below. The commands after the name are not this test's concern.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1], "06 00 70 11 0F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E");
  const std::string log = Log();
  // The spaces around the pair keep the search to whole bytes of the logged frame.
  EXPECT_EQ(log.find(" 70 11 "), std::string::npos);
  EXPECT_NE(log.find(" 06 00 ** ** 0F 80"), std::string::npos) << log;
}

TEST_F(FiscalDispatchTest, OpenReceiptIsAnnulledBeforeTheDocument) {
  Open();
  // State 70 hex in the status reply marks a receipt left open. The driver then sends 0B (11) to
  // annul it, and only after that reply the X report, so the three replies follow this order.
  Answer({StatusReply(0x70), Reply(11), Reply(9)});
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Report\"><Report ReportType=\"X\"/>"
                           "</FiscalDocument>"),
            0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", "0B", "09 00 00"}));
  EXPECT_TRUE(Logged("Check is opened. Annulate..."));
}

// Whether the status request gets no answer or the annulment is refused, neither the cashier's
// name nor the receipt may follow. The two causes give different results, 103 for silence and 200
// for a refusal.
TEST_F(FiscalDispatchTest, FailingPendingCheckEndsTheDocument) {
  Open();
  // No answers at all: the printer is silent.
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"O\"/>"
                           "</Header><Receipt><Items/></Receipt></FiscalDocument>"),
            103);
  // The link repeats an unanswered frame, but Sent folds the repeats into one entry.
  EXPECT_EQ(Sent(), std::vector<std::string>{"00"});
  EXPECT_EQ(LastErrorCode(), 103);

  Open();
  // The status succeeds here and the annulment is refused, so the document ends one command later
  // than above.
  Answer({StatusReply(0x70), Refusal(11)});
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Receipt\"><Receipt><Items/></Receipt>"
                           "</FiscalDocument>"),
            200);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", "0B"}));
}

// The receipt holds an item so that going on after the refusal would put further commands on the
// wire. The name command ends in 01 4F, the length and the single letter "O".
TEST_F(FiscalDispatchTest, FailingCashiersNameEndsTheDocument) {
  Open();
  Answer({StatusReply(), Refusal(6)});
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"O\"/>"
                           "</Header><Receipt><Items><Item Quantity=\"1000\"/></Items></Receipt>"
                           "</FiscalDocument>"),
            200);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"00", "06 00 00 00 01 4F"}));
  EXPECT_EQ(LastErrorUtf8(), "Помилка 21. Невiрний пароль");
}

TEST_F(FiscalDispatchTest, CallIsLoggedAndTheLogFlushedOnReturn) {
  Open(1);
  Answer({StatusReply()});
  EXPECT_EQ(FiscalDocument("<FiscalDocument DocType=\"Nothing\"/>"), 0);
  // Read the file without flushing it first: the operation has written it already.
  const std::string text = ReadFile(log().TextPath());
  // The file starts with the UTF-8 byte order mark, and the empty line comes right after it.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF\r\n", 0), 0u) << "an empty line first";
  // The space before the call's name ends the time stamp; the DocType line has no stamp and
  // follows directly.
  EXPECT_NE(text.find(" UFRFiscalDocument()\r\nDocType = \"Nothing\"\r\n"), std::string::npos)
      << text;
}

// A document is written down before it is parsed, so the broken text is in the XML log although
// its call returns 303.
TEST_F(FiscalDispatchTest, EveryDocumentGoesToTheXmlLogFirstEvenAnUnreadableOne) {
  Open(3);
  const std::string fiscal = "<FiscalDocument DocType=\"Nothing\"/>";
  const std::string broken = "<Unfiscal><TextLine";
  const std::string display = "<Unfiscal/>";
  // One reply is enough: it serves the fiscal document's status request, and the other two calls
  // reach their results with none queued.
  Answer({StatusReply()});
  EXPECT_EQ(FiscalDocument(fiscal), 0);
  EXPECT_EQ(RunUnfiscal(broken), 303);
  EXPECT_EQ(RunDisplay(display), 0);
  const std::string xmlLog = ReadFile(log().XmlPath());
  // The line break in front makes sure that each document starts on a line of its own.
  const size_t a = xmlLog.find("\r\n" + fiscal);
  const size_t b = xmlLog.find("\r\n" + broken);
  const size_t c = xmlLog.find("\r\n" + display);
  EXPECT_NE(a, std::string::npos) << xmlLog;
  EXPECT_NE(b, std::string::npos) << xmlLog;
  EXPECT_NE(c, std::string::npos) << xmlLog;
  // Compares positions, since finding all three would not prove that they were logged in the order
  // of the calls.
  EXPECT_TRUE(a < b && b < c);
}

}  // namespace
}  // namespace kovra::test
