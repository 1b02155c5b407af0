// Unicode text: runs of WinAnsi literals and twin glyph strings with font fall-back, the
// Unicode twin's dictionaries, embedding with subsets, and shaped text in several scripts, as
// bytes and as poppler, mupdf and qpdf read the files. Fonts are the installed Liberation,
// DejaVu, Lohit Devanagari and WenQuanYi faces.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <regex>

#include "pdf/pdfembed.h"
#include "pdf/pdffont.h"
#include "pdf/pdfshaper.h"
#include "pdf/pdftexts.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

constexpr const char *kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr const char *kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char *kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Glyph id and advance in 1/1000 em of a character, as FreeType reads the font file.
struct tGlyph {
  unsigned Id = 0;
  int Width = 0;
};
tGlyph GlyphOf(const char *sPath, char32_t c) {
  FT_Library lib;
  FT_Face face;
  tGlyph g;
  if (FT_Init_FreeType(&lib) != 0) return g;
  if (FT_New_Face(lib, sPath, 0, &face) == 0) {
    g.Id = FT_Get_Char_Index(face, c);
    if (FT_Load_Glyph(face, g.Id, FT_LOAD_NO_SCALE) == 0)
      g.Width = static_cast<int>(face->glyph->metrics.horiAdvance * 1000 / face->units_per_EM);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return g;
}

std::string Hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// A one-page document whose texts are UTF-8, with Arial at 10 points selected.
struct tUnicodePage {
  TPdfDocument Doc;
  TPdfCanvas *C;
  explicit tUnicodePage(bool bSelectFont = true, bool bPdfA1 = false)
      : Doc(false, bPdfA1, nullptr) {
    Doc.SetCodePage(65001);
    Doc.AddPage();
    C = Doc.Canvas();
    if (bSelectFont) C->SetFont("Arial", 10);
  }
  std::string Content() { return C->Contents()->Content(); }
};

std::string Saved(TPdfDocument &doc) {
  TPdfMemoryStream m;
  doc.SaveToStream(m, 45000);
  return m.Data;
}

// Every stream of the file, inflated when it is compressed.
std::vector<std::string> Streams(const std::string &sFile) {
  std::vector<std::string> r;
  for (const std::string &s : pdftest::RawStreams(sFile)) {
    std::string t = pdftest::Inflate(s);
    r.push_back(t.empty() ? s : t);
  }
  return r;
}

// pdftotext's text with the direction marks it puts around right-to-left lines taken out and
// trailing blanks, line ends and the page break dropped.
std::string ExtractedText(const std::string &sPath) {
  pdftest::tRun r = pdftest::Run({"pdftotext", "-enc", "UTF-8", sPath, "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::string s = std::regex_replace(r.Output, std::regex("\xE2\x80[\xAA-\xAE]"), "");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\f' || s.back() == ' ')) s.pop_back();
  return s;
}

// mupdf renders the page; only its notice that it was built without colour management may appear.
void ExpectCleanRender(const std::string &sPath) {
  const std::string sPng = sPath + ".png";
  pdftest::tRun r = pdftest::Run({"mutool", "draw", "-q", "-o", sPng, sPath});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::string sRest = std::regex_replace(r.Output, std::regex("[^\n]*ICC[^\n]*\n?"), "");
  EXPECT_EQ(sRest, "") << sPath;
}

// The matches of a pattern in a text: each one's first group, or the whole match without one.
std::vector<std::string> Matches(const std::string &sText, const std::string &sPattern) {
  const std::regex re(sPattern);
  std::vector<std::string> r;
  for (auto it = std::sregex_iterator(sText.begin(), sText.end(), re); it != std::sregex_iterator();
       ++it)
    r.push_back(it->size() > 1 && (*it)[1].matched ? (*it)[1].str() : it->str());
  return r;
}

std::string Fonts(const std::string &sPath) {
  pdftest::tRun r = pdftest::Run({"pdffonts", sPath});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  return r.Output;
}

// ---------------------------------------------------------------------------------------------
// Runs, byte for byte

TEST(PdfUnicodeRuns, WinAnsiTextIsOneLiteral) {
  tUnicodePage p;
  p.C->TextOut(1, 1, "Grüße – (x)");
  EXPECT_EQ(p.Content(), "/F0 10 Tf\nBT\n1 1 Td\n(Gr\xFC\xDF" "e \x96 \\(x\\)) Tj\nET\n");
  EXPECT_EQ(p.Doc.FontList().size(), 1u);  // no twin
}

TEST(PdfUnicodeRuns, WithoutAFontWhat1252CannotHoldIsAQuestionMark) {
  tUnicodePage p(false);
  p.C->TextOut(1, 1, "aЖb");
  EXPECT_EQ(p.Content(), "BT\n1 1 Td\n(a?b) Tj\nET\n");
}

TEST(PdfUnicodeRuns, FallBackSwitchSequence) {
  const tGlyph zhe = GlyphOf(kLiberationSans, U'Ж'), king = GlyphOf(kDejaVuSans, U'♔');
  ASSERT_NE(zhe.Id, 0u);
  ASSERT_NE(king.Id, 0u);
  ASSERT_EQ(GlyphOf(kLiberationSans, U'♔').Id, 0u);  // only the fall-back family has it

  tUnicodePage p;
  p.C->TextOut(1, 1, "aЖ♔Ж");
  // F1: Arial's twin; F2: the fall-back family in Arial's style, F3 its twin.
  EXPECT_EQ(p.Content(), "/F0 10 Tf\nBT\n1 1 Td\n(a) Tj\n/F1 10 Tf\n<" + Hex4(zhe.Id) + "> Tj\n/F3 10 Tf\n<" +
                             Hex4(king.Id) + "> Tj\n/F1 10 Tf\n<" + Hex4(zhe.Id) + "> Tj\nET\n");
  ASSERT_EQ(p.Doc.FontList().size(), 4u);
  EXPECT_EQ(p.Doc.FontList()[2]->Name, "ArialUnicodeMS");
  EXPECT_FLOAT_EQ(p.C->TextWidth("A"), 6.67f);  // measured in Arial's widths with its twin selected

  // Text after it is written in the caller's font again; the next-line operator goes to the
  // first show operator only; a no-break space is a space of the WinAnsi font.
  p.C->WriteText("Жa", 1);
  p.C->WriteText("Ж\u00A0b", 0);
  p.C->WriteText("c", 0);
  EXPECT_EQ(p.Content().substr(p.Content().rfind("ET\n") + 3),
            "<" + Hex4(zhe.Id) + "> '\n/F0 10 Tf\n(a) Tj\n/F1 10 Tf\n<" + Hex4(zhe.Id) +
                "> Tj\n/F0 10 Tf\n( b) Tj\n(c) Tj\n");
  const std::string f = Saved(p.Doc);
  EXPECT_NE(f.find("/FirstChar 32/LastChar 99/Widths [278 "), std::string::npos);
}

TEST(PdfUnicodeRuns, MissingGlyphWithoutFallBack) {
  {
    tUnicodePage p;
    p.Doc.UseFontFallBack = false;
    p.C->TextOut(1, 1, "♔");
    EXPECT_EQ(p.Content(), "/F0 10 Tf\nBT\n1 1 Td\n/F1 10 Tf\n<0000> Tj\nET\n");
  }
  {
    // PDF/A-1 allows no character that no font can show.
    tUnicodePage p(true, true);
    try {
      p.C->TextOut(1, 1, "a\uA9C0");
      ADD_FAILURE() << "no exception";
    } catch (const EPdfInvalidOperation &e) {
      EXPECT_STREQ(e.what(), pdftext::kPdfA1NoFallback);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The twin's dictionaries

TEST(PdfUnicodeTwin, DescendantWidthsAndTwoGlyphToUnicodeMap) {
  const tGlyph zhe = GlyphOf(kLiberationSans, U'Ж'), ya = GlyphOf(kLiberationSans, U'Я');
  tUnicodePage p;
  p.C->TextOut(1, 1, "ЯЖ");
  const std::string f = pdftest::CheckedBytes("twin.pdf", Saved(p.Doc));
  const std::string file = testsupport::ReadFile(f);
  // Objects: 6/7 Arial and its descriptor, 8 the twin; at the save 9 the twin's own descriptor
  // and 10 its font file (Arial is not embedded, its twin always is), 11 the descendant, 12 the
  // map.
  std::smatch tag;
  ASSERT_TRUE(
      std::regex_search(file, tag,
                        std::regex("8 0 obj\n<</Type/Font/BaseFont/([A-Z]{6})\\+Arial/Subtype/Type0"
                                   "/Encoding/Identity-H/Name/F1/DescendantFonts\\[11 0 R\\]"
                                   "/ToUnicode 12 0 R>>")))
      << file.substr(0, 3000);
  const std::string sName = tag[1].str() + "+Arial";
  EXPECT_NE(file.find("9 0 obj\n<</Type/FontDescriptor/FontName/" + sName +
                      "/Ascent 728/CapHeight 666/Descent -210/ItalicAngle 0/StemV 87/Flags 32"
                      "/FontBBox[-544 -303 1302 980]/FontFile2 10 0 R>>"),
            std::string::npos);
  EXPECT_NE(
      file.find("11 0 obj\n<</Type/Font/Subtype/CIDFontType2/BaseFont/" + sName +
                "/CIDSystemInfo <</Supplement 0/Ordering(Identity)/Registry(Adobe)>>/DW 278/W [" +
                std::to_string(zhe.Id) + "[" + std::to_string(zhe.Width) + "]" +
                std::to_string(ya.Id) + "[" + std::to_string(ya.Width) +
                "]]/FontDescriptor 9 0 R>>"),
      std::string::npos);
  const std::string sMap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<<\n/Registry (F1+0)\n"
      "/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /F1+0 def\n/CMapType 2 def\n1 begincodespacerange\n"
      "<0000> <FFFF>\nendcodespacerange\n2 beginbfchar\n<" +
      Hex4(zhe.Id) + "> <0416>\n<" + Hex4(ya.Id) +
      "> <042F>\nendbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  const auto streams = Streams(file);
  EXPECT_NE(std::find(streams.begin(), streams.end(), sMap), streams.end());
  EXPECT_EQ(ExtractedText(f), "ЯЖ");
  const std::string fonts = Fonts(f);
  EXPECT_NE(
      fonts.find(sName + "                         CID TrueType      Identity-H       yes yes yes"),
      std::string::npos)
      << fonts;
}

// A face made of given tables, for character maps the installed fonts do not have.
class tTableFace : public platform::IFontFace {
public:
  explicit tTableFace(std::map<std::string, std::string> t) : tables_(std::move(t)) {}
  const platform::tFontMetrics &Metrics() const override { return metrics_; }
  int CharWidth(uint32_t) override { return 500; }
  std::string PostScriptName() override { return ""; }
  bool RawTable(const std::string &sTag, std::string &sData) override {
    auto it = tables_.find(sTag);
    if (it == tables_.end()) return false;
    sData = it->second;
    return true;
  }

private:
  std::map<std::string, std::string> tables_;
  platform::tFontMetrics metrics_;
};

class tTableFonts : public platform::IFontService {
public:
  explicit tTableFonts(std::map<std::string, std::string> t) : tables_(std::move(t)) {}
  std::vector<std::string> TrueTypeFamilies() override { return {"Crafted"}; }
  std::unique_ptr<platform::IFontFace> OpenFace(const std::string &, bool, bool) override {
    return std::make_unique<tTableFace>(tables_);
  }

private:
  std::map<std::string, std::string> tables_;
};

std::string Be16(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned x : v) s += static_cast<char>((x >> 8) & 0xFF), s += static_cast<char>(x & 0xFF);
  return s;
}

TEST(PdfUnicodeTwin, CharacterMapsAndWidthsReadFromTheTables) {
  // Format 4 with two segments: Ж..И by delta (glyphs 10..12), and the closing 0xFFFF one; then
  // the same with Ж, З looked up in the glyph array (20 + delta 3, and 0: no glyph).
  const std::string byDelta = Be16({4, 32, 0, 4, 0, 0, 0, 0x0418, 0xFFFF, 0, 0x0416, 0xFFFF, 64500, 1, 0, 0});
  const std::string byArray = Be16({4, 36, 0, 4, 0, 0, 0, 0x0417, 0xFFFF, 0, 0x0416, 0xFFFF, 3, 1, 4, 0, 20, 0});
  auto cmap = [](const std::string &sub) { return Be16({0, 1, 3, 1, 0, 12}) + sub; };
  std::string head(54, '\0'), hhea(36, '\0'), hmtx, maxp = Be16({1, 0, 30});
  head.replace(18, 2, Be16({1000}));  // units per em that are no power of two
  hhea.replace(34, 2, Be16({11}));    // long metrics for glyphs 0..10 only
  for (unsigned g = 0; g < 11; ++g) hmtx += Be16({100 * g + 50, 0});
  struct tCase {
    std::string Cmap, Text, Hex, W;
  };
  const tCase cases[] = {
      {cmap(byDelta), "ЖЗ", "<000A000B>", "/W [10[1050]11[1050]]"},  // glyph 11 takes the last advance
      {cmap(byArray), "ЖЗ", "<00170000>", "/W [23[1050]]"},
      {cmap(byDelta).substr(0, 30), "Ж", "<0000>", "/W []"},  // cut short: no map
      {cmap(Be16({12, 0, 0})), "Ж", "<0000>", "/W []"},       // not format 4
      {Be16({0, 40}), "Ж", "<0000>", "/W []"},                // records past the end
  };
  for (const tCase &tc : cases) {
    TPdfDocument doc(std::make_shared<tTableFonts>(
        std::map<std::string, std::string>{{"cmap", tc.Cmap}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"maxp", maxp}}));
    doc.SetCodePage(65001);
    doc.AddPage();
    doc.Canvas()->SetFont("Crafted", 10);
    doc.Canvas()->TextOut(1, 1, tc.Text);
    EXPECT_NE(doc.Canvas()->Contents()->Content().find(tc.Hex + " Tj"), std::string::npos) << tc.Hex;
    EXPECT_NE(Saved(doc).find(tc.W + "/FontDescriptor"), std::string::npos) << tc.W;
  }
}

// ---------------------------------------------------------------------------------------------
// Embedding

TEST(PdfEmbedding, SubsetsCarryATagAndStaySmall) {
  tUnicodePage p;
  p.Doc.EmbedTrueTypeFonts = true;
  p.C->TextOut(40, 800, "Embedded text, Ελληνικά and Кириллица");
  const std::string f = pdftest::SaveToTestFile(p.Doc, "subset.pdf");
  const std::string fonts = Fonts(f);
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(fonts, m1, std::regex(R"(\n([A-Z]{6})\+Arial +TrueType +WinAnsi +yes yes no )")))
      << fonts;
  ASSERT_TRUE(std::regex_search(fonts, m2, std::regex(R"(\n([A-Z]{6})\+Arial +CID TrueType +Identity-H +yes yes yes )")))
      << fonts;
  EXPECT_EQ(m1[1], m2[1]);  // one subset serves both
  const std::string file = testsupport::ReadFile(f);
  std::smatch len;
  ASSERT_TRUE(std::regex_search(file, len, std::regex(R"(/Length1 (\d+))")));
  EXPECT_LT(std::stoul(len[1]), testsupport::ReadFile(kLiberationSans).size() / 4);
  EXPECT_EQ(ExtractedText(f), "Embedded text, Ελληνικά and Кириллица");
  ExpectCleanRender(f);
}

TEST(PdfEmbedding, WholeFontsAndFamiliesNeverEmbedded) {
  {
    tUnicodePage p;
    p.Doc.EmbedTrueTypeFonts = true;
    p.Doc.EmbedWholeTrueTypeFonts = true;
    p.C->TextOut(40, 800, "Whole");
    const std::string f = pdftest::SaveToTestFile(p.Doc, "whole.pdf");
    EXPECT_TRUE(std::regex_search(Fonts(f), std::regex(R"(\nArial +TrueType +WinAnsi +yes no  no )")));
    const std::string file = testsupport::ReadFile(f);
    EXPECT_NE(file.find("/Length1 " + std::to_string(testsupport::ReadFile(kLiberationSans).size())),
              std::string::npos);
    ExpectCleanRender(f);
  }
  {
    tUnicodePage p;
    p.Doc.EmbedTrueTypeFonts = true;
    p.Doc.NeverEmbedTrueTypeFonts = {"arial"};
    p.C->TextOut(40, 800, "Never");
    EXPECT_EQ(Saved(p.Doc).find("FontFile2"), std::string::npos);
  }
}

// A twin's codes are glyph ids of its own face, which a reader cannot replace by another face:
// twins are embedded as subsets whatever the WinAnsi fonts' rule says, and that rule still
// decides for the WinAnsi fonts.
TEST(PdfEmbedding, TwinsAreEmbeddedAsSubsetsWhateverTheRule) {
  struct tCase {
    const char *Name;
    bool Embed;
    std::vector<std::string> Never;
  };
  const tCase cases[] = {{"off", false, {}}, {"never", true, {"arial", "Arial Unicode MS"}}};
  for (const tCase &tc : cases) {
    tUnicodePage p;
    p.Doc.EmbedTrueTypeFonts = tc.Embed;
    p.Doc.NeverEmbedTrueTypeFonts = tc.Never;
    p.C->TextOut(40, 800, "Plain Кириллица ♔");  // the king only in the fall-back family
    const std::string f = pdftest::SaveToTestFile(p.Doc, std::string("twin-") + tc.Name + ".pdf");
    const std::string fonts = Fonts(f);
    EXPECT_EQ(Matches(fonts, R"(\nArial +TrueType +WinAnsi +no  no  no )").size(), 1u) << fonts;
    EXPECT_EQ(Matches(fonts, R"(CID TrueType)").size(), 2u) << fonts;
    EXPECT_EQ(
        Matches(fonts,
                R"(\n[A-Z]{6}\+(Arial|ArialUnicodeMS) +CID TrueType +Identity-H +yes yes yes )")
            .size(),
        2u)
        << tc.Name << "\n"
        << fonts;
    const std::string file = testsupport::ReadFile(f);
    const auto lengths = Matches(file, R"(/Length1 (\d+))");
    EXPECT_EQ(lengths.size(), 2u);
    for (const std::string &len : lengths)
      EXPECT_LT(std::stoul(len), testsupport::ReadFile(kLiberationSans).size() / 4);
    // Neither reader substitutes a face for the glyph ids (nor warns that it would).
    const pdftest::tRun text = pdftest::Run({"pdftotext", "-enc", "UTF-8", f, "-"});
    EXPECT_EQ(text.Output.find("non-embedded"), std::string::npos) << text.Output;
    EXPECT_EQ(ExtractedText(f), "Plain Кириллица ♔");
    ExpectCleanRender(f);
  }
}

TEST(PdfEmbedding, FaceOfACollection) {
  const std::string ttc = testsupport::ReadFile(kMicroHei);
  const std::string face = PdfExtractFace(ttc, 1);
  ASSERT_FALSE(face.empty());
  EXPECT_EQ(face.substr(0, 4), std::string("\0\1\0\0", 4));
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(face.data()), static_cast<FT_Long>(face.size()),
                               0, &ft),
            0);
  EXPECT_STREQ(ft->family_name, "WenQuanYi Micro Hei Mono");
  EXPECT_EQ(ft->num_faces, 1);
  EXPECT_NE(FT_Get_Char_Index(ft, U'你'), 0u);
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  EXPECT_EQ(PdfExtractFace(ttc, 2), "");
  EXPECT_EQ(PdfExtractFace(ttc.substr(0, 40), 1), "");
  const std::string ttf = testsupport::ReadFile(kDejaVuSans);
  EXPECT_EQ(PdfExtractFace(ttf, 0), ttf);

  for (bool bWhole : {true, false}) {
    tUnicodePage p;
    p.Doc.EmbedTrueTypeFonts = true;
    p.Doc.EmbedWholeTrueTypeFonts = bWhole;
    p.C->SetFont("WenQuanYi Micro Hei Mono", 12);
    p.C->TextOut(40, 800, "Mono 你好");
    const std::string f = pdftest::SaveToTestFile(p.Doc, bWhole ? "ttc-whole.pdf" : "ttc-subset.pdf");
    const std::string fonts = Fonts(f);
    EXPECT_TRUE(std::regex_search(fonts, std::regex(bWhole ? R"(\nWenQuanYiMicroHeiMono +CID TrueType +Identity-H +yes no  yes )"
                                                           : R"(\n[A-Z]{6}\+WenQuanYiMicroHeiMono +CID TrueType +Identity-H +yes yes yes )")))
        << fonts;
    if (bWhole) {
      EXPECT_NE(testsupport::ReadFile(f).find("/Length1 " + std::to_string(face.size())), std::string::npos);
    }
    EXPECT_EQ(ExtractedText(f), "Mono 你好");
    ExpectCleanRender(f);
  }
}

// ---------------------------------------------------------------------------------------------
// Scripts

TEST(PdfShaping, ItemsAndVisualOrder) {
  std::vector<tPdfScriptItem> items;
  std::vector<size_t> visual;
  ASSERT_TRUE(PdfItemizeText(u"abc שלום עולם 12", items, visual));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Start, 0u);
  EXPECT_EQ(items[0].Level, 0);
  EXPECT_FALSE(items[0].Complex);
  EXPECT_EQ(items[1].Start, 4u);
  EXPECT_EQ(items[1].Length, 10u);  // the blank before the number belongs to the Hebrew
  EXPECT_EQ(items[1].Level, 1);
  EXPECT_TRUE(items[1].Complex);
  EXPECT_EQ(items[2].Level, 2);  // a number after Hebrew is laid out with it, left of it
  EXPECT_EQ(visual, (std::vector<size_t>{0, 2, 1}));

  ASSERT_TRUE(PdfItemizeText(u"אב 12 גד", items, visual));
  // An LTR line: the Hebrew, the number inside it and the Hebrew after it come right to left.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(visual, (std::vector<size_t>{2, 1, 0}));
  EXPECT_FALSE(PdfItemizeText(u"", items, visual));
}

TEST(PdfShaping, SamplesComeBackAsTheSameText) {
  struct tSample {
    const char *Name, *Family, *Text;
  };
  const tSample samples[] = {
      {"german", "Arial", "Grüße aus Köln – Straße"},
      {"greek", "Arial", "Καλημέρα κόσμε"},
      {"cyrillic", "Arial", "Съешь же ещё этих мягких булок"},
      {"arabic", "Arial", "مرحبا بالعالم"},  // shaped with the fall-back family: Arial has no Arabic
      {"hebrew", "Arial", "שלום עולם"},
      {"devanagari", "Lohit Devanagari", "नमस्ते दुनिया"},
  };
  for (const tSample &s : samples) {
    tUnicodePage p(false);
    p.Doc.EmbedTrueTypeFonts = true;
    p.Doc.UseScriptShaping = true;
    p.C->SetFont(s.Family, 24);
    p.C->TextOut(40, 780, s.Text);
    const std::string f = pdftest::SaveToTestFile(p.Doc, std::string(s.Name) + ".pdf");
    EXPECT_EQ(ExtractedText(f), s.Text) << s.Name;
    if (std::string(s.Name) != "german") {
      EXPECT_TRUE(std::regex_search(Fonts(f), std::regex(R"(CID TrueType +Identity-H +yes yes yes )"))) << s.Name;
    }
    ExpectCleanRender(f);
  }
}

TEST(PdfShaping, ArabicIsJoinedAndWrittenInVisualOrder) {
  tUnicodePage p(false);
  p.Doc.UseScriptShaping = true;
  p.C->SetFont("DejaVu Sans", 10);
  p.C->TextOut(1, 1, "بب");
  // Two beh in a word: the final form comes first (leftmost), the initial form second; neither
  // is the nominal glyph.
  const tGlyph beh = GlyphOf(kDejaVuSans, U'ب'), init = GlyphOf(kDejaVuSans, U'\uFE91'),
               fina = GlyphOf(kDejaVuSans, U'\uFE90');
  EXPECT_EQ(p.Content(), "/F0 10 Tf\nBT\n1 1 Td\n/F1 10 Tf\n<" + Hex4(fina.Id) + Hex4(init.Id) + "> Tj\nET\n");
  EXPECT_NE(init.Id, beh.Id);
}

TEST(PdfShaping, OrderOfAttempts) {
  const tGlyph a = GlyphOf(kDejaVuSans, U'\u07CA'), e = GlyphOf(kDejaVuSans, U'\u07CB');
  ASSERT_NE(a.Id, 0u);
  ASSERT_NE(e.Id, 0u);
  struct tCase {
    const char *Family, *Text;
    int Operator;
    bool Fallback;
    std::string Expected;  // after the font's selection
  };
  const tCase cases[] = {
      // No complex script and nothing right to left: the runs, as without shaping.
      {"DejaVu Sans", "abc", 1, true, "(abc) '\n"},
      // Right to left but not complex (N'Ko): the whole text reversed through the runs.
      {"DejaVu Sans", "\u07CA\u07CB", 0, true, "/F1 10 Tf\n<" + Hex4(e.Id) + Hex4(a.Id) + "> Tj\n"},
      // Complex: the next line first, then the shaped glyphs with the plain show operator.
      {"DejaVu Sans", "\u0627", 1, true, "T*\n/F1 10 Tf\n<" + Hex4(GlyphOf(kDejaVuSans, U'\u0627').Id) + "> Tj\n"},
      // The font lacks the script and fall-back is off: the item's characters through the runs,
      // in visual order.
      {"Arial", "\u0627\u0628", 0, false, "/F1 10 Tf\n<00000000> Tj\n"},
  };
  for (const tCase &tc : cases) {
    tUnicodePage p(false);
    p.Doc.UseScriptShaping = true;
    p.Doc.UseFontFallBack = tc.Fallback;
    p.C->SetFont(tc.Family, 10);
    p.C->WriteText(tc.Text, tc.Operator);
    EXPECT_EQ(p.Content(), "/F0 10 Tf\n" + tc.Expected) << tc.Text;
  }
}

}  // namespace
