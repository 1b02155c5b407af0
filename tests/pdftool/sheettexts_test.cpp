// The sheet's text helpers as tables of codes and the texts they give.
#include "pdftool/sheettexts.h"

#include <gtest/gtest.h>

#include "support.h"
#include "tasklib/orqlib.h"

namespace {

TEST(SheetTexts, Weather) {
  // Codes 0 to 11 have names. Any code outside that range, including negatives and the smallest
  // int32, gives an empty text.
  const std::pair<int32_t, const char *> cases[] = {
      {0, "Fine"},  {1, "Clear"}, {2, "Cloudy"}, {3, "Electrical Storm"}, {4, "Extreme Heat"}, {5, "Fog/Mist"},
      {6, "Hail"},  {7, "High Winds"}, {8, "Rain"}, {9, "Snow"}, {10, "Sleet"}, {11, "Other"},
      {12, ""},     {-1, ""},     {INT32_MIN, ""}};
  for (const auto &[code, text] : cases) EXPECT_EQ(vqx::WeatherIDToStr(code), text) << code;
}

TEST(SheetTexts, Risks) {
  // Risks is a bit set: 1 heights, 2 roof safety, 4 asbestos, 8 elect panels, 16 HAZMAT and 32
  // hazard atmosphere, as 3, 6 and 63 show. Bit 64 is ignored, so 72 gives only Elect Panels. Two
  // names join with " & ", three or more with ", ", and the text ends with a full stop.
  const std::pair<int32_t, const char *> cases[] = {
      {0, ""},
      {32, "Hazard Atmosphere."},
      {16, "HAZMAT."},
      {3, "Working at heights & Roof safety."},
      {6, "Roof safety & Asbestos."},
      {7, "Working at heights, Roof safety, Asbestos."},
      {63, "Working at heights, Roof safety, Asbestos, Elect Panels, HAZMAT, Hazard Atmosphere."},
      {64, ""},
      {64 + 8, "Elect Panels."},
  };
  for (const auto &[flags, text] : cases) EXPECT_EQ(vqx::RisksToStr(flags), text) << flags;
}

TEST(SheetTexts, StopCallAndActionTaken) {
  EXPECT_EQ(vqx::StopCallToStr(0), "Not stopped");
  EXPECT_EQ(vqx::StopCallToStr(1), "Before Turnout");
  EXPECT_EQ(vqx::StopCallToStr(2), "After Turnout");
  EXPECT_EQ(vqx::StopCallToStr(3), "");
  EXPECT_EQ(vqx::StopCallToStr(-1), "");
  // Unknown action codes, 0 included, come back as the number followed by "=Undefined".
  const std::pair<int32_t, const char *> actions[] = {
      {0, "0=Undefined"}, {1, "Salvage & Overhaul"}, {2, "Rescue or Assistance"}, {3, "Make safe/remove hazard"},
      {4, "Service"},     {5, "Stop Call"},          {6, "Cover Assigment"},      {7, "7=Undefined"},
      {-3, "-3=Undefined"}};
  for (const auto &[code, text] : actions) EXPECT_EQ(vqx::ActionTakenToStr(code), text) << code;
  // Turning these codes into texts leaves the global CallDelta at 0.
  EXPECT_EQ(gGlobalSettings.CallDelta.load(), 0);
}

TEST(SheetTexts, MultiEventDays) {
  // Only the calendar day counts: midnight and 23:59:59 of 28/10/2021 give the same value, and the
  // next day gives a negative one.
  EXPECT_EQ(vqx::MultiEventDayRFACount(EncodeDateTime(2021, 10, 28)), 1277);
  EXPECT_EQ(vqx::MultiEventDayRFACount(EncodeDateTime(2021, 10, 28, 23, 59, 59)), 1277);
  EXPECT_EQ(vqx::MultiEventDayRFACount(EncodeDateTime(2021, 10, 29, 8, 0, 0)), -44498);
  EXPECT_EQ(vqx::MultiEventDayRFACount(EncodeDateTime(2021, 1, 25)), 226);
  EXPECT_EQ(vqx::MultiEventDayRFACount(EncodeDateTime(2014, 2, 4)), 634);
}

TEST(SheetTexts, TaskUnitDiffers) {
  tTaskRec t;
  t.GRNPage.ORQUnit = "ABC";
  // The comparison is case-sensitive. An empty unit differs from a set one, but not from another
  // empty one.
  EXPECT_TRUE(vqx::TaskUnitDiffers("abc", t));
  EXPECT_FALSE(vqx::TaskUnitDiffers("ABC", t));
  EXPECT_TRUE(vqx::TaskUnitDiffers("", t));
  t.GRNPage.ORQUnit.clear();
  EXPECT_FALSE(vqx::TaskUnitDiffers("", t));
}

tMemberRec Member(int32_t id, const char *name, const char *rank, const char *initials) {
  tMemberRec m;
  m.ID = id;
  m.Name = name;
  m.Rank = rank;
  m.Initials = initials;
  return m;
}

TEST(SheetTexts, CrewIDsToNames) {
  // Known IDs become names and unknown ones stay as numbers. They are joined by commas and end
  // with one full stop, whether or not the input had one. Rank and initials go in parentheses,
  // separated by a comma when both are asked for. A repeated ID is named only the first time, and
  // 112 is not taken for 12.
  gMembers.Set({Member(12, "Ann Lee", "CL", "AL"), Member(34, "Bo Chan", "", "BC"), Member(1, "Cy One", "M", "C1")});
  struct {
    const char *Ids;
    bool Rank, Initials;
    const char *Text;
  } cases[] = {
      {"0", false, false, ""},
      {"", false, false, ""},
      {"12", false, false, "Ann Lee."},
      {"12,34,77.", false, false, "Ann Lee,Bo Chan,77."},
      {"12,34,77", false, false, "Ann Lee,Bo Chan,77."},
      {"12,34", true, false, "Ann Lee (CL),Bo Chan ()."},
      {"12,34", false, true, "Ann Lee (AL),Bo Chan (BC)."},
      {"12,34", true, true, "Ann Lee (CL,AL),Bo Chan (,BC)."},
      {"12,12", false, false, "Ann Lee,12."},
      {"112,1", false, false, "112,Cy One."},
      {",", false, false, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(vqx::CrewIDsToNames(c.Ids, c.Rank, c.Initials), c.Text) << c.Ids;
  gMembers.Reset();
  // With no members loaded, every ID stays a number and the input comes back unchanged.
  EXPECT_EQ(vqx::CrewIDsToNames("12,34.", false, false), "12,34.");
}

}  // namespace
