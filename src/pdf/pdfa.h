// What a PDF/A-1 document adds: the sRGB output intent with its ICC profile, the XMP metadata
// packet that repeats the information dictionary, and the file identifier.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vqx {

class TPdfInfo;

// A compact ICC version 2 display profile of the sRGB colour space (560 bytes), built by the
// writer itself: D50 colorants, D65 media white, the sRGB tone curve in 48 samples.
const std::string &PdfSrgbIccProfile();

// Text made safe for XML character data and attribute values: & < > " ' as entities; control
// characters that XML cannot carry are left out.
std::string PdfXmlEscape(const std::string &sUtf8);

// The XMP packet of a PDF/A-1 file: dates, creator tool, title, author, subject, keywords and
// producer of the information dictionary (UTF-8, escaped), and the PDF/A identification.
std::string PdfXmpPacket(const TPdfInfo &Info);

// MD5 digest of the bytes.
std::array<uint8_t, 16> PdfMd5(const std::string &sData);

}  // namespace vqx
