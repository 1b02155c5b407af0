#include "pdftool/update.h"

#include <mutex>

#include "common/helpers.h"
#include "common/xov32.h"
#include "platform/http.h"

namespace vqx {

namespace {

std::mutex gMutex;
tUpdateCheckTimeouts gTimeouts;

constexpr const char *kUserAgent = "Mozilla/4.0";

// Widened to int64_t so four int32_t values cannot overflow; a sum of 0 is read as no version
// given.
int64_t Sum(const tFileVersion &v) {
  return static_cast<int64_t>(v.Major) + v.Minor + v.Release + v.Build;
}

}  // namespace

tUpdateCheckTimeouts UpdateCheckTimeouts() {
  std::lock_guard<std::mutex> g(gMutex);
  return gTimeouts;
}

void SetUpdateCheckTimeouts(const tUpdateCheckTimeouts &Timeouts) {
  std::lock_guard<std::mutex> g(gMutex);
  gTimeouts = Timeouts;
}

std::string UpdateDocumentURL(const std::string &sHost) { return "http://" + sHost + "/downloads/Pelvane.xml"; }
std::string UpdateDownloadURL(const std::string &sHost) { return "http://" + sHost + "/downloads/Pelvane.exe"; }

bool FileUpdateRequired(const tFileVersion &Current, const tFileVersion &Latest) {
  tRoutine R("xov32.FileUpdateRequired");
  try {
    const int32_t c[4] = {Current.Major, Current.Minor, Current.Release, Current.Build};
    const int32_t l[4] = {Latest.Major, Latest.Minor, Latest.Release, Latest.Build};
    for (int i = 0; i < 4; ++i) {
      if (c[i] < l[i]) return true;
      if (c[i] > l[i]) return false;
    }
    return false;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return false;
  }
}

tFileVersion ParseVersionDocument(const std::string &sDocument) {
  tFileVersion v;
  if (!sDocument.empty()) {
    v.Major = StrToIntDef(Between(sDocument, "<major>", "</major>"), 0);
    v.Minor = StrToIntDef(Between(sDocument, "<minor>", "</minor>"), 0);
    v.Release = StrToIntDef(Between(sDocument, "<release>", "</release>"), 0);
    v.Build = StrToIntDef(Between(sDocument, "<build>", "</build>"), 0);
  }
  v.AsString = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
               std::to_string(v.Build);
  return v;
}

tFileUpdate GetUpdateVersion(const std::string &sURL, const tFileVersion &Current) {
  tRoutine R("xov32.GetUpdateVersion", true);
  tFileUpdate Result;
  try {
    const tUpdateCheckTimeouts t = UpdateCheckTimeouts();
    ::platform::tHttpRequest req;
    req.sUrl = sURL;
    req.sUserAgent = kUserAgent;
    req.Headers = {"Connection: Keep-Alive", "Cache-Control: no-cache"};
    req.bFollowRedirects = true;
    req.bCookies = true;
    req.iConnectTimeoutMs = t.ConnectMs;
    req.iStallTimeoutMs = t.ReadMs;
    req.iTotalTimeoutMs = t.TotalMs;
    // Caps the response body at 64 KiB.
    req.iMaxBody = 64 * 1024;
    R.Step(200);
    std::string sBody;
    const ::platform::tHttpResponse resp = ::platform::HttpGet(req);
    // Only a finished request with a status below 400 keeps its body; every other case leaves
    // sBody empty.
    if (resp.Outcome == ::platform::tHttpOutcome::Done && resp.iStatus < 400) {
      sBody = resp.sBody;
    } else if (resp.Outcome != ::platform::tHttpOutcome::TimedOut) {
      // A time-out is passed over quietly; every other failure is worth a report.
      const std::string sMsg = resp.Outcome == ::platform::tHttpOutcome::Done
                                   ? "HTTP/1.1 " + std::to_string(resp.iStatus)
                                   : resp.sError;
      const char *sClass = resp.Outcome == ::platform::tHttpOutcome::Done ? "EHTTPProtocolError" : "ESocketError";
      R.Report(EVQXError(sMsg, sClass), "", "first exception handler");
    }
    R.Step(300);
    Result.FileVersion = ParseVersionDocument(sBody);
    R.Step(400);
    if (Sum(Result.FileVersion) != 0) {
      // Without a known current version, any announced version whose text differs from
      // Current.AsString counts as newer.
      if (Sum(Current) != 0)
        Result.UpdateRequired = FileUpdateRequired(Current, Result.FileVersion);
      else
        Result.UpdateRequired = Result.FileVersion.AsString != Current.AsString;
    }
  } catch (const std::exception &e) {
    // The error text goes into AsString so the caller can show it, while UpdateRequired stays
    // false.
    Result.FileVersion.AsString = std::string("Error: ") + e.what() + " (" + ExceptionClassName(e) + ")";
    Result.UpdateRequired = false;
    R.Report(e, "", "Second exception handler");
  }
  return Result;
}

}  // namespace vqx
