/*
 * Tests the string, boolean, path, URL-encoding and geometry helpers, each against small tables of
 * inputs and expected results that include empty and boundary cases.
 */
#include "common/helpers.h"

#include <gtest/gtest.h>

using namespace vqx;

// A missing start gives empty, a missing end gives everything after the start, an empty start
// reads from the beginning, and only the first start and the first end after it are used.
TEST(Helpers, Between) {
  EXPECT_EQ("123", Between("[CapCode=123]", "[CapCode=", "]"));
  EXPECT_EQ("", Between("[CapCode=123]", "[Nope=", "]"));
  EXPECT_EQ("123]", Between("[CapCode=123]", "[CapCode=", "#"));
  EXPECT_EQ("abc", Between("abc]def", "", "]"));
  EXPECT_EQ("abc]def", Between("abc]def", "", ""));
  EXPECT_EQ("b", Between("a=b;c=d;", "=", ";"));
}

// Runs of commas collapse to one, leading commas and outer spaces go, and a trailing comma becomes
// a full stop: " ABC,,DEF,, " gives "ABC,DEF.".
TEST(Helpers, CommaToFullStop) {
  struct Case {
    const char *in, *out;
  } cases[] = {{" ABC,,DEF,, ", "ABC,DEF."}, {",ABC", "ABC"}, {",", ""},   {",,", ""},
               {"", ""},                   {"  ", ""},      {"ABC", "ABC"}, {",ABC,", "ABC."},
               {"A,,,,B", "A,B"}};
  for (const auto &c : cases) EXPECT_EQ(c.out, CommaToFullStop(c.in)) << "[" << c.in << "]";
}

TEST(Helpers, BooleanConversions) {
  // True follows from the first letter alone, t, y or e in any case, so a leading space, digits or
  // an empty string give false.
  for (const char *t : {"True", "yes", "Enabled", "t", "Y", "e"}) EXPECT_TRUE(StrToBoolean(t)) << t;
  for (const char *f : {"", "False", "No", "0", "1", " True"}) EXPECT_FALSE(StrToBoolean(f)) << f;
  EXPECT_EQ("on", BooleanTStr(true, "on", "off"));
  EXPECT_EQ("off", BooleanTStr(false, "on", "off"));
  EXPECT_EQ(7, BooleanToInt(true, 7, 9));
  EXPECT_EQ(9, BooleanToInt(false, 7, 9));
}

// Both '\' and '/' separate folders, and a path that ends in a separator has an empty name.
TEST(Helpers, ExtractFileName) {
  EXPECT_EQ("b.txt", ExtractFileName("C:\\a\\b.txt"));
  EXPECT_EQ("c.txt", ExtractFileName("C:\\a/b\\x/c.txt"));
  EXPECT_EQ("plain", ExtractFileName("plain"));
  EXPECT_EQ("", ExtractFileName("folder/"));
  EXPECT_EQ("", ExtractFileName("folder\\"));
}

TEST(Helpers, URLEncodedText) {
  EXPECT_EQ("A%26B%20C", URLEncodedText("A&B C"));
  EXPECT_EQ("100%25", URLEncodedText("100%"));
  // Only some characters are encoded; CR, '?', '=', '/', '+' and bytes above 127 pass through
  // unchanged.
  EXPECT_EQ("%23%3A%3B%3C%3E%0A\r?=/+\xe9", URLEncodedText("#:;<>\n\r?=/+\xe9"));
  // '%' itself is encoded, so text that is already encoded gets encoded a second time.
  EXPECT_EQ("%2520", URLEncodedText("%20"));
}

TEST(Helpers, CountOccurences) {
  EXPECT_EQ(2, CountOccurences(",", "1,2,3"));
  // Matches do not overlap: "aaa" holds one "aa" and "aaaa" holds two.
  EXPECT_EQ(1, CountOccurences("aa", "aaa"));
  EXPECT_EQ(2, CountOccurences("aa", "aaaa"));
  EXPECT_EQ(0, CountOccurences("", "abc"));
  EXPECT_EQ(0, CountOccurences("a", ""));
  EXPECT_EQ(0, CountOccurences("x", "abc"));
}

TEST(Helpers, MetersBetween) {
  tGeometry a, b;
  a.lat = -34.9285;
  a.lng = 138.6007;
  b = a;
  EXPECT_EQ(0, MetersBetween(a, b));
  b.lat = 0;
  // A point with zero latitude gives 0 instead of a distance.
  EXPECT_EQ(0, MetersBetween(a, b));
  // One degree of latitude on the 6378.137 km sphere with pi 3.14159265359.
  b.lat = -35.9285;
  b.lng = 138.6007;
  // 6378137 m × π/180 ≈ 111319.49 m, which gives 111319.
  EXPECT_EQ(111319, MetersBetween(a, b));
  // Adelaide to Mount Barker, about 33 km.
  b.lat = -35.0667;
  b.lng = 138.8560;
  const int32_t m = MetersBetween(a, b);
  EXPECT_GT(m, 27000);
  EXPECT_LT(m, 30000);
  // The distance is the same in both directions.
  EXPECT_EQ(m, MetersBetween(b, a));
}

TEST(Helpers, DirectionFrom) {
  tGeometry from;
  from.lat = -34.0;
  from.lng = 138.0;
  struct Case {
    double dLat, dLng;
    const char *text;
    int bearing;
  } cases[] = {
      {0, 1, "E ", 90},    {1, 0, "N ", 0},      {-1, -1, "SW", 225}, {-1, 0, "S ", 180},
      {1, 1, "NE", 45},    {0, -1, "W ", 270},   {1, -1, "NW", 315},  {-1, 1, "SE", 135},
      {1, 0.01, "N ", 1},  {1, -0.05, "N ", 357}, {1, 0.4, "N ", 22}, {1, 0.43, "NE", 23},
  };
  for (const auto &c : cases) {
    tGeometry to = from;
    to.lat += c.dLat;
    to.lng += c.dLng;
    tRC rc;
    // Presetting Count to 5 shows that DirectionFrom sets it to 0 on success.
    rc.Count = 5;
    DirectionFrom(from, to, rc);
    EXPECT_EQ(c.text, rc.AsStr) << c.dLat << "," << c.dLng;
    EXPECT_EQ(c.bearing, rc.AsInt) << c.dLat << "," << c.dLng;
    EXPECT_EQ(0, rc.Count);
  }
  tRC rc;
  tGeometry none;
  // A default tGeometry as the start gives "F?" and -1, and as the end it gives "T?" and -2.
  DirectionFrom(none, from, rc);
  EXPECT_EQ("F?", rc.AsStr);
  EXPECT_EQ(-1, rc.AsInt);
  DirectionFrom(from, none, rc);
  EXPECT_EQ("T?", rc.AsStr);
  EXPECT_EQ(-2, rc.AsInt);
}
