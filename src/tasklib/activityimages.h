// The two daily feed-activity pictures drawn from the data-source day file: a strip with one
// column per five-minute slot in the colour of the active page source, and a chart of how many
// units were going.
#pragma once
#include <cstdint>
#include <string>

#include "common/compat.h"
#include "platform/jpeg.h"

namespace vqx {

inline constexpr int kStripWidth = 288, kStripHeight = 10;
inline constexpr int kChartWidth = 177, kChartHeight = 81;
inline constexpr int kActivityJpegQuality = 90;

// An RGB colour of the pictures.
struct tRGB {
  uint8_t R = 255, G = 255, B = 255;
  friend bool operator==(const tRGB &, const tRGB &) = default;
};

// The source markers of a day-file line in the order they are looked for, with their colours.
struct tSourceColour {
  const char *Marker;
  tRGB Colour;
};
inline constexpr tSourceColour kSourceColours[] = {
    {",COM,", {0, 128, 0}},     {",UDP,", {0, 0, 255}},   {",UDP+TCP,", {255, 255, 0}},
    {",TCP,", {255, 165, 0}},   {",VQX,", {0, 128, 128}}, {",NIL,", {255, 0, 0}},
};
inline constexpr tRGB kChartBarColour{0, 128, 128};

struct tActivityPictures {
  platform::tPixels Strip;  // kStripWidth x kStripHeight, RGB
  platform::tPixels Chart;  // kChartWidth x kChartHeight, RGB
};

// Draws both pictures from the day file's text.
tActivityPictures DrawActivityPictures(const std::string &sDayFileText);

// Colour of pixel (x, y) of an RGB picture.
tRGB PixelAt(const platform::tPixels &Pixels, int x, int y);

// "VQXSRVC-DATASOURCE-" + yyyymmdd of dtDay + sExtension (".TXT" or ".JPG").
std::string DataSourceFileName(TDateTime dtDay, const std::string &sExtension);

// Draws today's two pictures from today's day file and saves them as JPEGs in the program
// folder, each replacing an older one. 0 written (also when saving failed), -4 no day file for
// today, -99 failure (an exception report).
int32_t SaveDataSourceAsJPG();

}  // namespace vqx
