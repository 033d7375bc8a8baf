/*
 * Pins down the edges of the shared text, number and date helpers: the shortest and longest
 * encodings, range limits, malformed input and the calendar's exceptions. The cases call the
 * helpers directly and share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "common/Cp1251.h"
#include "common/Dates.h"
#include "common/Numbers.h"
#include "common/Utf8.h"

namespace {

TEST(CommonUtf8, EncodesEveryLengthAndDecodesItBack) {
  // The samples cover one to four bytes and end at U+10FFFF, the highest code point.
  for (const char32_t c : {U'A', U'\u00E9', U'\u0491', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    common::AppendUtf8(text, c);
    size_t i = 0;
    char32_t back = 0;
    ASSERT_TRUE(common::NextCodePoint(text, i, back)) << static_cast<uint32_t>(c);
    EXPECT_EQ(back, c);
    // The decoder must consume exactly the bytes the encoder wrote.
    EXPECT_EQ(i, text.size());
  }
  std::string emoji;
  common::AppendUtf8(emoji, U'\U0001F600');
  EXPECT_EQ(emoji, "\xF0\x9F\x98\x80");
}

TEST(CommonUtf8, RefusesMalformedText) {
  const char* const bad[] = {
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF0\x9F\x98",      // cut short
      "\xFF",
  };
  for (const char* text : bad) EXPECT_FALSE(common::IsValidUtf8(text)) << text;
  EXPECT_TRUE(common::IsValidUtf8("Ґанок \xF0\x9F\x98\x80"));
}

TEST(CommonUtf8, CountsUtf16Units) {
  EXPECT_EQ(common::Utf16Length("abc"), 3u);
  EXPECT_EQ(common::Utf16Length("Ґ"), 1u);
  EXPECT_EQ(common::Utf16Length("\xF0\x9F\x98\x80"), 2u);
  // The lone FF counts as one replacement unit after the letter, giving 2.
  EXPECT_EQ(common::Utf16Length("a\xFF"), 2u);
}

TEST(CommonNumbers, ParsesWholeNumbersWithinRange) {
  struct {
    const char* text;
    std::optional<int64_t> value;
  } const cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-12", -12},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"101", std::nullopt},
      {"-101", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(common::ParseInteger(c.text, -100, 100), c.value) << c.text;
  // The bounds are inclusive: INT32_MIN is accepted, and one above INT32_MAX is refused.
  EXPECT_EQ(common::ParseInteger("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(common::ParseInteger("2147483648", INT32_MIN, INT32_MAX), std::nullopt);
}

// Both texts are too long for the magnitude, but only the first is all digits; the trailing x must
// still be noticed after the overflow.
TEST(CommonNumbers, TellsATooLongNumberFromNoNumber) {
  const auto wide = common::ParseDecimal("123456789012345678901234567890");
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->overflow);
  EXPECT_FALSE(common::ParseDecimal("12345678901234567890123456789x"));
}

TEST(CommonNumbers, FormatsMoney) {
  EXPECT_EQ(common::FormatMoney(0), "0.00");
  // Cents below ten need the padding zero, or 5 would read as 0.5.
  EXPECT_EQ(common::FormatMoney(5), "0.05");
  EXPECT_EQ(common::FormatMoney(-1250), "-12.50");
  EXPECT_EQ(common::FormatMoney(123456), "1234.56");
  // Negating this value as int64_t would overflow, so it exercises the unsigned path.
  EXPECT_EQ(common::FormatMoney(INT64_MIN), "-92233720368547758.08");
}

TEST(CommonDates, ChecksTheCalendar) {
  EXPECT_TRUE(common::ParseIsoDate("2024-02-29"));
  EXPECT_FALSE(common::ParseIsoDate("2023-02-29"));
  // Divisible by 400, so a leap year, while 2100 below is divisible by 100 only.
  EXPECT_TRUE(common::ParseIsoDate("2000-02-29"));
  EXPECT_FALSE(common::ParseIsoDate("2100-02-29"));
  // Covers a month above and below the range, a day April lacks, a missing zero, wrong separators,
  // a letter for a digit and one digit too many.
  for (const char* bad : {"2024-13-01", "2024-00-10", "2024-04-31", "2024-4-01", "2024/04/01",
                          "2024-04-0a", "2024-04-011"})
    EXPECT_FALSE(common::ParseIsoDate(bad)) << bad;
  const auto d = common::ParseIsoDate("2031-12-31");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2031);
  EXPECT_EQ(d->month, 12);
  EXPECT_EQ(d->day, 31);
}

TEST(CommonCp1251, DecodesEveryRange) {
  EXPECT_EQ(common::Cp1251ToUtf8("Ab"), "Ab");
  EXPECT_EQ(common::Cp1251ToUtf8("\xA5\xB4\xAA\xBA\xB2\xB3\xAF\xBF"), "ҐґЄєІіЇї");
  // The first and last capital, then the first and last small letter of the main Cyrillic block.
  EXPECT_EQ(common::Cp1251ToUtf8("\xC0\xDF\xE0\xFF"), "АЯая");
  EXPECT_EQ(common::Cp1251ToUtf8("\x88\xB9"), "€№");
  // The unassigned byte must still give a character, the replacement one.
  EXPECT_EQ(common::Cp1251ToUtf16(0x98), u'\uFFFD');
}

}  // namespace
