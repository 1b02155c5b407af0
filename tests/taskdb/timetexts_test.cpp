/*
 * Table-driven checks of the text helpers: the two substring counters must agree on every case,
 * minute counts and day-fraction spans must format into the expected units, and Year() must follow
 * the test environment's clock.
 */
#include "taskdb/timetexts.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/clock.h"
#include "support.h"

using namespace vqx;

namespace {

TEST(CountTexts, BothCountsAgreeOnTheTable) {
  const struct {
    const char *Sub;
    const char *Text;
    int32_t Count;
  } cases[] = {{",", "1,2,3", 2},  {",", "", 0},      {"", "1,2,3", 0}, {"", "", 0},
               {"aa", "aaaa", 2},  {"aaa", "aaaa", 1}, {", ", "Dogs, Asbestos", 1},
               {"x", "abc", 0},    {"A", "aAa", 1},    {"abc", "abc", 1}, {"abcd", "abc", 0}};
  // Counts are non-overlapping and case-sensitive, and an empty pattern or text gives 0. For
  // example, "aa" in "aaaa" counts 2 and "A" in "aAa" counts 1.
  for (const auto &c : cases) {
    EXPECT_EQ(c.Count, StringCount(c.Sub, c.Text)) << '"' << c.Sub << "\" in \"" << c.Text << '"';
    EXPECT_EQ(c.Count, CountStr(c.Sub, c.Text)) << '"' << c.Sub << "\" in \"" << c.Text << '"';
  }
}

TEST(MinutesToStr, Table) {
  const struct {
    int32_t Minutes;
    const char *Text;
  } cases[] = {{0, "0d00h00m"},   {59, "0d00h59m"},  {60, "0d01h00m"},  {1440, "1d00h00m"},
               {1505, "1d01h05m"}, {225, "0d03h45m"}, {14400, "10d00h00m"}, {-59, "0d00h-59m"},
               {-1505, "-1d-01h-05m"}};
  // Negative minutes keep their sign on each unit, so -59 prints as 0d00h-59m.
  for (const auto &c : cases) EXPECT_EQ(c.Text, MinutesToStr(c.Minutes)) << c.Minutes;
}

TEST(DurationToStr, Table) {
  // Span is measured in days, so one second is 1/86400. With Drop set, leading zero units are left
  // out, and 59.95 s rounds up to 01m00s.
  constexpr double kSec = 1.0 / 86400.0;
  const struct {
    bool Drop;
    double Span;
    const char *Text;
  } cases[] = {
      {true, 0, "0s"},
      {true, 59.95 * kSec, "01m00s"},
      {true, 3600 * kSec, "01h00m00s"},
      {true, 8.0, "1w1d00h00m00s"},
      {true, 14.0, "2w0d00h00m00s"},
      {true, 3903 * kSec, "01h05m03s"},
      {true, 5 * kSec, "05s"},
      {false, 0, "0w0d00h00m00s"},
      {false, 3903 * kSec, "0w0d01h05m03s"},
      {false, 3 * 3600 * kSec - 0.04 * kSec, "0w0d03h00m00s"},
      {true, 7.0 * 3e9, "Exception!"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.Text, DurationToStr(c.Drop, c.Span)) << c.Span;
}

TEST(Year, ComesFromTheClock) {
  auto &clock = testsupport::Env().Clock();
  // The clock is set one second before the year ends, so the 1000 ms advance crosses into the next
  // year.
  clock.Set(EncodeDateTime(2031, 12, 31, 23, 59, 59), 0);
  EXPECT_EQ(2031, Year());
  clock.AdvanceMs(1000);
  EXPECT_EQ(2032, Year());
}

}  // namespace
