#include "platform/defaultprinter.h"

#include <cups/cups.h>
#include <sys/socket.h>

namespace vqx::platform {

namespace {
constexpr int kConnectMs = 2000;       // connecting to the print server
constexpr double kAnswerSeconds = 5;   // waiting for its answer

int GiveUp(http_t *, void *) { return 0; }
}  // namespace

std::string DefaultPrinterName(std::string &sError) {
  sError.clear();
  http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectMs, nullptr);
  if (!http) return {};  // no print server: no printers
  httpSetTimeout(http, kAnswerSeconds, GiveUp, nullptr);
  std::string name;
  cups_dest_t *dest = cupsGetNamedDest(http, nullptr, nullptr);
  if (dest) {
    if (dest->name) name = dest->name;
    cupsFreeDests(1, dest);
  } else {
    const ipp_status_t status = cupsLastError();
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
      const char *text = cupsLastErrorString();
      sError = text ? text : "print server error";
    }
  }
  httpClose(http);
  return name;
}

}  // namespace vqx::platform
