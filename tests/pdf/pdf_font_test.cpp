// Font look-up, TrueType font objects and their widths; the font service over the installed
// Liberation faces.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <filesystem>
#include <regex>
#include <set>

#include "fakefonts.h"
#include "pdf/pdffont.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

// Saves the whole document into an in-memory stream and returns the bytes, so a test can search
// the finished file; 45000 is passed to SaveToStream as it stands.
std::string Saved(TPdfDocument &doc) {
  TPdfMemoryStream m;
  doc.SaveToStream(m, 45000);
  return m.Data;
}

// Writes only this font's dictionary object through its InternalWriteTo and returns it as a
// string, so a test can compare one dictionary without the rest of the file.
std::string Dict(TPdfFont *f) { return pdftest::Written([&](TPdfWrite &w) { f->Data()->InternalWriteTo(w); }); }

// An installed font file as FreeType reads it: its "head" table tells one file from another
// (checksum, dates) and carries the font's revision.
struct tInstalledFace {
  // Where the face was found; its parent folder is what later tests compare to tell package
  // versions apart.
  std::filesystem::path Path;
  // Raw bytes of the face's "head" table, compared whole against what the font service returns to
  // find which installed file it opened.
  std::string Head;
  // The big-endian value of head bytes 4 to 7; higher means newer, and 0 is the starting value
  // only.
  uint32_t Revision = 0;
};

// Every face under /usr/share/fonts whose family is sFamily, whatever folder or package it came in.
std::vector<tInstalledFace> InstalledFaces(const std::string &sFamily) {
  std::vector<tInstalledFace> r;
  FT_Library lib;
  // If FreeType cannot start, the empty list makes the callers' "revisions not empty" assertion
  // fail instead of crashing.
  if (FT_Init_FreeType(&lib) != 0) return r;
  for (const auto &e : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
    // Only regular files ending in .ttf are read; other font formats in the tree are skipped.
    if (!e.is_regular_file() || e.path().extension() != ".ttf") continue;
    FT_Face face;
    // Files FreeType cannot open are skipped, and only face index 0 of each file is examined.
    if (FT_New_Face(lib, e.path().c_str(), 0, &face) != 0) continue;
    FT_ULong len = 0;
    // The first FT_Load_Sfnt_Table call passes a null buffer, so it only reports the table length;
    // at least 8 bytes are required so that bytes 4 to 7 exist for the revision.
    if (face->family_name && sFamily == face->family_name &&
        FT_Load_Sfnt_Table(face, TTAG_head, 0, nullptr, &len) == 0 && len >= 8) {
      tInstalledFace f;
      f.Path = e.path();
      f.Head.assign(len, '\0');
      // Second call, now with a buffer of the reported length, copies the table bytes into Head.
      FT_Load_Sfnt_Table(face, TTAG_head, 0, reinterpret_cast<FT_Byte *>(f.Head.data()), &len);
      // Folds bytes 4 to 7 most significant first; for example bytes 00 02 00 00 give 0x00020000.
      for (int i = 4; i < 8; ++i) f.Revision = (f.Revision << 8) | static_cast<uint8_t>(f.Head[i]);
      r.push_back(f);
    }
    // Every face opened is released here, whether or not its family matched.
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return r;
}

// Helvetica is not an installed family, so the lookup lands on Arial, and the style is written
// after a comma in the PDF name.
TEST(PdfFontLookup, HelveticaResolvesToArialWithStyleInTheName) {
  const std::pair<TPdfFontStyles, const char *> cases[] = {
      {0, "Arial"}, {fsBold, "Arial,Bold"}, {fsItalic, "Arial,Italic"}, {fsBold | fsItalic, "Arial,BoldItalic"}};
  for (const auto &[style, name] : cases) {
    // A fresh document per case keeps the resource name at F0, since each document's first font
    // gets F0.
    TPdfDocument doc(pdftest::OfficeFonts());
    doc.AddPage();
    TPdfFont *f = doc.Canvas()->SetFont("Helvetica", 15, style);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Name, name);
    EXPECT_EQ(f->ResourceName, "F0");
  }
}

// Covers the order of lookups: exact and case-insensitive names, known aliases, the fixed-pitch
// wish, wide-coverage families for unknown names, and the cases that yield no font.
TEST(PdfFontLookup, FallBackChain) {
  struct tCase {
    std::vector<std::string> Families;
    std::string Asked;
    // Passed as the last SetFont argument; in these cases it changes the outcome only for an
    // unknown family ("Unknown Mono" goes to Courier New rather than Arial).
    bool FixedWish;
    std::string Expected;  // PDF name, empty: no font
  };
  // The last two rows give no font: without Arial there is nothing for Helvetica, and a vertical
  // "@Arial" family does not count as Arial.
  const tCase cases[] = {
      {{"Arial", "Courier New", "Times New Roman"}, "Courier New", false, "CourierNew"},
      {{"Arial", "Courier New", "Times New Roman"}, "courier new", false, "CourierNew"},
      {{"Arial", "Courier New", "Times New Roman"}, "Helvetica Neue", false, "Arial"},
      {{"Arial", "Courier New", "Times New Roman"}, "Times", false, "TimesNewRoman"},
      {{"Arial", "Courier New", "Times New Roman"}, "CourierPS", false, "CourierNew"},
      {{"Arial", "Courier New", "Times New Roman"}, "Unknown Mono", true, "CourierNew"},
      {{"Arial", "Courier New", "Times New Roman"}, "Unknown", false, "Arial"},
      {{"Arial", "Code2000 Unicode"}, "Unknown", false, "Code2000Unicode"},
      {{"Arial", "Arial Unicode MS", "Any Unicode"}, "Unknown", false, "ArialUnicodeMS"},
      {{"Times New Roman"}, "Helvetica", false, ""},
      {{"@Arial", "Courier New"}, "Arial", false, ""},
  };
  for (const auto &tc : cases) {
    auto fonts = std::make_shared<platform::FakeFontService>();
    // Every family is backed by the same fake face, so only the family names decide which font is
    // chosen.
    for (const auto &f : tc.Families) fonts->AddFamily(f, pdftest::FakeFace(500));
    TPdfDocument doc(fonts);
    doc.AddPage();
    TPdfFont *f = doc.Canvas()->SetFont(tc.Asked, 10, 0, -1, -1, tc.FixedWish);
    if (tc.Expected.empty()) {
      EXPECT_EQ(f, nullptr) << tc.Asked;
      // A failed lookup writes nothing into the page's content stream.
      EXPECT_EQ(doc.Canvas()->Contents()->Content(), "");
    } else {
      ASSERT_NE(f, nullptr) << tc.Asked;
      EXPECT_EQ(f->Name, tc.Expected) << tc.Asked;
      // The name found through the chain is remembered for the next call.
      EXPECT_EQ(doc.Canvas()->SetFont(tc.Asked, 10, 0, -1, -1, tc.FixedWish), f);
    }
  }
}

// The list drops the "@" vertical variant and sorts without regard to case, so "b" sits between
// "Arial" and "courier New".
TEST(PdfFontLookup, FamilyListSortedIgnoringCaseWithoutVerticalVariants) {
  auto fonts = std::make_shared<platform::FakeFontService>();
  for (const char *f : {"times new roman", "@Arial", "Arial", "courier New", "Zed", "b"})
    fonts->AddFamily(f, pdftest::FakeFace(500));
  TPdfDocument doc(fonts);
  EXPECT_EQ(doc.TrueTypeFamilies(),
            (std::vector<std::string>{"Arial", "b", "courier New", "times new roman", "Zed"}));
  // Index lookup also ignores case and counts positions in the sorted list: "courier New" is
  // third, index 2.
  EXPECT_EQ(doc.GetTrueTypeFontIndex("COURIER NEW"), 2);
  EXPECT_EQ(doc.GetTrueTypeFontIndex("ZED"), 4);
  EXPECT_EQ(doc.GetTrueTypeFontIndex("Helvetica"), -1);
  // None of these families is taken as the fallback, so the index is -1.
  EXPECT_EQ(doc.FallbackFamilyIndex(), -1);
}

// Size does not split font objects but the style set does: bold with underline and plain bold are
// two objects with the same PDF name.
TEST(PdfFontObjects, OneObjectPerStyleWhateverTheSize) {
  auto fonts = pdftest::OfficeFonts();
  TPdfDocument doc(fonts);
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  TPdfFont *bold = c->SetFont("Helvetica", 15, fsBold | fsUnderline);
  TPdfFont *boldPlain = c->SetFont("Helvetica", 10, fsBold);
  TPdfFont *boldAgain = c->SetFont("Helvetica", 8, fsBold);
  EXPECT_NE(bold, boldPlain);
  EXPECT_EQ(boldPlain, boldAgain);
  EXPECT_EQ(bold->Name, "Arial,Bold");
  EXPECT_EQ(boldPlain->Name, "Arial,Bold");
  // Two style sets were asked for (bold with underline and plain bold), so two font objects exist.
  EXPECT_EQ(doc.FontList().size(), 2u);
  // The fake service counts one face opening per font object, not per SetFont call.
  EXPECT_EQ(fonts->OpenCount(), 2);
  // Each font takes two numbers at its first selection: dictionary, then descriptor.
  EXPECT_EQ(bold->Data()->ObjectNumber(), 6);
  EXPECT_EQ(boldPlain->Data()->ObjectNumber(), 8);
}

// A used font lists widths only from its lowest to its highest used code, and a font selected but
// never drawn with has no FirstChar, LastChar or Widths.
TEST(PdfFontObjects, DictionaryDescriptorAndWidths) {
  TPdfDocument doc(pdftest::OfficeFonts());
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  TPdfFont *arial = c->SetFont("Arial", 10);
  c->TextOut(1, 1, "AB");
  // Selected but never used for text; its object numbers (8 and 9) are still taken.
  TPdfFont *unused = c->SetFont("Times New Roman", 10);
  TPdfFont *courier = c->SetFont("Courier New", 10);
  c->TextOut(1, 1, "A B");
  const std::string f = Saved(doc);
  EXPECT_EQ(Dict(arial),
            "<</Type/Font/BaseFont/Arial/Subtype/TrueType/Encoding/WinAnsiEncoding/FontDescriptor 7 0 R"
            "/Name/F0/FirstChar 65/LastChar 66/Widths [667 667 ]>>");
  EXPECT_EQ(Dict(unused),
            "<</Type/Font/BaseFont/TimesNewRoman/Subtype/TrueType/Encoding/WinAnsiEncoding"
            "/FontDescriptor 9 0 R/Name/F1>>");
  // Fixed pitch: every code has the space's width.
  std::string widths = "[600 ";
  // Codes 33 to 64 are not used in "A B", so they get 0; with 32 and 65, 66 this makes 35 entries
  // for codes 32 to 66.
  for (int i = 33; i < 65; ++i) widths += "0 ";
  widths += "600 600 ]";
  EXPECT_EQ(Dict(courier),
            "<</Type/Font/BaseFont/CourierNew/Subtype/TrueType/Encoding/WinAnsiEncoding"
            "/FontDescriptor 11 0 R/Name/F2/FirstChar 32/LastChar 66/Widths " + widths + ">>");
  // Arial's descriptor is object 7, the number right after its dictionary object 6, and carries
  // the fake face's metrics.
  EXPECT_NE(f.find("7 0 obj\n<</Type/FontDescriptor/FontName/Arial/Ascent 700/CapHeight 666/Descent -200"
                   "/ItalicAngle 0/StemV 87/Flags 32/FontBBox[-100 -250 1000 900]>>\nendobj\n"),
            std::string::npos);
  pdftest::CheckedBytes("fake-fonts.pdf", f);
}

// The family name holds UTF-8 bytes above 127, so the PDF name is built from the face's PostScript
// name, given here as GrossSans, plus the ",Italic" suffix.
TEST(PdfFontObjects, FamilyNameOutsideAsciiTakesThePostScriptName) {
  auto fonts = std::make_shared<platform::FakeFontService>();
  fonts->AddFamily("Gro\xC3\x9F Sans", pdftest::FakeFace(500, false, "GrossSans"));
  fonts->AddFamily("Arial", pdftest::FakeFace(500));
  TPdfDocument doc(fonts);
  doc.AddPage();
  TPdfFont *f = doc.Canvas()->SetFont("Gro\xC3\x9F Sans", 10, fsItalic);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name, "GrossSans,Italic");
}

// The installed Liberation faces, presented under the names the writer asks for.
TEST(PdfFontSystem, AliasesAndFaces) {
  // The real platform font service, reading the faces installed on the machine.
  auto svc = platform::FontService();
  auto families = svc->TrueTypeFamilies();
  for (const char *f : {"Arial", "Courier New", "Times New Roman", "Liberation Sans"})
    EXPECT_NE(std::find(families.begin(), families.end(), f), families.end()) << f;
  // An unknown family gives a null face rather than a substitute.
  EXPECT_EQ(svc->OpenFace("No Such Family", false, false), nullptr);
  // The family is matched without regard to case; "arial" is served by the Liberation Sans regular
  // face.
  auto regular = svc->OpenFace("arial", false, false);
  auto bold = svc->OpenFace("Arial", true, false);
  auto italic = svc->OpenFace("Arial", false, true);
  ASSERT_TRUE(regular && bold && italic);
  EXPECT_EQ(regular->PostScriptName(), "LiberationSans");
  EXPECT_EQ(bold->PostScriptName(), "LiberationSans-Bold");
  EXPECT_EQ(regular->CharWidth('A'), 667);
  EXPECT_EQ(bold->CharWidth('A'), 722);
  // A code point outside Latin-1 still has a width in the installed face.
  EXPECT_EQ(regular->CharWidth(0x20AC), 556);
  EXPECT_EQ(italic->Metrics().ItalicAngle, -12);
  EXPECT_FALSE(regular->Metrics().FixedPitch);
  EXPECT_TRUE(svc->OpenFace("Courier New", false, false)->Metrics().FixedPitch);
  std::string head, file;
  // A named table comes back as raw bytes; the head table is 54 bytes long.
  ASSERT_TRUE(regular->RawTable("head", head));
  EXPECT_EQ(head.size(), 54u);
  // An empty tag returns the whole font file, whose first four bytes are then compared.
  ASSERT_TRUE(regular->RawTable("", file));
  EXPECT_EQ(file.substr(0, 4), std::string("\x00\x01\x00\x00", 4));
  // A tag the face does not have gives false.
  EXPECT_FALSE(regular->RawTable("zzzz", head));
}

// Machines with the older Liberation package beside the newer one (a browser brings it) have
// two faces for every style: all four styles of a family come from the newest one, and the
// wide-coverage family's book face is not one of its condensed faces.
TEST(PdfFontSystem, EveryStyleOfAFamilyFromItsNewestVersion) {
  struct tCase {
    const char *Asked, *Installed;
    // With two packages installed, the check below would pass trivially if only one version were
    // present, so at least two revisions are required.
    bool TwoVersions;  // both Liberation packages are installed, as the set-up script leaves them
    const char *PostScript[4];  // regular, bold, italic, bold italic
  };
  const tCase cases[] = {
      {"Arial",
       "Liberation Sans",
       true,
       {"LiberationSans", "LiberationSans-Bold", "LiberationSans-Italic",
        "LiberationSans-BoldItalic"}},
      {"Times New Roman",
       "Liberation Serif",
       true,
       {"LiberationSerif", "LiberationSerif-Bold", "LiberationSerif-Italic",
        "LiberationSerif-BoldItalic"}},
      {"Courier New",
       "Liberation Mono",
       true,
       {"LiberationMono", "LiberationMono-Bold", "LiberationMono-Italic",
        "LiberationMono-BoldItalic"}},
      {"Arial Unicode MS",
       "DejaVu Sans",
       false,
       {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSans-Oblique", "DejaVuSans-BoldOblique"}},
  };
  auto svc = platform::FontService();
  for (const tCase &tc : cases) {
    const auto installed = InstalledFaces(tc.Installed);
    std::set<uint32_t> revisions;
    for (const auto &f : installed) revisions.insert(f.Revision);
    ASSERT_FALSE(revisions.empty()) << tc.Installed;
    if (tc.TwoVersions) {
      // Without a second revision the test would not show that the newest one is chosen.
      ASSERT_GE(revisions.size(), 2u) << tc.Installed << ": only one version installed";
    }
    std::set<std::filesystem::path> folders;
    for (int style = 0; style < 4; ++style) {
      // Style bit 1 asks for bold and bit 2 for italic, so 0 to 3 walk regular, bold, italic, bold
      // italic, in the order of PostScript.
      auto face = svc->OpenFace(tc.Asked, style & 1, style & 2);
      ASSERT_NE(face, nullptr) << tc.Asked << " " << style;
      EXPECT_EQ(face->PostScriptName(), tc.PostScript[style]);
      std::string head;
      ASSERT_TRUE(face->RawTable("head", head));
      auto it = std::find_if(installed.begin(), installed.end(),
                             [&](const tInstalledFace &f) { return f.Head == head; });
      ASSERT_NE(it, installed.end()) << tc.PostScript[style];
      // std::set keeps revisions in ascending order, so its last element is the highest installed
      // revision.
      EXPECT_EQ(it->Revision, *revisions.rbegin()) << it->Path;
      folders.insert(it->Path.parent_path());
    }
    // All four styles must have come from one folder, so no style mixes package versions.
    EXPECT_EQ(folders.size(), 1u) << tc.Asked;
  }
}

// The same on a page: a file using every style of the three families embeds (whole) exactly the
// files of the newest version's folder, one set for all twelve fonts.
TEST(PdfFontSystem, SheetOfEveryStyleEmbedsOneFileSet) {
  TPdfDocument doc;
  doc.EmbedTrueTypeFonts = true;
  doc.EmbedWholeTrueTypeFonts = true;
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  int y = 800;
  for (const char *family : {"Arial", "Times New Roman", "Courier New"})
    for (int style = 0; style < 4; ++style) {  // regular, bold, italic, bold italic
      // The loop counter is used directly as the style set, in the order noted on the loop.
      c->SetFont(family, 10, static_cast<TPdfFontStyles>(style));
      // y drops 20 points before each line, from 780 down to 560, so no two lines overlap.
      c->TextOut(40, y -= 20, "Task sheet");
    }
  const std::string path = pdftest::SaveToTestFile(doc, "every-style.pdf");
  const std::string fonts = pdftest::Run({"pdffonts", path}).Output;
  // In pdffonts output the three columns after the encoding are embedded, subset and ToUnicode:
  // embedded, whole, no ToUnicode map.
  const std::regex embeddedWhole(" TrueType +WinAnsi +yes no  no ");
  EXPECT_EQ(std::distance(std::sregex_iterator(fonts.begin(), fonts.end(), embeddedWhole),
                          std::sregex_iterator()),
            12)
      << fonts;

  // Keyed by file content so an embedded stream can be traced back to the file it was copied from.
  std::map<std::string, std::filesystem::path> byContent;  // every installed face of the families
  std::filesystem::path newest[3];
  int k = 0;
  for (const char *family : {"Liberation Sans", "Liberation Serif", "Liberation Mono"}) {
    uint32_t iNewest = 0;
    for (const auto &f : InstalledFaces(family)) {
      byContent[testsupport::ReadFile(f.Path.string())] = f.Path;
      // The folder of the highest revision wins; with ">=" a later file with an equal revision
      // replaces an earlier one.
      if (f.Revision >= iNewest) iNewest = f.Revision, newest[k] = f.Path.parent_path();
    }
    ++k;
  }
  // All three families must share one newest folder, or no single folder could hold every embedded
  // file.
  ASSERT_EQ(newest[0], newest[1]);
  ASSERT_EQ(newest[0], newest[2]);
  int iEmbedded = 0;
  for (const std::string &raw : pdftest::RawStreams(testsupport::ReadFile(path))) {
    const std::string inflated = pdftest::Inflate(raw);
    // When inflating gives nothing, the stream is taken as stored.
    const std::string &s = inflated.empty() ? raw : inflated;
    // Streams that do not begin with these four bytes, such as page content, are skipped.
    if (s.compare(0, 4, std::string("\0\1\0\0", 4)) != 0) continue;
    ++iEmbedded;
    auto it = byContent.find(s);
    ASSERT_NE(it, byContent.end()) << "an embedded face that is no installed file";
    EXPECT_EQ(it->second.parent_path(), newest[0]) << it->second;
  }
  // One embedded stream per family and style: 3 families times 4 styles.
  EXPECT_EQ(iEmbedded, 12);
}

// Fonts are not embedded by default, and text widths follow the chosen face's metrics.
TEST(PdfFontSystem, SheetFacesInTheFile) {
  TPdfDocument doc;
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  c->SetFont("Helvetica", 15, fsBold | fsUnderline);
  c->TextOut(40, 800, "HEADING");
  c->SetFont("Courier New", 10);
  c->TextOut(40, 700, "PAGE TEXT");
  c->SetFont("Times", 10, fsItalic);
  c->TextOut(40, 600, "Serif");
  // At 10 points each thousandth is a hundredth of a point: 556+444+333+278+278 = 1889
  // thousandths, so 18.89 points.
  EXPECT_FLOAT_EQ(c->TextWidth("Serif"), (556 + 444 + 333 + 278 + 278) / 100.0f);
  const std::string path = pdftest::SaveToTestFile(doc, "sheet-fonts.pdf");
  auto out = pdftest::Run({"pdffonts", path}).Output;
  for (const char *name : {"Arial,Bold", "CourierNew", "TimesNewRoman,Italic"})
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\n") + name + " +TrueType +WinAnsi +no +no +no ")))
        << name << "\n" << out;
  auto text = pdftest::Run({"pdftotext", "-bbox", path, "-"}).Output;
  // Courier New: 600 thousandths per character at 10 points.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" "
                                                     "yMax=\"[0-9.]+\">TEXT</word>")))
      << text;
  // "TEXT" starts after the five characters "PAGE " at 6 points each, 40+30 = 70, and ends after
  // nine characters, 40+54 = 94.
  EXPECT_NEAR(std::stod(m[1]), 40 + 5 * 6.0, 0.01);
  EXPECT_NEAR(std::stod(m[2]), 40 + 9 * 6.0, 0.01);
}

}  // namespace
