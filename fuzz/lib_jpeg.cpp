// The JPEG loader on picture data from outside: a picture is either refused with EJpegError or
// read whole, its pixels matching its header, and both picture classes of the PDF writer agree
// with it. Pictures are held to a million pixels here so each run stays quick.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib_machine.h"
#include "pdf/pdfimage.h"
#include "platform/jpeg.h"

using namespace vqx;
using vqx::platform::EJpegError;

namespace {
constexpr int64_t kMaxPixels = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  const std::string sData(reinterpret_cast<const char *>(pData), iSize);
  platform::tJpegInfo info;
  try {
    info = platform::ReadJpegInfo(sData, kMaxPixels);
  } catch (const EJpegError &) {
    return 0;
  }
  VQX_FUZZ_EXPECT(info.Width > 0 && info.Height > 0);
  VQX_FUZZ_EXPECT(static_cast<int64_t>(info.Width) * info.Height <= kMaxPixels);
  VQX_FUZZ_EXPECT(info.Components == 1 || info.Components == 3 || info.Components == 4);

  // The pass-through picture keeps only data that decodes whole; the other class only reads the
  // header.
  TJPEGImage header;
  header.LoadFromString(sData);
  VQX_FUZZ_EXPECT(header.Width() == info.Width && header.Height() == info.Height);

  // The decode straight into a stream appends the same rows, and leaves the stream as it was when
  // the picture is refused.
  const std::string sHead = "stream\n";
  std::string sStream = sHead;
  bool bAppended = true;
  try {
    platform::DecodeJpegInto(sData, sStream, kMaxPixels);
  } catch (const EJpegError &) {
    bAppended = false;
    VQX_FUZZ_EXPECT(sStream == sHead);
  }

  platform::tPixels pixels;
  try {
    pixels = platform::DecodeJpeg(sData, kMaxPixels);
  } catch (const EJpegError &) {
    VQX_FUZZ_EXPECT(!bAppended);
    TJpegImage refused;
    bool bRefused = false;
    try {
      refused.LoadFromString(sData);
    } catch (const EJpegError &) {
      bRefused = true;
    }
    VQX_FUZZ_EXPECT(bRefused && refused.Width() == 0);
    return 0;
  }
  VQX_FUZZ_EXPECT(pixels.Width == info.Width && pixels.Height == info.Height);
  VQX_FUZZ_EXPECT(pixels.Components == 3);
  VQX_FUZZ_EXPECT(pixels.Data.size() == static_cast<size_t>(info.Width) * info.Height * 3);
  VQX_FUZZ_EXPECT(bAppended && sStream.compare(0, sHead.size(), sHead) == 0 &&
                  std::equal(sStream.begin() + static_cast<std::ptrdiff_t>(sHead.size()),
                             sStream.end(), pixels.Data.begin(), pixels.Data.end(),
                             [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; }));

  TJpegImage picture;
  picture.LoadFromString(sData);
  VQX_FUZZ_EXPECT(picture.Width() == info.Width && picture.Height() == info.Height);
  VQX_FUZZ_EXPECT(picture.Components() == info.Components &&
                  picture.InvertedCMYK() == info.InvertedCMYK);
  TBitmap drawn(info.Width, info.Height, TPixelFormat::pf24bit);
  picture.DrawTo(drawn);
  VQX_FUZZ_EXPECT(drawn.Pixels == pixels.Data);

  // What the writer re-encodes reads back at the same size.
  const platform::tPixels again = platform::DecodeJpeg(picture.SaveToString(50), kMaxPixels);
  VQX_FUZZ_EXPECT(again.Width == info.Width && again.Height == info.Height);
  return 0;
}
