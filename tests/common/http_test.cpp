// The HTTP client against a small server of the test on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "support.h"

using namespace vqx;

namespace {

// Answers each connection with Reply(request) (an empty reply: say nothing and hold the line
// open until the client goes); records the last request head.
class TinyServer {
 public:
  // Binding loopback port 0 lets the kernel pick a free port, which getsockname reads back. The
  // worker starts only after listen, so connections are accepted from the first request on.
  explicit TinyServer(std::function<std::string(const std::string &)> reply) : Reply(std::move(reply)) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
    listen(fd, 8);
    worker = std::thread([this] { Serve(); });
  }
  // The stop flag ends Serve within one 50 ms poll; the join comes before close, so the worker
  // never uses a closed socket.
  ~TinyServer() {
    stop = true;
    worker.join();
    close(fd);
  }
  std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string LastRequest() const { return last; }

 private:
  // Polling for 50 ms at a time keeps the stop flag checked. Each request head is read until its
  // blank line, or until 2 s pass with no data, and no body is read.
  void Serve() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t k = read(c, buf, sizeof buf);
        if (k <= 0) break;
        req.append(buf, k);
      }
      last = req;
      const std::string out = Reply(req);
      // An empty reply holds the connection for up to 100 × 50 ms = 5 s, or until the client sends
      // more or closes, so the client sees silence and must time out on its own.
      if (out.empty()) {
        pollfd q{c, POLLIN, 0};
        for (int i = 0; i < 100 && !stop; ++i)  // hold at most 5 s
          if (poll(&q, 1, 50) > 0) break;
      } else {
        (void)!write(c, out.data(), out.size());
      }
      // Each connection serves one request and is then closed, in line with the Connection: close
      // header of Answer.
      close(c);
    }
  }
  std::function<std::string(const std::string &)> Reply;
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::string last;
  std::thread worker;
};

// The body length sets Content-Length, and each header in extra must end with CRLF.
std::string Answer(const std::string &status, const std::string &body, const std::string &extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: image/jpeg\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

}  // namespace

TEST(HttpGet, ReturnsStatusBodyAndSendsAgentAndHeaders) {
  TinyServer s([](const std::string &) { return Answer("200 OK", "JPEGDATA"); });
  platform::tHttpRequest q;
  q.sUrl = s.Url("/map?c=1");
  q.sUserAgent = "TestAgent/1";
  q.Headers = {"Accept: image/jpeg"};
  auto r = platform::HttpGet(q);
  EXPECT_EQ(r.Outcome, platform::tHttpOutcome::Done);
  EXPECT_EQ(r.iStatus, 200);
  EXPECT_EQ(r.sBody, "JPEGDATA");
  EXPECT_EQ(r.sContentType, "image/jpeg");
  // The request line carries the path and query unchanged.
  EXPECT_NE(s.LastRequest().find("GET /map?c=1 HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(s.LastRequest().find("User-Agent: TestAgent/1\r\n"), std::string::npos);
  EXPECT_NE(s.LastRequest().find("Accept: image/jpeg\r\n"), std::string::npos);
}

TEST(HttpGet, RedirectsAreReturnedOrFollowedWithTheirCookies) {
  TinyServer s([](const std::string &req) {
    if (req.rfind("GET /start", 0) == 0)
      return Answer("302 Found", "", "Location: /end\r\nSet-Cookie: k=v; Path=/\r\n");
    return Answer("200 OK", req.find("Cookie: k=v") != std::string::npos ? "with" : "without");
  });
  platform::tHttpRequest q;
  q.sUrl = s.Url("/start");
  auto r = platform::HttpGet(q);
  EXPECT_EQ(r.Outcome, platform::tHttpOutcome::Done);
  // Without following, the 302 is returned as is.
  EXPECT_EQ(r.iStatus, 302);
  q.bFollowRedirects = true;
  q.bCookies = true;
  // With following and cookies on, the cookie set by the redirect is sent to /end, so the body
  // reads "with".
  r = platform::HttpGet(q);
  EXPECT_EQ(r.iStatus, 200);
  EXPECT_EQ(r.sBody, "with");
}

TEST(HttpGet, TimeOutsCapAndRefusalAreTold) {
  TinyServer silent([](const std::string &) { return std::string(); });
  platform::tHttpRequest q;
  q.sUrl = silent.Url("/");
  q.iTotalTimeoutMs = 300;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = platform::HttpGet(q);
  // The silent server never answers, so the 300 ms total limit ends the request well under the 3 s
  // bound.
  EXPECT_EQ(r.Outcome, platform::tHttpOutcome::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

  TinyServer big([](const std::string &) { return Answer("200 OK", std::string(5000, 'x')); });
  q.sUrl = big.Url("/");
  q.iTotalTimeoutMs = 5000;
  q.iMaxBody = 4096;
  r = platform::HttpGet(q);
  // A 5000-byte body exceeds the 4096-byte cap, so the outcome is TooLarge and no partial body is
  // kept.
  EXPECT_EQ(r.Outcome, platform::tHttpOutcome::TooLarge);
  EXPECT_TRUE(r.sBody.empty());

  int port;
  {
    TinyServer gone([](const std::string &) { return std::string("x"); });
    // Once the server's scope ends, its socket is closed, so the saved port refuses connections
    // and the outcome is Failed with error text.
    port = std::stoi(gone.Url("").substr(17));
  }
  q.sUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  r = platform::HttpGet(q);
  EXPECT_EQ(r.Outcome, platform::tHttpOutcome::Failed);
  EXPECT_FALSE(r.sError.empty());

  // A non-HTTP scheme is refused as Failed.
  q.sUrl = "file:///etc/passwd";
  r = platform::HttpGet(q);
  EXPECT_EQ(r.Outcome, platform::tHttpOutcome::Failed);
}

// A request goes through the proxy the environment names for its scheme, unless the host is on
// the no_proxy list, as libcurl's own rules have it; the target's name is never looked up for
// a request through a proxy (in this private network it resolves nowhere), only the proxy's.
TEST(HttpGet, AProxyOfTheEnvironmentCarriesTheRequestsItAppliesTo) {
  struct {
    const char *Name;
    // The environment; "{proxy}" stands for the proxy's host:port.
    std::vector<std::pair<const char *, std::string>> Variables;
    const char *Url;
    const char *ProxyHears;  // the start of what the proxy is asked; empty: it is not asked
  } cases[] = {
      {"http_proxy",
       {{"http_proxy", "http://{proxy}"}},
       "http://maps.example.invalid/m.jpg?a=1",
       "GET http://maps.example.invalid/m.jpg?a=1 HTTP/1.1\r\n"},
      {"no scheme",
       {{"http_proxy", "{proxy}"}},
       "http://maps.example.invalid:8080/m.jpg",
       "GET http://maps.example.invalid:8080/m.jpg HTTP/1.1\r\n"},
      {"https_proxy",
       {{"https_proxy", "http://{proxy}/"}},
       "https://qr.example.invalid/q",
       "CONNECT qr.example.invalid:443 HTTP/1.1\r\n"},
      {"https_proxy for https only",
       {{"https_proxy", "http://{proxy}"}},
       "http://maps.example.invalid/m.jpg",
       ""},
      {"http_proxy for http only",
       {{"http_proxy", "http://{proxy}"}},
       "https://qr.example.invalid/q",
       ""},
      {"all_proxy",
       {{"all_proxy", "http://{proxy}"}},
       "http://maps.example.invalid/m.jpg",
       "GET http://maps.example.invalid/m.jpg HTTP/1.1\r\n"},
      {"upper-case HTTP_PROXY is not read",
       {{"HTTP_PROXY", "http://{proxy}"}},
       "http://maps.example.invalid/m.jpg",
       ""},
      {"no_proxy domain",
       {{"http_proxy", "http://{proxy}"}, {"no_proxy", "other.invalid, .example.invalid"}},
       "http://maps.example.invalid/m.jpg",
       ""},
      {"no_proxy other names",
       {{"http_proxy", "http://{proxy}"}, {"no_proxy", "ample.invalid,maps"}},
       "http://maps.example.invalid/m.jpg",
       "GET http://maps.example.invalid/m.jpg HTTP/1.1\r\n"},
      {"NO_PROXY *",
       {{"http_proxy", "http://{proxy}"}, {"NO_PROXY", "*"}},
       "http://maps.example.invalid/m.jpg",
       ""},
      {"no_proxy network",
       {{"http_proxy", "http://{proxy}"}, {"no_proxy", "127.0.0.0/8"}},
       "http://127.0.0.2:9/m.jpg",
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = testsupport::InPrivateNetwork([&] {
      // The proxy refuses every CONNECT with 403, so an HTTPS tunnel ends there; for those cases,
      // only the request line it heard matters.
      TinyServer proxy([](const std::string &req) {
        return req.starts_with("CONNECT") ? std::string("HTTP/1.1 403 Forbidden\r\n\r\n")
                                          : Answer("200 OK", "via proxy");
      });
      // The proxy is named as localhost, so its name is the only one that needs looking up.
      const std::string sProxy = "localhost:" + proxy.Url("").substr(17);
      for (const auto &[sName, sValue] : c.Variables) {
        std::string v = sValue;
        // The 7 characters of "{proxy}" are replaced by the proxy's host and port.
        if (const size_t at = v.find("{proxy}"); at != std::string::npos) v.replace(at, 7, sProxy);
        setenv(sName, v.c_str(), 1);
      }
      platform::tHttpRequest q;
      q.sUrl = c.Url;
      q.iConnectTimeoutMs = 2000;
      q.iTotalTimeoutMs = 5000;
      const auto r = platform::HttpGet(q);
      const std::string sHeard = proxy.LastRequest();
      // An empty expectation passes only when the proxy heard nothing at all.
      if (!*c.ProxyHears) return sHeard.empty() ? std::string() : "the proxy was asked: " + sHeard;
      if (!sHeard.starts_with(c.ProxyHears)) return "the proxy heard: " + sHeard;
      // For a GET through the proxy, the answer must also be the proxy's own 200 and its body.
      if (sHeard.starts_with("GET") && (r.iStatus != 200 || r.sBody != "via proxy"))
        return "the answer was not the proxy's: " + std::to_string(r.iStatus) + " " + r.sError;
      return std::string();
    });
    if (out == "SKIP") GTEST_SKIP() << "no private network on this machine";
    EXPECT_EQ(out, "");
  }
}
