// A line of the paging feed from outside, as the feed client cleans it before the parser: only
// printable ASCII is left, the bright-green and bright-white codes go (the first of each), a
// leading time-of-day word is cut off and nothing else changes; the going count of a line is
// -1, 0 or the whole number after " G=".
#include "lib_machine.h"
#include "service/feedclient.h"

using namespace vqx;

namespace {

// The same clean-up written out plainly.
std::string Expected(std::string s) {
  for (const char *sCode : {kFeedBrightGreen, kFeedBrightWhite}) {
    const size_t at = s.find(sCode);
    if (at != std::string::npos) s.erase(at, std::string(sCode).size());
  }
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 128) c = '~';
  const size_t blank = s.find(' ');
  if (blank != std::string::npos) {
    const std::string w = s.substr(0, blank + 1);
    const size_t colon = w.find(':'), stop = w.find('.');
    if (colon != std::string::npos && stop != std::string::npos && stop > colon)
      s.erase(0, w.size());
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  const std::string sLine(reinterpret_cast<const char *>(pData), iSize);
  const std::string sClean = CleanFeedLine(sLine);
  VQX_FUZZ_EXPECT(sClean == Expected(sLine));
  for (const char c : sClean)
    VQX_FUZZ_EXPECT(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 128);

  const int32_t iGoing = GoingCountOfLine(sClean);
  const size_t g = sClean.find(" G=");
  if (g == std::string::npos) {
    VQX_FUZZ_EXPECT(iGoing == -1);
  } else {
    VQX_FUZZ_EXPECT(iGoing == StrToIntDef(sClean.substr(g + 3, 5), 0));
    VQX_FUZZ_EXPECT(iGoing >= -9999 && iGoing <= 99999);
  }
  return 0;
}
