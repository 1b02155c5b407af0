// Small text routines of the PDF tool: counting a substring, the current year, and compact
// texts of a number of minutes or of a span of time for the task sheet and the report loader.
#pragma once
#include <cstdint>
#include <string>

#include "common/compat.h"

namespace vqx {

// Non-overlapping, case-sensitive occurrences of sSubText in sText, searched left to right;
// 0 when either is empty.
int32_t StringCount(const std::string &sSubText, const std::string &sText);
// The same count, worked out from how much shorter the text gets without the substring.
int32_t CountStr(const std::string &sSubText, const std::string &sText);
// The year of the current local date.
int32_t Year();
// Days, hours and minutes: 1505 gives "1d01h05m", 0 gives "0d00h00m". Negative values give
// negative parts.
std::string MinutesToStr(int32_t iMinutes);
// Weeks, days, hours, minutes and seconds of a span in days ("0w0d01h05m03s"); with
// bDropLeadingZeros the leading parts that are zero are left out ("01h05m03s", "0s" for none).
// A span too large for the week count gives "Exception!".
std::string DurationToStr(bool bDropLeadingZeros, double dSpan);

}  // namespace vqx
