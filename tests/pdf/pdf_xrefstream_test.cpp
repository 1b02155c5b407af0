// The PDF 1.5 layout: one object stream and a binary cross-reference stream, read back by
// independent readers.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "pdf/pdfimage.h"
#include "pdf/pdfoutline.h"
#include "pdf/pdfxrefstream.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

// PdfXrefStreamWidths picks /W from the largest offset and the object count. Offsets up to 59999
// keep the middle field at 2 bytes, 60000 needs 3, and 13421772 needs 4 while 13421771 still fits
// in 3. The last field grows to 2 bytes at a count of 255 and to 3 at 65535.
TEST(PdfXrefStream, FieldWidths) {
  struct {
    int64_t Offset;
    int Count;
    std::array<int, 3> W;
  } const cases[] = {
      {0, -1, {1, 2, 1}},       {59999, 7, {1, 2, 1}},    {60000, 7, {1, 3, 1}},
      {13421771, 7, {1, 3, 1}}, {13421772, 7, {1, 4, 1}}, {100, 254, {1, 2, 1}},
      {100, 255, {1, 2, 2}},    {100, 65534, {1, 2, 2}},  {100, 65535, {1, 2, 3}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(PdfXrefStreamWidths(c.Offset, c.Count), c.W) << c.Offset << " " << c.Count;
}

// Three pages of text in the installed faces, saved in the given format.
std::string ThreePages(uint8_t iFormat, const std::string &sName) {
  // The default constructor uses the installed font service. SaveToTestFile also runs qpdf --check
  // on the file.
  TPdfDocument doc;
  doc.FileFormat = iFormat;
  doc.GetInfo()->SetTitle("Three pages");
  for (int p = 1; p <= 3; ++p) {
    doc.AddPage();
    TPdfCanvas *c = doc.Canvas();
    c->SetFont("Helvetica", 12, p == 2 ? fsBold : 0);
    c->TextOut(40, 800, "Page " + std::to_string(p) + " of the task");
    c->SetFont("Times New Roman", 10);
    c->TextOut(40, 780, "Crew (QHB) turned out");
  }
  return pdftest::SaveToTestFile(doc, sName);
}

// The same document is saved in format 0 and format 2. Format 2 must be a 1.5 file with a binary
// comment line after the header and no classic xref table or trailer.
TEST(PdfXrefStream, SeveralPagesReadBackLikeTheTableForm) {
  const std::string p0 = ThreePages(0, "three-1.3.pdf");
  const std::string p2 = ThreePages(2, "three-1.5.pdf");
  const std::string f = testsupport::ReadFile(p2);
  EXPECT_EQ(f.substr(0, 15), "%PDF-1.5\n%\xF1\xF2\xF3\xF4\n");
  EXPECT_EQ(f.find("\nxref\n"), std::string::npos);
  EXPECT_EQ(f.find("trailer"), std::string::npos);

  // The file ends with the cross-reference stream, which startxref points at.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(f, m, std::regex("\nstartxref\n([0-9]+)\n%%EOF\n$")))
      << f.substr(f.size() - 60);
  const size_t xref = std::stoul(m[1]);
  // head runs from the startxref offset to the stream keyword, so it holds only the object header
  // and dictionary. The regex fixes both the key order and /W[1 2 1].
  const std::string head = f.substr(xref, f.find("stream\n", xref) - xref);
  EXPECT_TRUE(std::regex_search(
      head, std::regex("^[0-9]+ 0 obj\n<</Length [0-9]+(/Filter/FlateDecode)?/Size [0-9]+"
                       "/Root 1 0 R/Info 2 0 R/Type/XRef/W\\[1 2 1\\]>>\n$")))
      << head;

  // Every dictionary lives in the object stream; the streams stay at top level.
  auto xr = pdftest::Run({"qpdf", "--show-xref", p2});
  ASSERT_EQ(xr.ExitCode, 0) << xr.Output;
  for (int n : {1, 2, 3, 4})
    EXPECT_TRUE(std::regex_search(
        xr.Output,
        std::regex("\n?" + std::to_string(n) + "/0: compressed; stream = [0-9]+, index = [0-9]+")))
        << n << "\n"
        << xr.Output;
  EXPECT_TRUE(std::regex_search(xr.Output, std::regex("5/0: uncompressed; offset = [0-9]+")))
      << xr.Output;

  auto t0 = pdftest::Run({"pdftotext", p0, "-"});
  auto t2 = pdftest::Run({"pdftotext", p2, "-"});
  ASSERT_EQ(t2.ExitCode, 0) << t2.Output;
  EXPECT_NE(t2.Output.find("Page 2 of the task"), std::string::npos) << t2.Output;
  // Both formats must give identical extracted text.
  EXPECT_EQ(t0.Output, t2.Output);
  auto info = pdftest::Run({"pdfinfo", p2});
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("\nPages: +3\n"))) << info.Output;
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("\nPDF version: +1.5\n"))) << info.Output;
}

// A fixed seed makes the noise, and so the file size and /W, the same on every run. 160*160*3 =
// 76800 bytes of noise push the later offsets past 60000, which needs the 3-byte offset field.
TEST(PdfXrefStream, OffsetsPastSixtyThousandTakeThreeBytes) {
  TPdfDocument doc(std::make_shared<platform::FakeFontService>());
  doc.FileFormat = 2;
  doc.AddPage();
  // Noise does not compress: the picture alone puts the table past 60000 bytes.
  TBitmap pic(160, 160, TPixelFormat::pf24bit);
  std::mt19937 gen(7);
  for (auto &b : pic.Pixels) b = static_cast<uint8_t>(gen());
  doc.AddXObject("Noise", new TPdfImage(&doc, pic, true));
  doc.Canvas()->DrawXObject(10, 10, 100, 100, "Noise");
  const std::string path = pdftest::SaveToTestFile(doc, "wide-offsets.pdf");
  const std::string f = testsupport::ReadFile(path);
  EXPECT_NE(f.find("/Type/XRef/W[1 3 1]>>"), std::string::npos);
  auto images = pdftest::Run({"pdfimages", "-list", path});
  EXPECT_TRUE(std::regex_search(images.Output, std::regex("\n +1 +0 image +160 +160 +rgb")))
      << images.Output;
}

// Dictionaries numbered 7 and 8 get stream indexes 0 and 1. The header pairs are "7 0" and "8 17",
// 17 being the first body's length. /First 9 is the length of "7 0 8 17 ", and /Length 38 = 9 + 17
// + 12, the length of "<</Count 0>>".
TEST(PdfXrefStream, ObjectStreamHeaderPairsAndFirst) {
  TPdfDocument doc(std::make_shared<platform::FakeFontService>());
  auto &os = *new TPdfObjectStream(&doc);  // the document's table owns it
  TPdfDictionary a(nullptr), b(nullptr);
  a.AddItemName("Type", "Catalog");
  a.SetObjectNumber(7);
  b.AddItemNumber("Count", 0);
  b.SetObjectNumber(8);
  EXPECT_EQ(os.AddObject(a), 0);
  EXPECT_EQ(os.AddObject(b), 1);
  std::string s = pdftest::Written([&](TPdfWrite &w) { os.InternalWriteTo(w); });
  // <</Type/Catalog>> is 17 bytes long.
  EXPECT_EQ(s,
            "<</Length 38/Type/ObjStm/N 2/First 9>>\nstream\n7 0 8 17 <</Type/Catalog>><</Count "
            "0>>endstream");
}

// Every option of the writer at once, saved page by page: readers still find it whole.
TEST(PdfXrefStream, WithOutlinesPdfAStandardFontsAndPageFlushes) {
  // Each page is flushed right after it is drawn. The outline to the first page is added only
  // after that page was flushed, and the result must still pass qpdf and keep its outline title,
  // both pages' text, the title and a metadata stream.
  TPdfDocument doc(true, true, std::make_shared<platform::FakeFontService>());
  doc.FileFormat = 2;
  doc.UseStandardFonts = true;
  doc.GetInfo()->SetTitle("All options");
  const std::string path = testsupport::ProgramFolder() + "all-options.pdf";
  TPdfFileStream file(path);
  TPdfPage *first = doc.AddPage();
  doc.Canvas()->SetFont("Helvetica", 12);
  doc.Canvas()->TextOut(40, 800, "First page");
  doc.SaveToStreamDirectBegin(file);
  doc.SaveToStreamDirectPageFlush();
  doc.AddPage();
  doc.Canvas()->SetFont("Times", 12, fsItalic);
  doc.Canvas()->TextOut(40, 800, "Second page");
  TPdfDestination dest{first, TPdfDestinationType::dtFit};
  doc.OutlineRoot()->AddChild("Start", &dest);
  doc.SaveToStreamDirectPageFlush();
  doc.SaveToStreamDirectEnd();
  // The file must be closed before the external tools read it.
  file.Close();
  pdftest::ExpectQpdfCheck(path);
  auto outlines = pdftest::Run({"qpdf", "--json", "--json-key=outlines", path});
  EXPECT_NE(outlines.Output.find("\"title\": \"Start\""), std::string::npos) << outlines.Output;
  auto text = pdftest::Run({"pdftotext", path, "-"});
  EXPECT_NE(text.Output.find("First page"), std::string::npos) << text.Output;
  EXPECT_NE(text.Output.find("Second page"), std::string::npos) << text.Output;
  auto info = pdftest::Run({"pdfinfo", path});
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("(^|\n)Title: +All options\n")))
      << info.Output;
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("\nMetadata Stream: +yes\n")))
      << info.Output;
}

}  // namespace
