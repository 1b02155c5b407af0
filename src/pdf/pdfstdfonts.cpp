/*
 * Maps family and style requests onto the fourteen standard PDF Type1 fonts and creates their font
 * dictionaries. PdfStandardFontName turns a family and style into a standard face name.
 * StandardFontFor uses that name to reuse a Type1 font of the same name already in the document;
 * otherwise it creates one through CreateStandardFont, which accepts only the standard names.
 * TPdfFontType1 fills the dictionary and metrics from the width tables, and falls back to fixed
 * Courier metrics for faces without a table.
 */
#include "pdf/pdfstdfonts.h"

#include <algorithm>

namespace vqx {

const tStandardFontWidths StandardFontWidths[10] = {
#include "pdf/pdfstdfontwidths.inc"
};

const char *const kStandardFontNames[14] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

namespace {

bool SameText(const std::string &a, const std::string &b) {
  // Case is folded for ASCII letters only; other bytes must match exactly, and strings of
  // different lengths never match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto l = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return l(x) == l(y);
         });
}

// The Courier faces: every glyph 600 wide.
constexpr int kCourierWidth = 600, kCourierAscent = 833, kCourierDescent = -300;

}  // namespace

std::string PdfStandardFontName(const std::string &sFamily, TPdfFontStyles Style) {
  // Family pairs and the names of their regular, bold, italic and bold italic faces.
  static const struct {
    const char *Standard, *Installed;
    const char *Faces[4];
  } kPairs[] = {
      {"Helvetica",
       "Arial",
       {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
      {"Courier",
       "Courier New",
       {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}},
      {"Times",
       "Times New Roman",
       {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}},
  };
  for (const auto &p : kPairs)
    if (SameText(sFamily, p.Standard) || SameText(sFamily, p.Installed))
      return p.Faces[((Style & fsBold) ? 1 : 0) + ((Style & fsItalic) ? 2 : 0)];
  // An unknown family gives an empty name, which StandardFontFor treats as no standard font.
  return {};
}

TPdfFontType1::TPdfFontType1(TPdfDocument *pDocument, const std::string &sStandardName)
    : TPdfFontWinAnsi(pDocument) {
  Name = sStandardName;
  const tStandardFontWidths *pTable = nullptr;
  for (const auto &t : StandardFontWidths)
    if (sStandardName == t.Name) pTable = &t;
  const bool bSymbolic = sStandardName == "Symbol" || sStandardName == "ZapfDingbats";
  TPdfDictionary *d = Data();
  d->AddItemName("Type", "Font");
  d->AddItemName("Subtype", "Type1");
  // The two symbol faces keep their built-in encoding.
  if (!bSymbolic) d->AddItemName("Encoding", "WinAnsiEncoding");
  // Codes 32 to 255 are the 224 entries of a width table.
  d->AddItemNumber("FirstChar", 32);
  d->AddItemNumber("LastChar", 255);
  d->AddItemName("BaseFont", sStandardName);
  if (pTable) {
    Ascent = pTable->Ascent;
    Descent = pTable->Descent;
    Widths = std::make_unique<std::array<uint16_t, 224>>(pTable->Widths);
    auto pArray = std::make_unique<TPdfArray>(nullptr);
    for (uint16_t w : pTable->Widths) pArray->AddItem(std::make_unique<TPdfNumber>(w));
    d->AddItem("Widths", std::move(pArray), true);
  } else {
    // Without a table no Widths array is written, and every code gets the Courier width of 600
    // through DefaultWidth.
    DefaultWidth = kCourierWidth;
    Ascent = kCourierAscent;
    Descent = kCourierDescent;
  }
  FirstChar = 32;
  LastChar = 255;
}

TPdfFont *TPdfDocument::FindFontByName(const std::string &sName) const {
  for (const auto &p : fFontList)
    if (dynamic_cast<TPdfFontType1 *>(p.get()) && p->Name == sName) return p.get();
  return nullptr;
}

TPdfFont *TPdfDocument::CreateStandardFont(const std::string &sName) {
  if (!UseStandardFonts) return nullptr;
  for (const char *s : kStandardFontNames) {
    // The font is created under the canonical name s, not the caller's spelling: "helvetica"
    // creates a font named "Helvetica", which FindFontByName then matches exactly.
    if (SameText(sName, s)) {
      auto *pFont = new TPdfFontType1(this, s);
      RegisterFont(pFont);
      return pFont;
    }
  }
  return nullptr;
}

TPdfFont *TPdfDocument::StandardFontFor(const std::string &sFamily, TPdfFontStyles Style) {
  // Standard fonts are offered only when the document allows them and CharSet() is 0.
  if (!UseStandardFonts || CharSet() != 0) return nullptr;
  const std::string sStandard = PdfStandardFontName(sFamily, Style);
  if (sStandard.empty()) return nullptr;
  // Looking up the name first means repeated requests for one face and style share a single font
  // object.
  if (TPdfFont *p = FindFontByName(sStandard)) return p;
  return CreateStandardFont(sStandard);
}

}  // namespace vqx
