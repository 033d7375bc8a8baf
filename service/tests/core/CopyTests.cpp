// A receipt's copy, the answers' warnings and the journal's pages: what each is made from and
// what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Copy.h"
#include "Documents.h"
#include "Journal.h"
#include "Kinds.h"
#include "journal/Init.h"

namespace kovrad {
namespace {

namespace fs = std::filesystem;

// Amounts are kopiykas and quantities are thousandths. The first item is 24.50 less 5.00, or
// 19.50; the second is 420.00 x 0.350 = 147.00. The receipt discount of 10.00 brings 166.50 down
// to 156.50. The payments make 200.00, so 43.50 is change and no payment warning is due. A change
// to any amount here also changes the lines expected in the copy test.
const char* const kSale =
    R"({"operator":"Олена Коваль","items":[{"name":"Хлiб","price":2450,"quantity":1000,)"
    R"("discounts":[{"name":"Акцiя","amount":-500}]},{"name":"Сир","price":42000,"quantity":350,)"
    R"("tax":1}],"discounts":[{"name":"Картка","amount":-1000}],)"
    R"("payments":[{"type":1,"amount":10000},{"type":0,"amount":10000}]})";

// The path must name a kind in the standard table, because the result of ByPath is dereferenced
// unchecked. A refusal is reported with EXPECT, since gtest's ASSERT macros cannot be used in a
// function that returns a value; the caller then still gets the document and runs on.
TDocument Read(const std::string& path, const std::string& body,
               const std::string& type = "application/json") {
  const TKinds& kinds = TKinds::Standard();
  TDocument doc;
  const TStatus s = kinds.Read(*kinds.ByPath(path), type, body, doc);
  EXPECT_TRUE(s.ok()) << s.message();
  return doc;
}

TEST(Warnings, WhatThePrinterDoesUnaskedIsSaid) {
  // One character over the limit of 50, the shortest name that must be warned about.
  const std::string longName(51, 'x');
  const struct {
    const char* path;
    std::string body;
    std::vector<std::string> warnings;
  } cases[] = {
      {"receipt", kSale, {}},
      {"receipt",
       R"({"items":[{"name":"A","price":1001,"quantity":1500}],"payments":[{"type":0,"amount":1000}]})",
       {"payments: 10.00 do not cover the total of 15.02; the driver closes the receipt with its "
        "own closing payment (type 3) for the rest, 5.02"}},
      {"return",
       R"({"items":[{"name":")" + longName + R"(","price":0,"quantity":1}]})",
       {"items[0].name: longer than 50 characters; the printer prints the first 50"}},
      {"cash",
       R"({"operator":"Олександра Петренко","amounts":[100]})",
       {"operator: longer than 15 characters; the printer prints the first 15"}},
      {"text",
       R"({"lines":["a"],"cut":false})",
       {"cut: false: the slip stays open until the next document closes it"}},
      {"text", R"({"lines":[],"drawer":true,"cut":false})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.path, c.body).warnings, c.warnings) << c.body;
  // The driver's XML is read into the same form, and warned about alike.
  const TDocument xml = Read("receipt",
                             R"(<FiscalDocument DocType="Receipt"><Receipt><Items>)"
                             R"(<Item Name="A" PricePerOne="1001" Quantity="1500"/></Items>)"
                             R"(<Payments><Payment TypeIndex="0" Value="1000"/></Payments>)"
                             R"(</Receipt></FiscalDocument>)",
                             "application/xml");
  // The XML above repeats the item and payment of cases[1], so that entry has to keep its place in
  // the table.
  EXPECT_EQ(xml.warnings, cases[1].warnings);
}

// Both times are filled in whatever the state, and they differ by two seconds so that a test can
// tell which one a copy prints.
TJournalEntry Original(const std::string& kind, TDocumentState state, std::string request,
                       std::string message = "") {
  TJournalEntry e;
  e.key = "pos7-000123";
  e.printer = "sim";
  e.kind = kind;
  e.state = state;
  e.request = std::move(request);
  e.message = std::move(message);
  e.acceptedAt = "2026-12-24T10:15:02.113+02:00";
  e.finishedAt = "2026-12-24T10:15:04.020+02:00";
  return e;
}

std::vector<std::string> LinesOf(const std::string& xml) {
  std::vector<std::string> lines;
  // Each search resumes inside the value just taken, and the step of 6 is the length of Text="
  // with its quote. Values come back as they stand in the XML, with entities not decoded.
  for (size_t at = xml.find("Text=\""); at != std::string::npos; at = xml.find("Text=\"", at)) {
    at += 6;
    lines.push_back(xml.substr(at, xml.find('"', at) - at));
  }
  return lines;
}

TEST(Copy, ADoneReceiptIsCopiedWithItsTimeItemsTotalsAndPayments) {
  TDocument doc;
  // The journal keeps the canonical form as the request, so the original is built from that and
  // not from the body the client sent.
  const std::string canonical = Read("receipt", kSale).canonical;
  ASSERT_TRUE(
      CopyDocument(TKinds::Standard(), Original("receipt", TDocumentState::Done, canonical), doc)
          .ok());
  EXPECT_EQ(doc.kind, "copy");
  EXPECT_FALSE(doc.fiscal);
  EXPECT_EQ(doc.call, TDriverCall::Unfiscal);
  // The copy's own request names just the original's key; none of the receipt's content is
  // repeated in it.
  EXPECT_EQ(doc.canonical, R"(json {"copyOf":"pos7-000123"})");
  EXPECT_NE(doc.xml.find("CutAfter=\"1\""), std::string::npos);
  // The slip is 30 characters wide: КОПIЯ has 12 blanks before it to stand in the middle, and
  // amounts end at the right edge. The time is the original's finishedAt (10:15:04), not its
  // acceptedAt (10:15:02). The first item has no tax field and gets the letter А, while tax 1
  // gives Б.
  const std::vector<std::string> expected = {"            КОПIЯ",
                                             "ЧЕК ПРОДАЖУ",
                                             "24.12.2026 10:15:04",
                                             "КАСИР: Олена Коваль",
                                             std::string(30, '-'),
                                             "Хлiб",
                                             "  1.000 x 24.50        24.50 А",
                                             "  ЗНИЖКА Акцiя           -5.00",
                                             "Сир",
                                             "  0.350 x 420.00      147.00 Б",
                                             "ЗНИЖКА НА ЧЕК Картка    -10.00",
                                             std::string(30, '-'),
                                             "СУМА                    156.50",
                                             "КАРТКА                  100.00",
                                             "ГОТIВКА                 100.00",
                                             "РЕШТА                    43.50",
                                             std::string(30, '-'),
                                             "НЕ Є ФIСКАЛЬНИМ ЧЕКОМ",
                                             "КЛЮЧ pos7-000123"};
  EXPECT_EQ(LinesOf(doc.xml), expected);
}

// The body has no payments, so the whole total, 38.90 x 2 = 77.80, appears as the driver's closing
// payment in the ЧЕК line. It has no operator either, which is why the name already starts at
// lines[4].
TEST(Copy, AReturnInTheDriversXmlIsCopiedWithTheRestPaidByTheDriver) {
  const std::string xml =
      R"(<FiscalDocument DocType="Return"><Receipt><Items><Item Name="Молоко 2,5% 900 г, )"
      R"(пастеризоване, ультрапастеризоване" PricePerOne="3890" Quantity="2000"/></Items>)"
      R"(</Receipt></FiscalDocument>)";
  TDocument doc;
  ASSERT_TRUE(CopyDocument(TKinds::Standard(),
                           Original("return", TDocumentState::Done,
                                    Read("return", xml, "application/xml").canonical),
                           doc)
                  .ok());
  const auto lines = LinesOf(doc.xml);
  // Fatal on purpose: the checks below index up to lines[10].
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[1], "ЧЕК ПОВЕРНЕННЯ");
  // The name as the printer printed it (its first 50 characters), broken at blanks.
  EXPECT_EQ(lines[4], "Молоко 2,5% 900 г,");
  EXPECT_EQ(lines[5], "пастеризоване,");
  // The first 50 characters end 16 letters into this word. The breaks follow from the width of 30:
  // 18 + 1 + 14 is 33, and 14 + 1 + 16 is 31, so no two of the three parts fit on one line.
  EXPECT_EQ(lines[6], "ультрапастеризов");
  EXPECT_EQ(lines[9], "СУМА                     77.80");
  EXPECT_EQ(lines[10], "ЧЕК                      77.80");
  // size() counts bytes, and a Cyrillic letter takes two in UTF-8, so a full line of 30 letters
  // may reach 60.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 30u * 2) << line;
}

TEST(Copy, OnlyADoneReceiptOrReturnHasOne) {
  // A request that can be copied, so that the Failed, Unknown and Printing cases are refused for
  // their state alone.
  const std::string sale = Read("receipt", kSale).canonical;
  const struct {
    TJournalEntry original;
    const char* says;
  } cases[] = {
      {Original("receipt", TDocumentState::Failed, sale, "Немає папiру в принтерi"),
       "nothing fiscal was completed"},
      {Original("receipt", TDocumentState::Unknown, sale), "may never have been recorded"},
      {Original("receipt", TDocumentState::Printing, sale), "still printing"},
      {Original("report-z", TDocumentState::Done, "json {}"), "only a receipt or a return"},
      {Original("copy", TDocumentState::Done, R"(json {"copyOf":"x"})"),
       "only a receipt or a return"},
      // A row salvaged without its request.
      {Original("receipt", TDocumentState::Done, ""), "does not keep what was sent"},
  };
  for (const auto& c : cases) {
    TDocument doc;
    const TStatus s = CopyDocument(TKinds::Standard(), c.original, doc);
    // Every refusal has the same kind, so only the fragment in `says` shows that the right rule
    // was the one that refused.
    EXPECT_EQ(s.kind(), TStatusKind::Conflict) << c.says;
    EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
  }
}

// Gives each test a fresh journal in a folder of its own; the random suffix keeps runs at the same
// time apart.
class JournalPages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kovrad-pages-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    const std::string path = (dir_ / "journal.db").string();
    std::string error;
    // The journal file is created here first, then opened. A fatal failure in SetUp makes gtest
    // skip the test body but still run TearDown.
    ASSERT_TRUE(journal::InitJournal(path, error)) << error;
    ASSERT_TRUE(journal_.Open(path).ok());
  }
  void TearDown() override {
    // Closed first, so that the folder is not removed under an open journal.
    journal_.Close();
    fs::remove_all(dir_);
  }
  // Only the key, printer and time vary, since those are what List selects and orders by. A failed
  // ASSERT here leaves this helper, not the test that called it.
  void Add(const std::string& key, const std::string& printer, int64_t ms) {
    TJournalEntry e;
    e.key = key;
    e.printer = printer;
    e.kind = "text";
    e.acceptedMs = ms;
    std::optional<TJournalEntry> existing;
    ASSERT_TRUE(journal_.Begin(e, existing).ok());
  }
  fs::path dir_;
  TJournal journal_;
};

TEST_F(JournalPages, EveryRowOnceInOrderUnderEqualTimes) {
  // Three rows share one millisecond and fall across a page's end.
  const std::vector<std::pair<std::string, int64_t>> rows = {{"a", 100}, {"b", 200}, {"c", 200},
                                                             {"d", 200}, {"e", 300}, {"f", 400}};
  for (const auto& [key, ms] : rows) Add(key, "sim", ms);
  // Its time falls between the rows of "sim", so a page that ignored the printer would show it
  // between "e" and "d".
  Add("other", "sim2", 250);
  std::vector<std::string> seen;
  std::string before;
  // Pages of two give f e, d c and b a, and the fourth is empty and ends the loop. The bound of
  // five stops a cursor that does not advance from looping for ever.
  for (int page = 0; page < 5; ++page) {
    std::vector<TJournalEntry> out;
    ASSERT_TRUE(journal_.List("sim", 0, 2, out, before).ok());
    if (out.empty()) break;
    for (const TJournalEntry& e : out) seen.push_back(e.key);
    // The cursor is a key, not a time. After "c" the next page must still give "b", which has the
    // same 200 ms; going by time alone would skip "b" or repeat "d".
    before = out.back().key;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"f", "e", "d", "c", "b", "a"}));
  // With since too: the page after "d" from 200 on.
  std::vector<TJournalEntry> out;
  // since is inclusive: "c" and "b" at exactly 200 are returned, and "a" at 100 is not.
  ASSERT_TRUE(journal_.List("sim", 200, 10, out, "d").ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].key, "b");
  EXPECT_EQ(journal_.List("sim", 0, 10, out, "nobody").kind(), TStatusKind::NotFound);
  // The key exists but belongs to sim2, so it is told apart from a key that is not there at all.
  EXPECT_EQ(journal_.List("sim", 0, 10, out, "other").kind(), TStatusKind::Invalid);
}

}  // namespace
}  // namespace kovrad
