// The task sheet's geometry on the recording printer, at two page sizes so that no position can
// hide as a constant: texts with their size and style, rules, cells, tick boxes and their ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <tuple>

#include "support.h"
#include "tasklib/orqlib.h"
#include "tasklib/printsheet.h"
#include "tasklib/reflists.h"

using namespace vqx::platform;

namespace {

// Short name for the bold style in the expected texts below.
constexpr unsigned B = fsBold;

// Truncates toward zero like the casts that place items at fractions of the page; for a width of
// 5100, T(5100 * 0.85) is 4335.
int T(double v) { return static_cast<int>(v); }

struct tPage {
  int W, H;
};
// Two page sizes: a position fixed in the code would match at most one of them, while one derived
// from W or H follows both.
constexpr tPage kPages[] = {{kA4Width, kA4Height}, {5100, 6600}};

// An expected text with its position, font size and style.
struct tText {
  std::string Text;
  int X, Y, Size;
  unsigned Style;
};

// An outline of four lines (a cell or a tick box), with its ticks when two diagonals follow.
struct tOutline {
  int Left, Top, Right, Bottom;
  bool Ticked = false;
  unsigned Style = 0;
  size_t Index = 0;  // of its first operation
  // Orders by Top, then Left, Right and Bottom, so found outlines and expected ones sort into the
  // same sequence and compare pairwise.
  bool operator<(const tOutline &o) const {
    return std::tie(Top, Left, Right, Bottom) < std::tie(o.Top, o.Left, o.Right, o.Bottom);
  }
};

bool Is(const tCanvasOp &op, tCanvasOp::tKind k, int x, int y) {
  return op.Kind == k && op.X == x && op.Y == y;
}

// Recognises the path PrintRec and PrintBox draw: a move to the bottom-left corner, a line right
// along the same y, one up the right edge to the top, one left to the top-left and one back down
// to the start; four more operations, move bottom-left, line to top-right, move top-left, line to
// bottom-right, mark it ticked.
std::vector<tOutline> Outlines(const std::vector<tCanvasOp> &ops) {
  std::vector<tOutline> out;
  // i + 4 < size keeps the five operations of an outline inside the vector.
  for (size_t i = 0; i + 4 < ops.size(); ++i) {
    const tCanvasOp &m = ops[i];
    if (m.Kind != tCanvasOp::opMove) continue;
    const tCanvasOp &a = ops[i + 1];
    // The first line must be horizontal and of non-zero length, which keeps a lone move or a
    // vertical stroke from starting a match.
    if (a.Kind != tCanvasOp::opLine || a.Y != m.Y || a.X == m.X) continue;
    const int left = m.X, bottom = m.Y, right = a.X;
    if (!Is(ops[i + 2], tCanvasOp::opLine, right, ops[i + 2].Y)) continue;
    const int top = ops[i + 2].Y;
    if (!Is(ops[i + 3], tCanvasOp::opLine, left, top) || !Is(ops[i + 4], tCanvasOp::opLine, left, bottom))
      continue;
    // The style is the one in force at the outline's move.
    tOutline o{left, top, right, bottom, false, m.Font.Style, i};
    if (i + 8 < ops.size() && Is(ops[i + 5], tCanvasOp::opMove, left, bottom) &&
        Is(ops[i + 6], tCanvasOp::opLine, right, top) && Is(ops[i + 7], tCanvasOp::opMove, left, top) &&
        Is(ops[i + 8], tCanvasOp::opLine, right, bottom))
      o.Ticked = true;
    out.push_back(o);
    // Skips the outline's own lines so none of them is tried as a start; a tick's move is followed
    // by a diagonal with a different y, so it fails the first test and cannot start an outline
    // either.
    i += 4;
  }
  // Sorted by operator<, whatever order the sheet drew them in.
  std::sort(out.begin(), out.end());
  return out;
}

// Lines drawn right after a move, as (y, x from, x to) of the horizontal ones.
std::vector<std::tuple<int, int, int>> Horizontal(const std::vector<tCanvasOp> &ops) {
  std::vector<std::tuple<int, int, int>> out;
  // Every move followed by a line at the same y counts, so the bottom edges of outlines are in the
  // list too; callers pick rules out by their x extent.
  for (size_t i = 0; i + 1 < ops.size(); ++i)
    if (ops[i].Kind == tCanvasOp::opMove && ops[i + 1].Kind == tCanvasOp::opLine && ops[i].Y == ops[i + 1].Y)
      out.emplace_back(ops[i].Y, ops[i].X, ops[i + 1].X);
  return out;
}

// Index of the text op at (x, y) with that text; -1 when none.
int FindText(const std::vector<tCanvasOp> &ops, const std::string &s, int x, int y) {
  for (size_t i = 0; i < ops.size(); ++i)
    if (ops[i].Kind == tCanvasOp::opText && ops[i].Text == s && ops[i].X == x && ops[i].Y == y)
      return static_cast<int>(i);
  return -1;
}

// On a miss it lists every position where the same text was drawn, so a shifted item shows where
// it went; size and style are checked only when the text is at its place.
void ExpectTexts(const std::vector<tCanvasOp> &ops, const std::vector<tText> &want, const tPage &pg) {
  for (const tText &t : want) {
    const int i = FindText(ops, t.Text, t.X, t.Y);
    if (i < 0) {
      std::string seen;
      for (const auto &op : ops)
        if (op.Kind == tCanvasOp::opText && op.Text == t.Text)
          seen += " (" + std::to_string(op.X) + "," + std::to_string(op.Y) + ")";
      ADD_FAILURE() << "W=" << pg.W << ": \"" << t.Text << "\" not at (" << t.X << "," << t.Y
                    << "); seen at" << seen;
      continue;
    }
    EXPECT_EQ(ops[i].Font.Size, t.Size) << t.Text;
    EXPECT_EQ(ops[i].Font.Style, t.Style) << t.Text;
  }
}

// Texts in the order they were drawn, used to count everything written.
std::vector<std::string> AllTexts(const std::vector<tCanvasOp> &ops) {
  std::vector<std::string> out;
  for (const auto &op : ops)
    if (op.Kind == tCanvasOp::opText) out.push_back(op.Text);
  return out;
}

// Traced through the tests below: 72 prints as 0072, ArrivedAtSceneDateTime 0.5 prints as 12:00,
// StopCall 2 ticks the box at 0.4 of row 23 and Weather 11 the one at 0.8 of row 27.
tTaskRec SampleTask() {
  tTaskRec t;
  NullReport(t.Report);
  tGRNPageRec &p = t.GRNPage;
  p.MFSIncNo = 72;
  p.ORQ = true;
  p.Priority = 2;
  p.DateTime = EncodeDateTime(2024, 10, 3, 14, 5);
  p.ORQUnit = "QHB";
  p.Street = "12 MAIN ST";
  p.Suburb = "Alphaville";
  p.MapRef = "ADL 45 B6";
  p.TaskType = "TREE ACROSS ROAD";
  p.Description = "LIMB ON CAR";
  tReportRec &r = t.Report;
  r.ZoneName = "QHB:N 5Km";
  r.PCode = 5000;
  r.ReAttend.ReAttends = 2;
  r.ReAttend.LastReAtten = "01/10/24";
  r.ArrivedAtSceneDateTime = 0.5;
  r.CompletedDateTime = EncodeDateTime(2024, 10, 3, 18, 0);
  r.CloseDate = EncodeDate(2024, 10, 4);
  // Vehicles 3-1, 4-1 and 4-2 are set; the strip ticks only 3-1 and 4-1, the body all three.
  r.Vehicle31 = true;
  r.Vehicle41 = true;
  r.Vehicle42 = true;
  r.AttachedORQUnits = "QHB,QHC.";
  // These IDs are in the fixture's member list: the team leader and duty officer print as "AB."
  // and "CD." in the description row, the entering member as "GH." in the last row.
  r.TeamLeaderID = 12345;
  r.DutyOfficerID = 23456;
  // Printed as "   EF" in the UDO row of the roles table, apart from the duty officer's ID lookup.
  r.DutyOfficerInitials = "EF";
  r.EnteredByID = 34567;
  r.EnteredDate = EncodeDate(2024, 10, 5);
  r.StopCall = 2;
  r.Weather = 11;
  // These two tick the Amb and Water boxes of the ASSIST rows.
  r.AssistingAgencySAAS = true;
  r.AssistingAgencySAWater = true;
  r.WeatherLocation = "Adelaide";
  r.WeatherDesc = "light rain";
  r.Temp = 12.5;
  r.WindSpeed = 3;
  // Printed lowercased in the notes line, as "from the north west".
  r.WindDirection = "NORTH WEST";
  r.AirPressure = 1015;
  return t;
}

class PrintSheet : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    // The zone lookup goes by suburb name: with the report's zone cleared, the sample's Alphaville
    // still finds QHB:N 5Km here, and a suburb of NOWHERE finds none.
    gSuburbs.Set({{"ALPHAVILLE", 5000, "CITY OF ALPHA", 1, "QHB:N 5Km"},
                  {"BETAVILLE", 5001, "CITY OF BETA", 2, "QHB:S 9Km"}});
    // IDs of the sample task's members, resolved to initials on the sheet.
    ArrayOfMembers m(3);
    m[0].ID = 12345, m[0].Initials = "AB";
    m[1].ID = 23456, m[1].Initials = "CD";
    m[2].ID = 34567, m[2].Initials = "GH";
    gMembers.Set(m);
  }
  // The lists are global, so they are reset before the next test.
  void TearDown() override {
    gSuburbs.Reset();
    gMembers.Reset();
  }
  // Runs fn on a fresh printer of the page size and gives what it drew.
  template <class F>
  std::vector<tCanvasOp> Draw(const tPage &pg, F fn) {
    TRecordingPrinter printer(pg.W, pg.H);
    printer.SelectDefault();
    printer.BeginDoc();
    fn(printer);
    return printer.Recorder().Ops;
  }
};

// PrintRec(x, y, w, h) starts at the bottom-left and goes right, up, left and down, with y moved
// by 25: for (100, 200, 300, 40) the top is 225, the bottom 265 and the right edge 400.
TEST_F(PrintSheet, PrintRecDrawsTheShiftedOutlineInOrder) {
  const auto ops = Draw(kPages[0], [](TPrinter &p) { vqx::PrintRec(100, 200, 300, 40, p); });
  const std::vector<std::pair<int, int>> want = {{100, 265}, {400, 265}, {400, 225}, {100, 225}, {100, 265}};
  ASSERT_EQ(ops.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ops[i].Kind, i == 0 ? tCanvasOp::opMove : tCanvasOp::opLine);
    EXPECT_EQ(std::make_pair(ops[i].X, ops[i].Y), want[i]) << i;
  }
}

// The style set before the call, even bold and italic, is not restored: the box draws in bold and
// leaves the style at 0.
TEST_F(PrintSheet, PrintBoxDrawsInBoldAndLeavesTheFontRegular) {
  struct {
    bool Ticked;
    TFontStyles Before;
  } cases[] = {{false, 0}, {true, 0}, {true, fsBold | fsItalic}, {false, fsItalic}};
  for (const tPage &pg : kPages)
    for (const auto &c : cases) {
      TRecordingPrinter printer(pg.W, pg.H);
      printer.SelectDefault();
      printer.BeginDoc();
      printer.Canvas().Font.Style = c.Before;
      vqx::PrintBox(1000, 2000, c.Ticked, printer);
      EXPECT_EQ(printer.Canvas().Font.Style, 0u);
      const auto &ops = printer.Recorder().Ops;
      // Box unit: at width 5100, T(26.01) is 26, so a box at (1000, 2000) spans 1000 to 1052 in x
      // and 2026 to 2078 in y.
      const int b = T(pg.W * 0.0051);
      // The outline's move and four lines, plus two moves and two lines for the tick.
      ASSERT_EQ(ops.size(), c.Ticked ? 9u : 5u);
      const auto outlines = Outlines(ops);
      ASSERT_EQ(outlines.size(), 1u);
      EXPECT_EQ(outlines[0].Left, 1000);
      EXPECT_EQ(outlines[0].Top, 2000 + b);
      EXPECT_EQ(outlines[0].Right, 1000 + 2 * b);
      EXPECT_EQ(outlines[0].Bottom, 2000 + 3 * b);
      EXPECT_EQ(outlines[0].Ticked, c.Ticked);
      for (const auto &op : ops) EXPECT_EQ(op.Font.Style, fsBold);
    }
}

TEST_F(PrintSheet, StripPlacesEveryTextFromPageSize) {
  for (const tPage &pg : kPages) {
    // At 5100 x 6600, r is 106 and bx is 4590 + 120 = 4710; each row's label sits 80 past its row
    // line, beside a box at T(W * 0.9).
    const int W = pg.W, r = pg.H / 62, bx = T(W * 0.9) + 120;
    const auto ops = Draw(pg, [](TPrinter &p) { vqx::PrintTaskStrip(SampleTask(), p); });
    ExpectTexts(ops,
                {{"S:0072 P2 14:05 03/10/24 QHB [QHB:N 5Km]", 20, 0, 20, 0},
                 {"Crew", T(W * 0.8) + 120, r + 80, 10, 0},
                 {"3-1", bx, r + 80, 10, 0},
                 {"TREE ACROSS ROAD", 20, 2 * r - 20, 15, 0},
                 {"3-2", bx, 2 * r + 80, 10, 0},
                 {"12 MAIN ST Alphaville 5000 MAP:ADL 45 B6", 20, 3 * r + 40, 10, 0},
                 {"4-1", bx, 3 * r + 80, 10, 0},
                 {"LIMB ON CAR", 20, 4 * r + 40, 10, 0},
                 {"4-2", bx, 4 * r + 80, 10, 0},
                 {" ", 20, 5 * r + 40, 10, 0},
                 {"Other", bx, 5 * r + 80, 10, 0},
                 {"Re-attends:", 20, 6 * r - 80, 10, 0},
                 {"2", 500, 6 * r - 80, 10, 0},
                 {"Last re-attend:", T(W * 0.25), 6 * r - 80, 10, 0},
                 {"01/10/24", T(W * 0.25) + 660, 6 * r - 80, 10, 0},
                 {"Council: CITY OF ALPHA", 20, 6 * r, 10, 0},
                 {"ACK:", 20, 6 * r + 80, 10, 0},
                 {"MOB:", T(W / 6.0) + 20, 6 * r + 80, 10, 0},
                 {"ARV:", T(2 * W / 6.0) + 20, 6 * r + 80, 10, 0},
                 {"12:00", T(2 * W / 6.0) + 420, 6 * r + 80, 10, 0},
                 {"ETC:", T(3 * W / 6.0), 6 * r + 80, 10, 0},
                 {"COMP:", T(4 * W / 6.0) + 20, 6 * r + 80, 10, 0},
                 {"18:00", T(4 * W / 6.0) + 620, 6 * r + 80, 10, 0},
                 {"CLR:", T(5 * W / 6.0) + 140, 6 * r + 80, 10, 0}},
                pg);
    // The 24 texts above are everything the strip writes.
    EXPECT_EQ(AllTexts(ops).size(), 24u);
    // Only 3-1 and 4-1 ticked: the strip's 4-2 box never is.
    std::vector<tOutline> want;
    const int b = T(W * 0.0051);
    // Box k sits in row k at y k * r + 80, the same y as that row's label.
    for (int k = 1; k <= 5; ++k)
      want.push_back({T(W * 0.9), k * r + 80 + b, T(W * 0.9) + 2 * b, k * r + 80 + 3 * b, k == 1 || k == 3});
    const auto got = Outlines(ops);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(std::tie(got[i].Left, got[i].Top, got[i].Right, got[i].Bottom),
                std::tie(want[i].Left, want[i].Top, want[i].Right, want[i].Bottom));
      EXPECT_EQ(got[i].Ticked, want[i].Ticked) << i;
    }
    // The closing double rule.
    ASSERT_GE(ops.size(), 4u);
    const std::vector<tCanvasOp> tail(ops.end() - 4, ops.end());
    EXPECT_TRUE(Is(tail[0], tCanvasOp::opMove, 20, 7 * r + 80) && Is(tail[1], tCanvasOp::opLine, W - 20, 7 * r + 80));
    EXPECT_TRUE(Is(tail[2], tCanvasOp::opMove, 20, 7 * r + 85) && Is(tail[3], tCanvasOp::opLine, W - 20, 7 * r + 85));
  }
}

// The heading is drawn even when empty, so FindText finds "" at (20, 0), and the address line at 3
// * r + 40 goes with the incident number; without a zone the heading keeps the trailing space and
// no brackets, with no suburb lookup as the body does; numbers are padded to four digits, longer
// ones printed whole, and S: becomes C: when ORQ is false.
TEST_F(PrintSheet, StripHeadingAndOptionalTexts) {
  struct {
    const char *Name;
    void (*Change)(tTaskRec &);
    std::string Heading;
    bool AddressLine;
    bool Arrived;
  } cases[] = {
      {"as sampled", [](tTaskRec &) {}, "S:0072 P2 14:05 03/10/24 QHB [QHB:N 5Km]", true, true},
      {"no incident number", [](tTaskRec &t) { t.GRNPage.MFSIncNo = 0; }, "", false, true},
      {"no zone", [](tTaskRec &t) { t.Report.ZoneName.clear(); }, "S:0072 P2 14:05 03/10/24 QHB ", true, true},
      {"other service, long number", [](tTaskRec &t) { t.GRNPage.ORQ = false, t.GRNPage.MFSIncNo = 123456, t.GRNPage.Priority = 7; },
       "C:123456 P7 14:05 03/10/24 QHB [QHB:N 5Km]", true, true},
      {"arrival unset", [](tTaskRec &t) { t.Report.ArrivedAtSceneDateTime = -1; },
       "S:0072 P2 14:05 03/10/24 QHB [QHB:N 5Km]", true, false},
  };
  for (const auto &c : cases) {
    tTaskRec task = SampleTask();
    c.Change(task);
    const int W = kA4Width, r = kA4Height / 62;
    const auto ops = Draw(kPages[0], [&](TPrinter &p) { vqx::PrintTaskStrip(task, p); });
    EXPECT_GE(FindText(ops, c.Heading, 20, 0), 0) << c.Name;
    bool address = false;
    // Any text at the address line's y counts, whatever its x.
    for (const auto &op : ops) address |= op.Kind == tCanvasOp::opText && op.Y == 3 * r + 40;
    EXPECT_EQ(address, c.AddressLine) << c.Name;
    // A negative arrival time is left out, but its label stays.
    EXPECT_EQ(FindText(ops, "12:00", T(2 * W / 6.0) + 420, 6 * r + 80) >= 0, c.Arrived) << c.Name;
    EXPECT_GE(FindText(ops, "ARV:", T(2 * W / 6.0) + 20, 6 * r + 80), 0) << c.Name;
  }
}

// Values mostly sit at fixed offsets from their labels; the attached units and last re-attend
// values follow their labels' measured width instead.
TEST_F(PrintSheet, BodyPlacesEveryTextFromPageSize) {
  for (const tPage &pg : kPages) {
    const int W = pg.W, r = pg.H / 62;
    // Rq puts the roles table's texts a quarter row past their row lines; L is the left edge of
    // its first column, 400 units left of T(W * 0.85).
    const int Rq = T(r * 0.25), L = T(W * 0.85) - 400;
    // The recording canvas measures half an em per byte ("ATTACHED ORQ UNITS: " has 20).
    const double halfEm = 10 * 600.0 / 72 / 2;
    const int attached = 20 + static_cast<int>(std::lround(20 * halfEm));
    const int lastRe = T(W * 0.2) + static_cast<int>(std::lround(16 * halfEm));
    const auto ops = Draw(pg, [](TPrinter &p) { vqx::PrintTaskSheet(SampleTask(), p); });
    std::vector<tText> want = {
        {"S:0072 P2 14:05 03/10/24 QHB [QHB:N 5Km]", 20, 8 * r, 20, 0},
        {"TASK TYPE: ", 20, 10 * r, 10, B},
        {"TREE ACROSS ROAD", 540, 10 * r, 10, 0},
        {"COUNCIL:", T(W * 0.6), 10 * r, 10, B},
        {"CITY OF ALPHA", T(W * 0.69), 10 * r, 10, 0},
        {"STREET: ", 20, 11 * r, 10, B},
        {"SUBURB:", T(W * 0.4), 11 * r, 10, B},
        {"MAP: ", T(W * 0.8), 11 * r, 10, B},
        {"12 MAIN ST", 430, 11 * r, 10, 0},
        {"ALPHAVILLE", T(W * 0.4) + 410, 11 * r, 10, 0},
        {"ADL 45 B6", T(W * 0.8) + 260, 11 * r, 10, 0},
        {"ATTACHED ORQ UNITS:", 20, 12 * r, 10, B},
        {"QHB,QHC.", attached, 12 * r, 10, 0},
        {"RE-ATTENDS:", 20, 13 * r, 10, B},
        {"2", 650, 13 * r, 10, 0},
        {"LAST RE-ATTEND:", T(W * 0.2), 13 * r, 10, B},
        {"01/10/24", lastRe, 13 * r, 10, 0},
        {"DESCRIPTION:", 20, 14 * r, 10, B},
        {"LIMB ON CAR", 660, 14 * r, 10, 0},
        {"AB.", 180, 14 * r, 10, 0},
        {"CD.", T(W * 0.25) + 280, 14 * r, 10, 0},
        {"DATE:", 20, 15 * r, 10, B},
        {"03/10/24", 310, 15 * r, 10, 0},
        {"RCPT:", T(W * 0.2), 15 * r, 10, B},
        {"14:05", T(W * 0.2) + 320, 15 * r, 10, 0},
        {"MOB:", T(W * 0.35), 15 * r, 10, B},
        {"COMP:", T(W * 0.55), 15 * r, 10, B},
        {"18:00", T(W * 0.55) + 550, 15 * r, 10, 0},
        {"COMP DATE:", T(W * 0.75), 15 * r, 10, B},
        {"04/10/24", T(W * 0.75) + 600, 15 * r, 10, 0},
        {"VEHICLES:", 20, 16 * r, 10, B},
        {" Arrive Time", T(W * 0.06) + 200, 16 * r, 10, B},
        {" Start KM", T(W * 0.19) + 200, 16 * r, 10, B},
        {" End KM", T(W * 0.38) + 200, 16 * r, 10, B},
        {" Total KM", T(W * 0.57) + 200, 16 * r, 10, B},
        {" DVR", T(W * 0.72) + 200, 16 * r, 10, B},
        {" NAV", T(W * 0.79) + 200, 16 * r, 10, B},
        {" COM", T(W * 0.86) + 200, 16 * r, 10, B},
        {"3-1:", 200, 17 * r, 10, B},
        {"3-2:", 200, 18 * r, 10, B},
        {"4-1:", 200, 19 * r, 10, B},
        {"4-2:", 200, 20 * r, 10, B},
        {"Other:", 200, 21 * r, 10, B},
        {"Other rego/details:", 100, 22 * r, 10, B},
        {"STOP CALL:", 20, 23 * r, 10, B},
        {"Before Turnout", T(W * 0.2) + 120, 23 * r, 10, 0},
        {"After Turnout", T(W * 0.4) + 120, 23 * r, 10, 0},
        {"Not stopped", T(W * 0.6) + 120, 23 * r, 10, 0},
        {"ACTION", 20, 24 * r, 10, B},
        {"Salvage & overhaul", T(W * 0.1) + 120, 24 * r, 10, 0},
        {"Rescue or assistance", T(W * 0.35) + 120, 24 * r, 10, 0},
        {"Make safe/remove hazard", T(W * 0.6) + 120, 24 * r, 10, 0},
        {"Service", T(W * 0.85) + 120, 24 * r, 10, 0},
        {"TAKEN:", 20, 25 * r, 10, B},
        {"Stop call", T(W * 0.1) + 120, 25 * r, 10, 0},
        {"Cover assignment", T(W * 0.35) + 120, 25 * r, 10, 0},
        {"Other", T(W * 0.6) + 120, 25 * r, 10, 0},
        {"WEATHER (one only):", 20, 26 * r, 10, B},
        {"Clear", T(W * 0.2) + 100, 26 * r, 10, 0},
        {"Cloudy", T(W * 0.35) + 100, 26 * r, 10, 0},
        {"Elect. storm", T(W * 0.5) + 100, 26 * r, 10, 0},
        {"Extreme heat", T(W * 0.65) + 120, 26 * r, 10, 0},
        {"Fog/mist", T(W * 0.8) + 100, 26 * r, 10, 0},
        {"Hail", T(W * 0.05) + 100, 27 * r, 10, 0},
        {"High winds", T(W * 0.2) + 100, 27 * r, 10, 0},
        {"Rain", T(W * 0.35) + 100, 27 * r, 10, 0},
        {"Snow", T(W * 0.5) + 100, 27 * r, 10, 0},
        {"Sleet", T(W * 0.65) + 120, 27 * r, 10, 0},
        {"Other", T(W * 0.8) + 100, 27 * r, 10, 0},
        {"ASSIST:", 20, 28 * r, 10, B},
        {"Amb", T(W * 0.1) + 140, 28 * r, 10, 0},
        {"CFS", T(W * 0.225) + 120, 28 * r, 10, 0},
        {"Charity", T(W * 0.35) + 120, 28 * r, 10, 0},
        {"Elect.", T(W * 0.475) + 120, 28 * r, 10, 0},
        {"EPA.", T(W * 0.6) + 120, 28 * r, 10, 0},
        {"GAS", T(W * 0.725) + 120, 28 * r, 10, 0},
        {"Gov Wel", T(W * 0.85) + 120, 28 * r, 10, 0},
        {"Council", T(W * 0.1) + 140, 29 * r, 10, 0},
        {"MFS", T(W * 0.225) + 120, 29 * r, 10, 0},
        {"SAPOL", T(W * 0.35) + 120, 29 * r, 10, 0},
        {"ORQ", T(W * 0.475) + 120, 29 * r, 10, 0},
        {"VMR", T(W * 0.6) + 120, 29 * r, 10, 0},
        {"Water", T(W * 0.725) + 120, 29 * r, 10, 0},
        {"Other", T(W * 0.85) + 120, 29 * r, 10, 0},
        {"NOTES:", 20, 30 * r, 10, B},
        {"Weather at Adelaide: light rain, 12.5c, wind: 3m/s from the north west. Air pressure: 1015 millibars.",
         370, 30 * r, 10, 0},
        {"Adelaide fire advised of LGA follow-up as per details noted below.", 180, 31 * r, 10, 0},
        {"Record any chainsaw operators on this task.", 180, 32 * r, 10, 0},
        {"Record any traffic infringements (Red light, speeding, accident.)", 180, 33 * r, 10, 0},
        {"  Role:", L, 31 * r + Rq, 10, B},
        {"   Initials:", T(W * 0.85), 31 * r + Rq, 10, B},
        {"  You", L, 32 * r + Rq, 10, 0},
        {"  UDO", L, 33 * r + Rq, 10, 0},
        {"   EF", T(W * 0.85), 33 * r + Rq, 10, 0},
        {"  CL", L, 34 * r + Rq, 10, 0},
        {"  Crew", L, 35 * r + Rq, 10, 0},
        {"Entered Zellico:", 20, 59 * r, 10, B},
        {"Entered ORQIIMS:", T(W * 0.5), 59 * r, 10, B},
        {"GH. 05/10/2024", 320, 59 * r, 10, 0},
    };
    ExpectTexts(ops, want, pg);
    // Nothing else is written (the unit-mobile time is unset).
    EXPECT_EQ(AllTexts(ops).size(), want.size());
    // The sheet's last drawing is in the regular style, whatever the bold labels set.
    EXPECT_EQ(ops.back().Font.Style, 0u);
  }
}

TEST_F(PrintSheet, BodyRulesCellsBoxesAndTicks) {
  for (const tPage &pg : kPages) {
    const int W = pg.W, r = pg.H / 62, b = T(W * 0.0051);
    // At 5100 x 6600: L = 4335 - 400 = 3935 and notesRight = 3829, a row's height left of the
    // roles table.
    const int L = T(W * 0.85) - 400, notesRight = L - r;
    const auto ops = Draw(pg, [](TPrinter &p) { vqx::PrintTaskSheet(SampleTask(), p); });

    std::vector<int> rules, notes;
    for (const auto &[y, x0, x1] : Horizontal(ops)) {
      if (x0 == 20 && x1 == W - 20) rules.push_back(y);
      if (x0 == 20 && x1 == notesRight) notes.push_back(y);
    }
    std::vector<int> wantRules;
    // A full-width rule runs from 20 to W - 20 at row * r - 5 for the listed rows; rows missing
    // from the list, such as 17 to 22, get none.
    for (int row : {10, 11, 12, 13, 14, 15, 16, 23, 24, 26, 28, 30, 59, 60}) wantRules.push_back(row * r - 5);
    EXPECT_EQ(rules, wantRules);
    std::vector<int> wantNotes;
    // Twelve notes lines, rows 30 to 41; row 30 also has a full-width rule at the same y.
    for (int row = 30; row <= 41; ++row) wantNotes.push_back(row * r - 5);
    EXPECT_EQ(notes, wantNotes);

    std::vector<tOutline> want;
    // Cell mirrors PrintRec's shift of 25, and Box mirrors PrintBox's outline from b to 3 * b.
    auto Cell = [&](int x, int y, int w, int h) { want.push_back({x, y + 25, x + w, y + 25 + h}); };
    auto Box = [&](int x, int y, bool ticked) { want.push_back({x, y + b, x + 2 * b, y + 3 * b, ticked}); };
    const double edges[] = {0.06, 0.19, 0.38, 0.57, 0.72, 0.79, 0.86, 0.93};
    // Vehicle rows in order 3-1, 3-2, 4-1, 4-2, Other; the sample ticks 3-1, 4-1 and 4-2.
    const bool vehicles[] = {true, false, true, true, false};
    for (int i = 0; i < 5; ++i) {
      const int row = 17 + i;
      Box(100, row * r, vehicles[i]);
      // Seven cells per vehicle row between consecutive edges, each 200 right of its edge, their
      // tops at row * r - 5 after the shift.
      for (int k = 0; k < 7; ++k)
        Cell(T(W * edges[k]) + 200, row * r - 30, T(W * edges[k + 1]) - T(W * edges[k]), r);
    }
    Box(T(W * 0.2), 23 * r, false);
    Box(T(W * 0.4), 23 * r, true);  // StopCall 2
    Box(T(W * 0.6), 23 * r, false);
    for (double c : {0.1, 0.35, 0.6, 0.85}) Box(T(W * c), 24 * r, false);
    for (double c : {0.1, 0.35, 0.6}) Box(T(W * c), 25 * r, false);
    for (double c : {0.2, 0.35, 0.5, 0.65, 0.8}) Box(T(W * c), 26 * r, false);
    for (double c : {0.05, 0.2, 0.35, 0.5, 0.65, 0.8}) Box(T(W * c), 27 * r, c == 0.8);  // Weather 11
    const double assist[] = {0.1, 0.225, 0.35, 0.475, 0.6, 0.725, 0.85};
    for (int k = 0; k < 7; ++k) {
      // The first ASSIST column's boxes sit 20 further right than its fraction gives.
      const int x = T(W * assist[k]) + (k == 0 ? 20 : 0);
      Box(x, 28 * r, k == 0);  // ambulance
      Box(x, 29 * r, k == 5);  // water
    }
    for (int row = 31; row <= 33; ++row) Box(100, row * r, false);
    // The roles table: 22 rows from 31 to 52, each with a 400-wide role cell and a 500-wide
    // initials cell.
    for (int k = 0; k <= 21; ++k) {
      Cell(L, (31 + k) * r, 400, r);
      Cell(T(W * 0.85), (31 + k) * r, 500, r);
    }
    std::sort(want.begin(), want.end());
    const auto got = Outlines(ops);
    ASSERT_EQ(got.size(), want.size()) << "W=" << W;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(std::tie(got[i].Left, got[i].Top, got[i].Right, got[i].Bottom),
                std::tie(want[i].Left, want[i].Top, want[i].Right, want[i].Bottom))
          << "W=" << W << " #" << i;
      EXPECT_EQ(got[i].Ticked, want[i].Ticked) << "W=" << W << " at " << got[i].Left << "," << got[i].Top;
    }

    // Each weather label comes before its box.
    const char *labels[] = {"Clear", "Cloudy", "Elect. storm", "Extreme heat", "Fog/mist"};
    const double cols[] = {0.2, 0.35, 0.5, 0.65, 0.8};
    for (int k = 0; k < 5; ++k) {
      // Extreme heat sits 120 right of its column, the others 100.
      const int label = FindText(ops, labels[k], T(W * cols[k]) + (k == 3 ? 120 : 100), 26 * r);
      ASSERT_GE(label, 0) << labels[k];
      const auto box = std::find_if(got.begin(), got.end(), [&](const tOutline &o) {
        return o.Left == T(W * cols[k]) && o.Top == 26 * r + b;
      });
      ASSERT_NE(box, got.end());
      // Index is the outline's first operation, so the label must come earlier in the operation
      // list.
      EXPECT_LT(static_cast<size_t>(label), box->Index) << labels[k];
    }
  }
}

// Runs on the 5100 x 6600 page only; Present and Absent give rows, multiplied by r here, and x
// values, with negative ones standing for the fractions X turns into positions.
TEST_F(PrintSheet, BodyOptionalValues) {
  struct {
    const char *Name;
    void (*Change)(tTaskRec &);
    std::vector<tText> Present;
    std::vector<std::pair<int, int>> Absent;  // (x, row) where no text may be
  } cases[] = {
      {"no incident number: no heading, street, suburb or map",
       [](tTaskRec &t) { t.GRNPage.MFSIncNo = 0; },
       {{"", 20, 8, 20, 0}},
       {{430, 11}}},
      {"zone from the suburb list",
       [](tTaskRec &t) { t.Report.ZoneName.clear(); },
       {{"S:0072 P2 14:05 03/10/24 QHB [QHB:N 5Km]", 20, 8, 20, 0}},
       {}},
      {"no zone anywhere",
       [](tTaskRec &t) { t.Report.ZoneName.clear(), t.GRNPage.Suburb = "NOWHERE"; },
       {{"S:0072 P2 14:05 03/10/24 QHB ", 20, 8, 20, 0}},
       {}},
      {"no page date, unit mobile at midnight",
       [](tTaskRec &t) { t.GRNPage.DateTime = 0, t.Report.UnitMobileDateTime = 0, t.Report.CloseDate = 0; },
       {{"00:00", -35, 15, 10, 0}},
       {{310, 15}, {-20, 15}, {-75, 15}}},
      {"no weather location: the notes label alone",
       [](tTaskRec &t) { t.Report.WeatherLocation.clear(); },
       {},
       {{370, 30}}},
      {"weather location only",
       [](tTaskRec &t) { t.Report.WeatherDesc.clear(), t.Report.Temp = 0, t.Report.WindSpeed = 0, t.Report.AirPressure = 0; },
       {{"Weather at Adelaide: . ", 370, 30, 10, 0}},
       {}},
      {"fractional wind, no temperature",
       [](tTaskRec &t) { t.Report.WeatherDesc.clear(), t.Report.Temp = 0, t.Report.WindSpeed = 2.25, t.Report.AirPressure = 0; },
       {{"Weather at Adelaide: wind: 2.25m/s from the north west. ", 370, 30, 10, 0}},
       {}},
      {"nobody entered it",
       [](tTaskRec &t) { t.Report.EnteredByID = 0; },
       {},
       {{320, 59}}},
  };
  // Negative x: a fraction of the width (-35 is T(W x 0.35) + 400, -20 T(W x 0.2) + 320, -75 T(W x 0.75) + 600).
  auto X = [](int x, int W) {
    if (x == -35) return T(W * 0.35) + 400;
    if (x == -20) return T(W * 0.2) + 320;
    if (x == -75) return T(W * 0.75) + 600;
    return x;
  };
  // A page date and close date of 0 remove the DATE, RCPT and COMP DATE values, while a
  // unit-mobile time of 0 prints as 00:00; empty weather fields drop out of the notes text,
  // leaving "Weather at Adelaide: . " when only the place is left, and 2.25 m/s keeps its
  // decimals.
  for (const auto &c : cases) {
    tTaskRec task = SampleTask();
    c.Change(task);
    const tPage pg = kPages[1];
    const int r = pg.H / 62;
    const auto ops = Draw(pg, [&](TPrinter &p) { vqx::PrintTaskSheet(task, p); });
    // Each expected text must be at its place; an Absent entry forbids any text at all at that
    // point.
    for (const tText &t : c.Present)
      EXPECT_GE(FindText(ops, t.Text, X(t.X, pg.W), t.Y * r), 0) << c.Name << ": " << t.Text;
    for (const auto &[x, row] : c.Absent)
      for (const auto &op : ops)
        EXPECT_FALSE(op.Kind == tCanvasOp::opText && op.X == X(x, pg.W) && op.Y == row * r)
            << c.Name << ": \"" << op.Text << "\"";
  }
}

// Traced codes: StopCall 1 and 2 tick columns 0.2 and 0.4 of row 23, while 0 and 3 tick none;
// Weather 1 ticks 0.2 of row 26, 6 and 11 tick 0.05 and 0.8 of row 27, and 0 and 12 none.
TEST_F(PrintSheet, StopCallAndWeatherCodesTickOneBoxOrNone) {
  const int W = kA4Width, r = kA4Height / 62, b = T(W * 0.0051);
  struct {
    int StopCall, Weather;
    std::vector<std::pair<double, int>> Ticked;  // (column, row) among rows 23, 26, 27
  } cases[] = {
      {1, 1, {{0.2, 23}, {0.2, 26}}},
      {2, 6, {{0.4, 23}, {0.05, 27}}},
      {0, 0, {}},
      {3, 12, {}},
      {0, 11, {{0.8, 27}}},
  };
  for (const auto &c : cases) {
    tTaskRec task = SampleTask();
    task.Report.StopCall = c.StopCall;
    task.Report.Weather = c.Weather;
    const auto ops = Draw(kPages[0], [&](TPrinter &p) { vqx::PrintTaskSheet(task, p); });
    std::vector<std::pair<int, int>> ticked, want;
    // Only the stop-call and weather rows are looked at; vehicle and assist ticks are ignored.
    for (const auto &o : Outlines(ops))
      if (o.Ticked && (o.Top == 23 * r + b || o.Top == 26 * r + b || o.Top == 27 * r + b))
        ticked.emplace_back(o.Left, o.Top);
    for (const auto &[col, row] : c.Ticked) want.emplace_back(T(W * col), row * r + b);
    std::sort(want.begin(), want.end());
    std::sort(ticked.begin(), ticked.end());
    EXPECT_EQ(ticked, want) << "StopCall=" << c.StopCall << " Weather=" << c.Weather;
  }
}

// A canvas that fails on one text, as a lost device would.
class TFailingPrinter : public TRecordingPrinter {
public:
  // sFailOn names the single text whose TextOut throws; the texts before it reach the recorder.
  explicit TFailingPrinter(std::string sFailOn) { canvas_.sFailOn = std::move(sFailOn); }
  TCanvas &Canvas() override { return canvas_; }
  struct tCanvas : TRecordingCanvas {
    std::string sFailOn;
    void TextOut(int X, int Y, const std::string &s) override {
      // Throws before recording, so the failing text is not in Ops.
      if (s == sFailOn) throw std::runtime_error("device lost");
      TRecordingCanvas::TextOut(X, Y, s);
    }
  } canvas_;
};

// Unlike the images tests, this gives each report's contents, not its name.
std::vector<std::string> Reports() {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(testsupport::ProgramFolder()))
    if (e.path().filename().string().rfind("E!", 0) == 0) out.push_back(testsupport::ReadFile(e.path()));
  return out;
}

// The strip stops at its fault without a word, keeping the heading it drew and writing no report;
// the sheet keeps the three texts before COUNCIL:, writes one report with the printer's title and
// the device's message, and beeps.
TEST_F(PrintSheet, FaultsKeepWhatWasDrawn) {
  {
    TFailingPrinter printer("Crew");
    printer.SelectDefault();
    printer.BeginDoc();
    vqx::PrintTaskStrip(SampleTask(), printer);
    EXPECT_EQ(AllTexts(printer.canvas_.Ops), std::vector<std::string>{"S:0072 P2 14:05 03/10/24 QHB [QHB:N 5Km]"});
    EXPECT_TRUE(Reports().empty());
  }
  {
    TFailingPrinter printer("COUNCIL:");
    // The title is set before the document begins, and the report quotes it as myPrinter.Title.
    printer.Title = "TASK-20241003-S0072-QHBN5KM.PDF";
    printer.SelectDefault();
    printer.BeginDoc();
    vqx::PrintTaskSheet(SampleTask(), printer);
    const auto texts = AllTexts(printer.canvas_.Ops);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2], "TREE ACROSS ROAD");
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("<Function>ORQLib.PrintTaskSheet:1000</Function>"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("<Notes>myPrinter.Title=\"TASK-20241003-S0072-QHBN5KM.PDF\"</Notes>"),
              std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("device lost"), std::string::npos);
    EXPECT_FALSE(testsupport::Beeps().empty());
  }
}

}  // namespace
