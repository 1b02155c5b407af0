// The document, its pages and information dictionary, and the one-page file as the PDF tool
// makes it, byte for byte.
#include <gtest/gtest.h>

#include <regex>

#include "common/compat.h"
#include "pdf/pdffont.h"
#include "pdf/pdfimage.h"
#include "pdf/pdftexts.h"
#include "pdftestutil.h"
#include "platform/clock.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

// A font service with no faces, for documents whose checked output needs no font.
std::shared_ptr<platform::FakeFontService> NoFonts() { return std::make_shared<platform::FakeFontService>(); }

// Saves to memory with a fixed modification time, so the information dictionary's ModDate is the
// same on every run.
std::string Saved(TPdfDocument &doc, TDateTime dtMod = 45000) {
  TPdfMemoryStream m;
  doc.SaveToStream(m, dtMod);
  return m.Data;
}

// The body of object n ("n 0 obj\n" ... "\nendobj\n") in a saved file.
std::string ObjectBody(const std::string &f, int n) {
  // The search pattern starts with a newline, so object 3 does not match inside "13 0 obj". An
  // absent object gives "<missing>" instead of throwing, and the body ends at the next endobj.
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  size_t b = f.find(head);
  if (b == std::string::npos) return "<missing>";
  b += head.size();
  return f.substr(b, f.find("\nendobj\n", b) - b);
}

// A new document holds four cross-reference items, with the catalog, the information dictionary
// and the pages root as objects 1 to 3. The default page is 595 by 842 points, and GetInfo returns
// the same object on every call.
TEST(PdfDocument, NewDocumentHoldsCatalogInformationAndPagesRoot) {
  TPdfDocument doc(NoFonts());
  EXPECT_EQ(doc.Xref()->GetItemCount(), 4);
  EXPECT_EQ(doc.Catalog()->Data()->ObjectNumber(), 1);
  EXPECT_EQ(doc.GetInfo()->Data()->ObjectNumber(), 2);
  EXPECT_EQ(doc.PagesRoot()->ObjectNumber(), 3);
  EXPECT_EQ(doc.DefaultPageWidth, 595);
  EXPECT_EQ(doc.DefaultPageHeight, 842);
  EXPECT_EQ(doc.GetInfo(), doc.GetInfo());
}

// Landscape swaps width and height. Paper size 5 is not one of the sizes, so it leaves the 842
// width as it was. Each known size writes its portrait dimensions even though landscape was set
// before, and a page takes the defaults in force when it is added.
TEST(PdfDocument, PaperSizesAndLandscape) {
  TPdfDocument doc(NoFonts());
  doc.SetDefaultPageLandscape(false);
  EXPECT_EQ(doc.DefaultPageWidth, 595);
  doc.SetDefaultPageLandscape(true);
  EXPECT_EQ(doc.DefaultPageWidth, 842);
  EXPECT_EQ(doc.DefaultPageHeight, 595);
  EXPECT_TRUE(doc.GetDefaultPageLandscape());
  doc.SetDefaultPaperSize(5);
  EXPECT_EQ(doc.DefaultPageWidth, 842);
  const int sizes[][3] = {{0, 595, 842}, {1, 419, 595}, {2, 842, 1190}, {3, 612, 792}, {4, 612, 1008}};
  for (const auto &s : sizes) {
    doc.SetDefaultPaperSize(s[0]);
    EXPECT_EQ(doc.DefaultPageWidth, s[1]);
    EXPECT_EQ(doc.DefaultPageHeight, s[2]);
  }
  doc.SetDefaultPaperSize(4);
  TPdfPage *p = doc.AddPage();
  EXPECT_EQ(p->GetPageWidth(), 612);
  EXPECT_EQ(p->GetPageHeight(), 1008);
}

// Each page is followed by its content stream, so the pages are objects 4 and 6 and the second
// page's contents are object 7. The canvas follows the last page added. Empty Font and XObject
// dictionaries are still written.
TEST(PdfDocument, TwoPagesEachFollowedByItsContentStream) {
  TPdfDocument doc(NoFonts());
  TPdfPage *p1 = doc.AddPage();
  TPdfPage *p2 = doc.AddPage();
  EXPECT_EQ(doc.Canvas()->GetPage(), p2);
  EXPECT_EQ(p1->ObjectNumber(), 4);
  EXPECT_EQ(p2->ObjectNumber(), 6);
  EXPECT_EQ(p2->ValueByName("Contents")->ObjectNumber(), 7);
  const std::string f = Saved(doc);
  EXPECT_EQ(ObjectBody(f, 3), "<</Type/Pages/Kids[4 0 R 6 0 R]/Count 2>>");
  EXPECT_EQ(ObjectBody(f, 6),
            "<</MediaBox[0 0 595 842]/Type/Page/Parent 3 0 R/Resources<</Font<<>>/XObject<<>>"
            "/ProcSet[/PDF/Text/ImageC]>>/Contents 7 0 R>>");
  const std::string path = pdftest::CheckedBytes("two.pdf", f);
  EXPECT_TRUE(std::regex_search(pdftest::Run({"pdfinfo", path}).Output, std::regex("\nPages: +2\n")));
}

// Setting Title again moves it after Author, so keys are saved in the order last set, after
// Producer. Unset keys read as an empty string or 0. A ModDate one digit short reads as 0. A
// subject with bytes above 127 is written as a hex UTF-16 string with a byte order mark. Saving
// writes ModDate from the time passed to the save, and GetModDate then returns that time.
TEST(PdfDocument, InformationKeysInTheOrderLastSet) {
  TPdfDocument doc(NoFonts());
  TPdfInfo *info = doc.GetInfo();
  info->SetTitle("First");
  info->SetAuthor("Me");
  info->SetTitle("Second");
  info->SetCreationDate(EncodeDateTime(2024, 1, 2, 3, 4, 5));
  EXPECT_EQ(info->GetTitle(), "Second");
  EXPECT_EQ(info->GetAuthor(), "Me");
  EXPECT_EQ(info->GetKeywords(), "");
  EXPECT_NEAR(info->GetCreationDate(), EncodeDateTime(2024, 1, 2, 3, 4, 5), 1e-8);
  EXPECT_EQ(info->GetModDate(), 0);
  info->Data()->AddItemText("ModDate", "D:2024010203040");  // one digit short
  EXPECT_EQ(info->GetModDate(), 0);
  info->SetSubject("Gr\xFC\xDF");  // code page 1252
  doc.AddPage();
  const std::string f = Saved(doc, EncodeDateTime(2024, 5, 6, 7, 8, 9));
  pdftest::CheckedBytes("info.pdf", f);
  EXPECT_EQ(ObjectBody(f, 2),
            "<</Producer(Pelvane PDF engine 1.0)/Author(Me)/Title(Second)/CreationDate(D:20240102030405)"
            "/Subject<FEFF0047007200FC00DF>/ModDate(D:20240506070809)>>");
  EXPECT_NEAR(info->GetModDate(), EncodeDateTime(2024, 5, 6, 7, 8, 9), 1e-8);
}

// Layout value 2 is written as TwoColumnLeft, in the same place between Type and Pages where the
// worked file shows the default SinglePage.
TEST(PdfDocument, CatalogPageLayoutChangesInPlace) {
  TPdfDocument doc(NoFonts());
  doc.Catalog()->SetPageLayout(2);
  doc.AddPage();
  const std::string f = Saved(doc);
  pdftest::CheckedBytes("layout.pdf", f);
  EXPECT_EQ(ObjectBody(f, 1), "<</Type/Catalog/PageLayout/TwoColumnLeft/Pages 3 0 R>>");
}

// The one-page file of the PDF tool: information fields set in the tool's order, one line of
// 10-point Helvetica at (40, 800) and a 50 x 50 point picture at (520, 700), saved to a file.
// Fonts are the installed Liberation faces standing in for Arial.
class PdfWorkedFile : public ::testing::Test {
protected:
  // The fixed clock stands one second after the creation time set below, so ModDate and
  // CreationDate differ by that second. The document uses the default constructor, so the fonts
  // come from the installed faces.
  void SetUp() override {
    pdftest::FixClock(2024, 3, 7, 9, 5, 1);
    path_ = testsupport::ProgramFolder() + "worked.pdf";
    TPdfDocument doc;
    doc.GetInfo()->SetAuthor("Zellico (1.0.0.1)");
    doc.GetInfo()->SetTitle("ORQ Task Sheet");
    doc.GetInfo()->SetSubject("QHB 07/03/24 09:05 INC:S0042");
    doc.GetInfo()->SetCreationDate(EncodeDateTime(2024, 3, 7, 9, 5, 0));
    doc.GetInfo()->SetCreator("Zellico");
    doc.SetDefaultPageLandscape(false);
    doc.SetDefaultPaperSize(0);
    doc.AddPage();
    TPdfCanvas *c = doc.Canvas();
    // The Helvetica request resolves to a TrueType face saved under the name Arial, as the
    // expected font object shows.
    ASSERT_NE(c->SetFont("Helvetica", 10), nullptr);
    c->TextOut(40, 800, "Hello");
    TBitmap pic(2, 2, TPixelFormat::pf24bit);
    // The picture is two by two at three bytes a pixel, 12 bytes in all. That is under the
    // 100-byte compression threshold, so the image stream stays plain.
    const uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::copy(std::begin(px), std::end(px), pic.Pixels.begin());
    auto *img = new TPdfImage(&doc, pic, true);
    doc.AddXObject("QRFile", img);
    c->DrawXObject(520, 700, 50, 50, "QRFile");
    ASSERT_TRUE(doc.SaveToFile(path_));
    file_ = testsupport::ReadFile(path_);
  }

  std::string path_, file_;
};

// Builds the whole expected file from the object bodies and works out each offset and the table
// itself, so a shift of even one byte fails the comparison.
TEST_F(PdfWorkedFile, ByteForByte) {
  const std::string content =
      "/F0 10 Tf\nBT\n40 800 Td\n(Hello) Tj\nET\nq\n"
      "50.000000 0.000000 0.000000 50.000000 520.000000 700.000000 cm\n/QRFile Do\nQ\n";
  // The content is 115 bytes, which is over the 100-byte threshold, so it is stored as level-7
  // deflate with FlateDecode.
  ASSERT_EQ(content.size(), 115u);
  const std::string z = pdftest::Deflate7(content);
  // Widths of H (72) to o (111) as published for the face; codes not used are 0.
  std::string widths = "[722 ";
  // Widths cover the first used code to the last: only H, e, l and o were drawn, so every other
  // code in between is 0.
  for (int c = 73; c <= 111; ++c) widths += c == 101 ? "556 " : c == 108 ? "222 " : c == 111 ? "556 " : "0 ";
  widths += "]";
  const std::string objects[] = {
      "<</Type/Catalog/PageLayout/SinglePage/Pages 3 0 R>>",
      "<</Producer(Pelvane PDF engine 1.0)/Author(Zellico \\(1.0.0.1\\))/Title(ORQ Task Sheet)"
      "/Subject(QHB 07/03/24 09:05 INC:S0042)/CreationDate(D:20240307090500)/Creator(Zellico)"
      "/ModDate(D:20240307090501)>>",
      "<</Type/Pages/Kids[4 0 R]/Count 1>>",
      "<</MediaBox[0 0 595 842]/Type/Page/Parent 3 0 R/Resources<</Font<</F0 6 0 R>>"
      "/XObject<</QRFile 8 0 R>>/ProcSet[/PDF/Text/ImageC]>>/Contents 5 0 R>>",
      "<</Length " + std::to_string(z.size()) + "/Filter/FlateDecode>>\nstream\n" + z + "endstream",
      "<</Type/Font/BaseFont/Arial/Subtype/TrueType/Encoding/WinAnsiEncoding/FontDescriptor 7 0 R"
      "/Name/F0/FirstChar 72/LastChar 111/Widths " + widths + ">>",
      // Liberation Sans 2.1.5: OS/2 typographic ascender 1491 and descender -431, head box
      // -1114 -621 2666 2007, at 2048 units per em.
      "<</Type/FontDescriptor/FontName/Arial/Ascent 728/CapHeight 666/Descent -210/ItalicAngle 0"
      "/StemV 87/Flags 32/FontBBox[-544 -303 1302 980]>>",
      "<</Length 12/Type/XObject/Subtype/Image/ColorSpace/DeviceRGB/Width 2/Height 2"
      "/BitsPerComponent 8/Name/QRFile>>\nstream\n" +
          std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12) + "endstream",
  };
  // Objects are numbered from 1 in array order, and each offset is recorded just before that
  // object's header is appended.
  std::string expected = "%PDF-1.3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(expected.size());
    expected += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = expected.size();
  // "0 9" covers the free entry 0 plus eight objects. Each entry's offset is zero-padded to ten
  // digits, so every line is 20 bytes.
  expected += "xref\n0 9\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    expected += entry;
  }
  expected += "trailer\n<</Size 9/Root 1 0 R/Info 2 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(file_, expected);
  // Second check: the content stream inflates back to the operators.
  auto streams = pdftest::RawStreams(file_);
  ASSERT_GE(streams.size(), 1u);
  EXPECT_EQ(pdftest::Inflate(streams[0]), content);
}

// External readers cross-check the file: the structure check, the font list (Arial, TrueType,
// WinAnsi, object 6), the image list, and the word box of the text.
TEST_F(PdfWorkedFile, IndependentReadersAgree) {
  pdftest::ExpectQpdfCheck(path_);
  auto fonts = pdftest::Run({"pdffonts", path_});
  EXPECT_EQ(fonts.ExitCode, 0);
  EXPECT_TRUE(std::regex_search(fonts.Output, std::regex("\nArial +TrueType +WinAnsi +no +no +no +6 +0\n")))
      << fonts.Output;
  auto images = pdftest::Run({"pdfimages", "-list", path_});
  EXPECT_TRUE(std::regex_search(images.Output, std::regex("\n +1 +0 image +2 +2 +rgb +3 +8 +image +no +8 +0 ")))
      << images.Output;
  auto text = pdftest::Run({"pdftotext", "-bbox", path_, "-"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text.Output, m,
                                std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                           "yMax=\"([0-9.]+)\">Hello</word>")))
      << text.Output;
  // The baseline lies 800 points up, that is 42 points from the top of an 842-point page.
  EXPECT_NEAR(std::stod(m[1]), 40.0, 0.01);
  // The word box spans the baseline, so yMin lies below 42 (842 - 800) and yMax lies above it.
  EXPECT_LT(std::stod(m[2]), 42.0);
  EXPECT_GT(std::stod(m[4]), 42.0);
  // Hello: 722 + 556 + 222 + 222 + 556 thousandths of 10 points.
  EXPECT_NEAR(std::stod(m[3]), 40 + 22.78, 0.01);
}

}  // namespace
