// HTTP GET for the map picture and the update check: explicit connect and total time-outs, a
// stall time-out, a cap on the body, optional redirects with an in-memory cookie store. The
// host's name is looked up within the connect time-out through the one table of host names
// (posix.h), so a name server that does not answer costs no more than that, and a name that is
// down fails at once. Where a proxy applies to the address (ProxyFor), the request goes through
// it and the proxy's name is looked up, not the target's. Never throws; the outcome says what
// happened.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vqx::platform {

struct tHttpRequest {
  std::string sUrl;
  std::string sUserAgent;
  std::vector<std::string> Headers;  // extra "Name: value" lines
  bool bFollowRedirects = false;     // off: a 3xx answer comes back as it is
  bool bCookies = false;             // keep cookies across the redirects of this request
  long iConnectTimeoutMs = 10000;
  long iTotalTimeoutMs = 30000;      // 0: no limit on the whole transfer
  long iStallTimeoutMs = 0;          // >0: give up when no byte arrives for this long
  std::size_t iMaxBody = 10u * 1024u * 1024u;
  bool bVerifyPeer = true;           // certificate and host name checks for https
  bool bCheck = false;  // a check of a host that is down: a down name is looked up again now
};

enum class tHttpOutcome {
  Done,           // an answer came (any status); see iStatus
  TimedOut,       // connect, stall or total time-out
  TooLarge,       // the body passed iMaxBody
  Failed          // name lookup, refused connection, TLS or protocol error, bad URL
};

struct tHttpResponse {
  tHttpOutcome Outcome = tHttpOutcome::Failed;
  long iStatus = 0;          // last HTTP status (after redirects, when followed)
  std::string sBody;
  std::string sContentType;
  std::string sError;        // libcurl's text for anything but Done; never holds the URL
};

// The Env's face for HTTP (env.h).
class IHttp {
public:
  virtual ~IHttp() = default;
  virtual tHttpResponse Get(const tHttpRequest &Request) = 0;
};

// A GET through the Env in use.
tHttpResponse HttpGet(const tHttpRequest &Request);

// The host (a name, a dotted address or a bracketed one, as written) and port (the scheme's
// when none is given) of an http or https address; false when it names no host.
bool UrlHost(const std::string &sUrl, std::string &sHost, long &iPort);

// The proxy that applies to an http or https address, as libcurl chooses it from the
// environment: http_proxy for http, https_proxy (or HTTPS_PROXY) for https, else all_proxy (or
// ALL_PROXY); none when the host matches no_proxy (or NO_PROXY: "*", a name or domain suffix,
// an address or an IPv4 network "a.b.c.d/bits"). Empty when none applies; else the proxy's
// address with its scheme ("http://" when none is written).
std::string ProxyFor(const std::string &sUrl);

}  // namespace vqx::platform
