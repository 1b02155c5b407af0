/*
 * Checks the compatibility helpers against fixed expected values. Date-times are counted in days
 * from 1899-12-30 with the time as the fraction, and the tests round-trip them through encoding,
 * decoding, format patterns and day numbering. Number formatting, 1-based text positions,
 * trimming, case and replacement are also covered. Integer and real parsing is strict and
 * independent of locale. The tests also confirm that non-finite date-times are rejected.
 */
#include <string>
using namespace std::string_literals;
#include "common/compat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace vqx;

TEST(Compat, DateTimeEncodeDecodeRoundTrip) {
  struct Case {
    int y, m, d, h, n, s, z;
    double expected;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {2000, 1, 1, 12, 0, 0, 0, 36526.5},
      {2024, 2, 29, 6, 0, 0, 0, 45351.25},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
  };
  for (const auto &c : cases) {
    TDateTime dt = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.z);
    EXPECT_DOUBLE_EQ(c.expected, dt) << c.y << "-" << c.m << "-" << c.d;
    tDateParts p = DecodeDateTime(dt);
    EXPECT_EQ(c.y, p.Year);
    EXPECT_EQ(c.m, p.Month);
    EXPECT_EQ(c.d, p.Day);
    EXPECT_EQ(c.h, p.Hour);
  }
  // Milliseconds must survive the round trip, not just whole seconds.
  TDateTime dt = EncodeDateTime(2024, 2, 10, 13, 22, 5, 123);
  tDateParts p = DecodeDateTime(dt);
  EXPECT_EQ(13, p.Hour);
  EXPECT_EQ(22, p.Min);
  EXPECT_EQ(5, p.Sec);
  EXPECT_EQ(123, p.MSec);
}

// A failed encode leaves dt as it was (-1). 2023 is not a leap year, and hour 24 is out of range.
TEST(Compat, EncodeRejectsImpossibleDates) {
  TDateTime dt = -1;
  EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, dt));
  EXPECT_FALSE(TryEncodeDateTime(2024, 13, 1, 0, 0, 0, 0, dt));
  EXPECT_FALSE(TryEncodeDateTime(2024, 1, 1, 24, 0, 0, 0, dt));
  EXPECT_EQ(-1, dt);
  EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 59, 999, dt));
}

TEST(Compat, DayOfYearAndWeek) {
  // 2024 is a leap year, so Dec 31 is day 366 even late in the day. In 2023, Mar 1 is 31 + 28 + 1
  // = 60. DayOfWeek counts Sunday as 1 and Saturday as 7.
  EXPECT_EQ(1, DayOfTheYear(EncodeDate(2024, 1, 1)));
  EXPECT_EQ(366, DayOfTheYear(EncodeDate(2024, 12, 31) + 0.99));
  EXPECT_EQ(60, DayOfTheYear(EncodeDate(2023, 3, 1)));
  EXPECT_EQ(7, DayOfWeek(0));                          // 1899-12-30 was a Saturday
  EXPECT_EQ(7, DayOfWeek(EncodeDate(2024, 2, 10)));    // Saturday
  EXPECT_EQ(1, DayOfWeek(EncodeDate(2024, 2, 11)));  // Sunday
}

// Patterns ignore case. "mm" straight after an hour means minutes, text in double quotes is copied
// literally, and single letters print without padding.
TEST(Compat, FormatDateTimePatterns) {
  const TDateTime dt = EncodeDateTime(2024, 2, 5, 13, 7, 9, 45);
  struct Case {
    const char *fmt, *expected;
  } cases[] = {
      {"yyyymmdd", "20240205"},
      {"dd/mm/yy hh:nn:ss", "05/02/24 13:07:09"},
      {"hh:nn:ss.zzz", "13:07:09.045"},
      {"ddd", "Mon"},
      {"dddd", "Monday"},
      {"hh:mm", "13:07"},                          // minutes after an hour
      {"hh:mm dd/mm/yy", "13:07 05/02/24"},        // month again after a day
      {"YYYY-MM-DD HH:NN:SS.ZZZ", "2024-02-05 13:07:09.045"},
      {"yyyymmddhhnnsszzz", "20240205130709045"},
      {"yymmdd", "240205"},
      {"d/m/yyyy h:n:s", "5/2/2024 13:7:9"},
      {"\"at\" hh", "at 13"},
      {"HH:MM:SS DD/MM/YY", "13:07:09 05/02/24"},
      {"mmm", "Feb"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.expected, FormatDateTime(c.fmt, dt)) << c.fmt;
}

// Halves round away from zero, and -0.4 rounds to "0" with no sign. 0.125 and 2.25 are exact in
// binary, so they really are halves: "0.13" and "2.3".
TEST(Compat, FormatFloatPatterns) {
  struct Case {
    const char *fmt;
    double v;
    const char *expected;
  } cases[] = {
      {"#,##0", 0, "0"},
      {"#,##0", 999, "999"},
      {"#,##0", 1234567, "1,234,567"},
      {"#,##0", 1234.5, "1,235"},       // half away from zero
      {"#,##0", -1234.5, "-1,235"},
      {"#,##0", 0.4, "0"},
      {"#,##0", -0.4, "0"},
      {"#,##0.00", 12.345, "12.35"},
      {"#,##0.00", 0.125, "0.13"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", 99.999, "100.00"},
      {"#,##0.0", 2.25, "2.3"},
      {"#,##0.0", 1000, "1,000.0"},
      {"0", 7.5, "8"},
      {"0.##", 1.5, "1.5"},
      {"#,##0", 140737488355328.0, "140,737,488,355,328"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.expected, FormatFloat(c.fmt, c.v)) << c.fmt << " " << c.v;
}

// The width pads the digits only and the sign goes in front, so -12 at width 4 gives "-0012". A
// longer number is not cut, and a width of 0 or less means no padding.
TEST(Compat, IntegerTexts) {
  EXPECT_EQ("00012", IntToStrDigits(12, 5));
  EXPECT_EQ("123456", IntToStrDigits(123456, 5));
  EXPECT_EQ("-0012", IntToStrDigits(-12, 4));
  EXPECT_EQ("0000", IntToStrDigits(0, 4));
  EXPECT_EQ("0", IntToStrDigits(0, 0));
  EXPECT_EQ("0", IntToStrDigits(0, -3));
  EXPECT_EQ("-5", IntToStr(-5));
}

// Positions are 1-based and 0 means not found. The optional third argument is the position the
// search starts at. Copy treats a start of 0 like 1, and gives empty for a start past the end or a
// negative count.
TEST(Compat, PosAndCopy) {
  EXPECT_EQ(1, Pos("a", "abc"));
  EXPECT_EQ(3, Pos("c", "abc"));
  EXPECT_EQ(0, Pos("", "abc"));  // an empty needle is never found
  EXPECT_EQ(0, Pos("x", ""));
  EXPECT_EQ(4, Pos("a", "abca", 2));
  EXPECT_EQ(0, Pos("a", "abc", 9));
  EXPECT_EQ("bc", Copy("abcd", 2, 2));
  EXPECT_EQ("abc", Copy("abc", 0, 5));
  EXPECT_EQ("", Copy("abc", 4, 1));
  EXPECT_EQ("", Copy("abc", 1, -1));
}

TEST(Compat, TrimAndCase) {
  // Trim removes every byte up to 0x20 at both ends, control characters and NUL included, but not
  // inside the text.
  const std::string ctl = std::string("\x01\t \r\n") + "ab c" + std::string("\x1f \x20");
  EXPECT_EQ("ab c", Trim(ctl));
  EXPECT_EQ("ab c\x1f  ", TrimLeft("\t\nab c\x1f  "));
  EXPECT_EQ("  ab", TrimRight("  ab\r\n\x00"s));
  // Bytes above 127 are not blanks.
  EXPECT_EQ("\xa0x\xa0", Trim("\xa0x\xa0"));
  EXPECT_EQ("ABC\xe9Z1", UpperCase("abC\xe9z1"));
  EXPECT_EQ("abc\xc9", LowerCase("ABC\xc9"));
  EXPECT_TRUE(SameText("Suburbs.XML", "SUBURBS.xml"));
}

// The fourth argument replaces every match and the fifth ignores case. The replacement is not
// searched again, so "a,,b" becomes "a,b", and an empty pattern changes nothing.
TEST(Compat, StringReplaceForms) {
  EXPECT_EQ("xbcabc", StringReplace("abcabc", "a", "x", false));
  EXPECT_EQ("xbcxbc", StringReplace("abcabc", "a", "x", true));
  EXPECT_EQ("abcabc", StringReplace("abcabc", "A", "x", true));
  EXPECT_EQ("xbcxbc", StringReplace("abcAbc", "a", "x", true, true));
  EXPECT_EQ("Xbc", StringReplace("abc", "A", "X", false, true));
  EXPECT_EQ("abc", StringReplace("abc", "", "X", true));
  EXPECT_EQ("a,b", StringReplace("a,,b", ",,", ",", true));
}

// Only an optional sign and digits are accepted. Blanks, fractions, hex and values outside 32 bits
// give the default. -2147483648 is exactly in range.
TEST(Compat, StrToIntDefAcceptsOnlySignAndDigits) {
  struct Case {
    const char *s;
    int32_t expected;
  } cases[] = {{"0", 0},        {"123", 123},      {"-45", -45},          {"+7", 7},
               {"", -1},        {"-", -1},         {" 1", -1},            {"1 ", -1},
               {"12a", -1},     {"1.5", -1},       {"$1F", -1},           {"2147483647", 2147483647},
               {"2147483648", -1}, {"-2147483648", INT32_MIN}, {"99999999999999999999", -1}};
  for (const auto &c : cases) EXPECT_EQ(c.expected, StrToIntDef(c.s, -1)) << "[" << c.s << "]";
}

// The decimal point is always '.', so "1,5" fails. Surrounding blanks and exponents are accepted,
// and "nan" and "inf" are rejected. FloatToStr writes the shortest form, with an upper-case E for
// large and small values.
TEST(Compat, RealsAreLocaleFree) {
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("-34.9285", v));
  EXPECT_DOUBLE_EQ(-34.9285, v);
  EXPECT_TRUE(TryStrToFloat(" 138.6 ", v));
  EXPECT_DOUBLE_EQ(138.6, v);
  EXPECT_TRUE(TryStrToFloat("1e3", v));
  EXPECT_DOUBLE_EQ(1000, v);
  EXPECT_TRUE(TryStrToFloat("+2.5", v));
  EXPECT_DOUBLE_EQ(2.5, v);
  for (const char *bad : {"", "abc", "1,5", "nan", "inf", "1.2.3", "+-1", "0x10", "."})
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
  EXPECT_EQ(9.0, StrToFloatDef("x", 9.0));
  EXPECT_EQ("-34.9285", FloatToStr(-34.9285));
  EXPECT_EQ("0.1", FloatToStr(0.1));
  EXPECT_EQ("100", FloatToStr(100.0));
  EXPECT_EQ("1E20", FloatToStr(1e20));
  EXPECT_EQ("1.5E-7", FloatToStr(1.5e-7));
}

TEST(Compat, ValuesThatAreNotNumbers) {
  // Not-a-number and infinite reals come out as the runtime writes them.
  EXPECT_EQ("NAN", FloatToStr(std::nan("")));
  EXPECT_EQ("INF", FloatToStr(HUGE_VAL));
  EXPECT_EQ("-INF", FloatToStr(-HUGE_VAL));
  // A date-time that is no date is an invalid operation, never arithmetic beyond its range.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e18}) {
    EXPECT_THROW(FormatDateTime("dd/mm/yyyy hh:nn:ss", bad), std::out_of_range) << bad;
    EXPECT_THROW(DecodeDateTime(bad), std::out_of_range) << bad;
    EXPECT_THROW(DayOfWeek(bad), std::out_of_range) << bad;
  }
  // The far ends of the calendar still decode.
  EXPECT_EQ(9999, DecodeDateTime(EncodeDate(9999, 12, 31)).Year);
  EXPECT_EQ(1, DecodeDateTime(EncodeDate(1, 1, 1)).Year);
}
