/*
 * Date-times are doubles counting days, with the time of day as the fraction, and every decode
 * goes through whole milliseconds (TotalMSecs then FloorDiv), so DecodeDateTime, DateOf, DayOfWeek
 * and FormatDateTime agree on which day a value falls in. Text helpers take 1-based positions
 * (Pos, Copy), and FindText is the search under Pos and StringReplace. The number readers accept
 * only complete numeric text and otherwise return the caller's default. FormatFloat rounds in
 * decimal text through RoundDecimal rather than binary arithmetic.
 */
#include "common/compat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/calendar.h"
#include "platform/clock.h"

namespace vqx {

namespace {

// 24 × 3600 × 1000 milliseconds.
constexpr int64_t kMSecsPerDay = 86400000;
// Sunday comes first because FormatDateTime indexes these arrays with DayOfWeek minus 1.
const char *const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char *const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kLongMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

// Rounds toward negative infinity; for example, -1 ms divided by one day gives -1, not 0, so a
// time just before day 0 belongs to day -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void AppendNumber(std::string &out, int64_t v, int iDigits) { out += IntToStrDigits(v, iDigits); }

// A date-time as whole milliseconds. A value that is not a number, or so large that its
// milliseconds cannot be counted, is an invalid operation (never undefined arithmetic).
int64_t TotalMSecs(TDateTime dt) {
  // NaN fails the comparison and is rejected; the bound of 1e9 days keeps dt × 86,400,000 near
  // 8.64e16, well inside int64.
  if (!(std::fabs(dt) < 1e9)) throw std::out_of_range("Invalid floating point operation");
  // Rounds to the nearest millisecond, with halves away from zero.
  return std::llround(dt * static_cast<double>(kMSecsPerDay));
}

// Decimal digits of |v| rounded half away from zero to iDecimals places, as an integer text
// of the whole part and a text of exactly iDecimals digits. 15 significant digits are taken first.
void RoundDecimal(double v, int iDecimals, std::string &sInt, std::string &sFrac) {
  // The sign is left to the caller; only the magnitude is rounded here.
  v = std::fabs(v);
  char buf[64];
  // Gives 15 significant digits: one before the point and fourteen after it.
  std::snprintf(buf, sizeof buf, "%.14e", v);  // d.dddddddddddddde[+-]XX
  std::string digits;
  digits += buf[0];
  // Skips the point at buf[1], so digits holds those 15 digits alone.
  digits.append(buf + 2, 14);
  const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
  // value = 0.<digits> x 10^(exp10 + 1)
  int pointPos = exp10 + 1;  // digits before the decimal point
  // Counts the digits to keep. For 123.456 with 2 decimals: exponent 2, pointPos 3, keep 5; digit
  // '6' rounds "12345" up to "12346", giving sInt "123" and sFrac "46".
  int keep = pointPos + iDecimals;
  // Zero takes its own layout, so the digit count does not depend on printf's exponent for 0.
  if (v == 0) {
    digits = "0";
    pointPos = 1;
    keep = 1 + iDecimals;
  }
  // A keep below zero means the value is under half a unit of the last place, so it becomes 0; for
  // example, 0.001 with 0 decimals gives keep -2.
  if (keep < 0) {
    digits = "0";
    pointPos = 1;
  } else if (keep < static_cast<int>(digits.size())) {
    bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (up) {
      int i = keep - 1;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        // Every kept digit was 9: 9.96 with 1 decimal gives "99", then "00", then "100" with
        // pointPos 2, which lays out as "10.0".
        digits.insert(digits.begin(), '1');
        ++pointPos;
      }
    }
    // keep 0 with no round-up, as with 0.4 at 0 decimals, leaves no digits.
    if (digits.empty()) {
      digits = "0";
      pointPos = 1;
    }
  }
  // Lay the digits out around the point.
  std::string all;
  // A value below 0.1 needs zeros after the point: 0.00123 with 5 decimals lays out as "00123", so
  // sFrac is "00123".
  if (pointPos <= 0) {
    all = std::string(static_cast<size_t>(-pointPos), '0') + digits;
    pointPos = 0;
  } else {
    all = digits;
  }
  while (static_cast<int>(all.size()) < pointPos + iDecimals) all += '0';
  sInt = all.substr(0, static_cast<size_t>(pointPos));
  sFrac = all.substr(static_cast<size_t>(pointPos), static_cast<size_t>(iDecimals));
  size_t nz = sInt.find_first_not_of('0');
  // Leading zeros are dropped, so values under 1 give an empty sInt; FormatFloat pads it back to
  // its minimum.
  sInt = (nz == std::string::npos) ? "" : sInt.substr(nz);
}

// ASCII letters only; every other byte, including bytes ≥128, is returned unchanged.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// Most needles begin with a blank, so rather than stop at each byte equal to the needle's first (as
// std::string::find does), the search looks for the needle's first and last bytes other than
// blanks at their distance, sixteen places at a time, and compares the whole needle only where
// both stand.
size_t FindText(std::string_view s, std::string_view sNeedle, size_t iFrom) {
  const size_t n = sNeedle.size();
  // Returns npos when the needle cannot fit after iFrom; an empty needle is found at iFrom, even
  // at the end of the text.
  if (iFrom > s.size() || s.size() - iFrom < n) return std::string::npos;
  if (n == 0) return iFrom;
  const char *const base = s.data();
  if (n == 1) {
    const void *p = std::memchr(base + iFrom, sNeedle[0], s.size() - iFrom);
    return p ? static_cast<size_t>(static_cast<const char *>(p) - base) : std::string::npos;
  }
  // Anchors skip blanks at either end. For " G=", k1 points at 'G' and k2 at '='.
  size_t k1 = 0, k2 = n - 1;  // the two anchors
  while (k1 < n - 1 && sNeedle[k1] == ' ') ++k1;
  while (k2 > 0 && sNeedle[k2] == ' ') --k2;
  // A needle that is all blanks, or that has one non-blank byte, falls back to its first and last
  // bytes, so the two anchors differ whenever n > 1.
  if (k1 >= k2) k1 = 0, k2 = n - 1;
  const char c1 = sNeedle[k1], c2 = sNeedle[k2];
  auto matchAt = [&](size_t p) { return std::memcmp(base + p, sNeedle.data(), n) == 0; };
  const size_t last = s.size() - n;  // the last place the needle can begin
  size_t p = iFrom;
#if defined(__SSE2__)
  // Sixteen starts at once; the loads reach at most last + n - 1, the text's last byte.
  const __m128i v1 = _mm_set1_epi8(c1), v2 = _mm_set1_epi8(c2);
  // p + 15 ≤ last keeps all sixteen starts valid.
  for (; p + 15 <= last; p += 16) {
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + p + k1));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + p + k2));
    // Bit j is set where start p + j has both anchor bytes in place.
    unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(b1, v1), _mm_cmpeq_epi8(b2, v2))));
    // The lowest bit is tried first, so the earliest match wins; m &= m - 1 clears that bit.
    for (; m != 0; m &= m - 1) {
      const size_t q = p + static_cast<size_t>(std::countr_zero(m));
      if (matchAt(q)) return q;
    }
  }
#endif
  // Covers the starts left over from the sixteen-wide loop, or every start when SSE2 is absent.
  for (; p <= last; ++p)
    if (base[p + k1] == c1 && base[p + k2] == c2 && matchAt(p)) return p;
  return std::string::npos;
}

bool IsLeapYear(int iYear) { return platform::IsLeapYear(iYear); }

int DaysInMonth(int iYear, int iMonth) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1..12 has 0 days, so TryEncodeDateTime rejects every day of it.
  if (iMonth < 1 || iMonth > 12) return 0;
  return kDays[iMonth - 1] + ((iMonth == 2 && IsLeapYear(iYear)) ? 1 : 0);
}

bool TryEncodeDateTime(int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec, int iMSec,
                       TDateTime &dtOut) {
  // On any part out of range, dtOut is left untouched; years run 1..9999, and second 60 is
  // refused.
  if (iYear < 1 || iYear > 9999 || iMonth < 1 || iMonth > 12 || iDay < 1 ||
      iDay > DaysInMonth(iYear, iMonth))
    return false;
  if (iHour < 0 || iHour > 23 || iMin < 0 || iMin > 59 || iSec < 0 || iSec > 59 || iMSec < 0 ||
      iMSec > 999)
    return false;
  const int64_t days = platform::DaysFromCivil(iYear, iMonth, iDay);
  // For 14:05, 50,700,000 ms ÷ 86,400,000 ≈ 0.5868 of a day.
  const double frac = ((iHour * 3600.0 + iMin * 60.0 + iSec) * 1000.0 + iMSec) / kMSecsPerDay;
  dtOut = static_cast<double>(days) + frac;
  return true;
}

// Invalid parts give 0, with no error.
TDateTime EncodeDateTime(int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec, int iMSec) {
  TDateTime dt = 0;
  TryEncodeDateTime(iYear, iMonth, iDay, iHour, iMin, iSec, iMSec, dt);
  return dt;
}

TDateTime EncodeDate(int iYear, int iMonth, int iDay) { return EncodeDateTime(iYear, iMonth, iDay); }

tDateParts DecodeDateTime(TDateTime dt) {
  tDateParts r;
  const int64_t total = TotalMSecs(dt);
  // Floor division keeps ms non-negative: -0.25 days gives day -1 at 18:00.
  const int64_t days = FloorDiv(total, kMSecsPerDay);
  int64_t ms = total - days * kMSecsPerDay;
  platform::CivilFromDays(days, r.Year, r.Month, r.Day);
  r.Hour = static_cast<int>(ms / 3600000);
  ms %= 3600000;
  r.Min = static_cast<int>(ms / 60000);
  ms %= 60000;
  r.Sec = static_cast<int>(ms / 1000);
  r.MSec = static_cast<int>(ms % 1000);
  return r;
}

TDateTime DateOf(TDateTime dt) {
  const int64_t total = TotalMSecs(dt);
  return static_cast<double>(FloorDiv(total, kMSecsPerDay));
}

// Returns 1 for 1 January.
int DayOfTheYear(TDateTime dt) {
  tDateParts p = DecodeDateTime(dt);
  return static_cast<int>(DateOf(dt) - EncodeDate(p.Year, 1, 1)) + 1;
}

int DayOfWeek(TDateTime dt) {
  // 1899-12-30 was a Saturday (7).
  const int64_t days = static_cast<int64_t>(DateOf(dt));
  // Day 0 gives 6, which becomes 7 (Saturday) after the +1; the correction below handles negative
  // days, since % truncates.
  int64_t r = (days + 6) % 7;  // 0 = Sunday
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime Now() { return platform::Now(); }
TDateTime Date() { return DateOf(platform::Now()); }

std::string FormatDateTime(const std::string &sFormat, TDateTime dt) {
  const tDateParts p = DecodeDateTime(dt);
  const int dow = DayOfWeek(dt) - 1;
  std::string out;
  char lastToken = ' ';
  size_t i = 0;
  const size_t n = sFormat.size();
  while (i < n) {
    const char starter = sFormat[i++];
    char token = UpperChar(starter);
    if (token >= 'A' && token <= 'Z') {
      // lastToken remembers only letters, so in "hh:mm" the 'm' is read as minutes, while in
      // "yyyymmdd" it stays the month.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    int count = 1;
    auto getCount = [&]() {
      // A run counts only the identical character, so "Mm" is two one-letter tokens.
      while (i < n && sFormat[i] == starter) {
        ++i;
        ++count;
      }
    };
    switch (token) {
      case 'Y':
        getCount();
        // One or two y's give a two-digit year; three or more give four digits.
        if (count <= 2)
          AppendNumber(out, p.Year % 100, 2);
        else
          AppendNumber(out, p.Year, 4);
        break;
      case 'M':
        getCount();
        if (count <= 2)
          AppendNumber(out, p.Month, count);
        else if (count == 3)
          out += kShortMonthNames[p.Month - 1];
        else
          out += kLongMonthNames[p.Month - 1];
        break;
      case 'D':
        getCount();
        if (count <= 2)
          AppendNumber(out, p.Day, count);
        else if (count == 3)
          out += kShortDayNames[dow];
        else
          out += kLongDayNames[dow];
        break;
      case 'H':
        getCount();
        AppendNumber(out, p.Hour, count >= 2 ? 2 : 1);
        break;
      case 'N':
        getCount();
        AppendNumber(out, p.Min, count >= 2 ? 2 : 1);
        break;
      case 'S':
        getCount();
        AppendNumber(out, p.Sec, count >= 2 ? 2 : 1);
        break;
      case 'Z':
        getCount();
        // "z" prints milliseconds unpadded, and three or more z's pad them to 3 digits.
        AppendNumber(out, p.MSec, count >= 3 ? 3 : 1);
        break;
      case '"':
      case '\'': {
        while (i < n && sFormat[i] != starter) out += sFormat[i++];
        if (i < n) ++i;
        break;
      }
      default:
        // Letters with no meaning here, such as 'T', are copied too.
        out += starter;  // "/", ":" and every other character stand as they are
        break;
    }
  }
  return out;
}

std::string FormatFloat(const std::string &sFormat, double dValue) {
  // Split the pattern into a literal prefix, the number part and a literal suffix.
  size_t first = sFormat.find_first_of("#0.,");
  // A pattern without '#', '0', '.' or ',' comes back unchanged, whatever the value.
  if (first == std::string::npos) return sFormat;
  size_t last = sFormat.find_last_of("#0.,");
  const std::string prefix = sFormat.substr(0, first);
  const std::string suffix = sFormat.substr(last + 1);
  const std::string body = sFormat.substr(first, last - first + 1);
  const size_t dot = body.find('.');
  const std::string intPart = body.substr(0, dot);
  const std::string fracPart = dot == std::string::npos ? "" : body.substr(dot + 1);
  // Any comma in the integer part groups digits in threes; its position is ignored.
  const bool bThousands = intPart.find(',') != std::string::npos;
  int minInt = 0;
  for (char c : intPart)
    if (c == '0') ++minInt;
  // '0' marks a required decimal and '#' an optional one. For "#,##0.0#" and 1234.5, rounding to 2
  // gives "50", which trims to "5", and the output is "1,234.5".
  int minFrac = 0, maxFrac = 0;
  for (char c : fracPart) {
    if (c == '0') {
      ++minFrac;
      ++maxFrac;
    } else if (c == '#') {
      ++maxFrac;
    }
  }
  // NaN and infinities replace the whole output, dropping prefix and suffix.
  if (std::isnan(dValue)) return "NAN";
  if (std::isinf(dValue)) return dValue > 0 ? "INF" : "-INF";

  std::string sInt, sFrac;
  RoundDecimal(dValue, maxFrac, sInt, sFrac);
  while (static_cast<int>(sFrac.size()) > minFrac && !sFrac.empty() && sFrac.back() == '0')
    sFrac.pop_back();
  while (static_cast<int>(sInt.size()) < minInt) sInt.insert(sInt.begin(), '0');
  if (bThousands && sInt.size() > 3) {
    std::string grouped;
    const size_t len = sInt.size();
    for (size_t k = 0; k < len; ++k) {
      grouped += sInt[k];
      const size_t remaining = len - k - 1;
      if (remaining > 0 && remaining % 3 == 0) grouped += ',';
    }
    sInt = grouped;
  }
  // A negative value that rounds to zero prints without a sign: -0.004 with "0.00" gives "0.00".
  const bool bZero = sInt.find_first_not_of("0,") == std::string::npos &&
                     sFrac.find_first_not_of('0') == std::string::npos;
  std::string out = prefix;
  if (dValue < 0 && !bZero) out += '-';
  out += sInt;
  if (!sFrac.empty()) out += '.' + sFrac;
  out += suffix;
  return out;
}

// The digit count excludes the sign: -5 with 3 digits gives "-005".
std::string IntToStrDigits(int64_t iValue, int iDigits) {
  char buf[48];
  // At least one digit: a precision of 0 would write nothing at all for 0.
  std::snprintf(buf, sizeof buf, "%.*lld", iDigits < 1 ? 1 : (iDigits > 40 ? 40 : iDigits),
                static_cast<long long>(iValue));
  return buf;
}

std::string IntToStr(int64_t iValue) { return std::to_string(iValue); }

int Pos(const std::string &sSub, const std::string &s, int iOffset) {
  // Positions are 1-based; an empty needle, or an offset outside 1..size, gives 0, as does no
  // match.
  if (sSub.empty() || iOffset < 1 || static_cast<size_t>(iOffset) > s.size()) return 0;
  size_t p = FindText(s, sSub, static_cast<size_t>(iOffset - 1));
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Copy(const std::string &s, int iIndex, int iCount) {
  // An index below 1 counts as 1, and a count past the end is cut at the end.
  if (iIndex < 1) iIndex = 1;
  if (iCount <= 0 || static_cast<size_t>(iIndex) > s.size()) return {};
  return s.substr(static_cast<size_t>(iIndex - 1), static_cast<size_t>(iCount));
}

// Every byte ≤32 (controls and space) counts as blank; bytes ≥128 are kept.
std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string TrimLeft(const std::string &s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
  return s.substr(b);
}

std::string TrimRight(const std::string &s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(0, e);
}

std::string UpperCase(const std::string &s) {
  std::string r = s;
  for (char &c : r) c = UpperChar(c);
  return r;
}

std::string LowerCase(const std::string &s) {
  std::string r = s;
  for (char &c : r) c = LowerChar(c);
  return r;
}

bool SameText(const std::string &a, const std::string &b) { return UpperCase(a) == UpperCase(b); }

std::string StringReplace(const std::string &s, const std::string &sOld, const std::string &sNew,
                          bool bAll, bool bIgnoreCase) {
  if (sOld.empty()) return s;
  // Searches uppercased copies but copies from the original; UpperChar keeps the length, so
  // positions match. Inserted text is never searched again.
  const std::string hay = bIgnoreCase ? UpperCase(s) : s;
  const std::string needle = bIgnoreCase ? UpperCase(sOld) : sOld;
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t p = FindText(hay, needle, from);
    if (p == std::string::npos) break;
    out.append(s, from, p - from);
    out += sNew;
    from = p + sOld.size();
    if (!bAll) break;
  }
  out.append(s, from, std::string::npos);
  return out;
}

// Accepts an optional sign and then digits only, with no blanks; empty input, a lone sign or
// overflow gives the default.
int64_t StrToInt64Def(const std::string &s, int64_t iDefault) {
  if (s.empty()) return iDefault;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return iDefault;
  uint64_t v = 0;
  // A negative number may reach 2^63, the magnitude of INT64_MIN.
  const uint64_t limit = neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return iDefault;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks v × 10 + d ≤ limit without overflowing: "9223372036854775808" fails at its last
    // digit.
    if (v > (limit - d) / 10) return iDefault;
    v = v * 10 + d;
  }
  // 2^63 cannot be negated as an int64, so it maps straight to INT64_MIN.
  if (neg) return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

int32_t StrToIntDef(const std::string &s, int32_t iDefault) {
  const int64_t sentinel = INT64_MIN;
  // Parse as 64-bit, then check the 32-bit range.
  if (s == "-9223372036854775808") return iDefault;
  const int64_t v = StrToInt64Def(s, sentinel);
  // Anything outside 32 bits gives the default: "2147483648" does.
  if (v == sentinel || v < INT32_MIN || v > INT32_MAX) return iDefault;
  return static_cast<int32_t>(v);
}

bool TryStrToFloat(const std::string &s, double &dOut) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  size_t i = 0;
  // from_chars rejects a leading '+', so it is skipped here; a '-' is left for from_chars.
  if (t[0] == '+') i = 1;
  // Only digits, one point, and an exponent: no "inf", "nan" or hex.
  bool digits = false;
  for (size_t k = i; k < t.size(); ++k) {
    const char c = t[k];
    if (c >= '0' && c <= '9') {
      digits = true;
      continue;
    }
    if (c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+') continue;
    return false;
  }
  if (!digits) return false;
  double v = 0;
  auto res = std::from_chars(t.data() + i, t.data() + t.size(), v);
  // The whole text must be consumed; an out-of-range value sets ec, and dOut then stays unchanged.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
  // After the '+' is skipped, from_chars would accept the "-1" that follows, so this case is
  // refused here.
  if (i == 1 && t.size() > 1 && t[1] == '-') return false;  // "+-1"
  dOut = v;
  return true;
}

double StrToFloatDef(const std::string &s, double dDefault) {
  double v = 0;
  return TryStrToFloat(s, v) ? v : dDefault;
}

std::string FloatToStr(double dValue) {
  if (std::isnan(dValue)) return "NAN";
  if (std::isinf(dValue)) return dValue > 0 ? "INF" : "-INF";
  char buf[64];
  // 15 significant digits; an exponent form is rewritten below, so 1e+20 becomes "1E20" and
  // 1.5e-07 becomes "1.5E-7".
  std::snprintf(buf, sizeof buf, "%.15g", dValue);
  std::string r = buf;
  size_t e = r.find('e');
  if (e == std::string::npos) return r;
  std::string mant = r.substr(0, e);
  std::string ex = r.substr(e + 1);
  bool neg = !ex.empty() && ex[0] == '-';
  if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.erase(0, 1);
  size_t nz = ex.find_first_not_of('0');
  ex = nz == std::string::npos ? "0" : ex.substr(nz);
  return mant + "E" + (neg ? "-" : "") + ex;
}

}  // namespace vqx
