// The Unicode twin of a TrueType font: a Type0 font in Identity-H whose codes are the glyph ids
// of the same face, with a CIDFontType2 descendant, its widths, a ToUnicode character map and
// the face embedded.
#include <algorithm>

#include "pdf/pdffont.h"
#include "pdf/pdfshaper.h"
#include "pdf/pdftexts.h"
#include "platform/fonts.h"

namespace vqx {

// The whole character-to-glyph map of a face (format 4 of its Unicode "cmap") and the width of
// every glyph in 1/1000 of the font size.
struct tPdfTwinMap {
  std::vector<uint16_t> GlyphOf;  // by UTF-16 value; empty when the face has no usable map
  std::vector<uint16_t> Widths;   // by glyph
  uint16_t DefaultWidth = 0;
  uint16_t Glyph(char16_t c) const { return GlyphOf.empty() ? 0 : GlyphOf[c]; }
  uint16_t Width(uint16_t g) const { return g < Widths.size() ? Widths[g] : DefaultWidth; }
};

namespace {

// Big-endian reads that give 0 past the end of the data.
uint16_t U16(const std::string &s, size_t i) {
  if (i + 2 > s.size()) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(s[i]) << 8) | static_cast<uint8_t>(s[i + 1]));
}
uint32_t U32(const std::string &s, size_t i) {
  return (static_cast<uint32_t>(U16(s, i)) << 16) | U16(s, i + 2);
}

// Reads the Unicode map (platform 3, encoding 1, else 0; format 4 only). A table that is
// missing or malformed leaves the map empty.
void ReadCharacterMap(platform::IFontFace &Face, tPdfTwinMap &Map) {
  std::string cmap;
  if (!Face.RawTable("cmap", cmap)) return;
  const uint16_t iTables = U16(cmap, 2);
  size_t iSub = 0;
  for (int iWant : {1, 0}) {
    for (uint16_t t = 0; t < iTables && !iSub; ++t) {
      const size_t r = 4 + 8 * static_cast<size_t>(t);
      if (U16(cmap, r) == 3 && U16(cmap, r + 2) == iWant) iSub = U32(cmap, r + 4);
    }
    if (iSub) break;
  }
  if (!iSub || iSub >= cmap.size() || U16(cmap, iSub) != 4) return;
  const size_t iSegs = U16(cmap, iSub + 6) / 2;
  const size_t iEnds = iSub + 14, iStarts = iEnds + 2 * iSegs + 2, iDeltas = iStarts + 2 * iSegs,
               iOffsets = iDeltas + 2 * iSegs;
  if (iOffsets + 2 * iSegs > cmap.size()) return;
  Map.GlyphOf.assign(65536, 0);
  for (size_t k = 0; k < iSegs; ++k) {
    const uint32_t iEnd = U16(cmap, iEnds + 2 * k), iStart = U16(cmap, iStarts + 2 * k);
    const uint16_t iDelta = U16(cmap, iDeltas + 2 * k), iRange = U16(cmap, iOffsets + 2 * k);
    for (uint32_t c = iStart; c <= iEnd; ++c) {
      uint32_t g;
      if (iRange != 0) {
        g = U16(cmap, iOffsets + 2 * k + iRange + 2 * (c - iStart));
        if (g != 0) g += iDelta;
      } else {
        g = c + iDelta;
      }
      Map.GlyphOf[c] = static_cast<uint16_t>(g & 0xFFFF);
    }
  }
}

// Widths from "head", "hhea" and "hmtx": advance x 1000 / units per em. Glyphs past the long
// metrics take the last advance; a fixed-pitch face gives every glyph glyph 0's advance.
void ReadWidths(platform::IFontFace &Face, bool bFixed, tPdfTwinMap &Map) {
  std::string head, hhea, hmtx;
  if (!Face.RawTable("head", head) || !Face.RawTable("hhea", hhea) || !Face.RawTable("hmtx", hmtx)) return;
  const uint32_t iUnitsPerEm = U16(head, 18);
  if (iUnitsPerEm < 16 || iUnitsPerEm >= 32768) return;
  const size_t iLong = std::min<size_t>(U16(hhea, 34), hmtx.size() / 4);
  if (iLong == 0) return;
  auto scaled = [&](uint32_t iAdvance) { return static_cast<uint16_t>(iAdvance * 1000 / iUnitsPerEm); };
  Map.DefaultWidth = scaled(U16(hmtx, 0));
  size_t iGlyphs = iLong;
  std::string maxp;
  if (Face.RawTable("maxp", maxp)) iGlyphs = std::max<size_t>(iGlyphs, U16(maxp, 4));
  Map.Widths.resize(iGlyphs);
  for (size_t g = 0; g < iGlyphs; ++g)
    Map.Widths[g] = bFixed ? Map.DefaultWidth : scaled(U16(hmtx, 4 * std::min(g, iLong - 1)));
}

}  // namespace

// Here, where the twin's map and the shaping face are complete types.
TPdfFontTrueType::TPdfFontTrueType(TPdfDocument *pDocument, std::unique_ptr<platform::IFontFace> pFace)
    : TPdfFontWinAnsi(pDocument), fDocument(pDocument), fFace(std::move(pFace)) {}

TPdfFontTrueType::~TPdfFontTrueType() = default;

TPdfFontTrueType *TPdfFontTrueType::CreateAssociatedUnicodeFont() {
  if (IsUnicodeTwin) return this;
  if (fUnicodeTwin) return fUnicodeTwin;
  std::unique_ptr<TPdfFontTrueType> pTwin(new TPdfFontTrueType(fDocument, nullptr));
  pTwin->Name = Name;
  pTwin->TrueTypeFamily = TrueTypeFamily;
  pTwin->fStyle = fStyle;
  pTwin->fCharSet = fCharSet;
  pTwin->DefaultWidth = DefaultWidth;
  // The page measures WinAnsi text in whichever of the two is selected: the twin asks this font.
  pTwin->fFixedWidth = fFixedWidth;
  pTwin->fFontDescriptor = fFontDescriptor;
  pTwin->Ascent = Ascent;
  pTwin->Descent = Descent;
  pTwin->IsUnicodeTwin = true;
  pTwin->fWinAnsiFont = this;
  TPdfDictionary *d = pTwin->Data();
  d->AddItemName("Type", "Font");
  d->AddItemName("BaseFont", Name);
  d->AddItemName("Subtype", "Type0");
  d->AddItemName("Encoding", "Identity-H");
  pTwin->fTwinMap = std::make_unique<tPdfTwinMap>();
  if (fFace) {
    ReadCharacterMap(*fFace, *pTwin->fTwinMap);
    if (!pTwin->fTwinMap->GlyphOf.empty()) ReadWidths(*fFace, fFixedWidth, *pTwin->fTwinMap);
  }
  fUnicodeTwin = pTwin.get();
  fDocument->RegisterFont(pTwin.release());
  return fUnicodeTwin;
}

std::u16string TPdfFontTrueType::GlyphText(uint16_t iGlyph) {
  TPdfFontTrueType *pAnsi = WinAnsiFont();
  auto c = pAnsi->fGlyphChars.find(iGlyph);
  if (c != pAnsi->fGlyphChars.end()) return std::u16string(1, c->second);
  auto g = pAnsi->fShapedGlyphs.find(iGlyph);
  return g != pAnsi->fShapedGlyphs.end() ? g->second.second : std::u16string();
}

uint16_t TPdfFontTrueType::FindOrAddUsedWideChar(char16_t c) {
  TPdfFontTrueType *pAnsi = WinAnsiFont();
  auto it = pAnsi->fUsedWideChars.find(c);
  if (it != pAnsi->fUsedWideChars.end()) return it->second.Glyph;
  const tPdfTwinMap &m = *pAnsi->CreateAssociatedUnicodeFont()->fTwinMap;
  tWideEntry e;
  e.Glyph = m.Glyph(c);
  if (e.Glyph != 0) {
    e.Width = m.Width(e.Glyph);
    pAnsi->fGlyphChars.try_emplace(e.Glyph, c);
  }
  pAnsi->fUsedWideChars.emplace(c, e);
  return e.Glyph;
}

uint16_t TPdfFontTrueType::FindOrAddUsedGlyph(uint16_t iGlyph, std::u16string_view sText) {
  TPdfFontTrueType *pAnsi = WinAnsiFont();
  const tPdfTwinMap &m = *pAnsi->CreateAssociatedUnicodeFont()->fTwinMap;
  // A glyph the map gives one of the characters stands for that character.
  if (iGlyph == 0 || pAnsi->fGlyphChars.count(iGlyph)) return iGlyph;
  for (char16_t c : sText)
    if (m.Glyph(c) == iGlyph) return pAnsi->FindOrAddUsedWideChar(c);
  auto [it, bNew] = pAnsi->fShapedGlyphs.try_emplace(iGlyph, m.Width(iGlyph), std::u16string(sText));
  if (!bNew && it->second.second.empty()) it->second.second = sText;
  return iGlyph;
}

TPdfShapingFace *TPdfFontTrueType::ShapingFace() {
  TPdfFontTrueType *pAnsi = WinAnsiFont();
  if (!pAnsi->fShapingFaceTried) {
    pAnsi->fShapingFaceTried = true;
    const std::string *pData = nullptr;
    int iIndex = 0;
    if (pAnsi->FontFile(pData, iIndex)) pAnsi->fShapingFace = TPdfShapingFace::Open(pAnsi->fFontFile, iIndex);
  }
  return pAnsi->fShapingFace.get();
}

void TPdfFontTrueType::PrepareTwinForSaving() {
  TPdfFontTrueType *pParent = fWinAnsiFont;
  const bool bPdfA = fDocument->PdfA1();
  // Entries in the order of the used list (by character), then the glyphs shaping reached.
  struct tEntry {
    uint16_t Glyph, Width;
    std::u16string Text;
  };
  std::vector<tEntry> entries;
  for (const auto &[c, e] : pParent->fUsedWideChars) entries.push_back({e.Glyph, e.Width, std::u16string(1, c)});
  for (const auto &[g, wt] : pParent->fShapedGlyphs)
    if (!pParent->fGlyphChars.count(g)) entries.push_back({g, wt.first, wt.second});
  if (!entries.empty()) {
    FirstChar = entries.front().Glyph;
    LastChar = entries.back().Glyph;
  }
  // The codes are glyph ids of this very face: a face a reader substitutes would show other
  // glyphs, so the twin is always embedded. It shares the WinAnsi font's file when that one is
  // embedded (its subset holds the twin's glyphs too), else it carries a subset of its own glyphs
  // under a descriptor of its own, and the WinAnsi font stays as its own rule has it.
  const std::string *pFile = nullptr;
  int iIndex = 0;
  if (!pParent->fEmbedded && pParent->fFace && FontFile(pFile, iIndex)) {
    fFontDescriptor =
        NewFontDescriptor(fDocument, pParent->Name, pParent->fFace->Metrics(), fCharSet);
    EmbedFontFile();
  } else {
    Name = pParent->Name;  // with the subset tag of the shared file
    if (TPdfName *pBase = Data()->PdfNameByName("BaseFont")) pBase->Value = Name;
  }

  auto *pDescendant = new TPdfDictionary(fDocument->Xref());
  fDocument->Xref()->AddObject(pDescendant);
  pDescendant->AddItemName("Type", "Font");
  pDescendant->AddItemName("Subtype", "CIDFontType2");
  pDescendant->AddItemName("BaseFont", Name);
  pDescendant->AddItem("CIDSystemInfo", new TPdfRawText(pdftext::kIdentityCIDSystemInfo));
  pDescendant->AddItemNumber("DW", pParent->DefaultWidth);
  if (!pParent->fFixedWidth || bPdfA) {
    std::string w = "[";
    for (const tEntry &e : entries)
      if (e.Glyph != 0) w += std::to_string(e.Glyph) + '[' + std::to_string(e.Width) + ']';
    w += ']';
    pDescendant->AddItem("W", new TPdfRawText(w));
  }
  if (fFontDescriptor) pDescendant->AddItem("FontDescriptor", fFontDescriptor);
  if (bPdfA) pDescendant->AddItemName("CIDToGIDMap", "Identity");
  auto *pArray = new TPdfArray(fDocument->Xref());
  pArray->AddItem(pDescendant);
  Data()->AddItem("DescendantFonts", pArray);

  auto *pMap = new TPdfStream(fDocument);
  TPdfWrite &m = pMap->Writer();
  m.AddString(pdftext::kToUnicodeHead1).AddString(ResourceName).AddString(pdftext::kToUnicodeHead2);
  m.AddString(ResourceName).AddString(pdftext::kToUnicodeHead3);
  for (size_t i = 0; i < entries.size(); i += 99) {
    const size_t iEnd = std::min(entries.size(), i + 99);
    size_t iCount = 0;
    for (size_t k = i; k < iEnd; ++k)
      if (entries[k].Glyph != 0 && !entries[k].Text.empty()) ++iCount;
    m.AddInteger(static_cast<int32_t>(iCount)).AddString(" beginbfchar\n");
    for (size_t k = i; k < iEnd; ++k) {
      if (entries[k].Glyph == 0 || entries[k].Text.empty()) continue;
      m.AddChar('<').AddHex4(entries[k].Glyph).AddString("> <");
      for (char16_t c : entries[k].Text) m.AddHex4(c);
      m.AddString(">\n");
    }
    m.AddString("endbfchar\n");
  }
  m.AddString(pdftext::kToUnicodeTail);
  Data()->AddItem("ToUnicode", pMap);
}

}  // namespace vqx
