/*
 * Draws the two RGB activity pictures from a data-source day file and saves them as JPEGs. The
 * first three characters of each line pick a strip column, painted full height in that line's
 * source colour. Each line also adds a chart bar for the latest ",G=" count, which carries over to
 * later lines. SaveDataSourceAsJPG reads today's file and writes the dated strip before the
 * undated chart.
 */
#include "tasklib/activityimages.h"

#include <algorithm>

#include "common/files.h"
#include "common/xov32.h"
#include "platform/fs.h"

namespace vqx {

namespace {

// No date in the name, so each day's chart replaces the last one.
const std::string kChartFileName = "VQXSRVC-GOING.JPG";

platform::tPixels WhitePicture(int iWidth, int iHeight) {
  platform::tPixels p;
  p.Width = iWidth;
  p.Height = iHeight;
  p.Components = 3;
  p.Data.assign(static_cast<size_t>(iWidth) * iHeight * 3, 255);
  return p;
}

void PutPixel(platform::tPixels &p, int64_t x, int64_t y, tRGB c) {
  if (x < 0 || y < 0 || x >= p.Width || y >= p.Height) return;
  uint8_t *px = p.Data.data() + (static_cast<size_t>(y) * p.Width + static_cast<size_t>(x)) * 3;
  px[0] = c.R;
  px[1] = c.G;
  px[2] = c.B;
}

// A pen line from (x, y1) to (x, y2) that leaves out its end point, clipped to the picture.
void VerticalLine(platform::tPixels &p, int64_t x, int64_t y1, int64_t y2, tRGB c) {
  if (x < 0 || x >= p.Width) return;
  // Chart bars run from row 81 up to 81 - h and paint rows 82 - h to 80, so h = 10 shows 9 rows;
  // the strip's 0 to 10 paints rows 0 to 9.
  const int64_t step = y2 >= y1 ? 1 : -1;
  // Only the rows inside the picture matter; the clamp keeps a huge line from looping long.
  int64_t lo = std::min(y1, y2 - step), hi = std::max(y1, y2 - step);
  if (y1 == y2) return;
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, p.Height - 1);
  for (int64_t y = lo; y <= hi; ++y) PutPixel(p, x, y, c);
}

tRGB SourceColour(const std::string &sLine) {
  for (const auto &s : kSourceColours)
    if (sLine.find(s.Marker) != std::string::npos) return s.Colour;
  // With no marker, the default white is returned, so the column is painted white.
  return tRGB{};
}

}  // namespace

tRGB PixelAt(const platform::tPixels &p, int x, int y) {
  const uint8_t *px = p.Data.data() + (static_cast<size_t>(y) * p.Width + x) * p.Components;
  return p.Components == 3 ? tRGB{px[0], px[1], px[2]} : tRGB{px[0], px[0], px[0]};
}

std::string DataSourceFileName(TDateTime dtDay, const std::string &sExtension) {
  return "VQXSRVC-DATASOURCE-" + FormatDateTime("yyyymmdd", dtDay) + sExtension;
}

tActivityPictures DrawActivityPictures(const std::string &sDayFileText) {
  tActivityPictures pics{WhitePicture(kStripWidth, kStripHeight), WhitePicture(kChartWidth, kChartHeight)};
  // Starting at 1 keeps the bar height from being divided by zero before any count is read.
  int64_t iMax = 1;
  int64_t iGoing = 0;
  size_t iFrom = 0;
  while (iFrom < sDayFileText.size()) {
    size_t iEnd = sDayFileText.find('\n', iFrom);
    if (iEnd == std::string::npos) iEnd = sDayFileText.size();
    std::string sLine = sDayFileText.substr(iFrom, iEnd - iFrom);
    iFrom = iEnd + 1;
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();

    const int64_t iSlot = StrToIntDef(Copy(sLine, 1, 3), 0);
    if (Pos(",G=", sLine) > 0) {
      iGoing = StrToIntDef(Copy(sLine, Pos("G=", sLine) + 2, 99), 0);
      // The maximum stays one above the highest count, so a count of 9 gives iMax 10 and a bar 9 *
      // 81 / 10 = 72 rows high; bars drawn before a higher count keep the smaller scale.
      if (iGoing + 1 > iMax) iMax = iGoing + 1;
    }
    VerticalLine(pics.Strip, iSlot, 0, kStripHeight, SourceColour(sLine));
    // Slots 0 to 287 spread over 177 chart columns: slot 100 lands on 17700 / 288 = 61.
    const int64_t x = iSlot * kChartWidth / kStripWidth;
    const int64_t h = iGoing * kChartHeight / iMax;
    VerticalLine(pics.Chart, x, kChartHeight, kChartHeight - h, kChartBarColour);
  }
  return pics;
}

int32_t SaveDataSourceAsJPG() {
  tRoutine R("ORQLib.SaveDataSourceAsJPG", true);
  try {
    const TDateTime dtToday = Now();
    const std::string sDayFile = DataSourceFileName(dtToday, ".TXT");
    if (!platform::PathExists(sDayFile)) return -4;
    R.Step(200);
    std::string sText;
    if (!platform::ReadWholeFile(sDayFile, sText)) return -4;
    R.Step(300);
    const tActivityPictures pics = DrawActivityPictures(sText);
    R.Step(400);
    // A picture that cannot be encoded or saved ends the routine quietly, as the old one did.
    try {
      if (!platform::WriteFileAtomic(DataSourceFileName(dtToday, ".JPG"),
                                     platform::EncodeJpeg(pics.Strip, kActivityJpegQuality)))
        return 0;
      R.Step(500);
      platform::WriteFileAtomic(kChartFileName, platform::EncodeJpeg(pics.Chart, kActivityJpegQuality));
    } catch (const platform::EJpegError &) {
    }
    return 0;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return -99;
  }
}

}  // namespace vqx
