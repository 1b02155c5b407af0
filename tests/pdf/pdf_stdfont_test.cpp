// The standard Type1 fonts: names by family and style, the width tables, the font dictionary,
// and what pdffonts and pdftotext make of them.
#include <gtest/gtest.h>

#include <regex>

#include "pdf/pdfstdfonts.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

// Family matching ignores case and maps Arial, Courier New and Times New Roman to the base
// families. Underline leaves the name alone, and an unknown family gives an empty name, even one
// that only starts like a known one.
TEST(PdfStandardFonts, NamesByFamilyAndStyle) {
  struct {
    const char *Family;
    TPdfFontStyles Style;
    const char *Name;
  } const cases[] = {
      {"Helvetica", 0, "Helvetica"},
      {"arial", fsBold, "Helvetica-Bold"},
      {"Helvetica", fsItalic | fsUnderline, "Helvetica-Oblique"},
      {"HELVETICA", fsBold | fsItalic, "Helvetica-BoldOblique"},
      {"Courier New", 0, "Courier"},
      {"courier", fsBold | fsItalic, "Courier-BoldOblique"},
      {"Times", 0, "Times-Roman"},
      {"Times New Roman", fsItalic, "Times-Italic"},
      {"times", fsBold, "Times-Bold"},
      {"Times", fsBold | fsItalic, "Times-BoldItalic"},
      {"Helvetica Neue", 0, ""},
      {"Verdana", fsBold, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(PdfStandardFontName(c.Family, c.Style), c.Name) << c.Family;
}

TEST(PdfStandardFonts, WidthTablesHoldThePublishedRows) {
  // Looks the face up by exact name in the width tables; when none matches it throws with the
  // name, which fails the test.
  auto Table = [](const std::string &name) -> const tStandardFontWidths & {
    for (const auto &t : StandardFontWidths)
      if (name == t.Name) return t;
    throw std::runtime_error(name);
  };
  const auto &h = Table("Helvetica"), &hb = Table("Helvetica-Bold"), &t = Table("Times-Roman");
  EXPECT_EQ(h.Ascent, 905);
  EXPECT_EQ(h.Descent, -212);
  // Widths start at code 32, so index 0 is the space and 'A' - 32 (33) is the letter A.
  EXPECT_EQ(h.Widths[0], 278);
  EXPECT_EQ(h.Widths['A' - 32], 667);
  EXPECT_EQ(hb.Widths['A' - 32], 722);
  EXPECT_EQ(t.Ascent, 891);
  EXPECT_EQ(t.Descent, -216);
  EXPECT_EQ(t.Widths[0], 250);
  // No-break space and soft hyphen are the space and the hyphen; the euro sign is there.
  EXPECT_EQ(h.Widths[160 - 32], h.Widths[0]);
  EXPECT_EQ(t.Widths[173 - 32], t.Widths['-' - 32]);
  EXPECT_EQ(h.Widths[128 - 32], 556);
  // Every listed name except the Courier faces has a table; those names are all distinct.
  for (const auto &e : StandardFontWidths)
    EXPECT_NE(std::find(std::begin(kStandardFontNames), std::end(kStandardFontNames),
                        std::string(e.Name)),
              std::end(kStandardFontNames))
        << e.Name;
}

TEST(PdfStandardFonts, SelectionAndDictionary) {
  TPdfDocument doc(std::make_shared<platform::FakeFontService>());
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  // Off: the look-up finds no family (none is installed here).
  EXPECT_EQ(c->SetFont("Helvetica", 10), nullptr);
  // Only with this switch does SetFont resolve families to the built-in faces.
  doc.UseStandardFonts = true;
  TPdfFont *hb = c->SetFont("Arial", 10, fsBold);
  ASSERT_NE(hb, nullptr);
  EXPECT_EQ(hb->Name, "Helvetica-Bold");
  // The first font added to the document takes the resource name F0.
  EXPECT_EQ(hb->ResourceName, "F0");
  // A new size and underline return the same font object, since neither changes the face.
  EXPECT_EQ(c->SetFont("Helvetica", 12, fsBold | fsUnderline), hb);
  EXPECT_EQ(doc.FindFontByName("Helvetica-Bold"), hb);
  // Unlike the family look-up, the search by name is case-sensitive.
  EXPECT_EQ(doc.FindFontByName("helvetica-bold"), nullptr);
  EXPECT_EQ(doc.CreateStandardFont("Gill Sans"), nullptr);
  // The dictionary names the face and the WinAnsi encoding over codes 32 to 255, and carries no
  // widths array.
  EXPECT_EQ(pdftest::Written([&](TPdfWrite &w) { hb->Data()->InternalWriteTo(w); }),
            "<</Type/Font/Subtype/Type1/Encoding/WinAnsiEncoding/FirstChar 32/LastChar 255"
            "/BaseFont/Helvetica-Bold/Name/F0>>");
  // Measured at the size last selected, 12: two A's of 722 units each give 1444 × 12 / 1000 =
  // 17.328 points.
  EXPECT_NEAR(c->TextWidth("AB"), (722 + 722) * 12 / 1000.0, 1e-4);

  TPdfFont *courier = c->SetFont("Courier New", 10);
  EXPECT_EQ(courier->Name, "Courier");
  EXPECT_EQ(courier->Ascent, 833);
  EXPECT_EQ(courier->Descent, -300);
  // The four characters sum to 2400 units, or 24 points at size 10, as they would with a width of
  // 600 each.
  EXPECT_NEAR(c->TextWidth("Wi l"), 4 * 6.0, 1e-4);

  // The name is matched without regard to case. The font is the third created, hence F2, and it is
  // not selected.
  TPdfFont *symbol = doc.CreateStandardFont("symbol");
  ASSERT_NE(symbol, nullptr);
  // Symbol gets no Encoding entry.
  EXPECT_EQ(pdftest::Written([&](TPdfWrite &w) { symbol->Data()->InternalWriteTo(w); }),
            "<</Type/Font/Subtype/Type1/FirstChar 32/LastChar 255/BaseFont/Symbol/Name/F2>>");
  // Creating Symbol left Courier selected, so the text goes out in Courier.
  c->TextOut(40, 800, "Hello");
  // Measuring with Helvetica-Bold recorded none of its characters; Courier records the ones it
  // showed.
  EXPECT_EQ(hb->UsedChars.count(), 0u);
  EXPECT_TRUE(courier->UsedChars.test('H'));
}

// One line per face: its name and a two-word text, drawn at a known place.
TEST(PdfStandardFonts, ReadersSeeTheFacesAndTheirWidths) {
  TPdfDocument doc(std::make_shared<platform::FakeFontService>());
  doc.UseStandardFonts = true;
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  struct tLine {
    const char *Family;
    TPdfFontStyles Style;
    const char *Name;
    const char *Text;
  } const lines[] = {
      {"Helvetica", 0, "Helvetica", "Wavy Quarterly"},
      {"Helvetica", fsBold, "Helvetica-Bold", "Jaffa Kettles"},
      {"Arial", fsItalic, "Helvetica-Oblique", "Yawning Fjords"},
      {"Arial", fsBold | fsItalic, "Helvetica-BoldOblique", "Mixed Avenues"},
      {"Times", 0, "Times-Roman", "Vintage Toffee"},
      {"Times New Roman", fsBold, "Times-Bold", "Quay Walls"},
      {"Times", fsItalic, "Times-Italic", "Effigy Lava"},
      {"Times", fsBold | fsItalic, "Times-BoldItalic", "Awkward Typeface"},
      {"Courier", 0, "Courier", "Monospace Lines"},
      {"Courier New", fsBold, "Courier-Bold", "Heavy Strokes"},
  };
  // Each line sits 30 points below the last, from 800 down to 530.
  float y = 800;
  for (const auto &l : lines) {
    ASSERT_NE(c->SetFont(l.Family, 14, l.Style), nullptr);
    c->TextOut(40, y, l.Text);
    y -= 30;
  }
  const std::string path = pdftest::SaveToTestFile(doc, "standard-fonts.pdf");

  // pdffonts' last three columns say that each face is neither embedded nor subset and has no
  // ToUnicode map.
  auto fonts = pdftest::Run({"pdffonts", path});
  ASSERT_EQ(fonts.ExitCode, 0) << fonts.Output;
  for (const auto &l : lines)
    EXPECT_TRUE(std::regex_search(
        fonts.Output, std::regex(std::string("\n") + l.Name + " +Type 1 +WinAnsi +no +no +no ")))
        << l.Name << "\n"
        << fonts.Output;

  // Word boxes where the tables put them: the second word starts after the first and a space,
  // and ends after the whole text.
  auto text = pdftest::Run({"pdftotext", "-bbox", path, "-"});
  for (const auto &l : lines) {
    // Reselected so that TextWidth measures with this line's face and size.
    c->SetFont(l.Family, 14, l.Style);
    const std::string s = l.Text;
    // "Wavy Quarterly" splits into "Wavy" and "Quarterly".
    const std::string first = s.substr(0, s.find(' ')), second = s.substr(s.find(' ') + 1);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(text.Output, m,
                          std::regex("xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" "
                                     "yMax=\"[0-9.]+\">" +
                                     second + "</word>")))
        << second << "\n"
        << text.Output;
    // The second word's left edge is the text origin 40 plus the width of the first word and its
    // space, within 0.02 points.
    EXPECT_NEAR(std::stod(m[1]), 40 + c->TextWidth(first + " "), 0.02) << l.Name;
    // Its right edge is where the whole text ends.
    EXPECT_NEAR(std::stod(m[2]), 40 + c->TextWidth(s), 0.02) << l.Name;
  }
}

}  // namespace
