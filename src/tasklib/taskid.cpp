#include "tasklib/taskid.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/calendar.h"

namespace vqx {

namespace {
// The first day past the calendar's end (10000-01-01).
constexpr double kEndOfCalendar = 2958466.0;
constexpr int64_t kMSecsPerDay = 86400000;
}  // namespace

int32_t GetIDFromDateAndMFSIncNo(int32_t MFSIncNo, bool ORQ, TDateTime DateTime) {
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.GetIDFromDateAndMFSIncNo", true);
  try {
    if (MFSIncNo < 0) return MFSIncNo;
    if (!(DateTime > 0.0) || DateTime >= kEndOfCalendar) return -37;
    R.Step(200);
    // The year and the day of the year as DecodeDateTime and DayOfTheYear give them: the day is
    // counted from the date-time rounded to whole milliseconds (positive here).
    const int64_t iDays = std::llround(DateTime * static_cast<double>(kMSecsPerDay)) / kMSecsPerDay;
    int iYear = 0, iMonth = 0, iDayOfMonth = 0;
    platform::CivilFromDays(iDays, iYear, iMonth, iDayOfMonth);
    const int64_t iDay = iDays - platform::DaysFromCivil(iYear, 1, 1) + 1;
    const int64_t id = ((int64_t{iYear} - 2000) * 366 + iDay) * 10000 + (ORQ ? 0 : 5000) +
                       static_cast<int64_t>(MFSIncNo);
    if (id > INT32_MAX) return -14;
    if (id < INT32_MIN) return -37;
    return static_cast<int32_t>(id);
  } catch (const std::exception &e) {
    R.Report(e, "");
    return -99;
  }
}

}  // namespace vqx
