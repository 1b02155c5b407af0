/*
 * Lays the ground the PDF task sheet tests stand on and reads back what a saved sheet draws. SetUp
 * empties the program folder, fixes the clock, settings and members, and seeds the QR and logo
 * pictures a drawn sheet can embed; TearDown puts back the clock, members and QR host. DrawnTexts
 * turns a saved PDF, through PageContent's qpdf copy, into positioned and coloured texts, which
 * Find and AtY then search.
 */
#include "sheettest.h"

#include <cstdio>
#include <filesystem>

#include "common/outside.h"
#include "pdf/pdfdocument.h"
#include "pdftool/sheet.h"
#include "platform/jpeg.h"
#include "support.h"
#include "tasklib/orqlib.h"

namespace sheettest {

// Output is collected in reads of up to 4096 bytes. When popen fails, the result is empty and
// *pExit is left as it was. A child that ends by a signal rather than a normal exit reports -1.
std::string RunCommand(const std::string &sCommand, int *pExit) {
  std::string out;
  FILE *p = popen(sCommand.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (pExit) *pExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string Picture(int w, int h) {
  platform::tPixels px;
  px.Width = w;
  px.Height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Checkerboard of 6-pixel cells: when x/6 + y/6 is odd, v is 20, else 235. Each pixel is (v,
      // 255-v, v), so x=7, y=0 gives (20, 235, 20).
      const uint8_t v = ((x / 6 + y / 6) % 2) ? 20 : 235;
      px.Data.insert(px.Data.end(), {v, static_cast<uint8_t>(255 - v), v});
    }
  return platform::EncodeJpeg(px, 90);
}

tTaskRec FullTask(bool bSettled) {
  tTaskRec t;
  NullReport(t.Report);
  t.ID = 90622042;
  tGRNPageRec &p = t.GRNPage;
  p.ID = 90622042;
  p.DateTime = EncodeDateTime(2024, 10, 3, 14, 5, 0);
  p.MFSIncNo = 42;
  p.Priority = 2;
  p.ORQ = true;
  p.ORQUnit = "QHB";
  p.Street = "12 MAIN ST";
  p.Suburb = "ALPHAVILLE";
  p.MapRef = "ADL 45 B6";
  p.TaskType = "TREE DOWN";
  p.Description = "==LIMB ON ROOF QHB20_";
  p.RawText = "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB ON ROOF QHB20_";
  tReportRec &r = t.Report;
  r.ID = 90622042;
  r.RC = tRC{};
  r.ZoneName = "Alpha North";
  r.PCode = 5001;
  r.Council = "City of Alpha";
  r.AttachedORQUnits = "PZD.";
  r.CrewIDs = "12,34,56.";
  r.TeamLeaderID = 12;
  r.DutyOfficerID = 34;
  r.Notes = "Tree removed from roof; tarp fitted.";
  r.ORQIIMSNo = 5566;
  r.ORQIIMSSeqNo = 3;
  r.ORQIIMSStatus = "Completed";
  r.MFSAcknowledged = true;
  r.UnitMobileDateTime = EncodeDateTime(2024, 10, 3, 14, 12, 0);
  r.ArrivedAtSceneDateTime = EncodeDateTime(2024, 10, 3, 14, 25, 0);
  r.DepartedFromSceneDateTime = EncodeDateTime(2024, 10, 3, 15, 40, 0);
  r.CompletedDateTime = EncodeDateTime(2024, 10, 3, 15, 55, 0);
  r.TaskDurationText = "1h50m";
  // Durations are fractions of a day and agree with the timestamps. 7/1440 is the 7 minutes from
  // page 14:05 to mobile at 14:12, then 13 minutes to arrival at 14:25 and 75 minutes on scene
  // until 15:40. From 14:05 to completion at 15:55 gives the 1h50m text.
  r.WaitTime = 7.0 / 1440;
  r.TravelTime = 13.0 / 1440;
  r.OnSceneTime = 75.0 / 1440;
  r.ActionTaken = 1;
  r.FollowupRequired = true;
  r.FollowupNote = "Check gutter";
  r.Risks = 3;
  r.Weather = 7;
  r.UnitVehicleKMStart31 = 12345;
  r.UnitVehicleKMArrive31 = 12352;
  r.UnitVehicleKM31 = 14;
  r.Mobile31 = EncodeDateTime(2024, 10, 3, 14, 12, 0);
  r.ArrivedAtScene31 = EncodeDateTime(2024, 10, 3, 14, 25, 0);
  r.DriverID31 = 12345;
  r.EnteredByID = 12;
  r.SubmittedBy = 34;
  r.Modified = EncodeDateTime(2024, 10, 3, 16, 1, 0);
  r.ModifiedBy = 56;
  r.ShoringTrailer = false;
  r.PumpingTrailer = true;
  // Only a settled task is marked cleared with StopCall 0; otherwise both keep the record's
  // defaults.
  if (bSettled) {
    r.MFSCleared = true;
    r.StopCall = 0;
  }
  return t;
}

std::string PageContent(const std::string &sPdf) {
  const std::string qdf = sPdf + ".qdf";
  // --qdf writes a readable copy with uncompressed streams next to sPdf. The exit code is not
  // checked, so the result is whatever ReadFile gives for that path.
  RunCommand("qpdf --qdf --object-streams=disable '" + sPdf + "' '" + qdf + "'");
  return testsupport::ReadFile(qdf);
}

namespace {
// Reads a PDF literal string that starts after "(" at i; i ends after ")".
std::string Literal(const std::string &s, size_t &i) {
  std::string out;
  while (i < s.size() && s[i] != ')') {
    // After a backslash, up to three octal digits make one byte, so \101 gives 'A'. Any other
    // escaped character is copied as itself, so \( and \) do not end the string.
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      if (s[i] >= '0' && s[i] <= '7') {
        int v = 0, k = 0;
        while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++k;
        out += static_cast<char>(v);
        continue;
      }
    }
    out += s[i++];
  }
  ++i;
  return out;
}
}  // namespace

std::vector<tDrawn> DrawnTexts(const std::string &sPdf) {
  const std::string c = PageContent(sPdf);
  std::vector<tDrawn> out;
  // Starts as black and follows each "r g b rg" line, so a text takes the last colour set before
  // its Td; for example, "1 0 0 rg" gives "1 0 0".
  std::string fill = "0 0 0";
  size_t i = 0;
  while (i < c.size()) {
    const size_t eol = c.find('\n', i);
    const std::string line = c.substr(i, eol == std::string::npos ? std::string::npos : eol - i);
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " rg") == 0) fill = line.substr(0, line.size() - 3);
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " Td") == 0) {
      tDrawn d;
      // X and Y are the first two numbers of the Td line. A Td whose next line does not start with
      // '(' still gives a record, with empty Text.
      std::sscanf(line.c_str(), "%lf %lf", &d.X, &d.Y);
      d.Fill = fill;
      size_t j = eol + 1;
      if (j < c.size() && c[j] == '(') {
        ++j;
        d.Text = Literal(c, j);
      }
      out.push_back(d);
    }
    if (eol == std::string::npos) break;
    i = eol + 1;
  }
  return out;
}

tDrawn Find(const std::vector<tDrawn> &Texts, const std::string &sPrefix) {
  for (const auto &t : Texts)
    if (t.Text.compare(0, sPrefix.size(), sPrefix) == 0) return t;
  return {};
}

std::vector<std::string> AtY(const std::vector<tDrawn> &Texts, double y) {
  std::vector<std::string> out;
  for (const auto &t : Texts)
    if (std::abs(t.Y - y) < 0.01) out.push_back(t.Text);
  return out;
}

void SheetGround::SetUp() {
  for (const auto &e : std::filesystem::directory_iterator(testsupport::ProgramFolder()))
    std::filesystem::remove_all(e);
  // The fake clock stands at 16:30:45 on the task's day, with its tick count starting at 3600000.
  clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 10, 3, 16, 30, 45), 3600000);
  platform::SetClock(clock_);
  gGlobalSettings.SelfName = "Pelvane";
  gGlobalSettings.Version = "2024.1.15.728";
  gGlobalSettings.HostName = "BASE1";
  gGlobalSettings.Path = testsupport::ProgramFolder();
  SetQRCodeHost("127.0.0.1:9");  // nothing listens: a missing QR picture is not fetched
  auto member = [](int32_t id, const char *name, const char *initials) {
    tMemberRec m;
    m.ID = id;
    m.Name = name;
    m.Initials = initials;
    return m;
  };
  gMembers.Set({member(12, "Ann Lee", "AL"), member(34, "Bo Chan", "BC"), member(56, "Cy Dunn", "CD"),
                member(12345, "Di Evans", "DE")});
  // Named for FullTask's day and incident (03/10/2024, S0042), so the sheet drawn for that task
  // finds its QR picture on disk.
  testsupport::WriteFile(Path("QR-20241003-S0042.JPG"), Picture(90, 90));
  testsupport::WriteFile(Path("Zellico.jpg"), Picture(240, 100));
}

void SheetGround::TearDown() {
  // Undoes SetUp's clock, members and QR host, so later tests see none of them.
  platform::SetClock(nullptr);
  gMembers.Reset();
  SetQRCodeHost("");
}

tRC SheetGround::Draw(const tTaskRec &Task, bool bOverwrite) {
  TPdfDocument doc;
  return vqx::Pelvane(Task, Task.GRNPage.RawText, doc, bOverwrite, "");
}

std::string SheetGround::Path(const std::string &sName) const { return testsupport::ProgramFolder() + sName; }

}  // namespace sheettest
