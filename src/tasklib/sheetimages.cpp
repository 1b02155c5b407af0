/*
 * Draws three JPEG pictures onto the printer's canvas at fixed places worked out from the page
 * height. The map is fetched over HTTP from a base address read from the environment, plus a path
 * built from the percent-encoded addresses and key. The fetch uses timeouts and a body limit
 * copied from shared limits, which a mutex guards. The QR and chart pictures come from files,
 * drawn through DrawPictureFile with a caption. Fetch or decode failures return -2 silently, and
 * other exceptions are reported through tRoutine and return -3.
 */
#include "tasklib/sheetimages.h"

#include <cstdlib>
#include <mutex>

#include "common/files.h"
#include "common/outside.h"
#include "platform/http.h"

namespace vqx {

namespace {

using platform::TJpegImage;
using platform::TPrinter;
using platform::TRect;

constexpr const char *kMapUserAgent = "Mozilla/3.0";
// The head fixes the picture format, zoom and size and ends with the open parameter of marker 1;
// %7C is an encoded '|'. The first address is appended right after it.
constexpr const char *kMapPathHead =
    "/maps/api/staticmap?format=jpg&autoscale=2&zoom=11&size=800x400&maptype=roadmap"
    "&visual_refresh=true&markers=size:mid%7Ccolor:0x00ff00%7Clabel:1%7C";
constexpr const char *kMapSecondMarker = "&markers=size:mid%7Ccolor:0xff0000%7Clabel:2%7C";
constexpr const char *kMapKeyParameter = "&key=";
constexpr const char *kQRCaption = "Task Details";
constexpr const char *kChartCaption = "Google Track";

// One set of limits for the whole process; every read and write goes through gLimitsLock.
std::mutex gLimitsLock;
tMapFetchLimits gLimits;

// This returns a copy, so one request uses a consistent set even if SetMapFetchLimits runs during
// it.
tMapFetchLimits Limits() {
  std::lock_guard<std::mutex> g(gLimitsLock);
  return gLimits;
}

// Every byte outside the unreserved set as %XX, commas left as they are.
std::string EncodeAddress(const std::string &s) { return PercentEncodedText(s, ','); }

// The text with every "key=" value blanked out, so no report can carry the map key.
std::string WithoutKey(std::string s) {
  // The value runs to the first of &, #, whitespace or a quote, or to the end. For example,
  // "x?key=abc&y=1" becomes "x?key=(hidden)&y=1". The search resumes at at+4, inside "(hidden)",
  // which holds no "key=", so the loop ends.
  for (size_t at = s.find("key="); at != std::string::npos; at = s.find("key=", at + 4)) {
    const size_t end = s.find_first_of("&# \t\r\n\"'", at + 4);
    s.replace(at + 4, (end == std::string::npos ? s.size() : end) - at - 4, "(hidden)");
  }
  return s;
}

std::string Environment(const char *sName) {
  const char *p = std::getenv(sName);
  // An unset variable reads as empty, which PrintGoogleMap treats as "not configured".
  return p ? p : "";
}

// Draws the picture file's caption and then the picture; -1 when the file is missing.
int32_t DrawPictureFile(const std::string &sFile, const std::string &sCaption, int iCaptionX,
                        const TRect &Rect, TPrinter &Printer, int iCaptionRow) {
  // The check happens before anything is drawn, so a missing file leaves no caption either.
  if (!FileExists(sFile)) return -1;
  TJpegImage image;
  image.LoadFromString(FileToBin(sFile));
  platform::TCanvas &C = Printer.Canvas();
  C.TextOut(iCaptionX, iCaptionRow, sCaption);
  // The caption is drawn first, then the picture is scaled to fill Rect whatever its pixel size.
  C.StretchDraw(Rect, image);
  return 0;
}

}  // namespace

// The swap happens under the same lock as Limits(), and the old value is returned so the caller
// can put it back.
tMapFetchLimits SetMapFetchLimits(const tMapFetchLimits &NewLimits) {
  std::lock_guard<std::mutex> g(gLimitsLock);
  tMapFetchLimits previous = gLimits;
  gLimits = NewLimits;
  return previous;
}

std::string MapRequestPath(const std::string &FromAddress, const std::string &ToAddress,
                           const std::string &sKey) {
  // Commas stay and spaces become %20. For example, "1 Main St, Town" becomes
  // "1%20Main%20St,%20Town".
  return kMapPathHead + EncodeAddress(FromAddress) + kMapSecondMarker + EncodeAddress(ToAddress) +
         kMapKeyParameter + EncodeAddress(sKey);
}

int32_t PrintGoogleMap(const std::string &FromAddress, const std::string &ToAddress,
                       TPrinter &Printer) {
  tRoutine R("ORQLib.PrintGoogleMap", true);
  try {
    R.Step(100);
    std::string sBase = Environment(kMapUrlVariable);
    if (sBase.empty()) return -2;  // no map service configured: the request cannot be made
    if (sBase.find("://") == std::string::npos) sBase = "https://" + sBase;
    while (!sBase.empty() && sBase.back() == '/') sBase.pop_back();

    R.Step(200);
    const tMapFetchLimits limits = Limits();
    platform::tHttpRequest request;
    request.sUrl = sBase + MapRequestPath(FromAddress, ToAddress, MapKey());
    request.sUserAgent = kMapUserAgent;
    request.iConnectTimeoutMs = limits.iConnectTimeoutMs;
    request.iTotalTimeoutMs = limits.iTotalTimeoutMs;
    request.iMaxBody = limits.iMaxBody;
    // A map service that is down is not asked: the sheet goes out without the map.
    const platform::tHttpResponse response = OutsideHttpGet(request, "map");
    // Any outcome other than Done, or any status other than 200, counts as a failed fetch. The
    // sheet is then printed without the map and nothing is reported.
    if (response.Outcome != platform::tHttpOutcome::Done || response.iStatus != 200) return -2;

    R.Step(300);
    TJpegImage image;
    // A body that is not a JPEG is caught here as -2, so it never reaches the -3 handler.
    try {
      image.LoadFromString(response.sBody);
    } catch (const platform::EJpegError &) {
      return -2;
    }

    R.Step(400);
    // The page is divided into 62 rows. The map's top edge is row 41, its left edge is 600, and it
    // is 4.5 times the picture's pixel size. For example, with page height 6200 (H = 100) and a
    // 800x400 picture, the rect is x 600..4200, y 4100..5900.
    const int H = Printer.PageHeight() / 62;
    const TRect rect{600, H * 41, 600 + static_cast<int>(image.Width() * 4.5),
                     static_cast<int>(image.Height() * 4.5 + H * 41)};
    Printer.Canvas().StretchDraw(rect, image);
    return 0;
  } catch (const std::exception &e) {
    // The exception text passes through WithoutKey because the request address, key included, may
    // appear in it.
    R.Report(EVQXError(WithoutKey(e.what()), ExceptionClassName(e)), "");
    return -3;
  } catch (...) {
    R.ReportUnknown("");
    return -3;
  }
}

int32_t PrintTaskQRCode(const std::string &FileName, TPrinter &Printer) {
  tRoutine R("ORQLib.PrintTaskQRCode", true);
  try {
    R.Step(100);
    const int H = Printer.PageHeight() / 62;
    // The QR sits in a 420-unit square starting at x 100 and row 54, with its caption at row 58.
    return DrawPictureFile(FileName, kQRCaption, 100, TRect{100, H * 54, 520, H * 54 + 420},
                           Printer, H * 58);
  } catch (const std::exception &e) {
    R.Report(e, "", "FileName=" + FileName);
    return -3;
  } catch (...) {
    R.ReportUnknown("", "FileName=" + FileName);
    return -3;
  }
}

int32_t PrintChartGoogleTrack_QHB_QRCode(TPrinter &Printer) {
  tRoutine R("ORQLib.PrintChartGoogleTrack_QHB_QRCode", true);
  try {
    R.Step(100);
    const int H = Printer.PageHeight() / 62;
    // The chart is drawn in the same vertical band as the QR, with its right edge 20 units past
    // 85% of the page width.
    const int x = static_cast<int>(Printer.PageWidth() * 0.85);
    return DrawPictureFile(kChartFileName, kChartCaption, x - 400,
                           TRect{x - 400, H * 54, x + 20, H * 54 + 420}, Printer, H * 58);
  } catch (...) {
    return -3;
  }
}

}  // namespace vqx
