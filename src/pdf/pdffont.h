// Fonts of the PDF writer: a font name and style become a TrueType font in WinAnsi encoding
// (embedded only when the document asks for it) with its descriptor and the widths of the
// characters actually used; its Unicode twin is always embedded. Metrics come from the
// platform's font service.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdfdocument.h"

namespace vqx {

namespace platform {
class IFontFace;
struct tFontMetrics;
}
class TPdfShapingFace;
struct tPdfTwinMap;

class TPdfFont : public TPdfDictionaryWrapper, public TPdfUsedChars {
public:
  // Registers a new font dictionary with the document's table.
  explicit TPdfFont(TPdfDocument *pDocument);
  ~TPdfFont() override;
  // Width of the character at iIndex of sText in 1/1000 of the font size.
  virtual int GetAnsiCharWidth(const std::string &sText, size_t iIndex) const;
  void AddUsedWinAnsiChar(uint8_t c) override { UsedChars.set(c); }
  // Completes the dictionaries before the final save.
  virtual void PrepareForSaving() {}

  std::string Name;          // "BaseFont"
  std::string ResourceName;  // "F0", "F1", ...
  int32_t FirstChar = 0;
  int32_t LastChar = 0;
  uint16_t DefaultWidth = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  bool IsUnicodeTwin = false;
  int32_t TrueTypeFamily = 0;  // family index + 1; 0 for a standard font
  std::bitset<256> UsedChars;
};

class TPdfFontWinAnsi : public TPdfFont {
public:
  using TPdfFont::TPdfFont;
  int GetAnsiCharWidth(const std::string &sText, size_t iIndex) const override;
  // Widths of the codes 32..255 (a TrueType font reads each from its face when it is first
  // measured).
  std::unique_ptr<std::array<uint16_t, 224>> Widths;
};

class TPdfFontTrueType : public TPdfFontWinAnsi {
public:
  // The font of family iFamilyIndex (document list) in the style; null when its face cannot be
  // opened. The font is registered with the document.
  static TPdfFontTrueType *Create(TPdfDocument *pDocument, int iFamilyIndex, TPdfFontStyles Style,
                                  int iCharSet);
  ~TPdfFontTrueType() override;
  // From the WinAnsi font's widths, a twin's too.
  int GetAnsiCharWidth(const std::string &sText, size_t iIndex) const override;
  // "FirstChar", "LastChar" and "Widths" of the used codes.
  void PrepareForSaving() override;

  TPdfFontStyles Style() const { return fStyle; }
  int32_t CharSet() const { return fCharSet; }
  bool FixedWidth() const { return fFixedWidth; }
  TPdfDictionary *FontDescriptor() const { return fFontDescriptor; }
  // The WinAnsi font: the font itself, or the parent of a Unicode twin.
  TPdfFontTrueType *WinAnsiFont() { return fWinAnsiFont; }

  // The Unicode twin (Type0, Identity-H, glyph ids as codes) of a WinAnsi font; null until made.
  TPdfFontTrueType *UnicodeTwin() const { return fUnicodeTwin; }
  // Makes the twin (registered, with its own resource name) and reads the font's character map
  // into it; returns the existing twin when there is one.
  TPdfFontTrueType *CreateAssociatedUnicodeFont();
  // The glyph of a UTF-16 code unit (0 when the font has none), entered into the WinAnsi font's
  // used list with its width; makes the twin when missing.
  uint16_t FindOrAddUsedWideChar(char16_t c);
  // Enters a glyph made by shaping into the used list: text is what it stands for (empty when
  // another glyph of its cluster carries the text). Returns the glyph.
  uint16_t FindOrAddUsedGlyph(uint16_t iGlyph, std::u16string_view sText);
  // What the twin's ToUnicode map will give for a used glyph (empty: nothing).
  std::u16string GlyphText(uint16_t iGlyph);
  // The face opened for shaping (null when the font file cannot be read); opened on first use.
  TPdfShapingFace *ShapingFace();
  // The font file of the face (a collection's file as it is) and the face's index in it;
  // false when it cannot be read.
  bool FontFile(const std::string *&pData, int &iFaceIndex);

private:
  TPdfFontTrueType(TPdfDocument *pDocument, std::unique_ptr<platform::IFontFace> pFace);
  void AddWidths(int iFirst);
  // The width of a code of 32 or more, read from the face at its first use (a page uses a few
  // dozen of the 224).
  uint16_t AnsiWidth(uint8_t c) const;
  void PrepareTwinForSaving();
  // The descriptor of a face: name, metrics, flags (registered, written at the end).
  static TPdfDictionary *NewFontDescriptor(TPdfDocument *pDocument, const std::string &sName,
                                           const platform::tFontMetrics &m, int iCharSet);
  // Writes the face into a FontFile2 stream of the descriptor: the glyphs the font used (the
  // WinAnsi codes and the twin's glyphs; a twin's own file only the twin's) as a subset whose
  // tag goes before the name, or the whole face when the document asks for whole fonts (never
  // for a twin's own file). False when the face cannot be read.
  bool EmbedFontFile();
  TPdfDocument *fDocument;
  std::unique_ptr<platform::IFontFace> fFace;
  TPdfFontStyles fStyle = 0;
  int32_t fCharSet = 0;
  bool fFixedWidth = false;
  mutable std::bitset<224> fWidthsRead;
  TPdfDictionary *fFontDescriptor = nullptr;

  // Characters written through the twin, by UTF-16 value (WinAnsi font only).
  struct tWideEntry {
    uint16_t Width = 0;
    uint16_t Glyph = 0;
  };
  std::map<char16_t, tWideEntry> fUsedWideChars;
  std::map<uint16_t, char16_t> fGlyphChars;  // the first used character of each glyph
  // Glyphs that only shaping reached, with the text each stands for (WinAnsi font only).
  std::map<uint16_t, std::pair<uint16_t, std::u16string>> fShapedGlyphs;
  TPdfFontTrueType *fUnicodeTwin = nullptr;
  TPdfFontTrueType *fWinAnsiFont = this;
  std::unique_ptr<tPdfTwinMap> fTwinMap;  // twin only: the whole character-to-glyph map
  std::shared_ptr<const std::string> fFontFile;
  int fFaceIndex = 0;
  bool fFontFileRead = false;
  bool fEmbedded = false;  // the descriptor carries the font file
  std::shared_ptr<TPdfShapingFace> fShapingFace;
  bool fShapingFaceTried = false;
};

// The Unicode value of a code page 1252 byte (undefined bytes map to themselves).
uint32_t WinAnsiToUnicode(uint8_t c);

}  // namespace vqx
