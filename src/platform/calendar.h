// The proleptic Gregorian calendar counted in days since 1899-12-30 (day 0 of a TDateTime).
#pragma once
#include <cstdint>

namespace vqx::platform {

int64_t DaysFromCivil(int64_t iYear, int iMonth, int iDay);
void CivilFromDays(int64_t iDays, int &iYear, int &iMonth, int &iDay);
bool IsLeapYear(int iYear);

}  // namespace vqx::platform
