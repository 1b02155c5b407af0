/*
 * Draws a task's printed sheet on a single PDF page and saves it under the task's file name.
 * Pelvane checks the task and the target file, fills the document info and adds the page. It then
 * drives a tSheetDrawer through Heading, PageText and FieldsToMap, places the QR picture beside
 * the last of those rows, and continues with FieldsFromDescription, Footer and the logo before
 * saving. The drawer keeps a fractional row counter that each Step advances and Y turns into a
 * page height, so the order of the calls fixes the layout. The wait times for old files to vanish
 * and QR pictures to appear are shared process-wide under a mutex.
 */
#include "pdftool/sheet.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "common/helpers.h"
#include "common/outside.h"
#include "pdf/pdfimage.h"
#include "pdftool/install.h"
#include "pdftool/outcome.h"
#include "pdftool/sheettexts.h"
#include "platform/fs.h"
#include "taskdb/tasks.h"
#include "taskdb/timetexts.h"
#include "tasklib/reflists.h"
#include "tasklib/taskfilename.h"

namespace vqx {

namespace {

std::mutex gWaitsMutex;
// Read only as a copy taken under gWaitsMutex, so a change made during a run does not affect that
// run.
tSheetWaits gWaits;

constexpr int32_t kGreen = 32768;  // RGB 0, 128, 0
constexpr float kLineWidth = 0.1f;
// Height of the rule under the heading strip. The heading ends at row 2.9, where Y = 800 - 22 *
// 2.9 = 736.2, so the rule at 744 lies just above the next text.
constexpr float kStripDivide = 744;
// The default Step of 0.75 rows moves down 16.5 points.
constexpr float kRowStep = 0.75;

constexpr const char *kHelvetica = "Helvetica";
constexpr const char *kCourier = "Courier New";

// The fixed texts of the sheet.
constexpr const char *kUnsettledRisks =
    "- Working At Heights, - Roof Safety, - Asbestos, - PVC, - HAZMAT, Hazard Atmosphere.";
constexpr const char *kNotRisks = "No risks identified.";
constexpr const char *kYesNo = "Yes / No";
constexpr const char *kMultiEventDay = " (* Multi event day. > ";
constexpr const char *kEarlyTurnout = " (Note: Turnout before the RFA was received!)";

// Waits until sPath is gone or iWaitMs has passed, in steps of iPollMs (count-bounded, so a
// clock that stands still cannot keep it waiting).
void WaitWhileExists(const std::string &sPath, int32_t iWaitMs, int32_t iPollMs, bool bWhileExists) {
  // A 3000 ms wait polled every 100 ms gives 30 polls. A poll of 0 or less gives no wait at all.
  // The loop stops early once existence no longer equals bWhileExists, so false waits for a file
  // to appear.
  const int32_t iSteps = iPollMs > 0 ? iWaitMs / iPollMs : 0;
  for (int32_t i = 0; i < iSteps && FileExists(sPath) == bWhileExists; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(iPollMs));
}

std::string IncNo(int32_t i) { return IntToStrDigits(i, 4); }

// Values below 1.0, a zero day or a bare time of day, count as unrecorded and print blank.
std::string TimeIfSet(const std::string &sFormat, TDateTime dt) {
  return dt >= 1.0 ? FormatDateTime(sFormat, dt) : std::string();
}

// A span as the sheet shows it: blank when one of its ends was never recorded, "0m" when it is 0,
// else the duration text up to its first "m".
std::string SpanText(double dSpan, bool bKnown) {
  // A zero span is ambiguous; bKnown decides between "0m" and blank.
  if (dSpan == 0) return bKnown ? "0m" : "";
  const std::string s = DurationToStr(true, dSpan);
  // Whatever follows the first "m" is dropped; with no "m", Pos is 0 and the result is empty.
  return Copy(s, 1, Pos("m", s));
}

// The break after the first sBreak at or after position iFrom (1-based) of s: the number of
// characters on the line.
int BreakAt(const std::string &s, int iFrom, char cBreak) {
  // Returns the 1-based position of the first cBreak at or after iFrom, or the length when there
  // is none. For "aaa bbb" from 2 it returns 4, so the line is "aaa " and the rest starts at
  // "bbb". When iFrom is past the end it returns iFrom, and Copy takes the whole text.
  int i = iFrom;
  const int n = static_cast<int>(s.size());
  while (i < n && s[static_cast<size_t>(i - 1)] != cBreak) ++i;
  return i;
}

// Draws the sheet on the document's canvas, row by row.
class tSheetDrawer {
public:
  // Keeps references only, so the document and the task must outlive the drawer.
  tSheetDrawer(TPdfDocument &Doc, const tTaskRec &Task) : doc_(Doc), c_(*Doc.Canvas()), t_(Task) {}

  // Row 0 is at height 800 and each whole row is 22 points lower: row 1 is at 778.
  float Y() const { return static_cast<float>(800.0 - 22.0 * row_); }
  void Step(double d = kRowStep) { row_ += d; }

  void Bold(float fSize, bool bUnderline = false) {
    c_.SetFont(kHelvetica, fSize, static_cast<TPdfFontStyles>(fsBold | (bUnderline ? fsUnderline : 0)));
  }
  void Regular(float fSize) { c_.SetFont(kHelvetica, fSize, 0); }
  void Text(float x, float y, const std::string &s) {
    if (!s.empty()) c_.TextOut(x, y, s);
  }
  // A label in bold and its value in regular just after it; returns the value's x.
  float Pair(float x, const std::string &sLabel, const std::string &sValue) {
    Bold(10);
    c_.TextOut(x, Y(), sLabel);
    // The value starts one underscore's width after the label, which keeps a gap of about one
    // character in any font size.
    const float fValueX = x + c_.TextWidth(sLabel + "_");
    Regular(10);
    Text(fValueX, Y(), sValue);
    return fValueX;
  }
  void Rule(float y) {
    c_.SetRGBStrokeColor(0);
    c_.MoveTo(35, y);
    c_.LineTo(575, y);
    c_.Stroke();
  }

  void Heading();
  void PageText(const std::string &sPageText);
  // Field rows 1 to 4; the QR code goes after them.
  void FieldsToMap();
  // Field rows 5 to 31.
  void FieldsFromDescription();
  void Footer(const std::string &sFileName);

  // Public so Pelvane can place the QR picture at the current row.
  double row_ = 0;

private:
  void Description();
  void Crew();
  void Notes();
  void VehicleRow(const char *sLabel, int32_t iKMStart, TDateTime dtMobile, int32_t iKMArrive,
                  TDateTime dtArrived, int32_t iKM, int32_t iDriver, int32_t iNav, int32_t iComms);

  // Decides whether the rows show the recorded answers or blanks and choice prompts.
  bool Settled() const { return t_.Report.MFSCleared || t_.Report.StopCall > 0; }

  TPdfDocument &doc_;
  TPdfCanvas &c_;
  const tTaskRec &t_;
};

// Resets the row to 0 and sets the leading, line width and black fill that every later text uses.
void tSheetDrawer::Heading() {
  const tGRNPageRec &p = t_.GRNPage;
  const tReportRec &r = t_.Report;
  Bold(15, true);
  c_.SetLeading(c_.GetPage()->FontSize());
  c_.SetLineWidth(kLineWidth);
  c_.SetRGBFillColor(0);
  row_ = 0;
  c_.TextOut(40, Y(),
             IncNo(p.MFSIncNo) + " P" + std::to_string(p.Priority) + " " + FormatDateTime("HH:NN", p.DateTime) +
                 " " + FormatDateTime("DD/MM/YY", p.DateTime) + " " + p.ORQUnit + " [" + r.ZoneName + "]");
  Step(0.7);
  Bold(11, true);
  Text(40, Y(), p.TaskType);
  Step(0.6);
  // A zero postcode and an empty map reference are left out, not printed as 0 or "MAP:".
  Text(40, Y(),
       p.Street + " " + p.Suburb + " " + (r.PCode != 0 ? std::to_string(r.PCode) : std::string()) + " " +
           (p.MapRef.empty() ? std::string() : "MAP:" + p.MapRef));
  Step(0.5);
  Text(40, Y(), p.Description);
  Step(0.5);
  Regular(8);
  c_.TextOut(40, Y(), std::string("ACK: ") + (r.MFSAcknowledged ? "Done" : ""));
  c_.TextOut(130, Y(), "MOB: " + TimeIfSet("hh:nn", r.UnitMobileDateTime));
  c_.TextOut(220, Y(), "ARV: " + TimeIfSet("hh:nn", r.ArrivedAtSceneDateTime));
  c_.TextOut(310, Y(), "ETC:");
  c_.TextOut(400, Y(), "COMP: " + TimeIfSet("hh:nn", r.CompletedDateTime));
  c_.TextOut(490, Y(), std::string("CLR: ") + (r.MFSCleared ? "Done" : ""));
  Step(0.6);
  Rule(kStripDivide);
}

void tSheetDrawer::PageText(const std::string &sPageText) {
  std::string s = sPageText;
  const int iBracket = Pos("[", s);
  if (iBracket > 0) s = Copy(s, 1, iBracket - 1);
  const int n = static_cast<int>(s.size());
  c_.SetFont(kCourier, 10, 0);
  Step(0.2);
  Text(40, Y(), n <= 100 ? s : Copy(s, 1, 90));
  Step(0.55);
  if (n > 100) Text(40, Y(), Copy(s, 91, 90));
  Step(0.55);
  if (n > 180) Text(40, Y(), Copy(s, 181, 90));
  Step(0.75);
}

// Each of the four rows ends with a Step, so the drawer's Y afterwards is the row below MAP;
// Pelvane places the QR picture from that height.
void tSheetDrawer::FieldsToMap() {
  const tGRNPageRec &p = t_.GRNPage;
  const tReportRec &r = t_.Report;
  Pair(40, "DIN:", std::string(p.ORQ ? "S:" : "C:") + IncNo(p.MFSIncNo));
  Pair(120, "TIME/DATE:", FormatDateTime("HH:NN DD/MM/YY", p.DateTime));
  Pair(270, "ORQIIMS No:", std::to_string(r.ORQIIMSNo));
  Pair(390, "ORQIIMS Seq No:", std::to_string(r.ORQIIMSSeqNo));
  Step();
  Pair(40, "TASK TYPE:", p.TaskType);
  Pair(420, "PRIORITY:", "P" + std::to_string(p.Priority));
  Step();
  Pair(40, "ADDRESS:", p.Street + (p.Street.empty() ? "" : ", ") + p.Suburb);
  Step();
  Pair(40, "MAP:", p.MapRef);
  Pair(190, "ESZ:", r.ZoneName);
  // True when TaskUnitDiffers finds the page's unit differs for this task.
  Pair(370, "OOA:", TaskUnitDiffers(p.ORQUnit, t_) ? "True" : "False");
  Pair(450, "ESO:", p.ORQ ? "ORQ" : "CFS");
  Step();
}

// The first line breaks at the first blank from position 60. Continuation lines break from 80 and
// are aligned under the value. Each continuation steps before drawing, so the caller's own Step
// follows the last line.
void tSheetDrawer::Description() {
  const std::string &s = t_.GRNPage.Description;
  int i = BreakAt(s, 60, ' ');
  const float x = Pair(40, "DESCRIPTION:", Copy(s, 1, i));
  std::string rest = Trim(Copy(s, i + 1, static_cast<int>(s.size())));
  while (!rest.empty()) {
    Step();
    i = BreakAt(rest, 80, ' ');
    Text(x, Y(), Copy(rest, 1, i));
    rest = Trim(Copy(rest, i + 1, static_cast<int>(rest.size())));
  }
}

void tSheetDrawer::Crew() {
  // Names with the text "()." removed. The first line breaks after a comma at or past 70; later
  // lines break at blanks and start at x 80.
  const std::string s = StringReplace(CrewIDsToNames(t_.Report.CrewIDs, false, true), "().", "", false);
  int i = BreakAt(s, 70, ',');
  Pair(40, "CREW:", Copy(s, 1, i));
  std::string rest = Trim(Copy(s, i + 1, static_cast<int>(s.size())));
  while (!rest.empty()) {
    Step();
    i = BreakAt(rest, 70, ' ');
    Text(80, Y(), Copy(rest, 1, i));
    rest = Trim(Copy(rest, i + 1, static_cast<int>(rest.size())));
  }
}

// Wraps the notes to 500 points. n shrinks until the prefix fits, then backs up to the last blank
// so words stay whole. A word with no blank before it is cut at n. Every line, or the single empty
// line, ends with a Step.
void tSheetDrawer::Notes() {
  const float x = Pair(40, "NOTES:", "");
  std::string rest = t_.Report.Notes;
  if (rest.empty()) {
    Step();
    return;
  }
  Regular(10);
  while (!rest.empty()) {
    int n = static_cast<int>(rest.size());
    const bool bFits = c_.TextWidth(rest) <= 500;
    while (n > 1 && c_.TextWidth(Copy(rest, 1, n)) > 500) --n;
    if (!bFits) {
      int iBlank = n;
      while (iBlank > 0 && rest[static_cast<size_t>(iBlank - 1)] != ' ') --iBlank;
      if (iBlank > 0) n = iBlank;
    }
    Text(x, Y(), Copy(rest, 1, n));
    rest = Trim(Copy(rest, n + 1, static_cast<int>(rest.size())));
    Step();
  }
}

// Kilometre values of 0 and negative times are left blank. The end reading is start plus distance,
// so 12000 and 35 print "12,035Km".
void tSheetDrawer::VehicleRow(const char *sLabel, int32_t iKMStart, TDateTime dtMobile, int32_t iKMArrive,
                              TDateTime dtArrived, int32_t iKM, int32_t iDriver, int32_t iNav,
                              int32_t iComms) {
  Bold(10);
  c_.TextOut(50, Y(), sLabel);
  Regular(10);
  auto km = [](int32_t v) { return FormatFloat("#,##0", static_cast<double>(v)); };
  // Each ID is turned into initials separately through a fresh tRC.
  auto initials = [](int32_t id) {
    tRC rc;
    CrewIDsToInitials(std::to_string(id), rc);
    return rc.AsStr;
  };
  if (iKMStart != 0) Text(70, Y(), km(iKMStart));
  if (dtMobile >= 0) Text(135, Y(), FormatDateTime("HH:NN", dtMobile));
  if (iKMArrive != 0) Text(190, Y(), km(iKMArrive));
  if (dtArrived >= 0) Text(260, Y(), FormatDateTime("HH:NN", dtArrived));
  if (iKMStart != 0 && iKM != 0) Text(310, Y(), km(iKMStart + iKM) + "Km");
  if (iKM != 0) Text(380, Y(), km(iKM));
  Text(440, Y(), initials(iDriver));
  Text(490, Y(), initials(iNav));
  Text(540, Y(), initials(iComms));
}

// Rows 5 to 31 in sheet order; each Step here places the next row.
void tSheetDrawer::FieldsFromDescription() {
  const tGRNPageRec &p = t_.GRNPage;
  const tReportRec &r = t_.Report;
  const bool bSettled = Settled();
  Description();
  Step();
  Pair(40, "ATTACHED ORQ UNITS:", r.AttachedORQUnits);
  Step();
  Pair(40, "COUNCIL:", r.Council);
  Step();
  if (bSettled) {
    Pair(40, "WEATHER:", WeatherIDToStr(r.Weather));
  } else {
    // An unsettled task shows all ten weather choices over two lines, spaced by fixed blanks, so
    // one can be circled.
    const float x = Pair(40, "WEATHER:", WeatherIDToStr(1) + std::string(6, ' ') + WeatherIDToStr(2) +
                                             std::string(14, ' ') + WeatherIDToStr(3) + std::string(6, ' ') +
                                             WeatherIDToStr(4) + std::string(6, ' ') + WeatherIDToStr(5));
    Step();
    Text(x, Y(),
         WeatherIDToStr(6) + std::string(8, ' ') + WeatherIDToStr(7) + std::string(6, ' ') + WeatherIDToStr(8) +
             std::string(26, ' ') + WeatherIDToStr(9) + std::string(20, ' ') + WeatherIDToStr(10));
  }
  Step();
  Crew();
  Step();
  Pair(40, "CL:", CrewIDsToNames(std::to_string(r.TeamLeaderID), false, true));
  Pair(240, "UDO:", CrewIDsToNames(std::to_string(r.DutyOfficerID), false, true));
  Step();
  Notes();  // its last step is the step before the next row
  // Blank while neither acknowledged nor settled; "Not yet" when settled without acknowledgement.
  Pair(40, "MFS ACKNOWLEDGED:",
       (r.MFSAcknowledged || bSettled) ? (r.MFSAcknowledged ? "Yes" : "Not yet") : "");
  Pair(240, "MFS CLEARED:", bSettled ? (r.MFSCleared ? "Yes" : "Not yet") : "");
  Pair(390, "STOPPED:", bSettled ? StopCallToStr(r.StopCall) : "");
  Step();
  std::string sIncident = FormatDateTime("hh:nn dd/mm/yy", p.DateTime);
  const int32_t iRFAs = MultiEventDayRFACount(DateOf(p.DateTime));
  // Past 199 RFAs on that day, the count less one is added: 250 gives " (* Multi event day. > 249
  // RFAs)".
  if (iRFAs > 199) sIncident += kMultiEventDay + std::to_string(iRFAs - 1) + " RFAs)";
  Pair(40, "INCIDENT TIME/DATE:", sIncident);
  Step();
  std::string sTurnout = TimeIfSet("hh:nn dd/mm/yy", r.UnitMobileDateTime);
  // Marks a recorded turnout that lies before the incident time.
  if (r.UnitMobileDateTime >= 1.0 && r.UnitMobileDateTime < p.DateTime) sTurnout += kEarlyTurnout;
  Pair(40, "TURNOUT TIME/DATE:", sTurnout);
  Step();
  Pair(40, "ARRIVED AT SCENE TIME/DATE: ", TimeIfSet("hh:nn dd/mm/yy", r.ArrivedAtSceneDateTime));
  Step();
  Pair(40, "DEPARTED FROM SCENE TIME/DATE: ", TimeIfSet("hh:nn dd/mm/yy", r.DepartedFromSceneDateTime));
  Step();
  Pair(40, "TASK COMPLETED TIME/DATE:", TimeIfSet("hh:nn dd/mm/yy", r.CompletedDateTime));
  Step();
  const tReportSpansKnown known = ReportSpansKnown(r, p.DateTime);
  Pair(40, "TOTAL DURATION:", r.TaskDurationText);
  Pair(220, "WAIT:", SpanText(r.WaitTime, known.Wait));
  Pair(320, "TRAVEL:", SpanText(r.TravelTime, known.Travel));
  Pair(440, "ON SCENE:", SpanText(r.OnSceneTime, known.OnScene));
  Step();
  Pair(40, "ACTION TAKEN: ", r.ActionTaken != 0 ? ActionTakenToStr(r.ActionTaken) : "");
  Step();
  Pair(40, "FOLLOW-UP REQUIRED:", bSettled ? (r.FollowupRequired ? "Yes" : "No") : kYesNo);
  if (bSettled) {
    // A settled task puts its risks on the follow-up row; an unsettled one gets its own row
    // listing the risks to check.
    Pair(220, "RISKS:", r.Risks == 0 ? kNotRisks : RisksToStr(r.Risks));
  } else {
    Step();
    Pair(40, "RISKS:", kUnsettledRisks);
  }
  Step();
  Pair(40, "FOLLOW-UP NOTE:", r.FollowupNote);
  Step();
  // Pos is 1-based, so any status containing "Completed" is drawn green. The fill goes back to
  // black after that text, so later text stays black.
  const bool bCompleted = Pos("Completed", r.ORQIIMSStatus) > 0;
  Bold(10);
  c_.TextOut(40, Y(), "ORQIIMS STATUS:");
  const float x = 40 + c_.TextWidth("ORQIIMS STATUS:_");
  Regular(10);
  if (bCompleted) c_.SetRGBFillColor(kGreen);
  Text(x, Y(), r.ORQIIMSStatus);
  if (bCompleted) c_.SetRGBFillColor(0);
  Step();
  Bold(10);
  // Column heads at the same x positions VehicleRow uses.
  const std::pair<float, const char *> head[] = {{70, "START:Km"}, {135, "TIME"}, {190, "ARRIVE:Km"},
                                                 {260, "TIME"},    {310, "END:Km"}, {380, "DIST:Km"},
                                                 {440, "DVR"},     {490, "NAV"},  {540, "COM"}};
  for (const auto &[x0, s] : head) c_.TextOut(x0, Y(), s);
  Step();
  VehicleRow("3-1", r.UnitVehicleKMStart31, r.Mobile31, r.UnitVehicleKMArrive31, r.ArrivedAtScene31,
             r.UnitVehicleKM31, r.DriverID31, r.NavID31, r.CommsID31);
  Step();
  VehicleRow("3-2", r.UnitVehicleKMStart32, r.Mobile32, r.UnitVehicleKMArrive32, r.ArrivedAtScene32,
             r.UnitVehicleKM32, r.DriverID32, r.NavID32, r.CommsID32);
  Step();
  VehicleRow("4-1", r.UnitVehicleKMStart41, r.Mobile41, r.UnitVehicleKMArrive41, r.ArrivedAtScene41,
             r.UnitVehicleKM41, r.DriverID41, r.NavID41, r.CommsID41);
  Step();
  VehicleRow("4-2", r.UnitVehicleKMStart42, r.Mobile42, r.UnitVehicleKMArrive42, r.ArrivedAtScene42,
             r.UnitVehicleKM42, r.DriverID42, r.NavID42, r.CommsID42);
  Step();
  Pair(50, "SHORING TRAILER:", bSettled ? (r.ShoringTrailer ? "Yes" : "No") : kYesNo);
  Step();
  Pair(50, "PUMPING TRAILER:", bSettled ? (r.PumpingTrailer ? "Yes" : "No") : kYesNo);
  Step();
  Step();
  // An ID of 0 shows blank instead of being looked up.
  auto name = [](int32_t id) { return id != 0 ? CrewIDsToNames(std::to_string(id), false, true) : std::string(); };
  Pair(40, "Entered Zellico:", name(r.EnteredByID));
  Pair(340, "Entered ORQIIMS:", name(r.SubmittedBy));
}

// Drawn at fixed heights 40, 29 and 18, below every row, whatever the row counter holds.
void tSheetDrawer::Footer(const std::string &sFileName) {
  const tReportRec &r = t_.Report;
  Rule(40);
  Bold(8, true);
  c_.TextOut(40, 29,
             "PDF created at " + FormatDateTime("HH:NN:SS DD/MM/YY", Now()) + " on " + gGlobalSettings.HostName +
                 " by " + gGlobalSettings.SelfName + " v" + gGlobalSettings.Version);
  std::string s = "File: " + sFileName + " Event ID: 0 Task ID: " + std::to_string(r.ID) + " last modified at " +
                  (r.Modified > 0 ? FormatDateTime("HH:NN DD/MM/YY", r.Modified) : std::string("-"));
  if (r.ModifiedBy != 0) s += " by " + CrewIDsToNames(std::to_string(r.ModifiedBy), false, false);
  c_.TextOut(40, 18, s);
}

// Puts a JPEG file on the page as a decoded picture under sName; false when it cannot (the
// picture is bad or the writer refuses it).
bool PlacePicture(TPdfDocument &Doc, const std::string &sPath, const std::string &sName, float x, float y,
                  float w, float h) {
  // The image stays owned by the unique_ptr until AddXObject has returned, so a throw there frees
  // it. Any load or drawing failure gives false.
  try {
    TJPEGImage picture;
    if (!picture.LoadFromFile(sPath)) return false;
    auto image = std::make_unique<TPdfImage>(&Doc, picture, true);
    Doc.AddXObject(sName, image.get());
    image.release();  // the document owns it now
    Doc.Canvas()->DrawXObject(x, y, w, h, sName);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

}  // namespace

// Returns a copy, so callers never hold the shared value unlocked.
tSheetWaits SheetWaits() {
  std::lock_guard<std::mutex> g(gWaitsMutex);
  return gWaits;
}

void SetSheetWaits(const tSheetWaits &Waits) {
  std::lock_guard<std::mutex> g(gWaitsMutex);
  gWaits = Waits;
}

// A name beginning "TASK-" gets "QR-" in its place; other names stay as they are.
std::string QRFileName(const tTaskRec &Task) {
  std::string s = TaskFileName(Task, "JPG", false);
  if (s.starts_with("TASK-")) s = "QR-" + s.substr(5);
  return s;
}

// AsInt is 0 when saved, -40 without a task ID, and -31 when the target exists and stays. It is
// -99 after any exception, or the page's negative ID or -33 when no file name was made. AsStr is
// the file name, and it is cleared in every failing case.
tRC Pelvane(const tTaskRec &TaskIn, const std::string &sPageText, TPdfDocument &pdfDocument, bool bOverwrite,
            const std::string &sFolderIn) {
  tRoutine R("ORQLib.Pelvane", true);
  // A local copy, so the drawer's reference stays valid for the whole routine.
  const tTaskRec Task = TaskIn;
  const tSheetWaits waits = SheetWaits();
  tRC Result;
  int32_t iRC = 0;
  std::string sFileName;
  std::string sQRNote;
  try {
    if (Task.ID == 0) {
      iRC = -40;
    } else {
      R.Step(200);
      iRC = -33;
      sFileName = TaskFileName(Task, "PDF", !FileExists(gGlobalSettings.Path + kServiceProgramFile));
      // This code survives only when no file name results; a drawn sheet ends with 0.
      if (Task.GRNPage.ID < 0) iRC = Task.GRNPage.ID;
      std::string sFolder = sFolderIn.empty() ? gGlobalSettings.Path : sFolderIn;
      if (!sFolder.empty() && sFolder.back() != '/') sFolder += '/';
      if (!sFileName.empty()) {
        R.Step(300);
        // Only the target itself is removed, and only when that is allowed.
        const std::string sTarget = sFolder + sFileName;
        // The old file is removed only with bOverwrite, then the routine waits up to OldFileMs for
        // it to disappear.
        if (FileExists(sTarget) && bOverwrite) {
          platform::DeleteFileCI(sTarget);
          WaitWhileExists(sTarget, waits.OldFileMs, waits.PollMs, true);
        }
        // A target that is still there stops the drawing altogether.
        if (FileExists(sTarget)) {
          iRC = -31;
          sFileName.clear();
        }
      }
      if (!sFileName.empty()) {
        R.Step(400);
        const tGRNPageRec &p = Task.GRNPage;
        TPdfInfo *info = pdfDocument.GetInfo();
        info->SetAuthor(std::string(kSheetCreator) + " (" + gGlobalSettings.Version + ")");
        info->SetTitle(kSheetTitle);
        info->SetSubject(p.ORQUnit + " " + FormatDateTime("DD/MM/YY HH:NN", p.DateTime) + " INC:S" + IncNo(p.MFSIncNo));
        info->SetCreationDate(Now());
        info->SetCreator(kSheetCreator);
        pdfDocument.SetDefaultPageLandscape(false);
        pdfDocument.SetDefaultPaperSize(0);
        pdfDocument.AddPage();

        R.Step(500);
        tSheetDrawer d(pdfDocument, Task);
        d.Heading();
        d.PageText(sPageText);
        d.FieldsToMap();

        R.Step(600);
        const std::string sQRFile = QRFileName(Task);
        const std::string sQRPath = gGlobalSettings.Path + sQRFile;
        // A QR picture already on disk is reused; only a missing one is fetched.
        if (!sQRFile.empty() && !FileExists(sQRPath)) {
          std::string sFetched;
          GenerateQRCode(std::string("https://") + kMakerWebHost + kTaskStatusPath + std::to_string(p.ID), 90,
                         sFetched, sQRPath);
          // The fetch has ended when it returns; wait only for a picture that is on its way.
          if (!sFetched.empty()) WaitWhileExists(sQRPath, waits.QRFileMs, waits.PollMs, false);
        }
        R.Step(700);
        if (!sQRFile.empty() && FileExists(sQRPath)) {
          sQRNote = "QRFile=" + sQRPath;
          // The picture's bottom edge is 20 points above the row after MAP, beside the field rows.
          // A picture that cannot be placed is deleted so the next sheet fetches it again.
          if (!PlacePicture(pdfDocument, sQRPath, kQRImageName, 520, 20 + d.Y(), 50, 50))
            platform::DeleteFileCI(sQRPath);  // a bad picture is not kept for the next sheet
        }

        R.Step(800);
        d.FieldsFromDescription();
        R.Step(900);
        d.Footer(sFileName);
        R.Step(1000);
        const std::string sLogo = gGlobalSettings.Path + kLogoFile;
        // The logo is optional, and a failure to place it is ignored.
        if (FileExists(sLogo)) PlacePicture(pdfDocument, sLogo, kLogoImageName, 510, 10, 60, 25);

        R.Step(1100);
        int iErrno = 0;
        // A failed save throws, so the catch turns it into -99 with no file name.
        if (!pdfDocument.SaveToFile(sFolder + sFileName, iErrno)) {
          NoteFileNotWritten(iErrno);
          throw EVQXError("The PDF file could not be saved: " + sFolder + sFileName, "EFCreateError");
        }
        iRC = 0;
      }
    }
  } catch (const std::exception &e) {
    // The note names the QR path when that step was reached.
    R.Report(e, "", sQRNote);
    iRC = -99;
    sFileName.clear();
  }
  Result.AsInt = iRC;
  Result.AsStr = sFileName;
  return Result;
}

}  // namespace vqx
