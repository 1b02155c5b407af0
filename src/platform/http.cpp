#include "platform/http.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

struct tSink {
  std::string *pBody;
  std::size_t iMax;
  bool bTooLarge = false;
};

size_t WriteBody(char *pData, size_t iSize, size_t iCount, void *pUser) {
  auto *sink = static_cast<tSink *>(pUser);
  const size_t n = iSize * iCount;
  if (sink->pBody->size() + n > sink->iMax) {
    sink->bTooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->pBody->append(pData, n);
  return n;
}

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

tHttpResponse CurlGet(const tHttpRequest &Request) {
  GlobalInitOnce();
  tHttpResponse r;
  CURL *curl = curl_easy_init();
  if (!curl) {
    r.sError = "no HTTP handle";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  tSink sink{&r.sBody, Request.iMaxBody};
  curl_slist *headers = nullptr;
  for (const auto &h : Request.Headers) headers = curl_slist_append(headers, h.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, Request.sUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Request.iConnectTimeoutMs);
  if (Request.iTotalTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Request.iTotalTimeoutMs);
  if (Request.iStallTimeoutMs > 0) {
    // Less than one byte a second for the whole stall time counts as a stalled read.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (Request.iStallTimeoutMs + 999) / 1000);
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, Request.bFollowRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (Request.bCookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // in memory only
  if (!Request.sUserAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, Request.sUserAgent.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, Request.bVerifyPeer ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, Request.bVerifyPeer ? 2L : 0L);

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.iStatus);
  char *ct = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.sContentType = ct;

  if (rc == CURLE_OK) {
    r.Outcome = tHttpOutcome::Done;
  } else if (sink.bTooLarge) {
    r.Outcome = tHttpOutcome::TooLarge;
    r.sError = "answer larger than the limit";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.Outcome = tHttpOutcome::TimedOut;
    r.sError = curl_easy_strerror(rc);
  } else {
    r.Outcome = tHttpOutcome::Failed;
    r.sError = curl_easy_strerror(rc);  // the generic text: errbuf can carry the address
  }
  if (r.Outcome != tHttpOutcome::Done) r.sBody.clear();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

class CurlHttp : public IHttp {
public:
  tHttpResponse Get(const tHttpRequest &Request) override { return CurlGet(Request); }
};

}  // namespace

std::shared_ptr<IHttp> NewPosixHttp() { return std::make_shared<CurlHttp>(); }

tHttpResponse HttpGet(const tHttpRequest &Request) { return CurrentEnv()->Http->Get(Request); }

}  // namespace vqx::platform
