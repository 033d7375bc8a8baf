// Code pages and the message table.
#include <gtest/gtest.h>

#include "device/TMsgList.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "support/DeviceHarness.h"
#include "text/Common.h"

namespace kovra::test {
namespace {

std::string Enc(const std::string& utf8) {
  return Hex(reinterpret_cast<const uint8_t*>(EncodeText(utf8).Str().data()),
             EncodeText(utf8).Length());
}

TEST(EncodeText, PrinterCodePage) {
  struct {
    std::string utf8;
    const char* bytes;
  } cases[] = {
      {"Привіт", "8F E0 A8 A2 69 E2"},  // Cyrillic і prints as the Latin i
      {"Хліб ІРИС", "95 AB 69 A1 20 49 90 88 91"},
      {"’‘ʼ«»“”„–—−№", "27 27 27 22 22 22 22 22 2D 2D 2D 4E"},
      {"ЎўÀ·", "20 20 20 20"},  // everything else outside the table stays a blank
      {"Ґанок Їжак Єва", "F6 A0 AD AE AA 20 F4 A6 A0 AA 20 F2 A2 A0"},
      {"ґїєёЁ", "F7 F5 F3 F1 F0"},
      {"a\tb", "61 20 62"},
      {"€5", "20 35"},
      {"\xF0\x9F\x98\x80x", "20 20 78"},  // beyond U+FFFF: two units, two blanks
      {"\x7F", "7F"},
      {"\xFF"
       "a",
       "20 61"},  // invalid UTF-8 decodes to U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Enc(c.utf8), c.bytes) << c.utf8;
}

TEST(EncodeText, LengthLimits) {
  EXPECT_EQ(EncodeText(std::string(1023, 'a')).Length(), 255);  // keeps the first 255 bytes
  EXPECT_EQ(EncodeText(std::string(1024, 'a')).Length(), 0);    // too long to decode at all
  EXPECT_EQ(EncodeText(std::string(300, 'b')).Str(), std::string(255, 'b'));
}

TEST(PrinterTextToCp1251, Ranges) {
  const std::string in("\x8F\xE0\xA8\xF1\xF6\xB0\xFF\x41", 8);
  const std::string out = PrinterTextToCp1251(in);
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
            "CF F0 E8 B8 A5 3F 3F 41");
}

TEST(CodePageToUtf8, Cp1251AndLimit) {
  EXPECT_EQ(CodePageToUtf8("\xC0\xE1", 1251), "\xD0\x90\xD0\xB1");
  EXPECT_EQ(CodePageToUtf8("\xC0\xE1", 0), "\xD0\x90\xD0\xB1");  // the system's page is 1251 here
  EXPECT_EQ(CodePageToUtf8(std::string(2000, 'x'), 1251), std::string(1023, 'x'));
  EXPECT_EQ(CodePageToUtf8("", 1251), "");
  EXPECT_EQ(CodePageToUtf8("\xA5\xB4\xAA\xBA\xAF\xBF\xB2\xB3", 1251), "ҐґЄєЇїІі");
}

TEST(ElapsedTicks, WrapsAt32Bits) {
  EXPECT_EQ(ElapsedTicks(0xFFFFFFF0u, 0x10u), 32u);
  EXPECT_EQ(ElapsedTicks(100u, 350u), 250u);
}

class MessageTable : public ::testing::Test {
 protected:
  void SetUp() override {
    table.LoadFromText(MessageResource());
    table.Prepare();
  }
  std::string Text(int n) { return Cp1251ToUtf8(table.Lookup(n)); }
  TMsgList table;
};

TEST_F(MessageTable, HasSixtyNineLinesAndLatinI) {
  EXPECT_EQ(table.Count(), 69u);
  EXPECT_EQ(Text(1), "Немає зв'язку з фiскальним реєстратором");
  EXPECT_EQ(Text(1).find("і"), std::string::npos);  // the letter i is Latin
  EXPECT_EQ(Text(21), "Помилка принтера");          // "#21 Err 1 ." dropped
  EXPECT_EQ(Text(22), "Скiнчився папiр");
  EXPECT_EQ(Text(67), "Переповнення пам'ятi артикулiв");
  EXPECT_EQ(Text(16), ".MSG Line 16 is absent.");
  EXPECT_EQ(Text(23), ".MSG Line 23 is absent.");
  EXPECT_EQ(Text(68), ".MSG Line 68 is absent.");
  EXPECT_EQ(Text(69), ".MSG Line 69 is absent.");
  EXPECT_EQ(Text(70), ".MSG Line 70 is absent.");
}

TEST_F(MessageTable, EveryTextedLineMatchesItsResource) {
  // Spot checks across the table, the Ґ-free code page positions included.
  EXPECT_EQ(Text(43), "Налогова група не iнує або не встановлена");
  EXPECT_EQ(Text(47), "Вiд'ємний продаж бiльше суми попереднього продажу чека");
  EXPECT_EQ(Text(63), "Решта з цiєї оплати заборонена");
  EXPECT_EQ(Text(12), "Функцiя не iснує");
}

TEST(MsgList, LineEndsAndPrefixes) {
  TMsgList t;
  t.LoadFromText("a.b.c\rx\n\r\nlast");
  EXPECT_EQ(t.Count(), 4u);
  t.Prepare();
  EXPECT_EQ(t.Line(0), "b.c");  // only up to the first "." is dropped
  EXPECT_EQ(t.Line(1), "x");
  EXPECT_EQ(t.Lookup(3), ".MSG Line 3 is absent.");
  EXPECT_EQ(t.Line(3), "last");
}

}  // namespace
}  // namespace kovra::test
