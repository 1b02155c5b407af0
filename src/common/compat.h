// Runtime behaviour the rest of the system was written against: date-times as days since
// 1899-12-30, the date/number format patterns, 1-based string positions and byte-wise trimming.
// Everything here is locale-free: "/" and ":" are the fixed date and time separators.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vqx {

using TDateTime = double;

struct tDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

// Encodes a local date and time; false (and *out untouched) when a part is out of range.
bool TryEncodeDateTime(int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec, int iMSec,
                       TDateTime &dtOut);
// Encodes without checks beyond the calendar; out-of-range parts give 0.
TDateTime EncodeDateTime(int iYear, int iMonth, int iDay, int iHour = 0, int iMin = 0,
                         int iSec = 0, int iMSec = 0);
TDateTime EncodeDate(int iYear, int iMonth, int iDay);
// Decodes a date-time; a value that is not a number or lies beyond a billion days throws
// std::out_of_range (the runtime's invalid operation), as do the routines built on it.
tDateParts DecodeDateTime(TDateTime dt);
// 1 for 1 January.
int DayOfTheYear(TDateTime dt);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt);
bool IsLeapYear(int iYear);
int DaysInMonth(int iYear, int iMonth);
// The whole-day part (midnight of that day).
TDateTime DateOf(TDateTime dt);

// Now from the clock seam.
TDateTime Now();
TDateTime Date();

// Date-time patterns: yyyy yy m mm d dd ddd dddd h hh n nn s ss z zzz, "/" and ":",
// quoted literals; "m"/"mm" right after an hour token are minutes. Tokens ignore case.
std::string FormatDateTime(const std::string &sFormat, TDateTime dt);

// "#,##0", "#,##0.00", "#,##0.0", "0", "0.00" and the like: thousands with ",", decimals with ".",
// rounding half away from zero on the decimal value.
std::string FormatFloat(const std::string &sFormat, double dValue);
// Decimal text with at least iDigits digits, zero-filled after the sign ("%.5d").
std::string IntToStrDigits(int64_t iValue, int iDigits);
std::string IntToStr(int64_t iValue);

// 1-based position of sSub in s from iOffset on; 0 when absent or when sSub is empty.
int Pos(const std::string &sSub, const std::string &s, int iOffset = 1);
// 0-based position of the first sSub in s at or after iFrom; std::string::npos when there is none
// (an empty sSub is found at iFrom when iFrom <= s.size()).
size_t FindText(std::string_view s, std::string_view sSub, size_t iFrom = 0);
// 1-based copy: at most iCount bytes from iIndex; an index below 1 counts as 1.
std::string Copy(const std::string &s, int iIndex, int iCount);
// Removes every byte up to 32 (unsigned) at both ends / the left / the right.
std::string Trim(const std::string &s);
std::string TrimLeft(const std::string &s);
std::string TrimRight(const std::string &s);
// ASCII-only case mapping; other bytes pass unchanged.
std::string UpperCase(const std::string &s);
std::string LowerCase(const std::string &s);
bool SameText(const std::string &a, const std::string &b);
// Replaces the first or every occurrence of sOld; an empty sOld changes nothing.
std::string StringReplace(const std::string &s, const std::string &sOld, const std::string &sNew,
                          bool bAll, bool bIgnoreCase = false);
// An optional sign and decimal digits, nothing else; anything else (or overflow) gives iDefault.
int32_t StrToIntDef(const std::string &s, int32_t iDefault);
int64_t StrToInt64Def(const std::string &s, int64_t iDefault);
// Locale-free real reading ("." decimal point, optional exponent); false when not a number.
bool TryStrToFloat(const std::string &s, double &dOut);
double StrToFloatDef(const std::string &s, double dDefault);
// Locale-free real text: at most 15 significant digits, no trailing zeros, "." decimal point;
// "NAN", "INF" and "-INF" for the values that are not numbers.
std::string FloatToStr(double dValue);

}  // namespace vqx
