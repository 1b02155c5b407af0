/*
 * Turns in-memory pictures into PDF image XObjects. TBitmap holds packed pixel rows and can redraw
 * them as 24-bit RGB or as 8-bit palette indexes. One JPEG picture type keeps its data for writing
 * as it is, while the other is decoded into pixels. The TPdfImage constructor picks a path from
 * the picture's dynamic type: pass-through JPEG data under DCTDecode, a bitmap through WriteBitmap
 * as RGB bytes or palette indexes, decoded JPEG pixels appended straight to the stream, and any
 * other picture drawn first into a 24-bit work bitmap. Size attributes and registration with the
 * document come after the content in every path.
 */
#include "pdf/pdfimage.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "pdf/pdftexts.h"
#include "platform/env.h"
#include "platform/jpeg.h"

namespace vqx {

namespace {

// The platform file layer reads the whole file into sData, and its false result is what both
// LoadFromFile methods return.
bool ReadFileBytes(const std::string &sFileName, std::string &sData) {
  return platform::Files()->ReadFile(sFileName, sData);
}

// Copies decoded RGB pixels onto a 24-bit bitmap at (0, 0), clipped to the bitmap.
void CopyPixels(const platform::tPixels &Px, TBitmap &Target) {
  const int w = std::min(Px.Width, Target.Width());
  const int h = std::min(Px.Height, Target.Height());
  // The target is treated as 24-bit. Source rows step by the full Px.Width * 3 while only w * 3
  // bytes are copied, so a 100-pixel-wide picture on an 80-pixel-wide bitmap copies 240 of every
  // 300 bytes.
  for (int y = 0; y < h; ++y)
    std::memcpy(Target.ScanLine(y), Px.Data.data() + static_cast<size_t>(y) * Px.Width * 3,
                static_cast<size_t>(w) * 3);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bitmap

TBitmap::TBitmap(int iWidth, int iHeight, TPixelFormat Format)
    : fWidth(iWidth < 0 ? 0 : iWidth), fHeight(iHeight < 0 ? 0 : iHeight), fFormat(Format) {
  // Negative sizes were clamped to 0 above, so the buffer is empty for them, and every pixel
  // starts as 0 (index 0 or black).
  Pixels.assign(BytesPerRow() * static_cast<size_t>(fHeight), 0);
}

size_t TBitmap::BytesPerRow() const {
  const size_t w = static_cast<size_t>(fWidth);
  switch (fFormat) {
    // Rows are rounded up to whole bytes: a width of 10 takes 2 bytes at 1 bit and 5 bytes at 4
    // bits.
    case TPixelFormat::pf1bit: return (w + 7) / 8;
    case TPixelFormat::pf4bit: return (w + 1) / 2;
    case TPixelFormat::pf8bit: return w;
    case TPixelFormat::pf24bit: return w * 3;
    case TPixelFormat::pf32bit: return w * 4;
  }
  // Reached only for a value outside the enumeration.
  return w;
}

uint32_t TBitmap::PixelValue(int x, int y) const {
  const uint8_t *row = ScanLine(y);
  switch (fFormat) {
    // The leftmost pixel is the high bit: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
    case TPixelFormat::pf1bit: return (row[x / 8] >> (7 - x % 8)) & 1;
    // Even x takes the high nibble and odd x the low one.
    case TPixelFormat::pf4bit: return (x % 2 ? row[x / 2] : row[x / 2] >> 4) & 15;
    case TPixelFormat::pf8bit: return row[x];
    case TPixelFormat::pf24bit: {
      const uint8_t *p = row + 3 * x;
      return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    case TPixelFormat::pf32bit: {
      const uint8_t *p = row + 4 * x;
      // The fourth byte of each pixel is skipped, so 32-bit values have the same layout as 24-bit
      // ones.
      return p[0] | (p[1] << 8) | (p[2] << 16);
    }
  }
  return 0;
}

void TBitmap::DrawTo(TBitmap &Target) const {
  // Indexed pixels go through the palette, and an index past its end draws black. The target is
  // written as 24-bit, three bytes per pixel, clipped to the smaller of the two sizes.
  const bool bIndexed = fFormat == TPixelFormat::pf1bit || fFormat == TPixelFormat::pf4bit ||
                        fFormat == TPixelFormat::pf8bit;
  const int w = std::min(fWidth, Target.Width()), h = std::min(fHeight, Target.Height());
  for (int y = 0; y < h; ++y) {
    uint8_t *dst = Target.ScanLine(y);
    for (int x = 0; x < w; ++x, dst += 3) {
      uint32_t v = PixelValue(x, y);
      if (bIndexed) v = v < Palette.size() ? static_cast<uint32_t>(Palette[v]) : 0;
      dst[0] = v & 0xFF;
      dst[1] = (v >> 8) & 0xFF;
      dst[2] = (v >> 16) & 0xFF;
    }
  }
}

TBitmap TBitmap::To8Bit() const {
  TBitmap r(fWidth, fHeight, TPixelFormat::pf8bit);
  // The palette is copied and padded with black to 256 entries, which WriteBitmap requires.
  r.Palette = Palette;
  if (r.Palette.size() < 256) r.Palette.resize(256, 0);
  // WriteBitmap converts only 1- and 4-bit bitmaps here, and their indexes (0..1 and 0..15) fit in
  // a byte unchanged.
  for (int y = 0; y < fHeight; ++y)
    for (int x = 0; x < fWidth; ++x) r.ScanLine(y)[x] = static_cast<uint8_t>(PixelValue(x, y));
  return r;
}

// ---------------------------------------------------------------------------------------------
// JPEG pictures

void TJPEGImage::LoadFromString(const std::string &sData) {
  // The header is read before anything is stored, so if this throws, the data and size stay as
  // they were.
  platform::tJpegInfo info = platform::ReadJpegInfo(sData);
  fData = sData;
  fWidth = info.Width;
  fHeight = info.Height;
}

bool TJPEGImage::LoadFromFile(const std::string &sFileName) {
  std::string s;
  if (!ReadFileBytes(sFileName, s)) return false;
  LoadFromString(s);
  return true;
}

void TJPEGImage::DrawTo(TBitmap &Target) const { CopyPixels(platform::DecodeJpeg(fData), Target); }

void TJPEGImage::AppendRGB(std::string &sOut) const { platform::DecodeJpegInto(fData, sOut); }

void TJpegImage::LoadFromString(const std::string &sData) {
  // The header is read, then the whole picture is decoded, and only then are fields stored, so an
  // exception from either step leaves all five fields unchanged.
  platform::tJpegInfo info = platform::ReadJpegInfo(sData);
  // The data goes into the PDF as it is: a truncated or corrupt picture is refused here.
  platform::DecodeJpeg(sData);
  fData = sData;
  fWidth = info.Width;
  fHeight = info.Height;
  fComponents = info.Components;
  fInverted = info.InvertedCMYK;
}

bool TJpegImage::LoadFromFile(const std::string &sFileName) {
  std::string s;
  if (!ReadFileBytes(sFileName, s)) return false;
  LoadFromString(s);
  return true;
}

void TJpegImage::DrawTo(TBitmap &Target) const { CopyPixels(platform::DecodeJpeg(fData), Target); }

std::string TJpegImage::SaveToString(int iQuality) const {
  // A quality of 0 or less returns the stored bytes unchanged; otherwise the picture is decoded
  // and re-encoded at that quality.
  if (iQuality <= 0) return fData;
  return platform::EncodeJpeg(platform::DecodeJpeg(fData), iQuality);
}

// ---------------------------------------------------------------------------------------------
// Image XObject

TPdfImage::TPdfImage(TPdfDocument *pDocument, const TGraphic &Picture, bool bDontRegister)
    : TPdfXObject(pDocument, true), fHeight(Picture.Height()), fWidth(Picture.Width()) {
  // A zero or negative size is refused before any attribute is written.
  if (fWidth <= 0 || fHeight <= 0) throw EPdfInvalidValue(pdftext::kImage);
  TPdfDictionary &a = Attributes();
  a.AddItemName("Type", "XObject");
  a.AddItemName("Subtype", "Image");
  if (auto *pJpeg = dynamic_cast<const TJpegImage *>(&Picture)) {
    // Without a document the quality is 0 and the JPEG data goes in unchanged. Re-encoded data is
    // described as three components; unchanged data keeps its own count, and any count other than
    // 1 or 4 is named DeviceRGB.
    const int iQuality = pDocument ? pDocument->JPEGCompressionQuality : 0;
    const int iComponents = iQuality > 0 ? 3 : pJpeg->Components();
    a.AddItemName("ColorSpace", iComponents == 1 ? "DeviceGray" : iComponents == 4 ? "DeviceCMYK" : "DeviceRGB");
    // For inverted CMYK data the Decode array maps each of the four components from 1 down to 0.
    if (iComponents == 4 && pJpeg->InvertedCMYK())
      a.AddItem("Decode", TPdfArray::CreateIntegers(nullptr, {1, 0, 1, 0, 1, 0, 1, 0}).release());
    // The filter name marks the stream content as JPEG data.
    fFilter = "DCTDecode";
    Writer().Save();
    Writer().AddString(pJpeg->SaveToString(iQuality));
  } else if (auto *pBitmap = dynamic_cast<const TBitmap *>(&Picture)) {
    WriteBitmap(*pBitmap);
  } else if (auto *pDecoded = dynamic_cast<const TJPEGImage *>(&Picture)) {
    // The bitmap path's stream without the bitmap: the decoder writes the stream's content.
    a.AddItemName("ColorSpace", "DeviceRGB");
    Writer().Save();
    // The pixels are decoded directly into the stream content as RGB triples, so this path never
    // gets a palette or a mask.
    pDecoded->AppendRGB(fContent.Data);
  } else {
    // Any other picture is drawn onto a 24-bit bitmap of its own size and then written like a
    // bitmap.
    TBitmap work(fWidth, fHeight, TPixelFormat::pf24bit);
    Picture.DrawTo(work);
    WriteBitmap(work);
  }
  a.AddItemNumber("Width", fWidth);
  a.AddItemNumber("Height", fHeight);
  // Every path gets 8 bits per component, as RGB bytes and one-byte palette indexes need.
  a.AddItemNumber("BitsPerComponent", 8);
  // Registration comes last, once attributes and content are complete, and a null document
  // registers nothing.
  if (pDocument && !bDontRegister) pDocument->Xref()->AddObject(this);
}

void TPdfImage::WriteBitmap(const TBitmap &Bitmap) {
  TPdfDictionary &a = Attributes();
  const TPixelFormat pf = Bitmap.PixelFormat();
  if (pf == TPixelFormat::pf24bit || pf == TPixelFormat::pf32bit) {
    a.AddItemName("ColorSpace", "DeviceRGB");
    // iStride tells AddRGB how far apart pixels lie, since 32-bit rows carry the unused fourth
    // byte between them.
    const int iStride = pf == TPixelFormat::pf24bit ? 3 : 4;
    Writer().Save();
    fContent.Data.reserve(fContent.Data.size() +
                          static_cast<size_t>(fWidth) * fHeight * 3);  // one allocation
    for (int y = 0; y < fHeight; ++y)
      Writer().AddRGB(Bitmap.ScanLine(y), iStride, static_cast<size_t>(fWidth));
    // Only 24-bit bitmaps with a fixed transparent colour get a colour-key mask with one min/max
    // pair per component. A TransparentColor of 0x0000FF gives [255 255 0 0 0 0], which masks pure
    // red pixels.
    if (pf == TPixelFormat::pf24bit && Bitmap.TransparentMode == TTransparentMode::tmFixed) {
      const int32_t c = Bitmap.TransparentColor;
      const double r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
      a.AddItem("Mask", TPdfArray::CreateReals(nullptr, {r, r, g, g, b, b}).release());
    }
    return;
  }
  std::unique_ptr<TBitmap> pConverted;
  const TBitmap *p8 = &Bitmap;
  // 1- and 4-bit bitmaps are converted, while an 8-bit bitmap is used as it is, with its own
  // palette.
  if (pf != TPixelFormat::pf8bit) {
    pConverted = std::make_unique<TBitmap>(Bitmap.To8Bit());
    p8 = pConverted.get();
  }
  // An 8-bit bitmap with fewer than 256 palette entries is refused; converted ones were padded by
  // To8Bit.
  if (p8->Palette.size() < 256) throw EPdfInvalidValue(pdftext::kImage);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string sPalette = "<";
  // One opening bracket, 256 entries of six hex digits plus a space, and the closing bracket: 1 +
  // 256 * 7 + 1 = 1794 bytes.
  sPalette.reserve(1794);
  for (int i = 0; i < 256; ++i) {
    const uint32_t c = static_cast<uint32_t>(p8->Palette[static_cast<size_t>(i)]);
    for (int k = 0; k < 3; ++k) {
      // k = 0 takes the low byte, so each entry is written red, green, blue.
      const uint32_t v = (c >> (8 * k)) & 0xFF;
      sPalette += kHex[v >> 4];
      sPalette += kHex[v & 15];
    }
    sPalette += ' ';
  }
  sPalette += '>';
  // The dictionary takes the array before its items are added. It writes as [/Indexed/DeviceRGB
  // 255 <...>], with 255 as the highest index.
  auto *pSpace = new TPdfArray(nullptr);
  a.AddItem("ColorSpace", pSpace);
  pSpace->AddItem(new TPdfName("Indexed"));
  pSpace->AddItem(new TPdfName("DeviceRGB"));
  pSpace->AddItem(new TPdfNumber(255));
  pSpace->AddItem(new TPdfRawText(sPalette));
  // Each row is fWidth index bytes, matching an unpadded 8-bit row.
  for (int y = 0; y < fHeight; ++y) Writer().AddBuffer(p8->ScanLine(y), static_cast<size_t>(fWidth));
}

}  // namespace vqx
