// Script shaping for the PDF writer's Unicode text: a text is split into items of one script and
// one bidirectional level, laid out in visual order, and each item is shaped into glyph ids of
// a face.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct FT_FaceRec_;
struct hb_font_t;

namespace vqx {

struct tPdfScriptItem {
  size_t Start = 0;   // in UTF-16 code units
  size_t Length = 0;
  int Level = 0;      // bidirectional level: odd is right to left
  uint32_t Script = 0;
  bool Complex = false;  // a script that needs shaping (Arabic, Hebrew, the Indic scripts, ...)
};

struct tPdfShapedGlyph {
  uint16_t Glyph = 0;
  uint32_t Cluster = 0;  // UTF-16 index of the first character the glyph belongs to
};

// Splits a line (left-to-right paragraph) into items; Visual receives the item indexes in
// visual order. False when the text cannot be itemized.
bool PdfItemizeText(std::u16string_view sText, std::vector<tPdfScriptItem> &Items, std::vector<size_t> &Visual);

// True for the scripts this writer shapes.
bool PdfIsComplexScript(uint32_t iScript);

// One face opened for shaping; faces are shared by the documents of the process and may shape
// on several threads at once.
class TPdfShapingFace {
public:
  // The face at iIndex of the font file; null when the data holds no such face.
  static std::shared_ptr<TPdfShapingFace> Open(std::shared_ptr<const std::string> pData, int iIndex);
  ~TPdfShapingFace();
  TPdfShapingFace(const TPdfShapingFace &) = delete;
  TPdfShapingFace &operator=(const TPdfShapingFace &) = delete;

  enum tResult { srShaped, srMissingGlyph, srNoMemory };
  // Shapes the item of the text (the text around it is context); glyphs in visual order.
  tResult Shape(std::u16string_view sText, const tPdfScriptItem &Item, std::vector<tPdfShapedGlyph> &Glyphs);

private:
  TPdfShapingFace() = default;
  std::shared_ptr<const std::string> fData;
  FT_FaceRec_ *fFace = nullptr;
  hb_font_t *fFont = nullptr;
};

}  // namespace vqx
