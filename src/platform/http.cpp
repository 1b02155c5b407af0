#include "platform/http.h"

// Calls go through the stand-ins below, so libcurl's type-checking macros are kept off.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/lazylib.h"
#include "platform/posix.h"
#include "platform/sockets.h"

namespace vqx::platform {

namespace {

// libcurl is opened when the first request is made. These stand in for its functions of the
// same names (lib::), so the code below reads as plain libcurl; a missing library fails every request instead of the program's start.
tLazyLibrary gCurl("libcurl.so.4");

template <class F>
F *CurlFunction(const char *sName) {
  return gCurl.Function<F>(sName);
}

namespace lib {
CURLcode curl_global_init(long iFlags) {
  static auto *f = CurlFunction<decltype(::curl_global_init)>("curl_global_init");
  return f ? f(iFlags) : CURLE_FAILED_INIT;
}
CURL *curl_easy_init() {
  static auto *f = CurlFunction<decltype(::curl_easy_init)>("curl_easy_init");
  return f ? f() : nullptr;
}
template <class T>
CURLcode curl_easy_setopt(CURL *pCurl, CURLoption iOption, T Value) {
  static auto *f = CurlFunction<decltype(::curl_easy_setopt)>("curl_easy_setopt");
  return f(pCurl, iOption, Value);
}
template <class T>
CURLcode curl_easy_getinfo(CURL *pCurl, CURLINFO iInfo, T Value) {
  static auto *f = CurlFunction<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
  return f(pCurl, iInfo, Value);
}
CURLcode curl_easy_perform(CURL *pCurl) {
  static auto *f = CurlFunction<decltype(::curl_easy_perform)>("curl_easy_perform");
  return f(pCurl);
}
const char *curl_easy_strerror(CURLcode iCode) {
  static auto *f = CurlFunction<decltype(::curl_easy_strerror)>("curl_easy_strerror");
  return f(iCode);
}
curl_slist *curl_slist_append(curl_slist *pList, const char *sText) {
  static auto *f = CurlFunction<decltype(::curl_slist_append)>("curl_slist_append");
  return f(pList, sText);
}
void curl_slist_free_all(curl_slist *pList) {
  static auto *f = CurlFunction<decltype(::curl_slist_free_all)>("curl_slist_free_all");
  f(pList);
}
void curl_easy_cleanup(CURL *pCurl) {
  static auto *f = CurlFunction<decltype(::curl_easy_cleanup)>("curl_easy_cleanup");
  f(pCurl);
}
}  // namespace lib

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

// The host name and port of an http or https address; false when it names no host by name
// (a dotted or bracketed address, or no host at all).
bool NamedHost(const std::string &sUrl, std::string &sHost, long &iPort) {
  if (!UrlHost(sUrl, sHost, iPort) || sHost[0] == '[') return false;
  in_addr a{};
  return inet_pton(AF_INET, sHost.c_str(), &a) != 1;
}

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { lib::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

tHttpResponse CurlGet(const tHttpRequest &Request) {
  GlobalInitOnce();
  tHttpResponse r;
  CURL *curl = lib::curl_easy_init();
  if (!curl) {
    r.sError = "no HTTP handle";
    return r;
  }
  // The name looked up is the proxy's when a proxy applies, else the target's; it goes through
  // the platform's table of names, within the connect time limit: a name server that does not
  // answer costs the request that limit, not the resolver's own time-outs, and a name that is
  // down fails at once. libcurl then connects to the address found.
  long iConnectMs = Request.iConnectTimeoutMs;
  curl_slist *resolve = nullptr;
  const std::string sProxy = ProxyFor(Request.sUrl);
  std::string sHost;
  long iPort = 0;
  if (sProxy.empty() ? NamedHost(Request.sUrl, sHost, iPort) : NamedHost(sProxy, sHost, iPort)) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<in_addr> addresses;
    std::string sError;
    const tHostAddress found =
        HostAddressesWithin(sHost, addresses, iConnectMs, sError, Request.bCheck);
    if (found != tHostAddress::Found) {
      lib::curl_easy_cleanup(curl);
      r.Outcome = found == tHostAddress::TimedOut ? tHttpOutcome::TimedOut : tHttpOutcome::Failed;
      r.sError = sError;
      return r;
    }
    std::string sEntry = sHost + ":" + std::to_string(iPort) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      char dotted[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &addresses[i], dotted, sizeof dotted);
      sEntry += (i ? "," : "") + std::string(dotted);
    }
    resolve = lib::curl_slist_append(nullptr, sEntry.c_str());
    const long iSpent = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    iConnectMs = std::max(1L, iConnectMs - iSpent);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  tSink sink{&r.sBody, Request.iMaxBody};
  curl_slist *headers = nullptr;
  for (const auto &h : Request.Headers) headers = lib::curl_slist_append(headers, h.c_str());

  lib::curl_easy_setopt(curl, CURLOPT_URL, Request.sUrl.c_str());
  lib::curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib::curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib::curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib::curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  lib::curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  lib::curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  lib::curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, iConnectMs);
  if (resolve) lib::curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  // The proxy chosen above, or none: libcurl does not choose again from the environment.
  lib::curl_easy_setopt(curl, CURLOPT_PROXY, sProxy.c_str());
  if (Request.iTotalTimeoutMs > 0) lib::curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Request.iTotalTimeoutMs);
  if (Request.iStallTimeoutMs > 0) {
    // Less than one byte a second for the whole stall time counts as a stalled read.
    lib::curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib::curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (Request.iStallTimeoutMs + 999) / 1000);
  }
  lib::curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, Request.bFollowRedirects ? 1L : 0L);
  lib::curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (Request.bCookies) lib::curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // in memory only
  if (!Request.sUserAgent.empty()) lib::curl_easy_setopt(curl, CURLOPT_USERAGENT, Request.sUserAgent.c_str());
  if (headers) lib::curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  lib::curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, Request.bVerifyPeer ? 1L : 0L);
  lib::curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, Request.bVerifyPeer ? 2L : 0L);

  const CURLcode rc = lib::curl_easy_perform(curl);
  lib::curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.iStatus);
  char *ct = nullptr;
  if (lib::curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.sContentType = ct;

  if (rc == CURLE_OK) {
    r.Outcome = tHttpOutcome::Done;
  } else if (sink.bTooLarge) {
    r.Outcome = tHttpOutcome::TooLarge;
    r.sError = "answer larger than the limit";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.Outcome = tHttpOutcome::TimedOut;
    r.sError = lib::curl_easy_strerror(rc);
  } else {
    r.Outcome = tHttpOutcome::Failed;
    r.sError = lib::curl_easy_strerror(rc);  // the generic text: errbuf can carry the address
  }
  if (r.Outcome != tHttpOutcome::Done) r.sBody.clear();
  lib::curl_slist_free_all(headers);
  lib::curl_easy_cleanup(curl);
  lib::curl_slist_free_all(resolve);
  return r;
}

class CurlHttp : public IHttp {
public:
  tHttpResponse Get(const tHttpRequest &Request) override { return CurlGet(Request); }
};

}  // namespace

std::shared_ptr<IHttp> NewPosixHttp() { return std::make_shared<CurlHttp>(); }

bool UrlHost(const std::string &sUrl, std::string &sHost, long &iPort) {
  const size_t scheme = sUrl.find("://");
  if (scheme == std::string::npos) return false;
  iPort = sUrl.compare(0, scheme, "https") == 0 ? 443 : 80;
  std::string authority = sUrl.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // The port's colon follows the host, and the closing bracket of an address written in them.
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  sHost = authority;
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    sHost = authority.substr(0, colon);
    iPort = std::strtol(authority.c_str() + colon + 1, nullptr, 10);
  }
  return !sHost.empty();
}

tHttpResponse HttpGet(const tHttpRequest &Request) { return CurrentEnv()->Http->Get(Request); }

namespace {

std::string Variable(const char *sName) {
  const char *p = std::getenv(sName);
  return p ? p : "";
}

std::string Trimmed(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

// True when the host (as UrlHost gives it) matches an entry of a no_proxy list.
bool NoProxyMatches(const std::string &sList, std::string sHost) {
  sHost = AsciiLowered(sHost);
  if (sHost.size() > 2 && sHost.front() == '[' && sHost.back() == ']')
    sHost = sHost.substr(1, sHost.size() - 2);
  while (!sHost.empty() && sHost.back() == '.') sHost.pop_back();
  size_t at = 0;
  while (at <= sList.size()) {
    const size_t end = std::min(sList.find_first_of(", ", at), sList.size());
    std::string entry = AsciiLowered(Trimmed(sList.substr(at, end - at)));
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
      entry = entry.substr(1, entry.size() - 2);
    if (const size_t slash = entry.find('/'); slash != std::string::npos) {
      const int iBits = std::atoi(entry.c_str() + slash + 1);
      if (InIPv4Range(sHost, entry.substr(0, slash), iBits)) return true;
      continue;
    }
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (sHost == entry) return true;
    if (sHost.size() > entry.size() && sHost.ends_with(entry) &&
        sHost[sHost.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

std::string ProxyFor(const std::string &sUrl) {
  std::string sHost;
  long iPort = 0;
  if (!UrlHost(sUrl, sHost, iPort)) return "";
  const std::string sScheme = AsciiLowered(sUrl.substr(0, sUrl.find("://")));
  // As libcurl: the upper-case HTTP_PROXY is not read (a web server's CGI sets it from a header).
  std::string sProxy = sScheme == "https" ? Variable("https_proxy") : Variable("http_proxy");
  if (sProxy.empty() && sScheme == "https") sProxy = Variable("HTTPS_PROXY");
  if (sProxy.empty()) sProxy = Variable("all_proxy");
  if (sProxy.empty()) sProxy = Variable("ALL_PROXY");
  sProxy = Trimmed(sProxy);
  if (sProxy.empty()) return "";
  std::string sNoProxy = Variable("no_proxy");
  if (sNoProxy.empty()) sNoProxy = Variable("NO_PROXY");
  if (NoProxyMatches(sNoProxy, sHost)) return "";
  if (sProxy.find("://") == std::string::npos) sProxy = "http://" + sProxy;
  // The scheme and the host with its port: libcurl's default port of a proxy is 1080 (443 for
  // an https proxy), written out so the lookup above is made for the port libcurl connects to.
  const size_t iHost = sProxy.find("://") + 3;
  sProxy = sProxy.substr(0, sProxy.find_first_of("/?#", iHost));
  std::string sAuthority = sProxy.substr(iHost);
  if (const size_t at = sAuthority.rfind('@'); at != std::string::npos) sAuthority.erase(0, at + 1);
  const size_t colon = sAuthority.rfind(':');
  const size_t bracket = sAuthority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    sProxy += AsciiLowered(sProxy.substr(0, iHost)) == "https://" ? ":443" : ":1080";
  return sProxy;
}

}  // namespace vqx::platform
