/*
 * Builds a document's TrueType fonts in WinAnsi encoding: Create opens a face through the font
 * service, derives the PDF name and registers the font dictionary and its descriptor with the
 * document's table. Character widths start unread and are filled from the face the first time a
 * code is measured; a twin's measurements use its WinAnsi parent's array. At save time
 * PrepareForSaving writes FirstChar, LastChar and Widths for the codes the text used. Under
 * PDF/A-1, or when embedding is on for the family, it also attaches the font file.
 */
#include "pdf/pdffont.h"

#include <algorithm>
#include <cctype>

#include "platform/fonts.h"

namespace vqx {

// Bytes 0x80..0x9F are looked up in the table at c - 0x80; every other byte has the same Unicode
// value.
uint32_t WinAnsiToUnicode(uint8_t c) {
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c;
}

TPdfFont::TPdfFont(TPdfDocument *pDocument) {
  // The font's dictionary is added to the document's cross-reference table, which holds it from
  // then on.
  auto *pDict = new TPdfDictionary(pDocument->Xref());
  pDocument->Xref()->AddObject(pDict);
  SetData(pDict);
}

TPdfFont::~TPdfFont() = default;

int TPdfFont::GetAnsiCharWidth(const std::string &, size_t) const { return 0; }

int TPdfFontWinAnsi::GetAnsiCharWidth(const std::string &sText, size_t iIndex) const {
  uint8_t c = static_cast<uint8_t>(sText[iIndex]);
  // Codes 32..255 index the array at c - 32; control codes, and fonts without widths, give
  // DefaultWidth.
  if (!Widths || c < 32) return DefaultWidth;
  return (*Widths)[c - 32];
}

TPdfFontTrueType *TPdfFontTrueType::Create(TPdfDocument *pDocument, int iFamilyIndex,
                                           TPdfFontStyles Style, int iCharSet) {
  // at() throws on an index outside the family list.
  const std::string &sFamily = pDocument->TrueTypeFamilies().at(static_cast<size_t>(iFamilyIndex));
  const bool bBold = Style & fsBold, bItalic = Style & fsItalic;
  auto pFace = pDocument->FontService().OpenFace(sFamily, bBold, bItalic);
  if (!pFace) return nullptr;

  // PDF name: the family without blanks and controls, then the style.
  std::string sName;
  bool bHigh = false;
  // Keeps only printable ASCII 33..126: "Times New Roman" becomes "TimesNewRoman", and bold italic
  // then adds ",BoldItalic".
  for (unsigned char c : sFamily) {
    if (c >= 33 && c <= 126) sName += static_cast<char>(c);
    if (c >= 128) bHigh = true;
  }
  // A family with any byte of 128 or more lost those bytes above, so the face's PostScript name
  // replaces it when that name is not empty.
  if (bHigh) {
    std::string sPs = pFace->PostScriptName();
    if (!sPs.empty()) sName = sPs;
  }
  if (bBold && bItalic)
    sName += ",BoldItalic";
  else if (bBold)
    sName += ",Bold";
  else if (bItalic)
    sName += ",Italic";

  // Held by unique_ptr until RegisterFont takes ownership.
  std::unique_ptr<TPdfFontTrueType> pFont(new TPdfFontTrueType(pDocument, std::move(pFace)));
  pFont->Name = sName;
  // Stored plus one, so that 0 stays free for standard fonts.
  pFont->TrueTypeFamily = iFamilyIndex + 1;
  pFont->fStyle = Style;
  pFont->fCharSet = iCharSet;

  TPdfDictionary *d = pFont->Data();
  d->AddItemName("Type", "Font");
  d->AddItemName("BaseFont", sName);
  d->AddItemName("Subtype", "TrueType");
  d->AddItemName("Encoding", "WinAnsiEncoding");

  platform::IFontFace &face = *pFont->fFace;
  const platform::tFontMetrics &m = face.Metrics();
  // Allocated unread; AnsiWidth fills each entry on first use.
  pFont->Widths = std::make_unique<std::array<uint16_t, 224>>();
  const int iSpace = face.CharWidth(32);
  // The space width also serves control codes below 32 and every code of a fixed-pitch face.
  pFont->DefaultWidth = static_cast<uint16_t>(iSpace);
  pFont->fFixedWidth = m.FixedPitch;

  TPdfDictionary *pDesc = NewFontDescriptor(pDocument, sName, m, iCharSet);
  d->AddItem("FontDescriptor", pDesc);
  pFont->fFontDescriptor = pDesc;
  pFont->Ascent = m.Ascent;
  pFont->Descent = m.Descent;
  TPdfFontTrueType *pResult = pFont.get();
  pDocument->RegisterFont(pFont.release());
  return pResult;
}

TPdfDictionary *TPdfFontTrueType::NewFontDescriptor(TPdfDocument *pDocument,
                                                    const std::string &sName,
                                                    const platform::tFontMetrics &m, int iCharSet) {
  auto *pDesc = new TPdfDictionary(pDocument->Xref());
  pDocument->Xref()->AddObject(pDesc);
  // Written at the end so that later changes, the FontFile2 entry and a subset-tagged FontName,
  // still reach the file.
  pDesc->SetSaveAtTheEnd(true);
  pDesc->AddItemName("Type", "FontDescriptor");
  pDesc->AddItemName("FontName", sName);
  pDesc->AddItemNumber("Ascent", m.Ascent);
  pDesc->AddItemNumber("CapHeight", 666);
  pDesc->AddItemNumber("Descent", m.Descent);
  pDesc->AddItem("ItalicAngle", new TPdfReal(m.ItalicAngle));
  pDesc->AddItemNumber("StemV", 87);
  // PDF descriptor flags: character set 2 is marked Symbolic (4), any other Nonsymbolic (32).
  pDesc->AddItemNumber("Flags", iCharSet == 2 ? 4 : 32);
  pDesc->AddItem("FontBBox", TPdfArray::CreateIntegers(nullptr, {m.BBoxLeft, m.BBoxBottom,
                                                                  m.BBoxRight, m.BBoxTop}).release());
  return pDesc;
}

uint16_t TPdfFontTrueType::AnsiWidth(uint8_t c) const {
  // Precondition c >= 32, so the index runs 0..223.
  const size_t i = static_cast<size_t>(c - 32);
  // Widths is reached through a pointer and the read set is mutable, so a const measurement can
  // still cache its result.
  if (!fWidthsRead.test(i)) {
    fWidthsRead.set(i);
    (*Widths)[i] =
        fFixedWidth ? DefaultWidth : static_cast<uint16_t>(fFace->CharWidth(WinAnsiToUnicode(c)));
  }
  return (*Widths)[i];
}

int TPdfFontTrueType::GetAnsiCharWidth(const std::string &sText, size_t iIndex) const {
  const uint8_t c = static_cast<uint8_t>(sText[iIndex]);
  // A WinAnsi font and its twin both measure through fWinAnsiFont, which is the font itself for a
  // WinAnsi font.
  if (c < 32) return fWinAnsiFont->DefaultWidth;
  return fWinAnsiFont->AnsiWidth(c);
}

void TPdfFontTrueType::PrepareForSaving() {
  if (IsUnicodeTwin) {
    PrepareTwinForSaving();
    return;
  }
  int iFirst = 32;
  while (iFirst < 256 && !UsedChars.test(static_cast<size_t>(iFirst))) ++iFirst;
  if (iFirst < 256) AddWidths(iFirst);
  // Embedded when anything was shown with it, through the twin too.
  if (iFirst == 256 && fUsedWideChars.empty() && fShapedGlyphs.empty()) return;
  bool bEmbed = fDocument->PdfA1();
  // PDF/A-1 always embeds; otherwise embedding needs the document switch and a family absent from
  // the never-embed list.
  if (!bEmbed && fDocument->EmbedTrueTypeFonts) {
    const std::string &sFamily = fDocument->TrueTypeFamilies().at(static_cast<size_t>(TrueTypeFamily - 1));
    bEmbed = std::none_of(fDocument->NeverEmbedTrueTypeFonts.begin(), fDocument->NeverEmbedTrueTypeFonts.end(),
                          [&](const std::string &s) {
                            // Whole-name match ignoring ASCII case: "arial" matches "Arial" but
                            // not "Arial Black", since both ranges must have the same length.
                            return std::equal(s.begin(), s.end(), sFamily.begin(), sFamily.end(), [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                            });
                          });
  }
  if (bEmbed) EmbedFontFile();
}

void TPdfFontTrueType::AddWidths(int iFirst) {
  int iLast = 255;
  while (!UsedChars.test(static_cast<size_t>(iLast))) --iLast;
  FirstChar = iFirst;
  LastChar = iLast;
  TPdfDictionary *d = Data();
  d->AddItemNumber("FirstChar", iFirst);
  d->AddItemNumber("LastChar", iLast);
  std::string s = "[";
  // Gaps get width 0: used codes 65 and 67 give FirstChar 65, LastChar 67 and "[w65 0 w67 ]".
  for (int c = iFirst; c <= iLast; ++c) {
    if (UsedChars.test(static_cast<size_t>(c)))
      s += std::to_string(AnsiWidth(static_cast<uint8_t>(c))) + ' ';
    else
      s += "0 ";
  }
  s += ']';
  d->AddItem("Widths", new TPdfRawText(s));
}

}  // namespace vqx
