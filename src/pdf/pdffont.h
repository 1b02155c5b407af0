// Fonts of the PDF writer: a font name and style become a TrueType font in WinAnsi encoding
// (not embedded) with its descriptor and the widths of the characters actually used. Metrics
// come from the platform's font service.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/pdfdocument.h"

namespace vqx {

namespace platform {
class IFontFace;
}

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
  // Widths of the codes 32..255.
  std::unique_ptr<std::array<uint16_t, 224>> Widths;
};

class TPdfFontTrueType : public TPdfFontWinAnsi {
public:
  // The font of family iFamilyIndex (document list) in the style; null when its face cannot be
  // opened. The font is registered with the document.
  static TPdfFontTrueType *Create(TPdfDocument *pDocument, int iFamilyIndex, TPdfFontStyles Style,
                                  int iCharSet);
  ~TPdfFontTrueType() override;
  // "FirstChar", "LastChar" and "Widths" of the used codes.
  void PrepareForSaving() override;

  TPdfFontStyles Style() const { return fStyle; }
  int32_t CharSet() const { return fCharSet; }
  bool FixedWidth() const { return fFixedWidth; }
  TPdfDictionary *FontDescriptor() const { return fFontDescriptor; }
  TPdfFontTrueType *WinAnsiFont() { return this; }

private:
  TPdfFontTrueType(TPdfDocument *pDocument, std::unique_ptr<platform::IFontFace> pFace);
  TPdfDocument *fDocument;
  std::unique_ptr<platform::IFontFace> fFace;
  TPdfFontStyles fStyle = 0;
  int32_t fCharSet = 0;
  bool fFixedWidth = false;
  TPdfDictionary *fFontDescriptor = nullptr;
};

// The Unicode value of a code page 1252 byte (undefined bytes map to themselves).
uint32_t WinAnsiToUnicode(uint8_t c);

}  // namespace vqx
