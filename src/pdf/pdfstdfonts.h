// The standard Type1 fonts every PDF reader has: never embedded, named by their standard names,
// in WinAnsi encoding (Symbol and ZapfDingbats in their own), with the published widths.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "pdf/pdffont.h"

namespace vqx {

// A face's width table: ascent, descent and the widths of codes 32..255.
struct tStandardFontWidths {
  const char *Name;
  int16_t Ascent;
  int16_t Descent;
  std::array<uint16_t, 224> Widths;
};

// Every face but the four Courier ones (all 600 wide), generated from the faces' metric files.
extern const tStandardFontWidths StandardFontWidths[10];
// The fourteen standard names.
extern const char *const kStandardFontNames[14];

// The standard name for a family and style when the family is one of Helvetica/Arial,
// Courier/Courier New or Times/Times New Roman (compared ignoring case); empty otherwise.
std::string PdfStandardFontName(const std::string &sFamily, TPdfFontStyles Style);

class TPdfFontType1 : public TPdfFontWinAnsi {
public:
  // The standard font of that exact name, registered with the document.
  TPdfFontType1(TPdfDocument *pDocument, const std::string &sStandardName);
};

}  // namespace vqx
