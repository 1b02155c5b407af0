// The common unit's number texts on input from outside: whole numbers are read exactly as the
// rule says (an optional sign and decimal digits, in range, nothing else), reals read back what
// FloatToStr writes, and the format patterns take any pattern.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "lib_machine.h"

using namespace vqx;

namespace {

// The rule for whole numbers, worked out wide.
bool WholeNumber(const std::string &s, __int128 &iValue) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > (static_cast<__int128>(1) << 64)) return false;
  }
  iValue = s[0] == '-' ? -v : v;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  vqx::fuzz::Input in(pData, iSize);
  uint8_t aReal[sizeof(double)];
  for (uint8_t &b : aReal) b = in.Byte();
  double dGiven;
  std::memcpy(&dGiven, aReal, sizeof dGiven);
  const int iDigits = static_cast<int8_t>(in.Byte());
  const std::string sPattern = in.Text();
  const std::string s = in.Rest();

  __int128 iWide = 0;
  const bool bWhole = WholeNumber(s, iWide);
  const bool bIn64 = bWhole && iWide >= INT64_MIN && iWide <= INT64_MAX;
  const bool bIn32 = bWhole && iWide >= INT32_MIN && iWide <= INT32_MAX;
  for (const int64_t iDefault : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    VQX_FUZZ_EXPECT(StrToInt64Def(s, iDefault) == (bIn64 ? static_cast<int64_t>(iWide) : iDefault));
    const int32_t iDefault32 = static_cast<int32_t>(iDefault);
    VQX_FUZZ_EXPECT(StrToIntDef(s, iDefault32) == (bIn32 ? static_cast<int32_t>(iWide) : iDefault32));
  }

  double d = 0;
  if (TryStrToFloat(s, d)) {
    VQX_FUZZ_EXPECT(std::isfinite(d));
    VQX_FUZZ_EXPECT(StrToFloatDef(s, 12.5) == d);
    if (bWhole && std::fabs(static_cast<double>(iWide)) < 1e15)
      VQX_FUZZ_EXPECT(d == static_cast<double>(iWide));
  } else {
    VQX_FUZZ_EXPECT(!bIn32 || s.size() > 400);
    VQX_FUZZ_EXPECT(StrToFloatDef(s, 12.5) == 12.5);
  }

  // What FloatToStr writes reads back to the same value in its 15 digits.
  const std::string sReal = FloatToStr(dGiven);
  if (std::isnan(dGiven)) {
    VQX_FUZZ_EXPECT(sReal == "NAN");
  } else if (std::isinf(dGiven)) {
    VQX_FUZZ_EXPECT(sReal == (dGiven > 0 ? "INF" : "-INF"));
  } else if (dGiven == 0 || (std::fabs(dGiven) >= DBL_MIN && std::fabs(dGiven) <= 1.79769313486231e308)) {
    // (Subnormals and the last reals below the largest have no 15-digit text within range.)
    double dBack = 0;
    VQX_FUZZ_EXPECT(TryStrToFloat(sReal, dBack));
    VQX_FUZZ_EXPECT(std::fabs(dBack - dGiven) <= std::fabs(dGiven) * 1e-14);
  }

  int64_t iNumber;
  std::memcpy(&iNumber, aReal, sizeof iNumber);
  if (bIn64) iNumber = static_cast<int64_t>(iWide);
  const std::string sDigits = IntToStrDigits(iNumber, iDigits);
  VQX_FUZZ_EXPECT(StrToInt64Def(sDigits, 1) == iNumber || StrToInt64Def(sDigits, 2) == iNumber);
  VQX_FUZZ_EXPECT(sDigits.size() >= static_cast<size_t>(std::clamp(iDigits, 0, 40)));
  FormatFloat(sPattern, dGiven);
  FormatFloat(sPattern, d);
  return 0;
}
