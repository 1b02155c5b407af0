/*
 * Turns coded report fields into printable words. Codes index fixed tables after a range check,
 * risk codes are tested bit by bit, and crew ids are swapped for member names from gMembers. Four
 * of the functions run inside a tRoutine that reports any exception and returns what was built so
 * far or an empty text. ActionTakenToStr instead keeps gGlobalSettings.CallDelta raised while it
 * runs.
 */
#include "pdftool/sheettexts.h"

#include <array>
#include <cmath>
#include <utility>

#include "common/helpers.h"
#include "common/xov32.h"
#include "taskdb/timetexts.h"
#include "tasklib/orqlib.h"

namespace vqx {

namespace {

constexpr std::array<const char *, 12> kWeatherTexts = {
    "Fine", "Clear", "Cloudy", "Electrical Storm", "Extreme Heat", "Fog/Mist",
    "Hail", "High Winds", "Rain", "Snow", "Sleet", "Other"};

constexpr std::array<std::pair<int32_t, const char *>, 6> kRiskTexts = {{
    {1, "Working at heights, "},
    {2, "Roof safety, "},
    {4, "Asbestos, "},
    {8, "Elect Panels, "},
    {16, "HAZMAT, "},
    {32, "Hazard Atmosphere, "},
}};

constexpr std::array<const char *, 3> kStopCallTexts = {"Not stopped", "Before Turnout", "After Turnout"};

constexpr std::array<const char *, 6> kActionTakenTexts = {
    "Salvage & Overhaul", "Rescue or Assistance", "Make safe/remove hazard",
    "Service",            "Stop Call",            "Cover Assigment"};
constexpr const char *kUndefinedAction = "=Undefined";

// Days with a great many requests for assistance: day number (days since 1899-12-30), count.
constexpr std::array<std::pair<int32_t, int32_t>, 15> kMultiEventDays = {{
    {44497, 1277}, {42732, 976}, {42642, 685}, {42568, 682}, {41684, 668},
    {42627, 656},  {43416, 642}, {41674, 634}, {44401, 548}, {43861, 407},
    {44170, 328},  {43388, 326}, {43395, 321}, {44394, 293}, {44221, 226},
}};

}  // namespace

std::string WeatherIDToStr(int32_t iWeather) {
  tRoutine R("ORQLib.WeatherIDToStr", true);
  try {
    // Checking both ends before the size_t cast keeps a negative code from wrapping to a huge
    // index.
    if (iWeather < 0 || iWeather >= static_cast<int32_t>(kWeatherTexts.size())) return {};
    return kWeatherTexts[static_cast<size_t>(iWeather)];
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string RisksToStr(int32_t iRisks) {
  tRoutine R("ORQLib.RisksToStr", true);
  std::string s;
  try {
    // Each risk text ends in ", ", so the set bits come out as a separated list in table order:
    // code 5 gives "Working at heights, Asbestos, ".
    for (const auto &[iBit, sText] : kRiskTexts)
      if (iRisks & iBit) s += sText;
    R.Step(200);
    // Trimming first drops the trailing space, so one risk leaves no ", " to count, while two
    // risks leave exactly one, which then becomes " & ".
    s = CommaToFullStop(Trim(s));
    R.Step(300);
    if (CountStr(", ", s) == 1) s = StringReplace(s, ", ", " & ", false);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return s;
}

std::string CrewIDsToNames(const std::string &sCrewIDs, bool bRank, bool bInitials) {
  tRoutine R("ORQLib.CrewIDsToNames", true);
  std::string sResult;
  try {
    if (sCrewIDs == "0") return sResult;
    std::string s = sCrewIDs;
    // Wrapping the list in commas lets an id match only as a whole entry, so ",12," cannot hit
    // inside ",112,"; for example "3,12." becomes ",3,12,".
    if (s.empty() || s.front() != ',') s.insert(s.begin(), ',');
    if (s.back() == '.') s.back() = ',';
    if (s.back() != ',') s += ',';
    R.Step(200);
    const auto members = gMembers.Get();
    for (const tMemberRec &m : *members) {
      std::string sLabel = m.Name;
      if (bRank || bInitials) sLabel += " (";
      if (bRank) sLabel += m.Rank;
      if (bRank && bInitials) sLabel += ",";
      if (bInitials) sLabel += m.Initials;
      if (bRank || bInitials) sLabel += ")";
      s = StringReplace(s, "," + std::to_string(m.ID) + ",", "," + sLabel + ",", false);
    }
    R.Step(300);
    // Drops the wrapping commas and adds a full stop. An empty input leaves ",", whose substr is
    // "", so the result is "." and is then cleared.
    sResult = s.substr(1, s.size() - 2) + ".";
    if (sResult == ".") sResult.clear();
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return sResult;
}

std::string StopCallToStr(int32_t iStopCall) {
  tRoutine R("ORQLib.StopCallToStr", true);
  try {
    if (iStopCall < 0 || iStopCall >= static_cast<int32_t>(kStopCallTexts.size())) return {};
    return kStopCallTexts[static_cast<size_t>(iStopCall)];
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string ActionTakenToStr(int32_t iActionTaken) {
  // The decrement below is reached even after a throw, because catch(...) swallows it, so
  // CallDelta always returns to its earlier value.
  gGlobalSettings.CallDelta.fetch_add(1, std::memory_order_relaxed);
  std::string s;
  try {
    // Codes are 1-based: 1 gives "Salvage & Overhaul" and 6 the last text, while 0 or 7 give
    // "0=Undefined" or "7=Undefined".
    if (iActionTaken >= 1 && iActionTaken <= static_cast<int32_t>(kActionTakenTexts.size()))
      s = kActionTakenTexts[static_cast<size_t>(iActionTaken - 1)];
    else
      s = std::to_string(iActionTaken) + kUndefinedAction;
  } catch (...) {
  }
  gGlobalSettings.CallDelta.fetch_sub(1, std::memory_order_relaxed);
  return s;
}

int32_t MultiEventDayRFACount(TDateTime dtDate) {
  try {
    // The guard runs before the cast so the truncated value fits in int32_t, whose limit lies just
    // above 2.1e9; NaN or infinity gives 0.
    if (!std::isfinite(dtDate) || std::fabs(dtDate) > 2.0e9) return 0;
    const auto iDay = static_cast<int32_t>(std::trunc(dtDate));
    for (const auto &[iTableDay, iCount] : kMultiEventDays)
      if (iTableDay == iDay) return iCount;
    // For example, 100.75 truncates to day 100, which is not in the table, so -100 comes back; day
    // 0 gives 0.
    return -iDay;
  } catch (...) {
    return 0;
  }
}

bool TaskUnitDiffers(const std::string &sUnitCode, const tTaskRec &Task) {
  // Compares the whole strings, with no trimming or case folding.
  return sUnitCode != Task.GRNPage.ORQUnit;
}

}  // namespace vqx
