#include "platform/defaultprinter.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include "platform/lazylib.h"

namespace vqx::platform {

namespace {
constexpr int kConnectMs = 2000;       // connecting to the print server
constexpr double kAnswerSeconds = 5;   // waiting for its answer

int GiveUp(http_t *, void *) { return 0; }

// The print system's library is opened when a default printer is first asked for (the PDF
// tool never asks). These stand in for its functions of the same names (lib::).
tLazyLibrary gCups("libcups.so.2");

namespace lib {
#define VQX_CUPS(name) static auto *f = gCups.Function<decltype(::name)>(#name)
const char *cupsServer() { VQX_CUPS(cupsServer); return f(); }
int ippPort() { VQX_CUPS(ippPort); return f(); }
http_encryption_t cupsEncryption() { VQX_CUPS(cupsEncryption); return f(); }
http_t *httpConnect2(const char *h, int p, http_addrlist_t *a, int fam, http_encryption_t e, int b, int ms, int *c) {
  VQX_CUPS(httpConnect2);
  return f(h, p, a, fam, e, b, ms, c);
}
void httpSetTimeout(http_t *h, double t, http_timeout_cb_t cb, void *d) { VQX_CUPS(httpSetTimeout); f(h, t, cb, d); }
cups_dest_t *cupsGetNamedDest(http_t *h, const char *n, const char *i) { VQX_CUPS(cupsGetNamedDest); return f(h, n, i); }
void cupsFreeDests(int n, cups_dest_t *d) { VQX_CUPS(cupsFreeDests); f(n, d); }
ipp_status_t cupsLastError() { VQX_CUPS(cupsLastError); return f(); }
const char *cupsLastErrorString() { VQX_CUPS(cupsLastErrorString); return f(); }
void httpClose(http_t *h) { VQX_CUPS(httpClose); f(h); }
#undef VQX_CUPS
}  // namespace lib

bool CupsLoaded() { return gCups.Function<void()>("httpConnect2") != nullptr; }
}  // namespace

std::string DefaultPrinterName(std::string &sError) {
  sError.clear();
  if (!CupsLoaded()) {
    sError = "the print system's library (libcups.so.2) cannot be loaded";
    return {};
  }
  http_t *http = lib::httpConnect2(lib::cupsServer(), lib::ippPort(), nullptr, AF_UNSPEC, lib::cupsEncryption(), 1,
                              kConnectMs, nullptr);
  if (!http) return {};  // no print server: no printers
  lib::httpSetTimeout(http, kAnswerSeconds, GiveUp, nullptr);
  std::string name;
  cups_dest_t *dest = lib::cupsGetNamedDest(http, nullptr, nullptr);
  if (dest) {
    if (dest->name) name = dest->name;
    lib::cupsFreeDests(1, dest);
  } else {
    const ipp_status_t status = lib::cupsLastError();
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
      const char *text = lib::cupsLastErrorString();
      sError = text ? text : "print server error";
    }
  }
  lib::httpClose(http);
  return name;
}

}  // namespace vqx::platform
