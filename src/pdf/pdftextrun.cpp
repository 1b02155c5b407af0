// Unicode text runs: what code page 1252 can hold goes out as WinAnsi literals, the rest as glyph
// ids of the fonts' Unicode twins in hexadecimal strings, with the fall-back family for what the
// current font lacks; with script shaping on, complex scripts are shaped and laid out in visual
// order first.
#include <algorithm>

#include "pdf/pdfdocument.h"
#include "pdf/pdffont.h"
#include "pdf/pdfshaper.h"
#include "pdf/pdftexts.h"

namespace vqx {

namespace {

// The show operator the next-line flag asks for; the flag is consumed.
const char *TakeOperator(int &iNextLine) {
  const char *p = iNextLine ? " '\n" : " Tj\n";
  iNextLine = 0;
  return p;
}

// The code page 1252 byte of a UTF-16 code unit, or -1.
int WinAnsiCode(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int b = 0x80; b < 0xA0; ++b)
    if (WinAnsiToUnicode(static_cast<uint8_t>(b)) == c) return b;
  return -1;
}

// The text reversed by code point (surrogate pairs kept together).
std::u16string Reversed(std::u16string_view s) {
  std::u16string r;
  r.reserve(s.size());
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] >= 0xDC00 && s[i] < 0xE000 && i > 0 && s[i - 1] >= 0xD800 && s[i - 1] < 0xDC00) {
      r += s[i - 1];
      r += s[i];
      --i;
    } else {
      r += s[i];
    }
  }
  return r;
}

// The fall-back family's font in the style of pFont, made when missing (not selected); null
// when fall-back is off or there is no such family.
TPdfFontTrueType *FallbackFont(TPdfCanvas *pCanvas, TPdfFontTrueType *pFont) {
  TPdfDocument *pDoc = pCanvas->Document();
  const int iFamily = pDoc->FallbackFamilyIndex();
  if (!(pDoc->UseFontFallBack || pDoc->PdfA1()) || iFamily < 0) return nullptr;
  auto *p = dynamic_cast<TPdfFontTrueType *>(
      pCanvas->SetFont(pDoc->TrueTypeFamilies()[static_cast<size_t>(iFamily)], pCanvas->GetPage()->FontSize(),
                       pFont->Style(), -1, iFamily));
  return p ? p->WinAnsiFont() : nullptr;
}

}  // namespace

void TPdfWrite::AddUnicodeText(const std::u16string &sText, int &iNextLine, TPdfCanvas *pCanvas) {
  auto *pFont = dynamic_cast<TPdfFontTrueType *>(pCanvas->TextFont());
  if (pFont) pFont = pFont->WinAnsiFont();
  if (pCanvas->Document()->UseScriptShaping && pFont && AddUnicodeHexTextUniScribe(sText, pFont, pCanvas, iNextLine))
    return;
  AddUnicodeTextRuns(sText, pFont, pCanvas, iNextLine);
}

void TPdfWrite::AddUnicodeTextRuns(std::u16string_view sText, TPdfFontTrueType *pFont, TPdfCanvas *pCanvas,
                                   int &iNextLine) {
  sText = sText.substr(0, sText.find(u'\0'));
  std::string sLiteral;
  for (size_t i = 0; i < sText.size();) {
    if (!pFont || WinAnsiCode(sText[i]) >= 0) {
      // Without a font, what 1252 cannot hold becomes "?".
      sLiteral.clear();
      for (; i < sText.size() && (!pFont || WinAnsiCode(sText[i]) >= 0); ++i) {
        const int c = WinAnsiCode(sText[i]);
        sLiteral += c < 0 ? '?' : static_cast<char>(c);
      }
      TPdfPage *pPage = pCanvas->GetPage();
      if (pFont && pPage->Font() != pFont) pCanvas->SetRunFont(pFont, pPage->FontSize());
      AddChar('(').AddEscapeWinAnsi(sLiteral, pFont).AddChar(')').AddString(TakeOperator(iNextLine));
    } else {
      for (; i < sText.size() && WinAnsiCode(sText[i]) < 0; ++i)
        AddUnicodeHexTextNoUniScribe(sText[i], pCanvas, iNextLine, pFont);
      EndUnicodeHex(pCanvas, iNextLine);
    }
  }
}

void TPdfWrite::AddUnicodeHexTextNoUniScribe(char16_t c, TPdfCanvas *pCanvas, int &iNextLine,
                                             TPdfFontTrueType *pFont) {
  TPdfDocument *pDoc = pCanvas->Document();
  uint16_t iGlyph = pFont->FindOrAddUsedWideChar(c);
  TPdfFontTrueType *pChosen = pFont;
  uint8_t iState = 1;
  if (iGlyph == 0) {
    if (TPdfFontTrueType *pFallback = FallbackFont(pCanvas, pFont)) {
      iGlyph = pFallback->FindOrAddUsedWideChar(c);
      pChosen = pFallback;
      iState = 2;
    }
  }
  // PDF/A-1 allows no character without a glyph.
  if (iGlyph == 0 && pDoc->PdfA1()) throw EPdfInvalidOperation(pdftext::kPdfA1NoFallback);
  if (HexState != 0 && HexState != iState) EndUnicodeHex(pCanvas, iNextLine);
  if (HexState == 0) {
    pCanvas->SetRunFont(pChosen->CreateAssociatedUnicodeFont(), pCanvas->GetPage()->FontSize());
    AddChar('<');
  }
  HexState = iState;
  AddHex4(iGlyph);
}

void TPdfWrite::EndUnicodeHex(TPdfCanvas *, int &iNextLine) {
  if (HexState == 0) return;
  AddChar('>').AddString(TakeOperator(iNextLine));
  HexState = 0;
}

bool TPdfWrite::AddUnicodeHexTextUniScribe(const std::u16string &sText, TPdfFontTrueType *pFont,
                                           TPdfCanvas *pCanvas, int &iNextLine) {
  std::vector<tPdfScriptItem> items;
  std::vector<size_t> visual;
  if (!PdfItemizeText(sText, items, visual)) return false;
  const bool bComplex = std::any_of(items.begin(), items.end(), [](const tPdfScriptItem &i) { return i.Complex; });
  const bool bRtl = std::any_of(items.begin(), items.end(), [](const tPdfScriptItem &i) { return i.Level & 1; });
  if (!bComplex) {
    if (!bRtl) return false;
    AddUnicodeTextRuns(Reversed(sText), pFont, pCanvas, iNextLine);
    return true;
  }
  if (iNextLine) {
    AddString("T*\n");
    iNextLine = 0;
  }
  if (pCanvas->RightToLeftText) std::reverse(visual.begin(), visual.end());
  std::vector<tPdfShapedGlyph> glyphs;
  for (size_t iItem : visual) {
    const tPdfScriptItem &item = items[iItem];
    const std::u16string_view sItem = std::u16string_view(sText).substr(item.Start, item.Length);
    // The current font first, then the fall-back family's; failing both, character by character.
    TPdfShapingFace::tResult r = TPdfShapingFace::srMissingGlyph;
    TPdfFontTrueType *pShaped = nullptr;
    for (TPdfFontTrueType *pTry : {pFont, static_cast<TPdfFontTrueType *>(nullptr)}) {
      if (!pTry) pTry = FallbackFont(pCanvas, pFont);
      if (!pTry || pTry == pShaped) continue;
      TPdfShapingFace *pFace = pTry->ShapingFace();
      pShaped = pTry;
      if (!pFace) continue;
      r = pFace->Shape(sText, item, glyphs);
      if (r != TPdfShapingFace::srMissingGlyph) break;
    }
    if (r == TPdfShapingFace::srShaped) {
      AddShapedGlyphs(glyphs, pShaped, pCanvas, sText, item);
    } else {
      int iNone = 0;
      AddUnicodeTextRuns((item.Level & 1) ? Reversed(sItem) : std::u16string(sItem), pFont, pCanvas, iNone);
    }
  }
  return true;
}

void TPdfWrite::AddShapedGlyphs(const std::vector<tPdfShapedGlyph> &Glyphs, TPdfFontTrueType *pFont,
                                TPdfCanvas *pCanvas, std::u16string_view sText, const tPdfScriptItem &Item) {
  // Cluster texts; the glyph that comes first in reading order carries its cluster's text.
  std::vector<uint32_t> starts;
  for (const tPdfShapedGlyph &g : Glyphs) starts.push_back(g.Cluster);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  auto clusterText = [&](uint32_t iCluster) {
    auto it = std::upper_bound(starts.begin(), starts.end(), iCluster);
    const size_t iEnd = it == starts.end() ? Item.Start + Item.Length : *it;
    return sText.substr(iCluster, iEnd - iCluster);
  };
  const bool bRtl = Item.Level & 1;
  std::vector<uint16_t> codes(Glyphs.size());
  for (size_t k = 0; k < Glyphs.size(); ++k) {
    const size_t i = bRtl ? Glyphs.size() - 1 - k : k;
    const uint32_t iCluster = Glyphs[i].Cluster;
    const bool bFirst = k == 0 || Glyphs[bRtl ? i + 1 : i - 1].Cluster != iCluster;
    codes[i] = pFont->FindOrAddUsedGlyph(Glyphs[i].Glyph, bFirst ? clusterText(iCluster) : std::u16string_view());
  }
  // Plain when the glyphs' ToUnicode texts in reading order give the item's text back.
  std::u16string sBack;
  for (size_t k = 0; k < codes.size(); ++k) sBack += pFont->GlyphText(codes[bRtl ? codes.size() - 1 - k : k]);
  const bool bPlain = sBack == sText.substr(Item.Start, Item.Length);
  pCanvas->SetRunFont(pFont->CreateAssociatedUnicodeFont(), pCanvas->GetPage()->FontSize());
  // Glyphs that do not stand one for one for their characters carry the text itself.
  if (!bPlain) {
    AddString("/Span<</ActualText<FEFF");
    for (char16_t c : sText.substr(Item.Start, Item.Length)) AddHex4(c);
    AddString(">>>BDC\n");
  }
  AddChar('<');
  for (uint16_t g : codes) AddHex4(g);
  AddString("> Tj\n");
  if (!bPlain) AddString("EMC\n");
}

}  // namespace vqx
