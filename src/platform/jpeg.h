// JPEG pictures through libjpeg: header reading, decoding to 8-bit RGB and encoding. Bad data
// (corrupt, truncated, too many pixels) raises EJpegError; nothing here ever ends the process.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqx::platform {

class EJpegError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Largest picture decoded, in pixels (width x height).
inline constexpr int64_t kMaxJpegPixels = 40'000'000;

struct tJpegInfo {
  int Width = 0;
  int Height = 0;
  int Components = 0;          // 1 gray, 3 colour, 4 CMYK/YCCK
  bool InvertedCMYK = false;   // Adobe-style CMYK, stored inverted
};

// Pixels, top row first, Components bytes per pixel, no row padding.
struct tPixels {
  int Width = 0;
  int Height = 0;
  int Components = 3;
  std::vector<uint8_t> Data;
};

// Reads the header; raises EJpegError when it is not a JPEG or exceeds iMaxPixels.
tJpegInfo ReadJpegInfo(const std::string &sData, int64_t iMaxPixels = kMaxJpegPixels);
// Decodes to RGB (gray and CMYK are converted); any error or warning of the decoder raises.
tPixels DecodeJpeg(const std::string &sData, int64_t iMaxPixels = kMaxJpegPixels);
// Decodes as DecodeJpeg does, appending the RGB rows (top row first, Width x 3 bytes each) to
// sOut instead of making new pixels; on an error sOut is left as it was. Returns the header.
tJpegInfo DecodeJpegInto(const std::string &sData, std::string &sOut,
                         int64_t iMaxPixels = kMaxJpegPixels);
// Encodes gray (1) or RGB (3) pixels as a baseline JPEG at the quality (1..100).
std::string EncodeJpeg(const tPixels &Pixels, int iQuality = 90);

}  // namespace vqx::platform
