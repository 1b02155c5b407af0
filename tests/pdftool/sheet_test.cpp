// The PDF task sheet: one golden sheet checked with outside readers, then layout cases on
// constructed tasks and the file-handling results.
#include "pdftool/sheet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "platform/fs.h"
#include "httpstub.h"
#include "sheettest.h"
#include "common/outside.h"
#include "tasklib/orqlib.h"
#include "support.h"

namespace {

using namespace sheettest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The sheet name FullTask yields, built from the date, the incident and the zone; without a zone
// part it becomes TASK-20241003-S0042.PDF.
constexpr const char *kName = "TASK-20241003-S0042-ALPHANORTH.PDF";

class Sheet : public SheetGround {
protected:
  // Draws, expects result 0 with the file name in AsStr, then returns the texts read back from
  // that PDF with their positions.
  std::vector<tDrawn> DrawAndRead(const tTaskRec &t) {
    const tRC rc = Draw(t);
    EXPECT_EQ(rc.AsInt, 0) << rc.AsStr;
    return DrawnTexts(Path(rc.AsStr));
  }
  std::vector<std::string> Reports() { return platform::ListByPattern(testsupport::ProgramFolder(), "E!*"); }
};

// The x of a word as pdftotext places it, or -1.
double WordX(const std::string &sBBox, const std::string &sWord, int iNth = 0) {
  // The pattern requires the word to be the whole element content. iNth skips that many earlier
  // matches, and fewer matches than that give -1.
  const std::regex re("<word xMin=\"([0-9.]+)\"[^>]*>" + sWord + "</word>");
  auto it = std::sregex_iterator(sBBox.begin(), sBBox.end(), re);
  for (int i = 0; i < iNth && it != std::sregex_iterator(); ++i) ++it;
  return it == std::sregex_iterator() ? -1 : std::stod((*it)[1]);
}

// Needs qpdf and the poppler tools (pdfinfo, pdffonts, pdfimages, pdftotext) on the path.
TEST_F(Sheet, GoldenSheetPassesTheOutsideReaders) {
  const tRC rc = Draw(FullTask(true));
  ASSERT_EQ(rc.AsInt, 0);
  EXPECT_EQ(rc.AsStr, kName);
  const std::string pdf = Path(kName);

  int iExit = -1;
  // Only qpdf's exit code is checked; its output is discarded.
  RunCommand("qpdf --check '" + pdf + "' 2>&1", &iExit);
  EXPECT_EQ(iExit, 0);

  const std::string info = RunCommand("pdfinfo '" + pdf + "'");
  for (const char *line : {"Title:           ORQ Task Sheet\n", "Author:          Zellico (2024.1.15.728)\n",
                           "Creator:         Zellico\n", "Producer:        Pelvane PDF engine 1.0\n",
                           "Subject:         QHB 03/10/24 14:05 INC:S0042\n", "Pages:           1\n",
                           "Page size:       595 x 842 pts (A4)\n"})
    EXPECT_NE(info.find(line), std::string::npos) << line << info;

  // tail drops the two header lines. awk keeps the font name, the type, and the embedded and
  // subset columns, so "no no" means the fonts are neither embedded nor subset.
  const std::string fonts = RunCommand("pdffonts '" + pdf + "' | tail -n +3 | awk '{print $1, $2, $4, $5}'");
  EXPECT_EQ(fonts,
            "Arial,Bold TrueType no no\nArial TrueType no no\nCourierNew TrueType no no\n"
            "Arial,Bold TrueType no no\n");

  // Decoded pictures (the bitmap path), not JPEG data passed through.
  const std::string images = RunCommand("pdfimages -list '" + pdf + "' | tail -n +3 | awk '{print $4, $5, $6, $9}'");
  // The columns are width, height, colour and encoding. The encoding "image" instead of "jpeg"
  // shows that both pictures went through the bitmap path.
  EXPECT_EQ(images, "90 90 rgb image\n240 100 rgb image\n");
  // The two cm matrices place the pictures: 50 by 50 points at x 520 for the square 90 by 90
  // picture, and 60 by 25 at x 510 for the 240 by 100 one, which keeps its 2.4 ratio.
  const std::string content = PageContent(pdf);
  EXPECT_NE(content.find("/QRFile"), std::string::npos);
  EXPECT_NE(content.find("/Logo0"), std::string::npos);
  for (const char *op : {"\n40 800 Td\n", "\n35 744 m\n", "\n575 744 l\n", "\n35 40 m\n", "\n575 40 l\n",
                         "\n0.1 w\n", "\n15 TL\n",
                         "\n50.000000 0.000000 0.000000 50.000000 520.000000 645.099976 cm\n",
                         "\n60.000000 0.000000 0.000000 25.000000 510.000000 10.000000 cm\n"})
    EXPECT_NE(content.find(op), std::string::npos) << op;

  // Labels at their x, values just after the label's width in Arial Bold 10 plus "_".
  const std::string bbox = RunCommand("pdftotext -bbox '" + pdf + "' -");
  const std::pair<const char *, double> words[] = {
      {"DIN:", 40},   {"S:0042", 66.11},  {"TIME/DATE:", 120}, {"PRIORITY:", 420}, {"Alpha", 218.34},
      {"ESZ:", 190},  {"OOA:", 370},      {"False", 401.67},   {"Completed", 135.01}, {"START:Km", 70},
      {"COM", 540},   {"3-1", 50},        {"12,359Km", 310},   {"DE.", 440},        {"Salvage", 127.22}};
  // WordX gives -1 for an absent word, so a missing word fails here as well as a misplaced one.
  for (const auto &[word, x] : words) EXPECT_NEAR(WordX(bbox, word), x, 0.005) << word;
  // A clean draw must write no report.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Sheet, HeadingStripAndFooter) {
  const auto t = DrawAndRead(FullTask(true));
  EXPECT_EQ(AtY(t, 800), std::vector<std::string>{"0042 P2 14:05 03/10/24 QHB [Alpha North]"});
  EXPECT_EQ(AtY(t, 784.6), std::vector<std::string>{"TREE DOWN"});
  EXPECT_EQ(AtY(t, 771.4), std::vector<std::string>{"12 MAIN ST ALPHAVILLE 5001 MAP:ADL 45 B6"});
  EXPECT_EQ(AtY(t, 749.4), (std::vector<std::string>{"ACK: Done", "MOB: 14:12", "ARV: 14:25", "ETC:",
                                                     "COMP: 15:55", "CLR: Done"}));
  EXPECT_EQ(Find(t, "PDF created at ").Text, "PDF created at 16:30:45 03/10/24 on BASE1 by Pelvane v2024.1.15.728");
  EXPECT_EQ(Find(t, "File: ").Text, std::string("File: ") + kName +
                                        " Event ID: 0 Task ID: 90622042 last modified at 16:01 03/10/24 by Cy Dunn.");
  // The bare task clears zone, postcode, map reference, acknowledgement and modification data and
  // sets no mobile time. The heading keeps empty brackets, the address keeps blanks where postcode
  // and map stood, the ACK and MOB values are empty, and the footer ends at "last modified at -".
  tTaskRec bare = FullTask(false);
  bare.Report.ZoneName.clear();
  bare.Report.PCode = 0;
  bare.GRNPage.MapRef.clear();
  bare.Report.MFSAcknowledged = false;
  bare.Report.Modified = 0;
  bare.Report.ModifiedBy = 0;
  bare.Report.UnitMobileDateTime = -1;
  const auto b = DrawAndRead(bare);
  EXPECT_EQ(Find(b, "0042 ").Text, "0042 P2 14:05 03/10/24 QHB []");
  EXPECT_EQ(Find(b, "12 MAIN").Text, "12 MAIN ST ALPHAVILLE  ");
  EXPECT_EQ(Find(b, "ACK:").Text, "ACK: ");
  EXPECT_EQ(Find(b, "MOB:").Text, "MOB: ");
  // With no zone the file name loses its last part.
  EXPECT_EQ(Find(b, "File: ").Text, "File: TASK-20241003-S0042.PDF Event ID: 0 Task ID: 90622042 last modified at -");
}

// Up to 100 characters fit on one row; longer text is cut into rows of 90, so 101 gives 90 and 11,
// 150 gives 90 and 60, and 200 gives 90, 90 and 20. A bracketed suffix is not drawn: 95 characters
// plus suffix still give 95.
TEST_F(Sheet, PageTextLines) {
  const std::string base =
      "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB ON ROOF QHB20_ "
      "AND A GREAT DEAL MORE TEXT TO MAKE THE PAGE LONG ENOUGH FOR THREE LINES OF COURIER ON THE SHEET "
      "THAT GOES ON AND ON";
  struct {
    size_t Length;
    std::string Suffix;
    std::vector<size_t> Lines;  // lengths drawn at the three page-text rows
  } cases[] = {{95, "", {95}}, {100, "", {100}}, {101, "", {90, 11}}, {150, "", {90, 60}},
               {200, "", {90, 90, 20}}, {95, "[CAP=1234567][Notes=x]", {95}}};
  for (const auto &c : cases) {
    tTaskRec task = FullTask(true);
    task.GRNPage.RawText = base.substr(0, c.Length) + c.Suffix;
    const auto t = DrawAndRead(task);
    std::vector<size_t> got;
    // These are the three page-text rows; an empty row adds nothing to the list.
    for (double y : {731.8, 719.7, 707.6})
      for (const auto &s : AtY(t, y)) got.push_back(s.size());
    EXPECT_EQ(got, c.Lines) << c.Length;
    // The field block keeps the same row (691.1) for one, two or three text rows.
    EXPECT_EQ(Find(t, "DIN:").Y, 691.1) << "the field block starts at the same row whatever the length";
  }
}

TEST_F(Sheet, DescriptionBreaksAfterTheWordAtSixty) {
  tTaskRec task = FullTask(true);
  // The B word spans characters 57 to 66, so it crosses 60. The first row keeps it and its
  // trailing blank, 67 characters, and the 63 C's go 16.5 points lower.
  task.GRNPage.Description = std::string(55, 'A') + " BBBBBBBBBB " + std::string(63, 'C');  // 130 characters
  auto t = DrawAndRead(task);
  const tDrawn label = Find(t, "DESCRIPTION:");
  ASSERT_EQ(AtY(t, label.Y).size(), 2u);
  // Ignores anything at x 40 or less, so the label is skipped; an empty tDrawn comes back when no
  // value sits on that row.
  auto valueAt = [&t](double y) {
    for (const auto &d : t)
      if (std::abs(d.Y - y) < 0.01 && d.X > 40) return d;
    return tDrawn{};
  };
  const tDrawn first = valueAt(label.Y);
  EXPECT_EQ(first.Text, std::string(55, 'A') + " BBBBBBBBBB ");
  const tDrawn second = valueAt(label.Y - 16.5);
  EXPECT_EQ(second.Text, std::string(63, 'C'));
  EXPECT_EQ(second.X, first.X);
  EXPECT_NEAR(second.Y, first.Y - 16.5, 0.001);
  EXPECT_NEAR(Find(t, "ATTACHED ORQ UNITS:").Y, first.Y - 33, 0.001) << "rows below move down";

  // Exactly 60 characters stay on one row, and the rows below move down by a single row step.
  task.GRNPage.Description = std::string(60, 'D');
  t = DrawAndRead(task);
  const double y = Find(t, "DESCRIPTION:").Y;
  EXPECT_EQ(AtY(t, y), (std::vector<std::string>{"DESCRIPTION:", std::string(60, 'D')}));
  EXPECT_NEAR(Find(t, "ATTACHED ORQ UNITS:").Y, y - 16.5, 0.001);
}

TEST_F(Sheet, CrewAndNotesWrap) {
  std::vector<tMemberRec> members;
  std::string ids;
  // Twelve members, IDs 101 to 112; the ID list ends with a comma.
  for (int i = 1; i <= 12; ++i) {
    tMemberRec m;
    m.ID = 100 + i;
    m.Name = "Member Number" + std::to_string(i);
    m.Initials = "M" + std::to_string(i);
    members.push_back(m);
    ids += std::to_string(m.ID) + ",";
  }
  gMembers.Set(members);
  tTaskRec task = FullTask(true);
  task.Report.CrewIDs = ids;
  std::string notes;
  for (int i = 0; i < 30; ++i) notes += "word" + std::to_string(i) + " ";
  task.Report.Notes = notes;
  const auto t = DrawAndRead(task);
  const tDrawn crew = Find(t, "CREW:");
  const auto crewFirst = AtY(t, crew.Y);
  ASSERT_EQ(crewFirst.size(), 2u);
  // The first crew row runs to the first comma at or after character 70; the rest continues on the
  // next row at x 80.
  EXPECT_EQ(crewFirst[1].back(), ',') << "the first crew line ends at the first comma from 70 on";
  EXPECT_GE(crewFirst[1].size(), 70u);
  const auto next = AtY(t, crew.Y - 16.5);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(Find(t, next[0]).X, 80);

  // Notes: each line within 500 points, broken at a blank, continuing at the value x.
  const tDrawn label = Find(t, "NOTES:");
  std::vector<tDrawn> lines;
  for (const auto &d : t)
    if (d.Text.starts_with("word")) lines.push_back(d);
  ASSERT_GE(lines.size(), 2u);
  // This document only measures text width, in Helvetica 10, the same way the sheet does.
  TPdfDocument measure;
  measure.AddPage();
  TPdfCanvas &width = *measure.Canvas();
  width.SetFont("Helvetica", 10);
  EXPECT_EQ(lines[0].Y, label.Y);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].Y, label.Y - 16.5 * static_cast<double>(i), 0.001);
    EXPECT_EQ(lines[i].X, lines[0].X);
    EXPECT_LE(width.TextWidth(lines[i].Text), 500.0f) << lines[i].Text;
    if (i + 1 < lines.size()) {
      // Together with the width check above, this shows greedy filling: each row stops only when
      // the next word would push it past 500 points.
      EXPECT_GT(width.TextWidth(lines[i].Text + lines[i + 1].Text.substr(0, lines[i + 1].Text.find(' '))), 500.0f)
          << "the next word would not have fitted";
    }
    joined += lines[i].Text;
  }
  // The joined text starting with "word" shows nothing was dropped before the first note word.
  EXPECT_EQ(joined.find("word"), 0u);
  EXPECT_NE(lines[0].Text.back(), 'd') << "a line ends at a blank, never inside a word";
  // The row after the last notes line is the next field, so extra note rows push it down.
  EXPECT_NEAR(Find(t, "MFS ACKNOWLEDGED:").Y, lines.back().Y - 16.5, 0.001);
}

// An unsettled task draws the blank forms: the weather choices on two rows, "Yes / No" choices,
// and the full risk list at x 40 on its own row.
TEST_F(Sheet, SettledAndUnsettledForms) {
  tTaskRec open = FullTask(false);
  auto t = DrawAndRead(open);
  const tDrawn weather = Find(t, "WEATHER:");
  const auto w1 = AtY(t, weather.Y);
  ASSERT_EQ(w1.size(), 2u);
  EXPECT_EQ(w1[1], "Clear      Cloudy              Electrical Storm      Extreme Heat      Fog/Mist");
  const auto w2 = AtY(t, weather.Y - 16.5);
  ASSERT_EQ(w2.size(), 1u);
  EXPECT_EQ(w2[0], "Hail        High Winds      Rain                          Snow                    Sleet");
  EXPECT_EQ(AtY(t, Find(t, "FOLLOW-UP REQUIRED:").Y), (std::vector<std::string>{"FOLLOW-UP REQUIRED:", "Yes / No"}));
  const tDrawn risks = Find(t, "RISKS:");
  EXPECT_EQ(risks.X, 40);
  EXPECT_NEAR(risks.Y, Find(t, "FOLLOW-UP REQUIRED:").Y - 16.5, 0.001);
  EXPECT_EQ(AtY(t, risks.Y)[1],
            "- Working At Heights, - Roof Safety, - Asbestos, - PVC, - HAZMAT, Hazard Atmosphere.");
  EXPECT_EQ(AtY(t, Find(t, "SHORING TRAILER:").Y)[1], "Yes / No");
  EXPECT_EQ(AtY(t, Find(t, "PUMPING TRAILER:").Y)[1], "Yes / No");
  // Acknowledgement shows "Yes", while cleared and stopped draw no value at all.
  EXPECT_EQ(AtY(t, Find(t, "MFS ACKNOWLEDGED:").Y),
            (std::vector<std::string>{"MFS ACKNOWLEDGED:", "Yes", "MFS CLEARED:", "STOPPED:"}))
      << "acknowledged shows; cleared and stopped stay blank";
  open.Report.MFSAcknowledged = false;
  t = DrawAndRead(open);
  // Without acknowledgement no value is drawn, not even "No".
  EXPECT_EQ(AtY(t, Find(t, "MFS ACKNOWLEDGED:").Y),
            (std::vector<std::string>{"MFS ACKNOWLEDGED:", "MFS CLEARED:", "STOPPED:"}));

  // Stopped before turn-out: settled, acknowledged but not cleared.
  tTaskRec stopped = FullTask(false);
  stopped.Report.StopCall = 1;
  stopped.Report.Risks = 0;
  t = DrawAndRead(stopped);
  EXPECT_EQ(AtY(t, Find(t, "MFS ACKNOWLEDGED:").Y),
            (std::vector<std::string>{"MFS ACKNOWLEDGED:", "Yes", "MFS CLEARED:", "Not yet", "STOPPED:",
                                      "Before Turnout"}));
  EXPECT_EQ(AtY(t, Find(t, "WEATHER:").Y), (std::vector<std::string>{"WEATHER:", "High Winds"}));
  EXPECT_EQ(AtY(t, Find(t, "FOLLOW-UP REQUIRED:").Y),
            (std::vector<std::string>{"FOLLOW-UP REQUIRED:", "Yes", "RISKS:", "No risks identified."}));
  EXPECT_EQ(Find(t, "RISKS:").X, 220);
  EXPECT_EQ(AtY(t, Find(t, "SHORING TRAILER:").Y)[1], "No");
}

TEST_F(Sheet, StatusColourMultiEventDayAndEarlyTurnout) {
  tTaskRec task = FullTask(true);
  auto t = DrawAndRead(task);
  // Fill is the RGB colour: only the "Completed" status is drawn green, and the text after it goes
  // back to black.
  EXPECT_EQ(Find(t, "Completed").Fill, "0 0.5 0");
  EXPECT_EQ(Find(t, "FOLLOW-UP NOTE:").Fill, "0 0 0");
  EXPECT_EQ(Find(t, "START:Km").Fill, "0 0 0") << "black again after the status";

  task.Report.ORQIIMSStatus = "Pending";
  task.GRNPage.DateTime = EncodeDateTime(2021, 10, 28, 14, 5, 0);
  task.Report.UnitMobileDateTime = EncodeDateTime(2021, 10, 28, 14, 0, 0);
  t = DrawAndRead(task);
  // Other statuses stay black.
  EXPECT_EQ(Find(t, "Pending").Fill, "0 0 0");
  EXPECT_EQ(AtY(t, Find(t, "INCIDENT TIME/DATE:").Y)[1], "14:05 28/10/21 (* Multi event day. > 1276 RFAs)");
  // A mobile time five minutes before the incident time adds the turnout note.
  EXPECT_EQ(AtY(t, Find(t, "TURNOUT TIME/DATE:").Y)[1],
            "14:00 28/10/21 (Note: Turnout before the RFA was received!)");
}

TEST_F(Sheet, PicturesAreOptionalAndABadOneIsDropped) {
  struct {
    const char *Name;
    bool QR, Logo, BadQR;
    const char *Images;
  } cases[] = {
      {"both", true, true, false, "90 90\n240 100\n"},
      {"no QR picture and none to fetch", false, true, false, "240 100\n"},
      {"no logo", true, false, false, "90 90\n"},
      {"bad QR picture", true, true, true, "240 100\n"},
  };
  for (const auto &c : cases) {
    // SetUp runs again for each case, so every case starts from the fixture's picture files.
    SetUp();
    if (!c.QR) std::filesystem::remove(Path("QR-20241003-S0042.JPG"));
    // The file starts with the JPEG start bytes but holds no picture. It is left off the sheet and
    // deleted, and no report is written.
    if (c.BadQR) WriteFile(Path("QR-20241003-S0042.JPG"), "\xFF\xD8 not a picture");
    if (!c.Logo) std::filesystem::remove(Path("Zellico.jpg"));
    const tRC rc = Draw(FullTask(true));
    ASSERT_EQ(rc.AsInt, 0) << c.Name;
    EXPECT_EQ(RunCommand("pdfimages -list '" + Path(rc.AsStr) + "' | tail -n +3 | awk '{print $4, $5}'"), c.Images) << c.Name;
    EXPECT_EQ(std::filesystem::exists(Path("QR-20241003-S0042.JPG")), c.QR && !c.BadQR) << c.Name;
    EXPECT_TRUE(Reports().empty()) << c.Name;
  }
}

// A local HTTP server on a free port answers every request with a 90 by 90 JPEG. The missing QR
// picture is fetched once, saved byte for byte under the QR name and drawn. The request carries
// the task status link, with ID 90622042 percent-encoded as the data, and asks for a 90x90 jpg.
TEST_F(Sheet, AMissingQRPictureIsFetchedWithTheTaskStatusLink) {
  std::filesystem::remove(Path("QR-20241003-S0042.JPG"));
  const std::string jpeg = Picture(90, 90);
  httpstub::tServer qr("127.0.0.1", 0, [&](const std::string &) {
    return httpstub::tAnswer{httpstub::Response(200, jpeg, {"Content-Type: image/jpeg"})};
  });
  SetQRCodeHost("127.0.0.1:" + std::to_string(qr.Port()));
  const tRC rc = Draw(FullTask(true));
  ASSERT_EQ(rc.AsInt, 0);
  EXPECT_EQ(ReadFile(Path("QR-20241003-S0042.JPG")), jpeg);
  EXPECT_EQ(RunCommand("pdfimages -list '" + Path(rc.AsStr) + "' | tail -n +3 | awk '{print $4, $5}'"),
            "90 90\n240 100\n");
  ASSERT_EQ(qr.Requests().size(), 1u);
  const std::string req = qr.Requests()[0];
  EXPECT_EQ(req.substr(0, req.find("\r\n")),
            "GET /v1/create-qr-code/?data=https%3A%2F%2Fwww.zellico.com.au%2Forq%2Fm-rfastatus.html%3FID%3D90622042"
            "&size=90x90&format=jpg HTTP/1.1");
}

// An ID of 0 gives -40 and an incident number of 0 gives -33, each with no file name. With the
// incident number still 0, a GRNPage.ID of -14 is returned in place of -33. No PDF is written in
// any of these cases.
TEST_F(Sheet, ResultCodesWithoutASheet) {
  tTaskRec noId = FullTask(true);
  noId.ID = 0;
  tRC rc = Draw(noId);
  EXPECT_EQ(rc.AsInt, -40);
  EXPECT_EQ(rc.AsStr, "");

  tTaskRec noInc = FullTask(true);
  noInc.GRNPage.MFSIncNo = 0;
  rc = Draw(noInc);
  EXPECT_EQ(rc.AsInt, -33);
  EXPECT_EQ(rc.AsStr, "");
  noInc.GRNPage.ID = -14;
  EXPECT_EQ(Draw(noInc).AsInt, -14);
  EXPECT_TRUE(platform::ListByPattern(testsupport::ProgramFolder(), "*.PDF").empty());
}

TEST_F(Sheet, FileNameAndOldSheets) {
  // A file named orqsrvc.exe in the folder is enough to drop the zone part from the name.
  WriteFile(Path("orqsrvc.exe"), "");
  EXPECT_EQ(Draw(FullTask(true)).AsStr, "TASK-20241003-S0042.PDF") << "no zone part beside the service";
  std::filesystem::remove(Path("orqsrvc.exe"));

  WriteFile(Path(kName), "old sheet");
  // Without overwrite an existing sheet gives -31 and is left as it was; with overwrite it is
  // replaced by a real PDF, and no temporary file is left behind.
  EXPECT_EQ(Draw(FullTask(true), false).AsInt, -31);
  EXPECT_EQ(ReadFile(Path(kName)), "old sheet") << "kept without overwrite";
  EXPECT_EQ(Draw(FullTask(true), true).AsInt, 0);
  EXPECT_EQ(ReadFile(Path(kName)).substr(0, 5), "%PDF-");
  EXPECT_TRUE(platform::ListByPattern(testsupport::ProgramFolder(), "*.tmp*").empty());

  // A sheet name taken by a folder that is not empty cannot be removed.
  std::filesystem::remove(Path(kName));
  std::filesystem::create_directory(Path(kName));
  WriteFile(Path(kName) + "/x", "x");
  // Shorter waits apply to this draw only; the empty set restores the defaults so later tests are
  // unaffected.
  vqx::SetSheetWaits({400, 10000, 100});
  const auto start = std::chrono::steady_clock::now();
  const tRC rc = Draw(FullTask(true));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  vqx::SetSheetWaits({});
  EXPECT_EQ(rc.AsInt, -31);
  EXPECT_EQ(rc.AsStr, "");
  // The elapsed time shows the draw keeps retrying before it gives up with -31, and the folder and
  // its file survive.
  EXPECT_GE(ms.count(), 350);
  EXPECT_TRUE(std::filesystem::exists(Path(kName) + "/x"));
}

TEST_F(Sheet, SaveFailureIsReportedAsException) {
  TPdfDocument doc;
  const tTaskRec task = FullTask(true);
  // Saving into a missing folder fails inside Pelvane, which returns -99 with no name and writes
  // one report whose notes give the QR file path.
  const tRC rc = vqx::Pelvane(task, task.GRNPage.RawText, doc, true, testsupport::ProgramFolder() + "missing/");
  EXPECT_EQ(rc.AsInt, -99);
  EXPECT_EQ(rc.AsStr, "");
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadFile(Path(reports[0]));
  EXPECT_NE(report.find("<Function>ORQLib.Pelvane:1100</Function>"), std::string::npos) << report;
  EXPECT_NE(report.find("<Notes>QRFile=" + Path("QR-20241003-S0042.JPG") + "</Notes>"), std::string::npos);
}

}  // namespace
