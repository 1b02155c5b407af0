/*
 * Draws a task's printed sheet on the printer canvas: layout texts and positions, small drawing
 * helpers, a rectangle and a tick box, the strip across the top (rows 0 to 7) and the form body
 * (rows 8 to 60). A row is the page height divided by 62, so row n starts at y = n x r. Most x
 * positions are a fraction of the page width, truncated by T, plus a fixed offset in device units.
 * Each routine sets the canvas font size or style it needs before drawing, so each call leaves the
 * style for the next. PrintRec, PrintBox and PrintTaskStrip swallow every exception;
 * PrintTaskSheet reports a std::exception through its tRoutine.
 */
#include "tasklib/printsheet.h"

#include "common/helpers.h"
#include "tasklib/reflists.h"

namespace vqx {

namespace {

using platform::fsBold;
using platform::TCanvas;
using platform::TPrinter;

// The sheet's own texts.
constexpr const char *kStripCrew = "Crew";
// Label order follows the strip's five boxes: 3-1, 3-2 and 4-1 are ticked from Vehicle31,
// Vehicle32 and Vehicle41, and the last two boxes are always drawn unticked.
constexpr const char *kStripVehicles[] = {"3-1", "3-2", "4-1", "4-2", "Other"};
constexpr const char *kStripReAttends = "Re-attends:";
constexpr const char *kStripLastReAttend = "Last re-attend:";
constexpr const char *kStripCouncil = "Council: ";
constexpr const char *kStripMap = " MAP:";

// Col is a fraction of the page width, or a sixth-of-width index for kStatusLabels. Offset is
// added after truncation. Example: W = 4800, Col 0.06, Offset 200 gives x = 288 + 200 = 488.
struct tColumnText {
  double Col;
  int Offset;
  const char *Text;
};
// Status labels of the strip: x = T(W x Col / 6) + Offset.
constexpr tColumnText kStatusLabels[] = {
    {0, 20, "ACK:"}, {1, 20, "MOB:"}, {2, 20, "ARV:"}, {3, 0, "ETC:"}, {4, 20, "COMP:"}, {5, 140, "CLR:"}};

constexpr const char *kTaskTypeLabel = "TASK TYPE: ";
constexpr const char *kCouncilLabel = "COUNCIL:";
constexpr const char *kStreetLabel = "STREET: ";
constexpr const char *kSuburbLabel = "SUBURB:";
constexpr const char *kMapLabel = "MAP: ";
constexpr const char *kAttachedLabel = "ATTACHED ORQ UNITS:";
// The label with a trailing blank, measured in the regular face so the value starts one blank past
// the bold label. kLastReAttendMeasure works the same way.
constexpr const char *kAttachedMeasure = "ATTACHED ORQ UNITS: ";
constexpr const char *kReAttendsLabel = "RE-ATTENDS:";
constexpr const char *kLastReAttendLabel = "LAST RE-ATTEND:";
constexpr const char *kLastReAttendMeasure = "LAST RE-ATTEND: ";
constexpr const char *kDescriptionLabel = "DESCRIPTION:";
constexpr const char *kDateLabel = "DATE:";
constexpr const char *kReceiptLabel = "RCPT:";
constexpr const char *kMobileLabel = "MOB:";
constexpr const char *kCompletedLabel = "COMP:";
constexpr const char *kCompDateLabel = "COMP DATE:";
constexpr const char *kVehiclesLabel = "VEHICLES:";
// Column heads of the vehicle grid and the grid's cell edges (fractions of the width).
constexpr tColumnText kVehicleHeads[] = {{0.06, 200, " Arrive Time"}, {0.19, 200, " Start KM"},
                                         {0.38, 200, " End KM"},      {0.57, 200, " Total KM"},
                                         {0.72, 200, " DVR"},         {0.79, 200, " NAV"},
                                         {0.86, 200, " COM"}};
// Eight edges bound the seven cells of each vehicle row, since cell k spans edges k and k+1.
// Example: W = 4800 gives the first cell x0 = 288 + 200 = 488 and x1 = 912 + 200 = 1112, a width
// of 624.
constexpr double kGridEdges[] = {0.06, 0.19, 0.38, 0.57, 0.72, 0.79, 0.86, 0.93};
// One label per grid row, drawn on rows 17 to 21 in the same order as the vehicleTicks array in
// PrintTaskSheet.
constexpr const char *kVehicleRows[] = {"3-1:", "3-2:", "4-1:", "4-2:", "Other:"};
constexpr const char *kOtherRego = "Other rego/details:";
constexpr const char *kStopCallLabel = "STOP CALL:";
constexpr tColumnText kStopCalls[] = {
    {0.2, 120, "Before Turnout"}, {0.4, 120, "After Turnout"}, {0.6, 120, "Not stopped"}};
constexpr const char *kActionLabel = "ACTION";
constexpr const char *kTakenLabel = "TAKEN:";
constexpr tColumnText kActions24[] = {{0.1, 120, "Salvage & overhaul"},
                                      {0.35, 120, "Rescue or assistance"},
                                      {0.6, 120, "Make safe/remove hazard"},
                                      {0.85, 120, "Service"}};
// The second action row, drawn on row 25 with unticked boxes.
constexpr tColumnText kActions25[] = {
    {0.1, 120, "Stop call"}, {0.35, 120, "Cover assignment"}, {0.6, 120, "Other"}};
constexpr const char *kWeatherLabel = "WEATHER (one only):";
// Weather options in code order 1..11: row offset, box x fraction, label offset, text.
struct tWeatherOption {
  int Row;
  double Col;
  int LabelOffset;
  const char *Text;
};
// Indexed by code - 1, so Rep.Weather 1 ticks "Clear" and 11 ticks "Other". A Weather of 0, or any
// value outside 1..11, ticks no box. Row 0 options draw on row 26, row 1 options on row 27.
constexpr tWeatherOption kWeatherOptions[] = {
    {0, 0.2, 100, "Clear"},       {0, 0.35, 100, "Cloudy"},     {0, 0.5, 100, "Elect. storm"},
    {0, 0.65, 120, "Extreme heat"}, {0, 0.8, 100, "Fog/mist"},  {1, 0.05, 100, "Hail"},
    {1, 0.2, 100, "High winds"},  {1, 0.35, 100, "Rain"},       {1, 0.5, 100, "Snow"},
    {1, 0.65, 120, "Sleet"},      {1, 0.8, 100, "Other"}};
constexpr const char *kAssistLabel = "ASSIST:";
// These labels pair by position with the assist28 and assist29 flag arrays in PrintTaskSheet;
// reordering one without the other ticks the wrong agency.
constexpr const char *kAssistRow28[] = {"Amb", "CFS", "Charity", "Elect.", "EPA.", "GAS", "Gov Wel"};
constexpr const char *kAssistRow29[] = {"Council", "MFS", "SAPOL", "ORQ", "VMR", "Water", "Other"};
constexpr double kAssistCols[] = {0.1, 0.225, 0.35, 0.475, 0.6, 0.725, 0.85};
constexpr const char *kNotesLabel = "NOTES:";
// Drawn on rows 31 to 33, each beside an unticked box.
constexpr const char *kChecks[] = {
    "Adelaide fire advised of LGA follow-up as per details noted below.",
    "Record any chainsaw operators on this task.",
    "Record any traffic infringements (Red light, speeding, accident.)"};
constexpr const char *kRoleHead = "  Role:";
constexpr const char *kInitialsHead = "   Initials:";
// Role rows 32 to 35 of the role grid; only the UDO row gets initials (Rep.DutyOfficerInitials).
constexpr const char *kRoles[] = {"  You", "  UDO", "  CL", "  Crew"};
constexpr const char *kInitialsIndent = "   ";
constexpr const char *kEnteredSystem = "Entered Zellico:";
constexpr const char *kEnteredIims = "Entered ORQIIMS:";
// The weather sentence's pieces.
constexpr const char *kWeatherAt = "Weather at ";
// Joined between the wind speed and the lower-cased wind direction, e.g. "wind: 5m/s from the
// north".
constexpr const char *kWindFrom = "m/s from the ";
constexpr const char *kAirPressure = "Air pressure: ";
constexpr const char *kMillibars = " millibars.";
// The system's short date.
constexpr const char *kShortDate = "dd/mm/yyyy";

// v truncated toward zero.
int T(double v) { return static_cast<int>(v); }

// Heading of strip and body: empty without an incident number.
std::string HeadingText(const tGRNPageRec &Page, const std::string &sZone) {
  // Without an incident number both strip and body print no heading. Otherwise the text is "S:"
  // for an organisation task or "C:" for another, the number in IntToStrDigits' 4-digit form, "P"
  // and the priority, time, date, unit and a blank. The zone follows in brackets only when one is
  // given.
  if (Page.MFSIncNo == 0) return {};
  std::string s = (Page.ORQ ? "S:" : "C:") + IntToStrDigits(Page.MFSIncNo, 4) + " P" +
                  IntToStr(Page.Priority) + " " + FormatDateTime("hh:nn", Page.DateTime) + " " +
                  FormatDateTime("dd/mm/yy", Page.DateTime) + " " + Page.ORQUnit + " ";
  if (!sZone.empty()) s += "[" + sZone + "]";
  return s;
}

// Initials of one member id; empty when the member list gives none.
std::string Initials(int32_t iID) {
  // Looks up one id through CrewIDsToInitials; its result text is returned, so an unknown id draws
  // an empty string.
  tRC rc;
  CrewIDsToInitials(IntToStr(iID), rc);
  return rc.AsStr;
}

// A zero Temp, WindSpeed or AirPressure leaves that part out, so a reading of exactly 0 is not
// printed. The ". " after the wind part is always added. Example: location "X", description
// "Rain", WindSpeed 5, direction "NORTH" gives "Weather at X: Rain, wind: 5m/s from the north. ".
std::string WeatherSentence(const tReportRec &R) {
  std::string s = kWeatherAt + R.WeatherLocation + ": " + R.WeatherDesc;
  if (!R.WeatherDesc.empty()) s += ", ";
  if (R.Temp != 0) s += FloatToStr(R.Temp) + "c, ";
  if (R.WindSpeed != 0) s += "wind: " + FloatToStr(R.WindSpeed) + kWindFrom + LowerCase(R.WindDirection);
  s += ". ";
  if (R.AirPressure != 0) s += kAirPressure + IntToStr(R.AirPressure) + kMillibars;
  return s;
}

void Line(TCanvas &C, int X1, int Y1, int X2, int Y2) {
  C.MoveTo(X1, Y1);
  C.LineTo(X2, Y2);
}

// Leaves the canvas style bold; a following TextWidth measures the bold face unless the style is
// reset first, as rows 12 and 13 do.
void Bold(TCanvas &C, int X, int Y, const std::string &s) {
  C.Font.Style = fsBold;
  C.TextOut(X, Y, s);
}

void Regular(TCanvas &C, int X, int Y, const std::string &s) {
  C.Font.Style = 0;
  C.TextOut(X, Y, s);
}

}  // namespace

// Draws a closed outline from the bottom-left corner around to it again, shifted down by 25. The
// vehicle grid passes row x r - 30, so a cell's top lands at row x r - 5, the y of the row's rule
// line.
void PrintRec(int X, int Y, int Width, int Height, TPrinter &Printer) {
  tRoutine R("ORQLib.PrintRec", true);
  try {
    TCanvas &C = Printer.Canvas();
    const int top = Y + 25, bottom = Y + 25 + Height;
    C.MoveTo(X, bottom);
    C.LineTo(X + Width, bottom);
    C.LineTo(X + Width, top);
    C.LineTo(X, top);
    C.LineTo(X, bottom);
  } catch (...) {
  }
}

// The box side scales with the page width. Example: width 4800 gives b = T(24.48) = 24, so the box
// runs from (X, Y+24) to (X+48, Y+72). A ticked box gets both diagonals, forming a cross.
void PrintBox(int X, int Y, bool Ticked, TPrinter &Printer) {
  tRoutine R("ORQLib.PrintBox", true);
  try {
    TCanvas &C = Printer.Canvas();
    const int b = T(Printer.PageWidth() * 0.0051);
    C.Font.Style = fsBold;
    R.Step(100);
    C.MoveTo(X, Y + 3 * b);
    C.LineTo(X + 2 * b, Y + 3 * b);
    C.LineTo(X + 2 * b, Y + b);
    C.LineTo(X, Y + b);
    C.LineTo(X, Y + 3 * b);
    if (Ticked) {
      R.Step(200);
      Line(C, X, Y + 3 * b, X + 2 * b, Y + b);
      Line(C, X, Y + b, X + 2 * b, Y + 3 * b);
    }
    C.Font.Style = 0;
  } catch (...) {
  }
}

// r = PageHeight / 62; for a height of 6200, r = 100 and the rows fall at 0, 100, 200 and so on.
// Font sizes change per line: 20 for the heading, 15 for the task type, 10 for the rest.
void PrintTaskStrip(const tTaskRec &Task, TPrinter &Printer) {
  tRoutine R("ORQLib.PrintTaskStrip", true);
  try {
    const tGRNPageRec &P = Task.GRNPage;
    const tReportRec &Rep = Task.Report;
    const int W = Printer.PageWidth();
    const int r = Printer.PageHeight() / 62;
    TCanvas &C = Printer.Canvas();
    // Every vehicle box sits at 0.9 of the width with its label 120 units to the right. The "Crew"
    // head is placed at 0.8 of the width on the first box row.
    const int boxX = T(W * 0.9), labelX = T(W * 0.9) + 120;

    R.Step(100);
    C.Font.Size = 20;
    C.TextOut(20, 0, HeadingText(P, Rep.ZoneName));
    R.Step(200);
    PrintBox(boxX, r + 80, Rep.Vehicle31, Printer);
    C.Font.Size = 10;
    C.TextOut(T(W * 0.8) + 120, r + 80, kStripCrew);
    C.TextOut(labelX, r + 80, kStripVehicles[0]);
    R.Step(300);
    C.Font.Size = 15;
    C.TextOut(20, 2 * r - 20, P.TaskType);
    PrintBox(boxX, 2 * r + 80, Rep.Vehicle32, Printer);
    C.Font.Size = 10;
    C.TextOut(labelX, 2 * r + 80, kStripVehicles[1]);
    R.Step(400);
    // The address line is drawn only for a page with an incident number, matching the empty
    // heading of HeadingText.
    if (P.MFSIncNo != 0)
      C.TextOut(20, 3 * r + 40,
                P.Street + " " + P.Suburb + " " + IntToStr(Rep.PCode) + kStripMap + P.MapRef);
    PrintBox(boxX, 3 * r + 80, Rep.Vehicle41, Printer);
    C.TextOut(labelX, 3 * r + 80, kStripVehicles[2]);
    R.Step(500);
    C.TextOut(20, 4 * r + 40, P.Description);
    PrintBox(boxX, 4 * r + 80, false, Printer);
    C.TextOut(labelX, 4 * r + 80, kStripVehicles[3]);
    R.Step(600);
    C.TextOut(20, 5 * r + 40, P.Spare1 + " " + P.Spare2);
    PrintBox(boxX, 5 * r + 80, false, Printer);
    C.TextOut(labelX, 5 * r + 80, kStripVehicles[4]);
    R.Step(700);
    C.TextOut(20, 6 * r - 80, kStripReAttends);
    C.TextOut(500, 6 * r - 80, IntToStr(Rep.ReAttend.ReAttends));
    C.TextOut(T(W * 0.25), 6 * r - 80, kStripLastReAttend);
    C.TextOut(T(W * 0.25) + 660, 6 * r - 80, Rep.ReAttend.LastReAtten);
    C.TextOut(20, 6 * r, kStripCouncil + SuburbToCouncil(P.Suburb));
    R.Step(800);
    const int y = 6 * r + 80;
    for (const tColumnText &L : kStatusLabels) {
      // Col counts sixths of the width. Example: W = 4800, Col 2 gives x = 1600, so "ARV:" is
      // drawn at 1620 and its time at 2020. Col holds whole numbers here, so the exact comparisons
      // with 2 and 4 match.
      const int x = T(W * L.Col / 6);
      C.TextOut(x + L.Offset, y, L.Text);
      // -1.0 marks a date-time as not set (NullReport's value), so only a set arrival or
      // completion time is printed.
      if (L.Col == 2 && Rep.ArrivedAtSceneDateTime > -1)
        C.TextOut(x + 420, y, FormatDateTime("hh:nn", Rep.ArrivedAtSceneDateTime));
      if (L.Col == 4 && Rep.CompletedDateTime > -1)
        C.TextOut(x + 620, y, FormatDateTime("hh:nn", Rep.CompletedDateTime));
    }
    R.Step(900);
    // The double rule closes the strip just below its status row.
    Line(C, 20, 7 * r + 80, W - 20, 7 * r + 80);
    Line(C, 20, 7 * r + 85, W - 20, 7 * r + 85);
  } catch (...) {
  }
}

void PrintTaskSheet(const tTaskRec &Task, TPrinter &Printer) {
  tRoutine R("ORQLib.PrintTaskSheet", true);
  try {
    const tGRNPageRec &P = Task.GRNPage;
    const tReportRec &Rep = Task.Report;
    const int W = Printer.PageWidth();
    const int r = Printer.PageHeight() / 62;
    TCanvas &C = Printer.Canvas();
    // Each section's rule is drawn 5 units above the top of its row, across the page less a
    // 20-unit margin.
    auto Rule = [&](int iRow) { Line(C, 20, iRow * r - 5, W - 20, iRow * r - 5); };

    R.Step(100);
    // The body falls back to the zone looked up from the suburb when the report has none; the
    // strip prints only Rep.ZoneName.
    const std::string sZone =
        !Rep.ZoneName.empty() ? Rep.ZoneName : GetZoneNameFromSuburb(P.Suburb);
    int row = 8;
    C.Font.Size = 20;
    C.TextOut(20, row * r, HeadingText(P, sZone));
    C.Font.Size = 10;
    row = 10;

    R.Step(1000);
    Rule(row);
    Bold(C, 20, row * r, kTaskTypeLabel);
    Regular(C, 540, row * r, P.TaskType);
    Bold(C, T(W * 0.6), row * r, kCouncilLabel);
    Regular(C, T(W * 0.69), row * r, SuburbToCouncil(P.Suburb));

    R.Step(1100);
    row = 11;
    Rule(row);
    Bold(C, 20, row * r, kStreetLabel);
    Bold(C, T(W * 0.4), row * r, kSuburbLabel);
    Bold(C, T(W * 0.8), row * r, kMapLabel);
    if (P.MFSIncNo > 0) {
      Regular(C, 430, row * r, P.Street);
      Regular(C, T(W * 0.4) + 410, row * r, UpperCase(P.Suburb));
      Regular(C, T(W * 0.8) + 260, row * r, P.MapRef);
    }

    R.Step(1200);
    row = 12;
    Rule(row);
    Bold(C, 20, row * r, kAttachedLabel);
    // Bold left the style bold; resetting it first makes TextWidth measure the regular face.
    C.Font.Style = 0;
    Regular(C, 20 + C.TextWidth(kAttachedMeasure), row * r, Rep.AttachedORQUnits);

    R.Step(1300);
    row = 13;
    Rule(row);
    Bold(C, 20, row * r, kReAttendsLabel);
    Regular(C, 650, row * r, IntToStr(Rep.ReAttend.ReAttends));
    Bold(C, T(W * 0.2), row * r, kLastReAttendLabel);
    C.Font.Style = 0;
    Regular(C, T(W * 0.2) + C.TextWidth(kLastReAttendMeasure), row * r, Rep.ReAttend.LastReAtten);

    R.Step(1400);
    row = 14;
    Rule(row);
    Bold(C, 20, row * r, kDescriptionLabel);
    Regular(C, 660, row * r, P.Description);
    Regular(C, 180, row * r, Initials(Rep.TeamLeaderID));
    Regular(C, T(W * 0.25) + 280, row * r, Initials(Rep.DutyOfficerID));

    R.Step(1500);
    row = 15;
    Rule(row);
    Bold(C, 20, row * r, kDateLabel);
    // A page date-time must be positive to print. The report times use >= 0, so their not-set
    // value -1.0 prints nothing.
    if (P.DateTime > 0) Regular(C, 310, row * r, FormatDateTime("dd/mm/yy", P.DateTime));
    Bold(C, T(W * 0.2), row * r, kReceiptLabel);
    if (P.DateTime > 0) Regular(C, T(W * 0.2) + 320, row * r, FormatDateTime("hh:nn", P.DateTime));
    Bold(C, T(W * 0.35), row * r, kMobileLabel);
    if (Rep.UnitMobileDateTime >= 0)
      Regular(C, T(W * 0.35) + 400, row * r, FormatDateTime("hh:nn", Rep.UnitMobileDateTime));
    Bold(C, T(W * 0.55), row * r, kCompletedLabel);
    if (Rep.CompletedDateTime >= 0)
      Regular(C, T(W * 0.55) + 550, row * r, FormatDateTime("hh:nn", Rep.CompletedDateTime));
    Bold(C, T(W * 0.75), row * r, kCompDateLabel);
    if (Rep.CloseDate > 0)
      Regular(C, T(W * 0.75) + 600, row * r, FormatDateTime("dd/mm/yy", Rep.CloseDate));

    R.Step(1600);
    row = 16;
    Rule(row);
    Bold(C, 20, row * r, kVehiclesLabel);
    for (const tColumnText &H : kVehicleHeads) Bold(C, T(W * H.Col) + H.Offset, row * r, H.Text);

    R.Step(1700);
    // The fifth row, Other, is always drawn unticked.
    const bool vehicleTicks[] = {Rep.Vehicle31, Rep.Vehicle32, Rep.Vehicle41, Rep.Vehicle42, false};
    for (int i = 0; i < 5; ++i) {
      row = 17 + i;
      PrintBox(100, row * r, vehicleTicks[i], Printer);
      Bold(C, 200, row * r, kVehicleRows[i]);
      for (int k = 0; k < 7; ++k) {
        const int x0 = T(W * kGridEdges[k]) + 200, x1 = T(W * kGridEdges[k + 1]) + 200;
        PrintRec(x0, row * r - 30, x1 - x0, r, Printer);
      }
    }
    row = 22;
    Bold(C, 100, row * r, kOtherRego);

    R.Step(2300);
    row = 23;
    Rule(row);
    Bold(C, 20, row * r, kStopCallLabel);
    for (int i = 0; i < 3; ++i) {
      const int x = T(W * kStopCalls[i].Col);
      // StopCall 1 ticks "Before Turnout" and 2 ticks "After Turnout". The third box is never
      // ticked, and 0 ticks none.
      PrintBox(x, row * r, i < 2 && Rep.StopCall == i + 1, Printer);
      Regular(C, x + kStopCalls[i].Offset, row * r, kStopCalls[i].Text);
    }

    R.Step(2400);
    row = 24;
    Rule(row);
    Bold(C, 20, row * r, kActionLabel);
    for (const tColumnText &A : kActions24) {
      PrintBox(T(W * A.Col), row * r, false, Printer);
      Regular(C, T(W * A.Col) + A.Offset, row * r, A.Text);
    }
    row = 25;
    Bold(C, 20, row * r, kTakenLabel);
    for (const tColumnText &A : kActions25) {
      PrintBox(T(W * A.Col), row * r, false, Printer);
      Regular(C, T(W * A.Col) + A.Offset, row * r, A.Text);
    }

    R.Step(2600);
    row = 26;
    Rule(row);
    Bold(C, 20, row * r, kWeatherLabel);
    for (int code = 1; code <= 11; ++code) {
      const tWeatherOption &O = kWeatherOptions[code - 1];
      const int x = T(W * O.Col), y = (row + O.Row) * r;
      Regular(C, x + O.LabelOffset, y, O.Text);
      PrintBox(x, y, Rep.Weather == code, Printer);
    }

    R.Step(2800);
    row = 28;
    Rule(row);
    Bold(C, 20, row * r, kAssistLabel);
    const bool assist28[] = {Rep.AssistingAgencySAAS,         Rep.AssistingAgencyCFS,
                             Rep.AssistingAgencyCharity,      Rep.AssistingAgencySAPowerNetworks,
                             Rep.AssistingAgencyEPA,          Rep.AssistingAgencyGas,
                             Rep.AssistingAgencyWelfare};
    const bool assist29[] = {Rep.AssistingAgencyLocalCouncil, Rep.AssistingAgencyMFS,
                             Rep.AssistingAgencySAPOL,        Rep.AssistingAgencyOtherORQUnit,
                             Rep.AssistingAgencyVMR,          Rep.AssistingAgencySAWater,
                             Rep.AssistingAgencyOther};
    for (int line = 0; line < 2; ++line) {
      const int y = (28 + line) * r;
      for (int k = 0; k < 7; ++k) {
        // The first box of each assist row is shifted 20 units right; labels sit 120 units past
        // their box.
        const int x = T(W * kAssistCols[k]) + (k == 0 ? 20 : 0);
        PrintBox(x, y, line == 0 ? assist28[k] : assist29[k], Printer);
        Regular(C, x + 120, y, line == 0 ? kAssistRow28[k] : kAssistRow29[k]);
      }
    }

    R.Step(3000);
    row = 30;
    // Notes rules stop one row height short of the role grid, whose left edge is 0.85 of the width
    // less 400.
    const int notesRight = T(W * 0.85) - 400 - r;
    Rule(row);
    Line(C, 20, row * r - 5, notesRight, row * r - 5);
    Bold(C, 20, row * r, kNotesLabel);
    if (!Rep.WeatherLocation.empty()) Regular(C, 370, row * r, WeatherSentence(Rep));

    R.Step(3100);
    for (int i = 0; i < 3; ++i) {
      row = 31 + i;
      PrintBox(100, row * r, false, Printer);
      Regular(C, 180, row * r, kChecks[i]);
    }

    R.Step(3200);
    // Rq drops role texts a quarter row into their cells. The loop below draws 22 rows of cell
    // pairs (rows 31 to 52): role cells 400 wide and initials cells 500 wide.
    const int Rq = T(r * 0.25), L = T(W * 0.85) - 400, xInit = T(W * 0.85);
    Bold(C, L, 31 * r + Rq, kRoleHead);
    Bold(C, xInit, 31 * r + Rq, kInitialsHead);
    Regular(C, L, 32 * r + Rq, kRoles[0]);
    Regular(C, L, 33 * r + Rq, kRoles[1]);
    Regular(C, xInit, 33 * r + Rq, kInitialsIndent + Rep.DutyOfficerInitials);
    Regular(C, L, 34 * r + Rq, kRoles[2]);
    Regular(C, L, 35 * r + Rq, kRoles[3]);
    for (int k = 0; k <= 21; ++k) {
      PrintRec(L, (31 + k) * r, 400, r, Printer);
      PrintRec(xInit, (31 + k) * r, 500, r, Printer);
    }

    R.Step(3300);
    // Eleven writing lines (rows 31 to 41) below the notes, all stopping at notesRight like the
    // notes rule.
    for (row = 31; row <= 41; ++row) Line(C, 20, row * r - 5, notesRight, row * r - 5);

    R.Step(5900);
    row = 59;
    Rule(row);
    Bold(C, 20, row * r, kEnteredSystem);
    Bold(C, T(W * 0.5), row * r, kEnteredIims);
    // The entry line gets initials and a date only when the report names who entered it.
    if (Rep.EnteredByID > 0)
      Regular(C, 320, row * r,
              Initials(Rep.EnteredByID) + " " + FormatDateTime(kShortDate, Rep.EnteredDate));

    R.Step(6000);
    row = 60;
    Rule(row);
    C.Font.Style = 0;
  } catch (const std::exception &e) {
    // The printer's title is added to the report text to identify the job that failed.
    R.Report(e, "", "myPrinter.Title=\"" + Printer.Title + "\"");
  }
}

}  // namespace vqx
