// Made-up font families for unit tests of the font look-up and the canvas.
#pragma once
#include <memory>
#include <string>

#include "platform/fonts.h"

using namespace vqx;

namespace pdftest {

// A face whose characters are all iWidth wide except those given, with fixed pitch as told.
platform::FakeFontService::tFace FakeFace(int iWidth, bool bFixed = false, const std::string &sPostScript = "");

// "Arial" (A and B 667, space 278, others 500), "Courier New" (fixed, 600) and
// "Times New Roman" (500).
std::shared_ptr<platform::FakeFontService> OfficeFonts();

}  // namespace pdftest
