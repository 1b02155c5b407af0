#include "tasklib/parser.h"

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <memory>
#include <string_view>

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

// Suburb forms in the order they are tried, each appended to the upper-case name.
constexpr const char *kSuburbForms[] = {" MAP", ",MAP", "MAP", ": ", " ,", ",,"};
constexpr const char *kSuburbMapForm = " MAP";

// Dates on pages: TDateTime of 2013-10-03 00:00 and 2013-10-04 00:00, around which the
// organisation flag was decided differently.
constexpr double kOrgFlagFromIncident = 41550.0;
constexpr double kOrgFlagFromUnit = 41551.0;

bool Contains(const std::string &sText, const std::string &sSub) { return Pos(sSub, sText) > 0; }

std::string BoolText(bool b) { return b ? "True" : "False"; }

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// The text after the first occurrence of sMarker; the text unchanged when it has none.
void KeepAfter(std::string &sText, const std::string &sMarker) {
  const int p = Pos(sMarker, sText);
  if (p > 0) sText.erase(0, static_cast<size_t>(p - 1) + sMarker.size());
}

// The unit rule: the code followed by the paging-group suffix "20", "23" or "29" and then a
// blank, an underscore or the end of the text. A unit without a code is never called.
bool UnitCalled(const std::string &sText, std::string_view sCode) {
  if (sCode.empty()) return false;
  const size_t n = sCode.size();
  for (size_t p = sText.find(sCode); p != std::string::npos; p = sText.find(sCode, p + 1)) {
    const size_t g = p + n;  // the paging group
    if (g + 2 > sText.size() || sText[g] != '2') continue;
    const char c = sText[g + 1];
    if (c != '0' && c != '3' && c != '9') continue;
    if (g + 2 == sText.size() || sText[g + 2] == ' ' || sText[g + 2] == '_') return true;
  }
  return false;
}

// A whole number as the compatibility module reads one; false when the text is none.
bool TryStrToInt32(const std::string &s, int32_t &iValue) {
  const int32_t a = StrToIntDef(s, 0);
  if (a != StrToIntDef(s, 1)) return false;
  iValue = a;
  return true;
}

bool TwoDigits(const std::string &s, size_t i, int &iValue) {
  const char a = s[i], b = s[i + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  iValue = (a - '0') * 10 + (b - '0');
  return true;
}

// Reads "dd/mm/yy hh:nn" at its fixed places (years 2000 + yy); 0 when the text is not such a
// date and time or names no real one.
TDateTime ReadPageDateTime(const std::string &s) {
  if (s.size() != 14 || s[2] != '/' || s[5] != '/' || s[8] != ' ' || s[11] != ':') return 0;
  int iDay = 0, iMonth = 0, iYear = 0, iHour = 0, iMin = 0;
  if (!TwoDigits(s, 0, iDay) || !TwoDigits(s, 3, iMonth) || !TwoDigits(s, 6, iYear) ||
      !TwoDigits(s, 9, iHour) || !TwoDigits(s, 12, iMin))
    return 0;
  TDateTime dt = 0;
  if (!TryEncodeDateTime(2000 + iYear, iMonth, iDay, iHour, iMin, 0, 0, dt)) return 0;
  return dt;
}

// Where each pair of adjacent bytes stands in a text, so that many names can be looked up in one
// text without a scan of the whole text per name. The text must outlive the index.
class tPairIndex {
public:
  explicit tPairIndex(const std::string &sText) : text_(sText), next_(sText.size(), -1) {
    head_.fill(-1);
    for (size_t i = sText.size(); i-- > 1;) {
      const size_t k = Key(sText[i - 1], sText[i]);
      next_[i - 1] = head_[k];
      head_[k] = static_cast<int32_t>(i - 1);
    }
  }

  // Whether sNeedle occurs in the text (an empty needle never does).
  bool Contains(std::string_view sNeedle) const {
    if (sNeedle.size() < 2) return !sNeedle.empty() && text_.find(sNeedle) != std::string::npos;
    const size_t n = sNeedle.size();
    for (int32_t p = head_[Key(sNeedle[0], sNeedle[1])]; p >= 0; p = next_[static_cast<size_t>(p)]) {
      const size_t at = static_cast<size_t>(p);
      // The first two and the last byte decide most candidates before a full compare.
      if (at + n > text_.size() || text_[at] != sNeedle[0] || text_[at + 1] != sNeedle[1] ||
          text_[at + n - 1] != sNeedle[n - 1])
        continue;
      if (text_.compare(at, n, sNeedle) == 0) return true;
    }
    return false;
  }

private:
  static constexpr size_t kBuckets = 1024;
  static size_t Key(char a, char b) {
    return (static_cast<unsigned char>(a) * 31u + static_cast<unsigned char>(b)) & (kBuckets - 1);
  }

  const std::string &text_;
  std::array<int32_t, kBuckets> head_;
  std::vector<int32_t> next_;
};

// The upper-case names of a published suburb list, made once per list.
struct tUpperSuburbNames {
  std::shared_ptr<const ArrayOfSuburbs> Source;  // kept, so no other list can share its address
  std::vector<std::string> Names;
};

std::shared_ptr<const tUpperSuburbNames> UpperSuburbNames(
    const std::shared_ptr<const ArrayOfSuburbs> &Suburbs) {
  static std::mutex m;
  static std::shared_ptr<const tUpperSuburbNames> cached;
  std::lock_guard<std::mutex> g(m);
  if (!cached || cached->Source != Suburbs) {
    auto names = std::make_shared<tUpperSuburbNames>();
    names->Source = Suburbs;
    names->Names.reserve(Suburbs->size());
    for (const tSuburbRec &s : *Suburbs) names->Names.push_back(UpperCase(s.Name));
    cached = std::move(names);
  }
  return cached;
}

// One parse of one page: the working text, its upper-case copy and the running result code,
// with the service build's debug trace.
class tPageParse {
public:
  tPageParse(tRoutine &R, tGRNPageRec &Page, bool bTool) : R_(R), Page_(Page), bTool_(bTool) {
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
    Trace(" iRC=" + std::to_string(iRC) + " Page.RC.AsStr=" + Quoted(Page_.RC.AsStr) +
          " Page.ID=" + std::to_string(Page_.ID));
  }

private:
  void Reset() {
    R_.Step(100);
    NullGRNPageRec(Page_);
    Page_.ORQ = false;
    iRC = 0;
  }

  // The feed's result marker, the test-page placeholders, the feed's colour codes.
  void Unwrap(const std::string &RawText) {
    R_.Step(200);
    s_ = Trim(StringReplace(RawText, kFeedResult, "", false));
    s_ = ParseRandomRFA(s_);
    R_.Step(300);
    KeepAfter(s_, kColourWhite);
    KeepAfter(s_, kColourGreen);
    s_ = StringReplace(s_, kEllipsisTag, "", false);
    if (s_.empty()) iRC = -18;
  }

  // Quotes, and the web and decoder wrappers around the message.
  void Clean() {
    R_.Step(400);
    s_ = Trim(StringReplace(s_, kBackTick, "", true));
    s_ = Trim(StringReplace(s_, kDoubleQuote, "", true));
    KeepAfter(s_, kMessageCell);
    if (Contains(s_, kMsgOpen)) {
      KeepAfter(s_, kMsgOpen);
      const int p = Pos(kMsgClose, s_);
      s_.resize(p > 0 ? static_cast<size_t>(p - 1) : 0);
    }
  }

  void KeepRawText() {
    R_.Step(500);
    s_ = StringReplace(s_, kTestPage, kPagePrefix, false, true);
    Page_.RawText = s_;
  }

  void DecodeEntities() {
    R_.Step(600);
    if (s_.starts_with(kEntityLt)) {
      s_ = StringReplace(s_, kEntityLt, "<", true);
      s_ = StringReplace(s_, kEntityGt, ">", true);
    }
    s_ = StringReplace(s_, kEntityAmp, " & ", true);
    u_ = UpperCase(s_);
  }

  void InformationLine() {
    R_.Step(700);
    if (Contains(s_, kInfoLine)) iRC = -19;
  }

  void DateAndTime() {
    R_.Step(800);
    const int p = Pos("/", s_);
    if (p < 11 || p > 69) {
      iRC = -37;
      return;
    }
    Page_.DateTime = ReadPageDateTime(Copy(s_, p - 2, 14));
    if (Page_.DateTime == 0) iRC = -37;
  }

  void UnitAndFlag() {
    R_.Step(900);
    Page_.ORQUnit = kOtherFireService;
    Page_.ORQ = false;
    const auto units = gORQUnits.Get();
    for (const tORQUnitRec &unit : *units) {
      if (!UnitCalled(s_, unit.UnitCode.view())) continue;
      // The first unit called names the page; later ones change nothing (unless the unit
      // called was itself coded "CFS", which leaves the page open to the next one).
      Page_.ORQUnit = unit.UnitCode.str();
      if (Page_.DateTime > kOrgFlagFromIncident) Page_.ORQ = Contains(s_, kOrgIncident);
      if (Page_.ORQUnit != kOtherFireService) break;
    }
    if (Page_.DateTime < kOrgFlagFromUnit) Page_.ORQ = Page_.ORQUnit != kOtherFireService;
    if ((Page_.ORQUnit.empty() || Page_.ORQUnit == kOtherFireService) &&
        (Contains(s_, kOutOfArea1) || Contains(s_, kOutOfArea2))) {
      Page_.ORQUnit = kOutOfAreaUnit;
      Page_.ORQ = true;
    }
  }

  void IncidentNumber() {
    R_.Step(1000);
    if (!Contains(s_, kIncident)) {
      iRC = -13;
      sIncident_.clear();
      return;
    }
    sIncident_ = Between(s_, kIncident, " ");
    std::erase_if(sIncident_, [](char c) { return c == 'S' || c == ':' || c == ','; });
    if (!TryStrToInt32(sIncident_, Page_.MFSIncNo)) {
      Page_.MFSIncNo = -1;
      iRC = -14;
      sIncident_.clear();
    }
  }

  void TraceIncident() {
    R_.Step(1000);
    Trace(" iRC=" + std::to_string(iRC) + " Page.MFSIncNo=" + std::to_string(Page_.MFSIncNo) +
          " Page.ORQUnit=" + Quoted(Page_.ORQUnit) + " Page.ORQ=" + BoolText(Page_.ORQ));
  }

  void CapCode() {
    R_.Step(1100);
    if (bTool_) {
      // The tool reads the seven characters after "CAPCODE=" and nothing from there on.
      const int p = Pos(kCapCodeTool, s_);
      if (p > 0) {
        Page_.CapCode = StrToIntDef(Copy(s_, p + static_cast<int>(kCapCodeTool.size()), 7), 0);
        s_.resize(static_cast<size_t>(p - 1));
        u_.resize(static_cast<size_t>(p - 1));
      }
    } else if (Contains(s_, kCapCodeItem)) {
      Page_.CapCode = StrToIntDef(Between(s_, kCapCodeItem, "]"), 0);
    }
    Trace(" Page.CapCode=" + std::to_string(Page_.CapCode), true);
  }

  void MapRef() {
    R_.Step(1200);
    if (Contains(s_, kMapRef))
      Page_.MapRef = Trim(Between(s_, kMapRef, ","));
    else if (Contains(s_, kNoMapRef))
      Page_.MapRef = "NA";
    if (Contains(Page_.MapRef, ".")) Page_.MapRef = Between(s_, kMapRef, ".");
    if (Page_.MapRef.size() > 15) Page_.MapRef = "?";
    Trace(" Page.MapRef=" + Quoted(Page_.MapRef));
  }

  void Priority() {
    R_.Step(1300);
    iPriorityPos_ = kNoPriorityPos;
    std::string sPriority;
    int p = Pos(" P0 ", s_);
    if (p > 0 && p < iPriorityPos_) {
      Page_.Priority = 0;
      sPriority = "P0";
    }
    for (const tPriorityMarker &m : kPriorities) {
      p = Pos(m.Marker, s_);
      if (p > 0 && p < iPriorityPos_) {
        Page_.Priority = m.Priority;
        sPriority = m.Text;
        iPriorityPos_ = p;
      }
    }
    p = Pos(kAlarmLevel1, s_);
    if (p > 0) {
      Page_.Priority = 1;
      sPriority = kAlarmLevel1;
      iPriorityPos_ = p;
    }
    if (iPriorityPos_ == kNoPriorityPos) Page_.Priority = 0;
    Trace(" Page.Priority=" + std::to_string(Page_.Priority) + " sPriority=" + Quoted(sPriority) +
          " iPriorityPos=" + std::to_string(iPriorityPos_));
  }

  void Description() {
    R_.Step(1400);
    if (!Contains(s_, kDescription)) return;
    const std::string d = kDescription + Trim(Between(s_, kDescription, Page_.MapRef));
    // Cut before the first ":" that is not the one of the first "CALLER:".
    const int iCaller = Pos(kCaller, d);
    const size_t iKeep = iCaller > 0 ? static_cast<size_t>(iCaller - 1) + kCaller.size() - 1
                                     : std::string::npos;
    size_t iCut = d.find(':');
    if (iCut != std::string::npos && iCut == iKeep) iCut = d.find(':', iCut + 1);
    Page_.Description = Trim(d.substr(0, iCut));
    Trace(" Page.Description=" + Quoted(Page_.Description));
  }

  void TaskType() {
    R_.Step(1500);
    const auto types = gTaskTypes.Get();
    for (const std::string &t : *types) {
      const int p = Pos(t, u_);
      if (p > 0 && p < iPriorityPos_) {
        Page_.TaskType = t;
        break;
      }
    }
    Trace(" Page.TaskType=" + Quoted(Page_.TaskType));
  }

  void Suburb() {
    R_.Step(1600);
    const auto suburbs = gSuburbs.Get();
    if (suburbs->empty()) {
      iRC = -30;
      return;
    }
    const std::string v = StringReplace(u_, kLighthouse, "", false);
    const tPairIndex index(v);
    const auto upper = UpperSuburbNames(suburbs);
    for (size_t i = 0; i < suburbs->size(); ++i) {
      const std::string &sName = upper->Names[i];
      if (!index.Contains(sName)) continue;  // no form of it can be there either
      for (const char *sForm : kSuburbForms) {
        const std::string sFound = sName + sForm;
        if (!index.Contains(sFound)) continue;
        Page_.Suburb = (*suburbs)[i].Name;
        u_ = StringReplace(u_, sFound, sName + kSuburbMapForm, false);
        Trace(" Page.Suburb=" + Quoted(Page_.Suburb));
        return;
      }
    }
    if (Page_.ORQ) UnknownSuburb();
  }

  // Keeps the page of the organisation whose suburb is unknown in a "U!" file.
  void UnknownSuburb() {
    const std::string sFileName =
        "U!" + FormatDateTime("yyyymmdd", Now()) + "-INC" + sIncident_ + ".TXT";
    SaveStringToFile(s_ + "\r\n" + "ORQUnit=" + Page_.ORQUnit + ",ORQ=" + BoolText(Page_.ORQ),
                     sFileName, false, R_.TraceText());
    iSyslogID_ = kUnknownSuburbSyslogID;
    const std::string sItems = " iRC=-16 -> Unknown suburb? FileName=" + Quoted(sFileName);
    if (bTool_)
      Post(R_.TraceText() + sItems);
    else
      Trace(sItems);
    iRC = -16;
  }

  void Street() {
    R_.Step(1700);
    std::string st = Trim(Between(u_, " P" + std::to_string(Page_.Priority) + " ",
                                  UpperCase(Page_.Suburb) + kSuburbMapForm));
    const int p = Pos(kStreetEnd, st);
    if (p > 0) st.resize(static_cast<size_t>(p - 1));
    if (!st.empty() && st.back() == ',') st.pop_back();
    const size_t b = st.find_first_not_of(" :@");
    st.erase(0, b == std::string::npos ? st.size() : b);
    st = Trim(st);
    if ((Contains(u_, kBoatRamp) || Contains(u_, kMarineSearch)) && Page_.Suburb.empty()) st.clear();
    Page_.Street = st;
    Trace(" Page.Street=" + Quoted(Page_.Street));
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
    Trace(" Page.ID=" + std::to_string(Page_.ID));
  }

  // The service build's trace: a timed line in the debug trace file (bFresh starts the file
  // afresh) that also goes out as a syslog line.
  void Trace(const std::string &sItems, bool bFresh = false) {
    if (bTool_) return;
    const std::string sLine = R_.TraceText() + sItems;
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

  tRoutine &R_;
  tGRNPageRec &Page_;
  const bool bTool_;
  std::string s_;          // the working text
  std::string u_;          // its upper-case copy
  std::string sIncident_;  // the cleaned incident text, for the unknown-suburb file name
  int iPriorityPos_ = kNoPriorityPos;
  int32_t iSyslogID_ = kTraceSyslogID;
};

// ---------------------------------------------------------------------------------------------
// Report items

struct tReportItem {
  const char *Tag;
  bool bToolReads;
  void (*Fill)(tReportRec &Report, const std::string &sValue);
};

double RealOrZero(const std::string &s) { return StrToFloatDef(s, 0); }

const tReportItem kReportItems[] = {
    {"[AttachedORQUnits=", true, [](tReportRec &r, const std::string &v) { r.AttachedORQUnits = v; }},
    {"[AirPressure=", false, [](tReportRec &r, const std::string &v) { r.AirPressure = StrToIntDef(v, 0); }},
    {"[Council=", true, [](tReportRec &r, const std::string &v) { r.Council = v; }},
    {"[DutyOfficerInitials=", true, [](tReportRec &r, const std::string &v) { r.DutyOfficerInitials = v; }},
    {"[LAT=", true, [](tReportRec &r, const std::string &v) { r.GeometryLat = RealOrZero(v); }},
    {"[LNG=", true, [](tReportRec &r, const std::string &v) { r.GeometryLng = RealOrZero(v); }},
    {"[MFSCleared=", true, [](tReportRec &r, const std::string &v) { r.MFSCleared = v == "T"; }},
    {"[PCode=", true, [](tReportRec &r, const std::string &v) { r.PCode = StrToIntDef(v, 0); }},
    {"[Temp=", true, [](tReportRec &r, const std::string &v) { r.Temp = RealOrZero(v); }},
    {"[WindDirection=", true, [](tReportRec &r, const std::string &v) { r.WindDirection = v; }},
    {"[WindSpeed=", true, [](tReportRec &r, const std::string &v) { r.WindSpeed = RealOrZero(v); }},
    {"[WeatherDesc=", true, [](tReportRec &r, const std::string &v) { r.WeatherDesc = v; }},
    {"[WeatherLocation=", false, [](tReportRec &r, const std::string &v) { r.WeatherLocation = v; }},
    {"[ZoneName=", true, [](tReportRec &r, const std::string &v) { r.ZoneName = v; }},
};

// ---------------------------------------------------------------------------------------------
// Test-page filler

// The draw source for one call of the filler: the Env's random face.
tRandomDraw DrawsForOneCall() {
  auto random = platform::Random();
  return [random](int32_t iRange) { return random->Draw(iRange); };
}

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

}  // namespace

// ---------------------------------------------------------------------------------------------

void ParseRawTextToTask(const std::string &RawText, const std::string &sCallingFunction,
                        tTaskRec &Task) {
  tRoutine R("ORQLib.ParseRawTextToTask", true);
  try {
    tGRNPageRec page;
    ParseRawTextToGRNPage(RawText, R.TraceText(), page);
    Task.GRNPage = std::move(page);
    R.Step(200);
    if (Task.GRNPage.RC.AsInt >= 0) {
      tReportRec report;
      ParseRawTextToReport(RawText, R.TraceText(), report);
      Task.Report = std::move(report);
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
  tRoutine R(kPageRoutine, true);
  tPageParse parse(R, Page, ORQLibBuild() == tORQLibBuild::Tool);
  try {
    parse.Run(RawText);
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction, "RawText=" + Quoted(RawText));
  }
  try {
    parse.Finish();
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  }
}

void ParseRawTextToReport(const std::string &RawText, const std::string &sCallingFunction,
                          tReportRec &Report) {
  tRoutine R("ORQLib.ParseRawTextToReport", true);
  try {
    NullReport(Report);
    R.Step(200);
    const bool bTool = ORQLibBuild() == tORQLibBuild::Tool;
    for (const tReportItem &item : kReportItems) {
      if (bTool && !item.bToolReads) continue;
      if (!Contains(RawText, item.Tag)) continue;
      item.Fill(Report, Between(RawText, item.Tag, "]"));
    }
    R.Step(300);
    const auto units = gORQUnits.Get();
    for (const tORQUnitRec &unit : *units)
      if (UnitCalled(RawText, unit.UnitCode.view())) Report.AttachedORQUnits += unit.UnitCode + ",";
    Report.AttachedORQUnits = CommaToFullStop(Report.AttachedORQUnits);
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  }
  Report.RC.AsInt = 0;
  Report.RC.AsStr.clear();
}

std::string ParseRandomRFA(const std::string &Text) {
  tRoutine R("ORQLib.ParseRandomRFA", true);
  std::string s = Text;
  try {
    const tRandomDraw draw = DrawsForOneCall();
    std::string sPriority;
    const int32_t rPriority = draw(100);
    sPriority = rPriority < 20 ? "P1" : rPriority < 90 ? "P2" : "P3";
    R.Step(200);
    const int32_t rTask = draw(100);
    const tFillerTask *task = &kFillerTasks[0];
    while (rTask >= task->Below) ++task;
    if (task->Priority) sPriority = task->Priority;
    R.Step(300);
    const int32_t rUnit = std::clamp(draw(4), 0, 3);
    const std::string sUnit = kFillerUnits[rUnit];
    R.Step(400);
    const std::string sIncident = "INC:S" + IntToStrDigits(9000 + std::clamp(draw(999), 0, 998), 4);
    R.Step(500);
    if (s.find('^') == std::string::npos) return s;  // no placeholders to fill
    const TDateTime now = Now();
    s = StringReplace(s, "^DATE^", FormatDateTime("DD/MM/YY", now), false);
    s = StringReplace(s, "^TIME^", FormatDateTime("HH:NN", now), false);
    s = StringReplace(s, "^DIN^", sIncident, false);
    s = StringReplace(s, "^DATE_TIME^", FormatDateTime("DD/MM/YY HH:NN", now), false);
    s = StringReplace(s, "^TASK^", task->Task, false);
    s = StringReplace(s, "^PRTY^", sPriority, false);
    s = StringReplace(s, "^COMMENT^", task->Comment, false);
    s = StringReplace(s, "^UNIT^", sUnit, false);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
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
