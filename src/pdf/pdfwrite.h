// The PDF writer's exceptions, its output streams and TPdfWrite, the buffered writer every PDF
// byte goes through: integers, short reals, escaped texts and names, hexadecimal and binary
// values. Numbers are written locale-free.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vqx {

namespace platform {
class IWritableFile;
}

using TDateTime = double;

class TPdfDocument;
class TPdfCanvas;
class TPdfFontTrueType;
struct tPdfShapedGlyph;
struct tPdfScriptItem;

// Where the writer reports the WinAnsi codes a shown text used (the font that shows it).
class TPdfUsedChars {
public:
  virtual void AddUsedWinAnsiChar(uint8_t c) = 0;

protected:
  ~TPdfUsedChars() = default;
};

// A bad argument.
class EPdfInvalidValue : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// An operation called in the wrong state.
class EPdfInvalidOperation : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// A date text that does not read back.
class EPdfConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Replaces the first "%s" of a message pattern with sArg.
std::string PdfFormat(const char *sPattern, const std::string &sArg);

// Where a writer's bytes go. Write errors raise std::system_error.
class TPdfOutStream {
public:
  virtual ~TPdfOutStream() = default;
  virtual void Write(const char *pData, size_t iLen) = 0;
  // Offset of the next byte written.
  virtual int64_t Position() const = 0;
  // Everything in the stream from its start.
  virtual std::string ReadAll() = 0;
};

// An in-memory stream that grows as needed.
class TPdfMemoryStream : public TPdfOutStream {
public:
  void Write(const char *pData, size_t iLen) override { Data.append(pData, iLen); }
  int64_t Position() const override { return static_cast<int64_t>(Data.size()); }
  std::string ReadAll() override { return Data; }
  void Clear() {
    Data.clear();
    Data.shrink_to_fit();
  }
  std::string Data;
};

// A file opened for writing (created or truncated); Close reports late write errors. An atomic
// one is written under a temporary name and appears under sPath only when Close succeeds;
// dropped before that, nothing of it is left.
class TPdfFileStream : public TPdfOutStream {
public:
  explicit TPdfFileStream(const std::string &sPath, bool bAtomic = false);
  ~TPdfFileStream() override;
  void Write(const char *pData, size_t iLen) override;
  int64_t Position() const override { return iPosition_; }
  std::string ReadAll() override;
  // Flushes to the disk and closes; raises std::system_error on failure.
  void Close();

private:
  std::string sPath_;
  std::unique_ptr<platform::IWritableFile> file_;
  int64_t iPosition_ = 0;
};

// Buffered PDF writer on a destination stream it does not own. Every append returns the writer.
class TPdfWrite {
public:
  TPdfWrite(TPdfDocument *pDocument, TPdfOutStream *pDestination);
  TPdfWrite(const TPdfWrite &) = delete;
  TPdfWrite &operator=(const TPdfWrite &) = delete;

  // Offset in the destination of the next byte.
  int64_t Position() const { return iFlushed_ + (pCur_ - aBuf_); }
  // Passes the buffered bytes to the destination.
  TPdfWrite &Save();
  // Everything written so far, flushing first.
  std::string ToText();
  TPdfDocument *Document() const { return pDocument_; }

  TPdfWrite &AddChar(char c);
  TPdfWrite &AddString(std::string_view s);
  TPdfWrite &AddBuffer(const void *pData, size_t iLen);
  TPdfWrite &AddInteger(int32_t iValue);
  TPdfWrite &AddWithSpace(int32_t iValue);
  // The last iDigits decimal digits, zero-padded, then a space; negatives as 0.
  TPdfWrite &AddZeroPadded(int64_t iValue, int iDigits);
  // Two decimals, trailing zeros (and a bare point) removed: 1.5, 595, 0.25, -0. A value that
  // is no number or infinite raises EPdfInvalidValue (the reals below too) and writes nothing.
  TPdfWrite &AddReal(double dValue);
  // As AddReal then a space; magnitudes below 0.01 as "0 ".
  TPdfWrite &AddWithSpaceReal(double dValue);
  // Fixed notation with exactly iDecimals decimals, then a space.
  TPdfWrite &AddWithSpaceRealDecimals(int iDecimals, double dValue);
  // Red, green, blue of a colour (red in the low byte) as fractions with spaces; negative
  // values name a system colour by their low byte.
  TPdfWrite &AddColor(int32_t iColor);
  // Text escaped for a literal string (no parentheses written).
  TPdfWrite &AddEscapeText(std::string_view s);
  TPdfWrite &AddEscapeBuffer(const void *pData, size_t iLen);
  // A name escaped: bytes outside 33..126 and delimiters as #XX; a zero byte ends it.
  TPdfWrite &AddEscapeName(std::string_view s);
  // Show-operator text in a WinAnsi font: reports the codes used to pUsed (may be null).
  TPdfWrite &AddEscapeWinAnsi(std::string_view s, TPdfUsedChars *pUsed);
  TPdfWrite &AddHex(std::string_view s);
  TPdfWrite &AddHex4(uint16_t iValue);
  // Pixels in red-green-blue memory order, iStride bytes apart (3 or 4); the rest dropped.
  TPdfWrite &AddRGB(const uint8_t *pPixels, int iStride, size_t iCount);
  // The low iBytes bytes of the value, most significant first.
  TPdfWrite &AddIntegerBin(int64_t iValue, int iBytes);
  // yyyy-mm-ddThh:nn:ss
  TPdfWrite &AddIso8601(TDateTime dt);

  // Unicode text on a canvas's page (pdftextrun.cpp): runs of WinAnsi literals and of glyph
  // ids in hexadecimal strings of the fonts' Unicode twins, with font fall-back and, when the
  // document asks for it, script shaping. iNextLine 1 makes the first show operator " '".
  void AddUnicodeText(const std::u16string &sText, int &iNextLine, TPdfCanvas *pCanvas);
  void AddUnicodeTextRuns(std::u16string_view sText, TPdfFontTrueType *pFont, TPdfCanvas *pCanvas,
                          int &iNextLine);
  void AddUnicodeHexTextNoUniScribe(char16_t c, TPdfCanvas *pCanvas, int &iNextLine, TPdfFontTrueType *pFont);
  void EndUnicodeHex(TPdfCanvas *pCanvas, int &iNextLine);
  bool AddUnicodeHexTextUniScribe(const std::u16string &sText, TPdfFontTrueType *pFont, TPdfCanvas *pCanvas,
                                  int &iNextLine);
  // The shaped glyphs of one item of sText in the twin of pFont; glyphs whose text the twin's
  // character map cannot give back carry the item's text as marked content.
  void AddShapedGlyphs(const std::vector<tPdfShapedGlyph> &Glyphs, TPdfFontTrueType *pFont, TPdfCanvas *pCanvas,
                       std::u16string_view sText, const tPdfScriptItem &Item);
  // 0: no hexadecimal string open, 1: open for the current font, 2: for the fall-back font.
  uint8_t HexState = 0;

private:
  void Flush();
  void Room(size_t iNeed) {
    if (static_cast<size_t>(pEnd_ - pCur_) < iNeed) Flush();
  }
  void Put(char c) {
    if (pCur_ == pEnd_) Flush();
    *pCur_++ = c;
  }

  static constexpr size_t kBufSize = 512;
  TPdfDocument *pDocument_;
  TPdfOutStream *pDestination_;
  int64_t iFlushed_;
  char *pCur_;
  char *pEnd_;
  char aBuf_[kBufSize];
};

// "D:yyyymmddhhnnss".
std::string DateTimeToPdfDate(TDateTime dt);
// Reads DateTimeToPdfDate's form back; anything else raises EPdfConvertError.
TDateTime PdfDateToDateTime(const std::string &s);

// Calendar helpers of the writer (days since 1899-12-30, like TDateTime).
struct tPdfDateParts {
  int Year, Month, Day, Hour, Min, Sec;
};
tPdfDateParts PdfDecodeDateTime(TDateTime dt);

}  // namespace vqx
