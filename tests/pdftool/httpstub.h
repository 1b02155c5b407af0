// A small line-protocol server for the update-check and command-line tests (HTTP by default): listens on one loopback address and port,
// answers each request with what a handler returns, and keeps every request it read. A handler
// can also hold a connection open without answering (a stalled host). Bounded in time: each
// connection is held at most the stall time, and the server stops with its owner.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httpstub {

struct tAnswer {
  std::string Raw;      // the whole response, sent as it is
  int StallMs = 0;      // >0: say nothing for this long, then close
};

// A complete response with a status line, the extra header lines and the body.
std::string Response(int iStatus, const std::string &sBody, const std::vector<std::string> &Headers = {});

class tServer {
public:
  using tHandler = std::function<tAnswer(const std::string &sRequest)>;
  // Binds sAddress:iPort (0: any free port); Port() tells which. Bound() false when it failed.
  // A request is complete at sEnd (the blank line after HTTP headers; "\r\n" for a one-line
  // request).
  tServer(const std::string &sAddress, int iPort, tHandler Handler, std::string sEnd = "\r\n\r\n");
  ~tServer();
  bool Bound() const { return fd_ >= 0; }
  int Port() const { return port_; }
  std::vector<std::string> Requests();

private:
  void Loop();
  int fd_ = -1;
  int port_ = 0;
  tHandler handler_;
  std::string sEnd_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace httpstub
