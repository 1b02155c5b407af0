// The common unit's date-times on input from outside: any format pattern formats any date-time
// (or raises the documented std::out_of_range for one that is no date), a date decodes into parts
// that encode back to it, and parts that encode decode back to themselves.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "lib_machine.h"

using namespace vqx;

namespace {

// A value the calendar reads: a number within a billion days.
bool IsDate(double dt) { return std::isfinite(dt) && std::fabs(dt) < 1e9; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  vqx::fuzz::Input in(pData, iSize);
  uint8_t aReal[sizeof(double)];
  for (uint8_t &b : aReal) b = in.Byte();
  double dt;
  std::memcpy(&dt, aReal, sizeof dt);
  int aParts[7];
  for (int &p : aParts) p = static_cast<int16_t>(in.Byte() | in.Byte() << 8);
  const std::string sFormat = in.Rest();

  try {
    FormatDateTime(sFormat, dt);
    VQX_FUZZ_EXPECT(IsDate(dt) || sFormat.find_first_of("yYmMdDhHnNsSzZ") == std::string::npos);
  } catch (const std::out_of_range &) {
    VQX_FUZZ_EXPECT(!IsDate(dt));
  }

  if (IsDate(dt)) {
    const tDateParts p = DecodeDateTime(dt);
    VQX_FUZZ_EXPECT(p.Month >= 1 && p.Month <= 12 && p.Day >= 1 && p.Day <= DaysInMonth(p.Year, p.Month));
    VQX_FUZZ_EXPECT(p.Hour >= 0 && p.Hour < 24 && p.Min >= 0 && p.Min < 60 && p.Sec >= 0 &&
                    p.Sec < 60 && p.MSec >= 0 && p.MSec < 1000);
    VQX_FUZZ_EXPECT(DayOfWeek(dt) >= 1 && DayOfWeek(dt) <= 7);
    // Read to the millisecond.
    const double dHalfMs = 0.5 / 86400000.0 + std::fabs(dt) * 1e-15;
    VQX_FUZZ_EXPECT(DateOf(dt) <= dt + dHalfMs && dt - DateOf(dt) < 1.0 + dHalfMs);
    if (p.Year >= 1 && p.Year <= 9999) {
      const int iDay = DayOfTheYear(dt);
      VQX_FUZZ_EXPECT(iDay >= 1 && iDay <= (IsLeapYear(p.Year) ? 366 : 365));
      TDateTime back = 0;
      VQX_FUZZ_EXPECT(TryEncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec, back));
      VQX_FUZZ_EXPECT(std::fabs(back - dt) <= dHalfMs + 1e-12);
      char sWant[40];
      std::snprintf(sWant, sizeof sWant, "%04d/%02d/%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                    p.Hour, p.Min, p.Sec, p.MSec);
      VQX_FUZZ_EXPECT(FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", dt) == sWant);
    }
  }

  TDateTime made = 12345;
  if (TryEncodeDateTime(aParts[0], aParts[1], aParts[2], aParts[3], aParts[4], aParts[5], aParts[6],
                        made)) {
    const tDateParts p = DecodeDateTime(made);
    VQX_FUZZ_EXPECT(p.Year == aParts[0] && p.Month == aParts[1] && p.Day == aParts[2] &&
                    p.Hour == aParts[3] && p.Min == aParts[4] && p.Sec == aParts[5] &&
                    p.MSec == aParts[6]);
  } else {
    VQX_FUZZ_EXPECT(made == 12345);
  }
  return 0;
}
