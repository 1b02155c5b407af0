/*
 * Converts between civil dates and day numbers counted from 1899-12-30. It uses 400-year eras of
 * 146097 days and years starting in March, so a leap day falls at a year's end.
 */
#include "platform/calendar.h"

namespace vqx::platform {

namespace {
// 1970-01-01 lies 25569 days after 1899-12-30; the civil algorithm below counts from 1970.
constexpr int64_t kUnixEpoch = 25569;
}  // namespace

int64_t DaysFromCivil(int64_t iYear, int iMonth, int iDay) {
  int64_t y = iYear - (iMonth <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (iMonth + (iMonth > 2 ? -3 : 9)) + 2) / 5 + iDay - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example: 1970-01-01 gives era 4 and doe 135080, so 584388 + 135080 - 719468 = 0, plus 25569.
  return era * 146097 + doe - 719468 + kUnixEpoch;
}

void CivilFromDays(int64_t iDays, int &iYear, int &iMonth, int &iDay) {
  int64_t z = iDays - kUnixEpoch + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  iDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  iMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  iYear = static_cast<int>(yoe + era * 400 + (iMonth <= 2));
}

// 1900 is not a leap year, while 2000 is.
bool IsLeapYear(int iYear) { return (iYear % 4 == 0) && ((iYear % 100 != 0) || (iYear % 400 == 0)); }

}  // namespace vqx::platform
