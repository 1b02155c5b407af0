// Pictures and image XObjects. A picture becomes an image XObject: a bitmap's pixels as RGB or
// palette indexes (Flate-compressed), or the data of a JPEG pass-through picture as it is. The
// document registers XObjects by name; the canvas draws them (TPdfCanvas::DrawXObject).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/pdfdocument.h"
#include "pdf/pdfstream.h"

namespace vqx {

class TBitmap;

// Any picture: its size in pixels and how it draws itself into a 24-bit bitmap.
class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Draws the picture at (0, 0) on a 24-bit bitmap of the picture's size.
  virtual void DrawTo(TBitmap &Target) const = 0;
};

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf24bit, pf32bit };
enum class TTransparentMode { tmAuto, tmFixed };

// A bitmap in memory, rows from the top. 24-bit pixels are red, green, blue; 32-bit pixels
// red, green, blue and an unused byte; 1-, 4- and 8-bit pixels index the palette (1-bit and
// 4-bit packed from the high bits). Rows have no padding.
class TBitmap : public TGraphic {
public:
  TBitmap(int iWidth, int iHeight, TPixelFormat Format);
  int Width() const override { return fWidth; }
  int Height() const override { return fHeight; }
  void DrawTo(TBitmap &Target) const override;
  TPixelFormat PixelFormat() const { return fFormat; }
  size_t BytesPerRow() const;
  uint8_t *ScanLine(int y) { return Pixels.data() + BytesPerRow() * static_cast<size_t>(y); }
  const uint8_t *ScanLine(int y) const { return Pixels.data() + BytesPerRow() * static_cast<size_t>(y); }
  // The palette index or colour (red in the low byte) of a pixel.
  uint32_t PixelValue(int x, int y) const;
  // The bitmap redrawn with 8-bit palette indexes; the palette padded to 256 entries.
  TBitmap To8Bit() const;

  std::vector<uint8_t> Pixels;
  std::vector<int32_t> Palette;  // colours, red in the low byte
  TTransparentMode TransparentMode = TTransparentMode::tmAuto;
  int32_t TransparentColor = 0;

private:
  int fWidth;
  int fHeight;
  TPixelFormat fFormat;
};

// A JPEG picture that is decoded when drawn (the image takes the bitmap path).
class TJPEGImage : public TGraphic {
public:
  // Reads the header; bad data raises platform::EJpegError.
  void LoadFromString(const std::string &sData);
  // False when the file cannot be read; bad data raises platform::EJpegError.
  bool LoadFromFile(const std::string &sFileName);
  int Width() const override { return fWidth; }
  int Height() const override { return fHeight; }
  void DrawTo(TBitmap &Target) const override;
  // Appends the pixels DrawTo draws, red-green-blue rows from the top, to sOut; decoded
  // straight there, with no bitmap between.
  void AppendRGB(std::string &sOut) const;

private:
  std::string fData;
  int fWidth = 0;
  int fHeight = 0;
};

// A JPEG picture whose data goes into the PDF as it is (DCTDecode).
class TJpegImage : public TGraphic {
public:
  // Checks the whole picture; bad data raises platform::EJpegError and keeps the old picture.
  void LoadFromString(const std::string &sData);
  bool LoadFromFile(const std::string &sFileName);
  int Width() const override { return fWidth; }
  int Height() const override { return fHeight; }
  void DrawTo(TBitmap &Target) const override;
  int Components() const { return fComponents; }
  bool InvertedCMYK() const { return fInverted; }
  // The JPEG data; with a quality of 1..100 the picture re-encoded at that quality.
  std::string SaveToString(int iQuality = 0) const;

private:
  std::string fData;
  int fWidth = 0;
  int fHeight = 0;
  int fComponents = 0;
  bool fInverted = false;
};

class TPdfXObject : public TPdfStream {
public:
  using TPdfStream::TPdfStream;
};

class TPdfImage : public TPdfXObject {
public:
  // Image XObject of the picture; registered with the document unless bDontRegister is set
  // (AddXObject needs an unregistered one). Picture errors pass to the caller.
  TPdfImage(TPdfDocument *pDocument, const TGraphic &Picture, bool bDontRegister);
  int PixelHeight() const { return fHeight; }
  int PixelWidth() const { return fWidth; }

private:
  void WriteBitmap(const TBitmap &Bitmap);
  int32_t fHeight;
  int32_t fWidth;
};

}  // namespace vqx
