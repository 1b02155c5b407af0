// Outlines: the root's place in the numbering, the entries' keys, and the tree as readers see it.
#include <gtest/gtest.h>

#include <regex>

#include "pdf/pdfoutline.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

// Each call makes a new, separate fake font service, so the documents of one test share none.
std::shared_ptr<platform::FakeFontService> NoFonts() {
  return std::make_shared<platform::FakeFontService>();
}

// The body of object n in a saved file.
std::string ObjectBody(const std::string &f, int n) {
  // The leading line end keeps object 2 from matching inside "12 0 obj"; the body runs up to the
  // next "endobj" line.
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  size_t b = f.find(head);
  // An absent object gives a marker that fails the comparison, rather than an offset past the
  // string's end.
  if (b == std::string::npos) return "<missing>";
  b += head.size();
  return f.substr(b, f.find("\nendobj\n", b) - b);
}

TEST(PdfOutline, RootTakesObjectTwoAndShiftsTheInformation) {
  // With the first flag set, the document has an outline root. It takes object 2 after the
  // catalog, which pushes the information to 3 and the page tree to 4.
  TPdfDocument doc(true, false, NoFonts());
  ASSERT_NE(doc.OutlineRoot(), nullptr);
  EXPECT_EQ(doc.OutlineRoot()->Data()->ObjectNumber(), 2);
  EXPECT_EQ(doc.GetInfo()->Data()->ObjectNumber(), 3);
  EXPECT_EQ(doc.PagesRoot()->ObjectNumber(), 4);
  doc.AddPage();
  TPdfMemoryStream m;
  doc.SaveToStream(m, 45000);
  EXPECT_EQ(ObjectBody(m.Data, 1),
            "<</Type/Catalog/PageLayout/SinglePage/Outlines 2 0 R/Pages 4 0 R>>");
  EXPECT_EQ(ObjectBody(m.Data, 2), "<</Type/Outlines/Count 0>>");
  // Size 7 counts entry 0 and objects 1 to 6; the trailer points at the catalog and at the shifted
  // information.
  EXPECT_NE(m.Data.find("trailer\n<</Size 7/Root 1 0 R/Info 3 0 R>>"), std::string::npos);
  pdftest::CheckedBytes("outline-empty.pdf", m.Data);

  TPdfDocument plain(NoFonts());
  // Without the flag there is no root, and the information keeps object 2.
  EXPECT_EQ(plain.OutlineRoot(), nullptr);
  EXPECT_EQ(plain.GetInfo()->Data()->ObjectNumber(), 2);
}

TEST(PdfOutline, DestinationArrays) {
  TPdfDocument doc(NoFonts());
  TPdfPage *page = doc.AddPage();
  auto Dest = [&](TPdfDestinationType k, double l, double t, double r, double b, double z) {
    TPdfDestination d{page, k, l, t, r, b, z};
    auto a = d.ToArray();
    return pdftest::Inline(*a);
  };
  using K = TPdfDestinationType;
  // Each array starts with the page's reference; XYZ takes left, top and zoom.
  EXPECT_EQ(Dest(K::dtXYZ, 0, 842, 0, 0, 1.5), "[4 0 R/XYZ 0 842 1.5]");
  // Negative coordinates are written as null, and a negative zoom as 0.
  EXPECT_EQ(Dest(K::dtXYZ, -101, -200, 0, 0, -2), "[4 0 R/XYZ null null 0]");
  EXPECT_EQ(Dest(K::dtFit, 1, 2, 3, 4, 5), "[4 0 R/Fit]");
  // Fit writes no number; FitH keeps only the top, and FitBV only the left.
  EXPECT_EQ(Dest(K::dtFitH, 1, 700, 3, 4, 5), "[4 0 R/FitH 700]");
  EXPECT_EQ(Dest(K::dtFitBV, 30, 700, 3, 4, 5), "[4 0 R/FitBV 30]");
  // FitR writes left, bottom, right, top: -150 becomes null, then 20, 500 and 700 follow.
  EXPECT_EQ(Dest(K::dtFitR, -150, 700, 500, 20, 5), "[4 0 R/FitR null 20 500 700]");
}

TEST(PdfOutline, ReadersSeeTheTreeWithItsTitles) {
  TPdfDocument doc(true, false);
  doc.GetInfo()->SetTitle("Outlined task");
  doc.GetInfo()->SetAuthor("QHB");
  TPdfPage *p1 = doc.AddPage();
  doc.Canvas()->SetFont("Helvetica", 12);
  doc.Canvas()->TextOut(40, 800, "Task");
  TPdfPage *p2 = doc.AddPage();
  doc.Canvas()->SetFont("Helvetica", 12);
  doc.Canvas()->TextOut(40, 800, "Map");
  TPdfDestination top{p1, TPdfDestinationType::dtXYZ, 0, 842, 0, 0, 0};
  TPdfDestination map{p2, TPdfDestinationType::dtFit};
  TPdfOutlineEntry *task = doc.OutlineRoot()->AddChild("Task & crew", &top);
  task->AddChild("Crew (QHB)", &top);
  // The last argument, false, adds this entry closed.
  TPdfOutlineEntry *mapEntry = doc.OutlineRoot()->AddChild(
      "Karte \xC3\xBC"
      "ber Stra\xC3\x9F"
      "en",
      &map, false);
  mapEntry->AddChild("Detail", &map);
  EXPECT_EQ(doc.OutlineRoot()->Count(), 3);  // the closed entry's child is not shown
  const std::string path = pdftest::SaveToTestFile(doc, "outlines.pdf");
  const std::string f = testsupport::ReadFile(path);
  EXPECT_NE(f.find("<</Type/Outlines/Count 3/First "), std::string::npos);
  // The closed entry's one hidden child shows as Count -1, and the title with non-ASCII letters is
  // written as UTF-16 behind a byte order mark.
  EXPECT_TRUE(std::regex_search(f, std::regex("/Count -1/Title<FEFF004B00610072007400650020")));

  // qpdf lists each entry with its page counted from 1 and its open state.
  auto json = pdftest::Run({"qpdf", "--json", "--json-key=outlines", path});
  ASSERT_EQ(json.ExitCode, 0) << json.Output;
  // Titles in tree order, the child inside its parent's "kids"; pages by number.
  EXPECT_TRUE(std::regex_search(
      json.Output,
      std::regex("\"destpageposfrom1\": 1,[^]*\"kids\": \\[[^]*\"destpageposfrom1\": 1,[^]*"
                 "\"title\": \"Crew \\(QHB\\)\"[^]*\\],[^]*\"title\": \"Task & crew\"[^]*"
                 "\"destpageposfrom1\": 2,[^]*\"title\": \"Detail\"[^]*\"open\": false,[^]*"
                 "\"title\": \"Karte über Straßen\"")))
      << json.Output;

  // pdfinfo reads the information dictionary and the page count back.
  auto info = pdftest::Run({"pdfinfo", path});
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("(^|\n)Title: +Outlined task\n")))
      << info.Output;
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("\nAuthor: +QHB\n"))) << info.Output;
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("\nPages: +2\n"))) << info.Output;
}

}  // namespace
