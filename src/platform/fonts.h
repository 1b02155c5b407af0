// Font services for the PDF writer: the installed TrueType families and, per face, the metrics a
// PDF font needs (in units of 1/1000 em) and its raw tables. Production lists families with
// fontconfig and reads faces with FreeType; Liberation Sans, Mono and Serif are also presented
// as "Arial", "Courier New" and "Times New Roman", whose metrics they share, and DejaVu Sans as
// "Arial Unicode MS", the wide-coverage family text falls back on. Tests may install a
// FakeFontService.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vqx::platform {

struct tFontMetrics {
  int Ascent = 0;   // typographic ascent
  int Descent = 0;  // typographic descent, negative below the base line
  int BBoxLeft = 0, BBoxBottom = 0, BBoxRight = 0, BBoxTop = 0;
  double ItalicAngle = 0;  // degrees, negative for a forward slant
  bool FixedPitch = false;
};

// One opened face.
class IFontFace {
public:
  virtual ~IFontFace() = default;
  virtual const tFontMetrics &Metrics() const = 0;
  // Advance width of a Unicode character in 1/1000 em; a character the face lacks has the
  // width of its missing-glyph shape.
  virtual int CharWidth(uint32_t iUnicode) = 0;
  // The PostScript name, empty when the face has none.
  virtual std::string PostScriptName() = 0;
  // A raw table by its four-letter tag ("cmap", "head", ...); an empty tag gives the whole
  // font file. False when there is no such table.
  virtual bool RawTable(const std::string &sTag, std::string &sData) = 0;
  // Index of the face inside its file (a font collection holds several); 0 for a plain font.
  virtual int FaceIndex() const { return 0; }
};

class IFontService {
public:
  virtual ~IFontService() = default;
  // Names of the installed TrueType families (aliases included), in no particular order.
  virtual std::vector<std::string> TrueTypeFamilies() = 0;
  // Opens the face of a listed family (name compared ignoring ASCII case) nearest to the
  // style, from the family's newest installed version; null when the family is not installed
  // or its file cannot be read.
  virtual std::unique_ptr<IFontFace> OpenFace(const std::string &sFamily, bool bBold,
                                              bool bItalic) = 0;
};

// The families Liberation stands in for: alias name -> installed family.
extern const std::map<std::string, std::string> kFontAliases;

// The font service in use, created on first use.
std::shared_ptr<IFontService> FontService();
// Installs a font service (nullptr restores the system's). Returns the previous one.
std::shared_ptr<IFontService> SetFontService(std::shared_ptr<IFontService> pService);

// A font service with made-up families for unit tests.
class FakeFontService : public IFontService {
public:
  struct tFace {
    tFontMetrics Metrics;
    std::map<uint32_t, int> Widths;  // characters the face has
    int MissingWidth = 0;
    std::string PostScriptName;
  };
  // Adds (or replaces) a family; every style opens the same face.
  void AddFamily(const std::string &sFamily, const tFace &Face);
  std::vector<std::string> TrueTypeFamilies() override;
  std::unique_ptr<IFontFace> OpenFace(const std::string &sFamily, bool bBold,
                                      bool bItalic) override;
  // How many faces were opened so far.
  int OpenCount() const { return iOpenCount_; }

private:
  std::map<std::string, tFace> families_;
  int iOpenCount_ = 0;
};

}  // namespace vqx::platform
