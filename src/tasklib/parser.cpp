#include "tasklib/parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/helpers.h"
#include "platform/clock.h"
#include "platform/fakeenv.h"
#include "tasklib/orqlib.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace vqx {

namespace {

constexpr const char *kPageRoutine = "ORQLib.ParseRawTextToGRNPage";

// Syslog ids of the page parser: its debug trace lines, and everything it posts once a page of
// the organisation turned out to have an unknown suburb.
constexpr int32_t kTraceSyslogID = 71090;
constexpr int32_t kUnknownSuburbSyslogID = 1090;

// The texts the page grammar looks for.
const std::string kFeedResult = "[RC=0][RESULT=OK]";
const std::string kColourWhite = "~[0;97m";
const std::string kColourGreen = "~[0;92m";
const std::string kEllipsisTag = "<...>";
const std::string kBackTick = "`";
const std::string kDoubleQuote = "\"";
const std::string kMessageCell = "<td class=message>";
const std::string kMsgOpen = "<MSG>";
const std::string kMsgClose = "</MSG>";
const std::string kTestPage = "TEST PAGE ";
const std::string kPagePrefix = "*CFSRES ";
const std::string kEntityLt = "&lt;";
const std::string kEntityGt = "&gt;";
const std::string kEntityAmp = " &amp; ";
const std::string kInfoLine = " INFO:";
const std::string kOrgIncident = " INC:S";
const std::string kIncident = " INC";
const std::string kOutOfArea1 = " ORQOOA";
const std::string kOutOfArea2 = ":ORQOOA";
const std::string kCapCodeItem = "[CapCode=";
const std::string kCapCodeTool = "CAPCODE=";
const std::string kMapRef = "MAP:";
const std::string kNoMapRef = ",,";
const std::string kDescription = "==";
const std::string kCaller = "CALLER:";
const std::string kAlarmLevel1 = "ALARM LEVEL: 1";
const std::string kLighthouse = "LIGHTHOUSE ";
const std::string kStreetEnd = ",==";
const std::string kBoatRamp = " BOAT RAMP ";
const std::string kMarineSearch = " RESPOND MARINE SEARCH AND RESCUE ";

// The unit code of a page no unit of the organisation is called on, and of an out-of-area page.
const std::string kOtherFireService = "CFS";
const std::string kOutOfAreaUnit = "OOA";

// The priority markers in the order they are tried.
struct tPriorityMarker {
  const char *Marker;
  int32_t Priority;
  const char *Text;
};
constexpr tPriorityMarker kPriorities[] = {
    {" P1 ", 1, "P1"}, {" P2 ", 2, "P2"}, {" P3 ", 3, "P3"}, {" P5 ", 5, "P5"}, {" P7 ", 7, "P7"},
};
constexpr int kNoPriorityPos = 999;
constexpr const char *kPriorityZero = " P0 ";

// Every priority marker is " P" with one digit and a blank, so one pass over the text's "P"s
// finds them all.
constexpr bool IsPriorityMarker(const char *m) {
  return m[0] == ' ' && m[1] == 'P' && m[2] >= '0' && m[2] <= '9' && m[3] == ' ' && m[4] == 0;
}
static_assert(IsPriorityMarker(kPriorityZero));
static_assert([] {
  for (const tPriorityMarker &m : kPriorities)
    if (!IsPriorityMarker(m.Marker)) return false;
  return true;
}());

// Suburb forms in the order they are tried, each appended to the upper-case name.
constexpr const char *kSuburbForms[] = {" MAP", ",MAP", "MAP", ": ", " ,", ",,"};
constexpr const char *kSuburbMapForm = " MAP";

// Calls Found(e, f) for every place e of the text where suburb form f (kSuburbForms) stands, in
// no particular order. Every form has a ",", a ":" or the "M" of "MAP" in one of its first two
// places, so one pass over those bytes finds them all; no two forms begin at one place.
template <class F>
void ForEachSuburbForm(std::string_view s, F &&Found) {
  static_assert(
      std::string_view(kSuburbForms[0]) == " MAP" && std::string_view(kSuburbForms[1]) == ",MAP" &&
      std::string_view(kSuburbForms[2]) == "MAP" && std::string_view(kSuburbForms[3]) == ": " &&
      std::string_view(kSuburbForms[4]) == " ," && std::string_view(kSuburbForms[5]) == ",,");
  const size_t n = s.size();
  auto at = [&](size_t q) {
    const char c = s[q];
    if (c == 'M') {
      if (q + 3 > n || s[q + 1] != 'A' || s[q + 2] != 'P') return;
      Found(q, 2u);
      if (q > 0 && s[q - 1] == ' ') Found(q - 1, 0u);
      if (q > 0 && s[q - 1] == ',') Found(q - 1, 1u);
    } else if (c == ',') {
      if (q + 1 < n && s[q + 1] == ',') Found(q, 5u);
      if (q > 0 && s[q - 1] == ' ') Found(q - 1, 4u);
    } else if (c == ':') {
      if (q + 1 < n && s[q + 1] == ' ') Found(q, 3u);
    }
  };
  size_t q = 0;
#if defined(__SSE2__)
  const __m128i vComma = _mm_set1_epi8(','), vColon = _mm_set1_epi8(':'), vM = _mm_set1_epi8('M');
  for (; q + 16 <= n; q += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + q));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, vComma), _mm_cmpeq_epi8(b, vColon)),
                     _mm_cmpeq_epi8(b, vM))));
    for (; m != 0; m &= m - 1) at(q + static_cast<size_t>(std::countr_zero(m)));
  }
#endif
  for (; q < n; ++q) at(q);
}

// Dates on pages: TDateTime of 2013-10-03 00:00 and 2013-10-04 00:00, around which the
// organisation flag was decided differently.
constexpr double kOrgFlagFromIncident = 41550.0;
constexpr double kOrgFlagFromUnit = 41551.0;

// Text helpers of the page grammar. They give what Pos, Between, Trim and StringReplace give, but
// look at the text in place: a page is searched some forty times, and a copy per search would cost
// more than the searches.

constexpr size_t npos = std::string_view::npos;

bool Contains(std::string_view sText, std::string_view sSub) {
  return !sSub.empty() && FindText(sText, sSub) != npos;
}

// 1-based position of the first sSub in sText; 0 when there is none (as Pos).
int PosIn(std::string_view sSub, std::string_view sText) {
  const size_t p = sSub.empty() ? npos : FindText(sText, sSub);
  return p == npos ? 0 : static_cast<int>(p) + 1;
}

// The text after the first sFirst up to the first sLast after it (as Between).
std::string_view BetweenIn(std::string_view sText, std::string_view sFirst,
                           std::string_view sLast) {
  const size_t p = sFirst.empty() ? 0 : FindText(sText, sFirst);
  if (p == npos) return {};
  std::string_view rest = sText.substr(p + sFirst.size());
  const size_t q = sLast.empty() ? npos : FindText(rest, sLast);
  return q == npos ? rest : rest.substr(0, q);
}

// The same for a text whose first sFirst (of iFirstLength bytes) stands at p, npos for none.
std::string_view BetweenAt(std::string_view sText, size_t p, size_t iFirstLength,
                           std::string_view sLast) {
  if (p == npos) return {};
  std::string_view rest = sText.substr(p + iFirstLength);
  const size_t q = sLast.empty() ? npos : FindText(rest, sLast);
  return q == npos ? rest : rest.substr(0, q);
}

// A 0-based place as the 1-based one of Pos (0 for none).
int PosOf(size_t p) { return p == npos ? 0 : static_cast<int>(p) + 1; }

bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimIn(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

void TrimText(std::string &s) {
  const std::string_view t = TrimIn(s);
  if (t.size() == s.size()) return;
  const size_t b = static_cast<size_t>(t.data() - s.data());
  s.resize(b + t.size());
  s.erase(0, b);
}

// Replaces the first (or every) sOld in s, left to right (as StringReplace); a text without
// sOld is not touched.
void ReplaceText(std::string &s, std::string_view sOld, std::string_view sNew, bool bAll) {
  size_t p = sOld.empty() ? npos : FindText(s, sOld);
  if (p == npos) return;
  if (!bAll) {
    s.replace(p, sOld.size(), sNew);
    return;
  }
  if (sOld.size() == 1 && sNew.empty()) {
    std::erase(s, sOld[0]);
    return;
  }
  // The new text is built in storage kept per thread, which then trades places with s's.
  thread_local std::string out;
  out.clear();
  out.reserve(s.size() + sNew.size());
  size_t from = 0;
  do {
    out.append(s, from, p - from);
    out.append(sNew);
    from = p + sOld.size();
    p = FindText(s, sOld, from);
  } while (p != npos);
  out.append(s, from, npos);
  s.swap(out);
}

// s made what CommaToFullStop gives for it: trimmed, each run of commas one comma, a comma at
// the end a full stop, one at the start gone, and a lone full stop nothing.
void CommaToFullStopInPlace(std::string &s) {
  TrimText(s);
  if (s.empty()) return;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == ',' && n > 0 && s[n - 1] == ',')) s[n++] = s[i];
  s.resize(n);
  if (s.back() == ',') s.back() = '.';
  if (s.front() == ',') s.erase(0, 1);
  if (s == ".") s.clear();
}

// A byte as UpperCase gives it.
char UpperByte(char c) {
  return static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
}

// The place of a text's rarest letter (by their frequency in English texts), the anchor of
// ReplaceFirstAnyCase.
size_t RarestLetter(std::string_view sText) {
  constexpr std::string_view kByFrequency = "ETAOINSRHLDCUMFPGWYBVKXJQZ";
  size_t k = 0, rank = 0;
  for (size_t i = 0; i < sText.size(); ++i) {
    const size_t r = kByFrequency.find(sText[i]);
    if (r != npos && r > rank) k = i, rank = r;
  }
  return k;
}

// Replaces the first sOld in any letter case (sOld in upper case, with a letter), as
// StringReplace with bIgnoreCase. The text is searched for the needle's rarest letter, sOld[k]
// (k = RarestLetter(sOld)), in both cases.
void ReplaceFirstAnyCase(std::string &s, std::string_view sOld, size_t k, std::string_view sNew) {
  const size_t n = sOld.size();
  if (n == 0 || s.size() < n) return;
  const char upper = sOld[k];
  const char lower = upper >= 'A' && upper <= 'Z' ? static_cast<char>(upper + 32) : upper;
  const size_t last = s.size() - n + k;  // the last place the anchor can stand
  size_t nextUpper = s.find(upper, k), nextLower = s.find(lower, k);
  while (true) {
    const size_t a = std::min(nextUpper, nextLower);
    if (a > last) return;  // also when neither is found
    const size_t p = a - k;
    size_t i = 0;
    while (i < n && UpperByte(s[p + i]) == sOld[i]) ++i;
    if (i == n) {
      s.replace(p, n, sNew);
      return;
    }
    if (a == nextUpper)
      nextUpper = s.find(upper, a + 1);
    else
      nextLower = s.find(lower, a + 1);
  }
}

// u: s in upper case, as UpperCase gives it.
void UpperCopy(std::string_view s, std::string &u) {
  u.resize(s.size());
  const size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  // A byte is a lower-case letter when, shifted so that 'a' becomes the smallest signed byte, it
  // is one of the 26 smallest.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(-128 - 'a'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i diff = _mm_set1_epi8(32);
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
    const __m128i lower = _mm_cmplt_epi8(_mm_add_epi8(b, shift), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u.data() + i),
                     _mm_sub_epi8(b, _mm_and_si128(lower, diff)));
  }
#endif
  for (; i < n; ++i) u[i] = UpperByte(s[i]);
}

// The text after the first occurrence of sMarker; the text unchanged when it has none.
void KeepAfter(std::string &sText, std::string_view sMarker) {
  const int p = PosIn(sMarker, sText);
  if (p > 0) sText.erase(0, static_cast<size_t>(p - 1) + sMarker.size());
}

std::string BoolText(bool b) { return b ? "True" : "False"; }

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// A whole number as the compatibility module reads one; false when the text is none.
bool TryStrToInt32(const std::string &s, int32_t &iValue) {
  const int32_t a = StrToIntDef(s, 0);
  // A text that is no number gives the default: only a 0 can be either.
  if (a == 0 && StrToIntDef(s, 1) != 0) return false;
  iValue = a;
  return true;
}

bool TwoDigits(std::string_view s, size_t i, int &iValue) {
  const char a = s[i], b = s[i + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  iValue = (a - '0') * 10 + (b - '0');
  return true;
}

// Reads "dd/mm/yy hh:nn" at its fixed places (years 2000 + yy); 0 when the text is not such a
// date and time or names no real one.
TDateTime ReadPageDateTime(std::string_view s) {
  if (s.size() != 14 || s[2] != '/' || s[5] != '/' || s[8] != ' ' || s[11] != ':') return 0;
  int iDay = 0, iMonth = 0, iYear = 0, iHour = 0, iMin = 0;
  if (!TwoDigits(s, 0, iDay) || !TwoDigits(s, 3, iMonth) || !TwoDigits(s, 6, iYear) ||
      !TwoDigits(s, 9, iHour) || !TwoDigits(s, 12, iMin))
    return 0;
  TDateTime dt = 0;
  if (!TryEncodeDateTime(2000 + iYear, iMonth, iDay, iHour, iMin, 0, 0, dt)) return 0;
  return dt;
}

// Test-page filler

struct tFillerTask {
  int32_t Below;  // draws below this value (and not below the previous row's) pick the row
  const char *Task;
  const char *Comment;
  const char *Priority;  // replaces the drawn priority text when set
};
constexpr tFillerTask kFillerTasks[] = {
    {30, "SEVERE WEATHER", "WATER ENTERING INTO LIVING AREA", nullptr},
    {40, "RESCUE GENERAL", "", "1"},
    {50, "PROVIDE EQUIPMENT", "QUICK SHADE REQUIRED", nullptr},
    {60, "FLOODING SALVAGE", "BURST WATER PIPE", nullptr},
    {70, "ASSIST RESIDENT", "UNABLE TO ACCESS CAR", nullptr},
    {INT32_MAX, "TREE DOWN", "BLOCKING BOTH LANES", "P1"},
};
constexpr const char *kFillerUnits[] = {"KVT", "PZD", "YBR", "QHB"};

// "dd/mm/yy", "hh:nn" and "dd/mm/yy hh:nn" of a date-time, as FormatDateTime gives them.
struct tPageClock {
  char Date[8], Time[5];
  explicit tPageClock(TDateTime dt) {
    const tDateParts p = DecodeDateTime(dt);
    auto two = [](char *out, int v) {
      out[0] = static_cast<char>('0' + v / 10);
      out[1] = static_cast<char>('0' + v % 10);
    };
    two(Date, p.Day);
    Date[2] = '/';
    two(Date + 3, p.Month);
    Date[5] = '/';
    two(Date + 6, p.Year % 100);
    two(Time, p.Hour);
    Time[2] = ':';
    two(Time + 3, p.Min);
  }
  std::string_view DateText() const { return {Date, sizeof Date}; }
  std::string_view TimeText() const { return {Time, sizeof Time}; }
  std::string DateTimeText() const {
    return std::string(DateText()).append(1, ' ').append(TimeText());
  }
};

// The test-page filler (ParseRandomRFA) on the text in place.
void FillTestPage(std::string &s) {
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.ParseRandomRFA", true);
  try {
    // The draw source for this call: the Env's random face.
    const std::shared_ptr<platform::IRandom> random = platform::Random();
    auto draw = [&random](int32_t iRange) { return random->Draw(iRange); };
    const int32_t rPriority = draw(100);
    const char *sPriority = rPriority < 20 ? "P1" : rPriority < 90 ? "P2" : "P3";
    R.Step(200);
    const int32_t rTask = draw(100);
    const tFillerTask *task = &kFillerTasks[0];
    while (rTask >= task->Below) ++task;
    if (task->Priority) sPriority = task->Priority;
    R.Step(300);
    const int32_t rUnit = std::clamp(draw(4), 0, 3);
    const char *sUnit = kFillerUnits[rUnit];
    R.Step(400);
    const int32_t rIncident = std::clamp(draw(999), 0, 998);
    R.Step(500);
    if (s.find('^') == std::string::npos) return;  // no placeholders to fill
    const std::string sIncident = "INC:S" + IntToStrDigits(9000 + rIncident, 4);
    const tPageClock now(Now());
    ReplaceText(s, "^DATE^", now.DateText(), false);
    ReplaceText(s, "^TIME^", now.TimeText(), false);
    ReplaceText(s, "^DIN^", sIncident, false);
    ReplaceText(s, "^DATE_TIME^", now.DateTimeText(), false);
    ReplaceText(s, "^TASK^", task->Task, false);
    ReplaceText(s, "^PRTY^", sPriority, false);
    ReplaceText(s, "^COMMENT^", task->Comment, false);
    ReplaceText(s, "^UNIT^", sUnit, false);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

// One parse of one page: the working text, its upper-case copy and the running result code,
// with the service build's debug trace.
class tPageParse {
public:
  // The texts a parse works on; kept per thread from page to page, so their storage is reused.
  struct tTexts {
    std::string s, u, sIncident;
    bool bBusy = false;
  };

  tPageParse(tRoutine &R, tGRNPageRec &Page, bool bTool, tTexts &Texts)
      : R_(R), Page_(Page), bTool_(bTool), s_(Texts.s), u_(Texts.u), sIncident_(Texts.sIncident) {
    if (!bTool_) R_.Log.DebugFileName = DebugTraceFileName(kPageRoutine);
  }

  int32_t iRC = 0;

  void Run(const std::string &RawText) {
    Reset();
    Unwrap(RawText);
    if (iRC >= 0) Clean();
    if (iRC >= 0) KeepRawText();
    if (iRC >= 0) DecodeEntities();
    if (iRC >= 0) InformationLine();
    if (iRC >= 0) DateAndTime();
    if (iRC >= 0) UnitAndFlag();
    if (iRC >= 0) IncidentNumber();
    TraceIncident();
    if (iRC >= 0) CapCode();
    if (iRC >= 0) MapRef();
    if (iRC >= 0) Priority();
    if (iRC >= 0) Description();
    if (iRC >= 0) TaskType();
    if (iRC >= 0) Suburb();
    if (iRC >= 0) Street();
    if (iRC >= 0) TaskID();
  }

  // The last step, also after an exception: the result code and its trace line.
  void Finish() {
    R_.Step(1900);
    SetRC(Page_.RC, iRC);
    Trace([&] {
      return " iRC=" + std::to_string(iRC) + " Page.RC.AsStr=" + Quoted(Page_.RC.AsStr) +
             " Page.ID=" + std::to_string(Page_.ID);
    });
  }

private:
  void Reset() {
    R_.Step(100);
    NullGRNPageRec(Page_);
    Page_.ORQ = false;
    iRC = 0;
    s_.clear();
    u_.clear();
    sIncident_.clear();
  }

  // The feed's result marker, the test-page placeholders, the feed's colour codes.
  void Unwrap(const std::string &RawText) {
    R_.Step(200);
    s_ = RawText;
    NoteWrapperBytes();
    if (bSquare_) ReplaceText(s_, kFeedResult, "", false);
    TrimText(s_);
    FillTestPage(s_);
    R_.Step(300);
    if (bTilde_) {
      KeepAfter(s_, kColourWhite);
      KeepAfter(s_, kColourGreen);
    }
    if (bAngle_) ReplaceText(s_, kEllipsisTag, "", false);
    if (s_.empty()) iRC = -18;
  }

  // Quotes, and the web and decoder wrappers around the message.
  void Clean() {
    R_.Step(400);
    ReplaceText(s_, kBackTick, "", true);
    TrimText(s_);
    ReplaceText(s_, kDoubleQuote, "", true);
    TrimText(s_);
    if (bAngle_) KeepAfter(s_, kMessageCell);
    if (bAngle_ && Contains(s_, kMsgOpen)) {
      KeepAfter(s_, kMsgOpen);
      const int p = PosIn(kMsgClose, s_);
      s_.resize(p > 0 ? static_cast<size_t>(p - 1) : 0);
    }
  }

  void KeepRawText() {
    R_.Step(500);
    static const size_t kAnchor = RarestLetter(kTestPage);
    ReplaceFirstAnyCase(s_, kTestPage, kAnchor, kPagePrefix);
    Page_.RawText = s_;
  }

  void DecodeEntities() {
    R_.Step(600);
    if (s_.starts_with(kEntityLt)) {
      ReplaceText(s_, kEntityLt, "<", true);
      ReplaceText(s_, kEntityGt, ">", true);
    }
    if (bAmpersand_) ReplaceText(s_, kEntityAmp, " & ", true);
    UpperCopy(s_, u_);
    ListMarks();
  }

  void InformationLine() {
    R_.Step(700);
    if (FindInPage(kInfoLine) != npos) iRC = -19;
  }

  void DateAndTime() {
    R_.Step(800);
    const int p = PosIn("/", s_);
    if (p < 11 || p > 69) {
      iRC = -37;
      return;
    }
    Page_.DateTime = ReadPageDateTime(std::string_view(s_).substr(static_cast<size_t>(p - 3), 14));
    if (Page_.DateTime == 0) iRC = -37;
  }

  void UnitAndFlag() {
    R_.Step(900);
    Page_.ORQUnit = kOtherFireService;
    Page_.ORQ = false;
    const auto units = gORQUnits.Indexed();
    thread_local std::vector<int32_t> called;  // kept from page to page: no allocation per page
    units->Index.Called(s_, called);
    for (const int32_t i : called) {
      const tORQUnitRec &unit = units->Value[static_cast<size_t>(i)];
      // The first unit called names the page; later ones change nothing (unless the unit
      // called was itself coded "CFS", which leaves the page open to the next one).
      Page_.ORQUnit = unit.UnitCode.str();
      if (Page_.DateTime > kOrgFlagFromIncident) Page_.ORQ = FindInPage(kOrgIncident) != npos;
      if (Page_.ORQUnit != kOtherFireService) break;
    }
    if (Page_.DateTime < kOrgFlagFromUnit) Page_.ORQ = Page_.ORQUnit != kOtherFireService;
    if ((Page_.ORQUnit.empty() || Page_.ORQUnit == kOtherFireService) &&
        (Contains(s_, kOutOfArea1) || FindInPage(kOutOfArea2) != npos)) {
      Page_.ORQUnit = kOutOfAreaUnit;
      Page_.ORQ = true;
    }
  }

  void IncidentNumber() {
    R_.Step(1000);
    const size_t p = FindText(s_, kIncident);
    if (p == npos) {
      iRC = -13;
      sIncident_.clear();
      return;
    }
    sIncident_ = BetweenAt(s_, p, kIncident.size(), " ");
    std::erase_if(sIncident_, [](char c) { return c == 'S' || c == ':' || c == ','; });
    if (!TryStrToInt32(sIncident_, Page_.MFSIncNo)) {
      Page_.MFSIncNo = -1;
      iRC = -14;
      sIncident_.clear();
    }
  }

  void TraceIncident() {
    R_.Step(1000);
    Trace([&] {
      return " iRC=" + std::to_string(iRC) + " Page.MFSIncNo=" + std::to_string(Page_.MFSIncNo) +
             " Page.ORQUnit=" + Quoted(Page_.ORQUnit) + " Page.ORQ=" + BoolText(Page_.ORQ);
    });
  }

  void CapCode() {
    R_.Step(1100);
    if (bTool_) {
      // The tool reads the seven characters after "CAPCODE=" and nothing from there on.
      const size_t p = FindInPage(kCapCodeTool);
      if (p != npos) {
        Page_.CapCode = StrToIntDef(s_.substr(p + kCapCodeTool.size(), 7), 0);
        s_.resize(p);
        u_.resize(p);
      }
    } else if (const size_t p = FindInPage(kCapCodeItem); p != npos) {
      Page_.CapCode = StrToIntDef(std::string(BetweenAt(s_, p, kCapCodeItem.size(), "]")), 0);
    }
    Trace([&] { return " Page.CapCode=" + std::to_string(Page_.CapCode); }, true);
  }

  void MapRef() {
    R_.Step(1200);
    const size_t p = FindInPage(kMapRef);
    if (p != npos)
      Page_.MapRef = TrimIn(BetweenAt(s_, p, kMapRef.size(), ","));
    else if (Contains(s_, kNoMapRef))
      Page_.MapRef = "NA";
    if (Contains(Page_.MapRef, ".")) Page_.MapRef = BetweenAt(s_, p, kMapRef.size(), ".");
    if (Page_.MapRef.size() > 15) Page_.MapRef = "?";
    Trace([&] { return " Page.MapRef=" + Quoted(Page_.MapRef); });
  }

  void Priority() {
    R_.Step(1300);
    iPriorityPos_ = kNoPriorityPos;
    std::string sPriority;
    // The 1-based place of the first " P<digit> " of each digit; 0 for none (as Pos).
    std::array<int, 10> first{};
    for (size_t q = s_.find('P', 1); q != npos && q + 2 < s_.size(); q = s_.find('P', q + 1)) {
      const char d = s_[q + 1];
      if (s_[q - 1] == ' ' && d >= '0' && d <= '9' && s_[q + 2] == ' ' && first[d - '0'] == 0)
        first[d - '0'] = static_cast<int>(q);  // the blank before the P, 1-based
    }
    auto markerPos = [&](const char *m) { return first[m[2] - '0']; };
    int p = markerPos(kPriorityZero);
    if (p > 0 && p < iPriorityPos_) {
      Page_.Priority = 0;
      sPriority = "P0";
    }
    for (const tPriorityMarker &m : kPriorities) {
      p = markerPos(m.Marker);
      if (p > 0 && p < iPriorityPos_) {
        Page_.Priority = m.Priority;
        sPriority = m.Text;
        iPriorityPos_ = p;
      }
    }
    p = PosOf(FindInPage(kAlarmLevel1));
    if (p > 0) {
      Page_.Priority = 1;
      sPriority = kAlarmLevel1;
      iPriorityPos_ = p;
    }
    if (iPriorityPos_ == kNoPriorityPos) Page_.Priority = 0;
    Trace([&] {
      return " Page.Priority=" + std::to_string(Page_.Priority) +
             " sPriority=" + Quoted(sPriority) + " iPriorityPos=" + std::to_string(iPriorityPos_);
    });
  }

  void Description() {
    R_.Step(1400);
    const size_t p = FindInPage(kDescription);
    if (p == npos) return;
    thread_local std::string d;
    d.assign(kDescription).append(TrimIn(BetweenAt(s_, p, kDescription.size(), Page_.MapRef)));
    // Cut before the first ":" that is not the one of the first "CALLER:".
    const int iCaller = PosIn(kCaller, d);
    const size_t iKeep = iCaller > 0 ? static_cast<size_t>(iCaller - 1) + kCaller.size() - 1
                                     : std::string::npos;
    size_t iCut = d.find(':');
    if (iCut != std::string::npos && iCut == iKeep) iCut = d.find(':', iCut + 1);
    Page_.Description = TrimIn(std::string_view(d).substr(0, iCut));
    Trace([&] { return " Page.Description=" + Quoted(Page_.Description); });
  }

  void TaskType() {
    R_.Step(1500);
    // The first type of the list that begins before the priority marker.
    const auto types = gTaskTypes.Indexed();
    const tNameAutomaton &index = types->Index.Types;
    const size_t iBefore = static_cast<size_t>(std::max(iPriorityPos_ - 1, 0));  // 0-based limit
    const std::string_view sReach =
        std::string_view(u_).substr(0, iBefore + index.LongestName());  // no type found beyond
    int32_t iFirst = -1;
    index.Scan(sReach, [&](int32_t i, size_t iEnd, size_t iLength) {
      if (iEnd - iLength < iBefore && (iFirst < 0 || i < iFirst)) iFirst = i;
      return true;
    });
    if (iFirst >= 0) Page_.TaskType = types->Value[static_cast<size_t>(iFirst)];
    Trace([&] { return " Page.TaskType=" + Quoted(Page_.TaskType); });
  }

  void Suburb() {
    R_.Step(1600);
    const auto suburbs = gSuburbs.Indexed();
    if (suburbs->Value.empty()) {
      iRC = -30;
      return;
    }
    // The first suburb of the list that stands in the text in one of the forms, and the first of
    // the forms it stands in: the names that end where a form begins.
    thread_local std::string sWithout;  // the text without its first "LIGHTHOUSE ", if it has one
    const bool bLighthouse = Contains(u_, kLighthouse);
    if (bLighthouse) {
      sWithout = u_;
      ReplaceText(sWithout, kLighthouse, "", false);
    }
    const std::string_view sv = bLighthouse ? std::string_view(sWithout) : std::string_view(u_);
    int32_t iFirst = -1;
    unsigned iForms = 0;  // bit f: form f follows the suburb somewhere
    ForEachSuburbForm(sv, [&](size_t e, unsigned f) {
      suburbs->Index.Names.At(sv, e, [&](int32_t i, size_t) {
        if (iFirst < 0 || i < iFirst) {
          iFirst = i;
          iForms = 1u << f;
        } else if (i == iFirst) {
          iForms |= 1u << f;
        }
      });
    });
    if (iFirst < 0) {
      if (Page_.ORQ) UnknownSuburb();
      return;
    }
    const std::string &sName = suburbs->Index.UpperNames[static_cast<size_t>(iFirst)];
    const std::string_view sForm = kSuburbForms[std::countr_zero(iForms)];
    Page_.Suburb = suburbs->Value[static_cast<size_t>(iFirst)].Name;
    // The first name and form in the text get the map form: only the form's bytes change.
    thread_local std::string sNameAndForm;
    sNameAndForm.assign(sName).append(sForm);
    const size_t at = FindText(u_, sNameAndForm);
    if (at != npos) u_.replace(at + sName.size(), sForm.size(), kSuburbMapForm);
    Trace([&] { return " Page.Suburb=" + Quoted(Page_.Suburb); });
  }

  // Keeps the page of the organisation whose suburb is unknown in a "U!" file.
  void UnknownSuburb() {
    const std::string sFileName =
        kUnknownSuburbFilePrefix + FormatDateTime("yyyymmdd", Now()) + "-INC" + sIncident_ + ".TXT";
    SaveStringToFile(s_ + "\r\n" + "ORQUnit=" + Page_.ORQUnit + ",ORQ=" + BoolText(Page_.ORQ),
                     sFileName, false, R_.TraceText());
    iSyslogID_ = kUnknownSuburbSyslogID;
    const std::string sItems = " iRC=-16 -> Unknown suburb? FileName=" + Quoted(sFileName);
    if (bTool_)
      Post(R_.TraceText() + sItems);
    else
      Trace([&] { return sItems; });
    iRC = -16;
  }

  void Street() {
    R_.Step(1700);
    thread_local std::string sFrom, sTo;  // kept from page to page: no allocation per page
    sFrom.assign(" P").append(std::to_string(Page_.Priority)).append(" ");
    sTo.assign(Page_.Suburb).append(kSuburbMapForm);
    for (size_t i = 0; i < Page_.Suburb.size(); ++i) sTo[i] = UpperByte(sTo[i]);  // as UpperCase
    std::string_view st = TrimIn(BetweenIn(u_, sFrom, sTo));
    const int p = PosIn(kStreetEnd, st);
    if (p > 0) st = st.substr(0, static_cast<size_t>(p - 1));
    if (!st.empty() && st.back() == ',') st.remove_suffix(1);
    const size_t b = st.find_first_not_of(" :@");
    st.remove_prefix(b == npos ? st.size() : b);
    st = TrimIn(st);
    if (Page_.Suburb.empty() && (Contains(u_, kBoatRamp) || Contains(u_, kMarineSearch))) st = {};
    Page_.Street = st;
    Trace([&] { return " Page.Street=" + Quoted(Page_.Street); });
  }

  void TaskID() {
    R_.Step(1800);
    if (Page_.DateTime > 0 && Page_.MFSIncNo > 0) {
      Page_.ID = GetIDFromDateAndMFSIncNo(Page_.MFSIncNo, Page_.ORQ, Page_.DateTime);
      if (Page_.ID < 0) {
        Page_.ID = 0;
        Page_.RC.Code = -1;
      }
    }
    Trace([&] { return " Page.ID=" + std::to_string(Page_.ID); });
  }

  // The service build's trace: a timed line in the debug trace file (bFresh starts the file
  // afresh) that also goes out as a syslog line. Items() gives the line's items; the tool's build,
  // which traces nothing, never makes them.
  template <class F>
  void Trace(F &&Items, bool bFresh = false) {
    if (bTool_) return;
    const std::string sLine = R_.TraceText() + Items();
    WriteDebugTrace(R_.Log.DebugFileName, sLine, !bFresh, true);
    Post(sLine);
  }

  void Post(const std::string &sLine) {
    tSyslogRec sys;
    sys.ID = iSyslogID_;
    sys.Function = kPageRoutine;
    sys.Message = sLine;
    PostSyslogMsg(sys);
  }

  // Which of the bytes of the wrappers' texts the page holds: a text with a byte the page lacks
  // is not searched for. Cutting the text never adds a byte, and what the parse inserts before
  // the entities are decoded (the test page's filling, the page prefix) has none of them.
  void NoteWrapperBytes() {
    auto has = [&](char c) { return std::memchr(s_.data(), c, s_.size()) != nullptr; };
    bSquare_ = has('[');
    bTilde_ = has('~');
    bAngle_ = has('<');
    bAmpersand_ = has('&');
  }

  // The places of the page text's ":" and "=" once the text is final (after DecodeEntities),
  // listed in one pass: the grammar's texts with one of them are looked for only there. Only the
  // tool's cut at "CAPCODE=" changes the text later, and that only shortens it.
  struct tMarkList {
    std::array<uint32_t, 40> At;
    size_t n = 0;
    bool bAll = false;  // every place is listed (false: too many, search the text instead)
  };

  void ListMarks() {
    colons_.n = equals_.n = 0;
    colons_.bAll = equals_.bAll = true;
    auto note = [&](size_t q) {
      tMarkList &m = s_[q] == ':' ? colons_ : equals_;
      if (m.n < m.At.size())
        m.At[m.n++] = static_cast<uint32_t>(q);
      else
        m.bAll = false;
    };
    const size_t n = s_.size();
    if (n > UINT32_MAX) {
      colons_.bAll = equals_.bAll = false;
      return;
    }
    size_t q = 0;
#if defined(__SSE2__)
    const __m128i vColon = _mm_set1_epi8(':'), vEquals = _mm_set1_epi8('=');
    for (; q + 16 <= n; q += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s_.data() + q));
      unsigned m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, vColon), _mm_cmpeq_epi8(b, vEquals))));
      for (; m != 0; m &= m - 1) note(q + static_cast<size_t>(std::countr_zero(m)));
    }
#endif
    for (; q < n; ++q)
      if (s_[q] == ':' || s_[q] == '=') note(q);
  }

  // The first place of sNeedle in the page text, as FindText gives it.
  size_t FindInPage(std::string_view sNeedle) const {
    size_t k = sNeedle.find(':');
    const tMarkList *m = &colons_;
    if (k == npos) {
      k = sNeedle.find('=');
      m = &equals_;
    }
    if (k == npos || !m->bAll) return FindText(s_, sNeedle);
    for (size_t i = 0; i < m->n; ++i) {
      if (m->At[i] < k) continue;
      const size_t b = m->At[i] - k;
      if (b + sNeedle.size() > s_.size()) break;  // so are the later ones
      if (std::memcmp(s_.data() + b, sNeedle.data(), sNeedle.size()) == 0) return b;
    }
    return npos;
  }

  tRoutine &R_;
  tGRNPageRec &Page_;
  const bool bTool_;
  bool bSquare_ = true, bTilde_ = true, bAngle_ = true, bAmpersand_ = true;
  tMarkList colons_, equals_;
  std::string &s_;          // the working text
  std::string &u_;          // its upper-case copy
  std::string &sIncident_;  // the cleaned incident text, for the unknown-suburb file name
  int iPriorityPos_ = kNoPriorityPos;
  int32_t iSyslogID_ = kTraceSyslogID;
};

// ---------------------------------------------------------------------------------------------
// Report items

struct tReportItem {
  const char *Tag;  // begins with "["
  bool bToolReads;
  void (*Fill)(tReportRec &Report, const std::string &sValue);
};

double RealOrZero(const std::string &s) { return StrToFloatDef(s, 0); }

constexpr tReportItem kReportItems[] = {
    {"[AttachedORQUnits=", true,
     [](tReportRec &r, const std::string &v) { r.AttachedORQUnits = v; }},
    {"[AirPressure=", false,
     [](tReportRec &r, const std::string &v) { r.AirPressure = StrToIntDef(v, 0); }},
    {"[Council=", true, [](tReportRec &r, const std::string &v) { r.Council = v; }},
    {"[DutyOfficerInitials=", true,
     [](tReportRec &r, const std::string &v) { r.DutyOfficerInitials = v; }},
    {"[LAT=", true, [](tReportRec &r, const std::string &v) { r.GeometryLat = RealOrZero(v); }},
    {"[LNG=", true, [](tReportRec &r, const std::string &v) { r.GeometryLng = RealOrZero(v); }},
    {"[MFSCleared=", true, [](tReportRec &r, const std::string &v) { r.MFSCleared = v == "T"; }},
    {"[PCode=", true, [](tReportRec &r, const std::string &v) { r.PCode = StrToIntDef(v, 0); }},
    {"[Temp=", true, [](tReportRec &r, const std::string &v) { r.Temp = RealOrZero(v); }},
    {"[WindDirection=", true, [](tReportRec &r, const std::string &v) { r.WindDirection = v; }},
    {"[WindSpeed=", true, [](tReportRec &r, const std::string &v) { r.WindSpeed = RealOrZero(v); }},
    {"[WeatherDesc=", true, [](tReportRec &r, const std::string &v) { r.WeatherDesc = v; }},
    {"[WeatherLocation=", false,
     [](tReportRec &r, const std::string &v) { r.WeatherLocation = v; }},
    {"[ZoneName=", true, [](tReportRec &r, const std::string &v) { r.ZoneName = v; }},
};

// Bit i of entry c: the tag of item i goes on with byte c after its "[".
constexpr std::array<uint16_t, 256> kReportItemsByLetter = [] {
  static_assert(std::size(kReportItems) <= 16);
  std::array<uint16_t, 256> a{};
  for (size_t i = 0; i < std::size(kReportItems); ++i)
    a[static_cast<unsigned char>(kReportItems[i].Tag[1])] |= static_cast<uint16_t>(1u << i);
  return a;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// The caller text an inner routine's report names: a text given, or the calling frame's trace
// text, made only when a report is written (the caller's step does not change meanwhile).
class tCaller {
public:
  explicit tCaller(const std::string &sText) : sText_(&sText) {}
  explicit tCaller(const tRoutine &R) : R_(&R) {}
  std::string Text() const { return R_ ? R_->TraceText() : *sText_; }

private:
  const std::string *sText_ = nullptr;
  const tRoutine *R_ = nullptr;
};

void ParsePage(const std::string &RawText, const tCaller &Caller, tGRNPageRec &Page) {
  tRoutine R(tRoutine::tUntimed{}, kPageRoutine, true);
  // The thread's texts, or fresh ones should a parse ever run inside another on this thread.
  thread_local tPageParse::tTexts threadTexts;
  tPageParse::tTexts ownTexts;
  tPageParse::tTexts &texts = threadTexts.bBusy ? ownTexts : threadTexts;
  texts.bBusy = true;
  struct tRelease {
    tPageParse::tTexts &T;
    ~tRelease() { T.bBusy = false; }
  } release{texts};
  tPageParse parse(R, Page, ORQLibBuild() == tORQLibBuild::Tool, texts);
  try {
    parse.Run(RawText);
  } catch (const std::exception &e) {
    R.Report(e, Caller.Text(), "RawText=" + Quoted(RawText));
  }
  try {
    parse.Finish();
  } catch (const std::exception &e) {
    R.Report(e, Caller.Text());
  }
}

void ParseReport(const std::string &RawText, const tCaller &Caller, tReportRec &Report) {
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.ParseRawTextToReport", true);
  try {
    NullReport(Report);
    R.Step(200);
    const bool bTool = ORQLibBuild() == tORQLibBuild::Tool;
    // Where each item's tag first stands: every tag begins with "[", so one pass over the "[" of
    // the text finds them all.
    std::array<size_t, std::size(kReportItems)> first;
    first.fill(npos);
    const std::string_view text(RawText);
    for (size_t p = text.find('['); p != npos; p = text.find('[', p + 1)) {
      const unsigned char c = p + 1 < text.size() ? static_cast<unsigned char>(text[p + 1]) : 0;
      // Only the items whose tag goes on with this byte.
      for (unsigned m = kReportItemsByLetter[c]; m != 0; m &= m - 1) {
        const size_t i = static_cast<size_t>(std::countr_zero(m));
        if (first[i] == npos && text.substr(p).starts_with(kReportItems[i].Tag)) first[i] = p;
      }
    }
    for (size_t i = 0; i < std::size(kReportItems); ++i) {
      const tReportItem &item = kReportItems[i];
      if ((bTool && !item.bToolReads) || first[i] == npos) continue;
      const std::string_view rest = text.substr(first[i] + std::strlen(item.Tag));
      item.Fill(Report, std::string(rest.substr(0, rest.find(']'))));
    }
    R.Step(300);
    const auto units = gORQUnits.Indexed();
    thread_local std::vector<int32_t> called;  // kept from page to page: no allocation per page
    units->Index.Called(RawText, called);
    for (const int32_t i : called)
      Report.AttachedORQUnits.append(units->Value[static_cast<size_t>(i)].UnitCode.view())
          .append(1, ',');
    CommaToFullStopInPlace(Report.AttachedORQUnits);
  } catch (const std::exception &e) {
    R.Report(e, Caller.Text());
  }
  Report.RC.AsInt = 0;
  Report.RC.AsStr.clear();
}

// True when the text is one of the task's own fields (which the parse resets before it reads
// the text).
bool WithinTask(const std::string &s, const tTaskRec &Task) {
  const auto *p = reinterpret_cast<const char *>(&s);
  const auto *t = reinterpret_cast<const char *>(&Task);
  return !std::less<const char *>()(p, t) && std::less<const char *>()(p, t + sizeof Task);
}

}  // namespace

void ParseRawTextToTask(const std::string &RawText, const std::string &sCallingFunction,
                        tTaskRec &Task) {
  if (WithinTask(RawText, Task)) {
    const std::string sCopy = RawText;
    ParseRawTextToTask(sCopy, sCallingFunction, Task);
    return;
  }
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.ParseRawTextToTask", true);
  try {
    // The page and the report are parsed in the task's own records (as fresh ones would be:
    // every field the parse does not set is reset), keeping their texts' storage.
    ClearRecord(Task.GRNPage);
    ParsePage(RawText, tCaller(R), Task.GRNPage);
    R.Step(200);
    if (Task.GRNPage.RC.AsInt >= 0) {
      ParseReport(RawText, tCaller(R), Task.Report);
      R.Step(300);
      Task.Report.ID = Task.GRNPage.ID;
      if (Task.Report.AttachedORQUnits.empty()) Task.Report.AttachedORQUnits = Task.GRNPage.ORQUnit;
      Task.ID = Task.GRNPage.ID;
    }
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  }
  Task.RC = Task.GRNPage.RC;
}

void ParseRawTextToGRNPage(const std::string &RawText, const std::string &sCallingFunction,
                           tGRNPageRec &Page) {
  ParsePage(RawText, tCaller(sCallingFunction), Page);
}

void ParseRawTextToReport(const std::string &RawText, const std::string &sCallingFunction,
                          tReportRec &Report) {
  ParseReport(RawText, tCaller(sCallingFunction), Report);
}

std::string ParseRandomRFA(const std::string &Text) {
  std::string s = Text;
  FillTestPage(s);
  return s;
}

void SetRandomDraw(tRandomDraw Draw) {
  std::shared_ptr<platform::FakeRandom> face;
  if (Draw) {
    face = std::make_shared<platform::FakeRandom>();
    face->SetDraw(std::move(Draw));
  }
  platform::ReplaceFace(&platform::Env::Random, std::shared_ptr<platform::IRandom>(std::move(face)));
}

}  // namespace vqx
