// The three pictures of the printed sheet: the street map fetched from the static-map service,
// the task's QR code and the home unit's track chart from the program folder. Each draws one
// JPEG stretched into its place on the printer's canvas and returns a small result code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/printer.h"

namespace vqx {

// Where the map comes from: the environment of the service (never built in); its key is
// MapKey() (common/outside.h).
inline constexpr const char *kMapUrlVariable = "VQX_MAP_URL";  // scheme, host and port
inline constexpr const char *kChartFileName = "ChartGoogleTrack-QHB.jpg";

// Limits of the map request. Defaults: connect 10 s, whole request 30 s, body 10 MB.
struct tMapFetchLimits {
  long iConnectTimeoutMs = 10000;
  long iTotalTimeoutMs = 30000;
  std::size_t iMaxBody = 10u * 1024u * 1024u;
};
// Replaces the limits (tests shorten them); returns the previous ones.
tMapFetchLimits SetMapFetchLimits(const tMapFetchLimits &Limits);

// The request path for two addresses: every byte outside the unreserved set is percent-encoded,
// except that commas stay.
std::string MapRequestPath(const std::string &FromAddress, const std::string &ToAddress,
                           const std::string &sKey);

// Map with marker 1 at FromAddress and marker 2 at ToAddress. 0 drawn; -2 the request or the
// picture failed (no report); -3 any other failure (exception report).
int32_t PrintGoogleMap(const std::string &FromAddress, const std::string &ToAddress,
                       platform::TPrinter &Printer);
// The QR picture of FileName (program folder). 0 drawn; -1 no such file; -3 failure (report).
int32_t PrintTaskQRCode(const std::string &FileName, platform::TPrinter &Printer);
// The track chart. 0 drawn; -1 no chart file; -3 failure (no report).
int32_t PrintChartGoogleTrack_QHB_QRCode(platform::TPrinter &Printer);

}  // namespace vqx
