/*
 * Counts substrings and turns minutes and day spans into compact texts. Each routine except
 * DurationToStr runs under a tRoutine, reports any exception there and returns what it had so far
 * (0 or an empty text), while DurationToStr turns any exception into "Exception!".
 */
#include "taskdb/timetexts.h"

#include <cmath>
#include <limits>

#include "common/xov32.h"

namespace vqx {

int32_t StringCount(const std::string &sSubText, const std::string &sText) {
  tRoutine R("xov32.StringCount");
  int32_t iCount = 0;
  try {
    if (sSubText.empty() || sText.empty()) return 0;
    // Pos is 1-based and gives 0 for no match; each next search starts just past the match, so
    // "aa" in "aaa" counts once.
    int p = Pos(sSubText, sText);
    while (p > 0) {
      ++iCount;
      p = Pos(sSubText, sText, p + static_cast<int>(sSubText.size()));
    }
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return iCount;
}

int32_t CountStr(const std::string &sSubText, const std::string &sText) {
  tRoutine R("xov32.CountStr");
  int32_t iCount = 0;
  try {
    if (sSubText.empty() || sText.empty() || Pos(sSubText, sText) == 0) return 0;
    const std::string sReduced = StringReplace(sText, sSubText, "", true);
    // Each occurrence removed shortens the text by the substring's length: "bc" in "abcabc" leaves
    // "aa", so (6 - 2) / 2 = 2.
    iCount = static_cast<int32_t>((sText.size() - sReduced.size()) / sSubText.size());
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return iCount;
}

int32_t Year() {
  tRoutine R("xov32.Year");
  int32_t iYear = 0;
  try {
    iYear = DecodeDateTime(Now()).Year;
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return iYear;
}

std::string MinutesToStr(int32_t iMinutes) {
  tRoutine R("xov32.MinutesToStr");
  std::string sResult;
  try {
    if (iMinutes == 0) return "0d00h00m";
    // Integer division truncates, so 1505 gives 1 day, then (1505 - 1440) / 60 = 1 hour, leaving 5
    // minutes.
    const int32_t iDays = iMinutes / 1440;
    const int32_t iHours = (iMinutes - iDays * 1440) / 60;
    const int32_t iRest = iMinutes - iDays * 1440 - iHours * 60;
    sResult = IntToStr(iDays) + "d" + IntToStrDigits(iHours, 2) + "h" + IntToStrDigits(iRest, 2) + "m";
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return sResult;
}

std::string DurationToStr(bool bDropLeadingZeros, double dSpan) {
  try {
    dSpan += 1.0 / 864000.0;  // a value just below a whole second counts as that second
    // The span is in days; each part is cut off in turn and the rest passed on, so 3903 seconds
    // (plus the added tenth) gives 0 weeks, 0 days, 1 hour, 5 minutes and 3 seconds.
    const double dWeeks = std::trunc(dSpan / 7);
    if (!std::isfinite(dWeeks) || dWeeks > std::numeric_limits<int32_t>::max() ||
        dWeeks < std::numeric_limits<int32_t>::min())
      return "Exception!";
    const int64_t iWeeks = static_cast<int64_t>(dWeeks);
    dSpan -= 7 * dWeeks;
    const int64_t iDays = static_cast<int64_t>(std::trunc(dSpan));
    dSpan -= static_cast<double>(iDays);
    const int64_t iHours = static_cast<int64_t>(std::trunc(24 * dSpan));
    dSpan -= static_cast<double>(iHours) / 24;
    const int64_t iMinutes = static_cast<int64_t>(std::trunc(1440 * dSpan));
    dSpan -= static_cast<double>(iMinutes) / 1440;
    const int64_t iSeconds = static_cast<int64_t>(std::trunc(86400 * dSpan));

    struct tPart {
      int64_t Value;
      int Digits;
      const char *Unit;
    };
    const tPart Parts[] = {{iWeeks, 1, "w"}, {iDays, 1, "d"}, {iHours, 2, "h"},
                           {iMinutes, 2, "m"}, {iSeconds, 2, "s"}};
    std::string sResult;
    // Dropping stops at the first non-zero part, and later zero parts are still written, so
    // exactly one hour gives "01h00m00s".
    bool bDropping = bDropLeadingZeros;
    for (const tPart &part : Parts) {
      if (part.Value > 0 || !bDropping) sResult += IntToStrDigits(part.Value, part.Digits) + part.Unit;
      bDropping = bDropping && part.Value == 0;
    }
    return sResult.empty() ? "0s" : sResult;
  } catch (...) {
    return "Exception!";
  }
}

}  // namespace vqx
