#include "tasklib/taskid.h"

#include <climits>
#include <cstdint>

namespace vqx {

namespace {
// The first day past the calendar's end (10000-01-01).
constexpr double kEndOfCalendar = 2958466.0;
}  // namespace

int32_t GetIDFromDateAndMFSIncNo(int32_t MFSIncNo, bool ORQ, TDateTime DateTime) {
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.GetIDFromDateAndMFSIncNo", true);
  try {
    if (MFSIncNo < 0) return MFSIncNo;
    if (!(DateTime > 0.0) || DateTime >= kEndOfCalendar) return -37;
    R.Step(200);
    const int iYear = DecodeDateTime(DateTime).Year;
    // The day of the year as DayOfTheYear gives it, from the year decoded once.
    const int64_t iDay = static_cast<int>(DateOf(DateTime) - EncodeDate(iYear, 1, 1)) + 1;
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
