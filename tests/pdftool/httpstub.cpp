/*
 * A small TCP server for the tests, which serves one connection at a time on its own thread. Each
 * request is read until an end marker appears, the peer closes, or 5 s pass; it is then recorded
 * and passed to a handler. The handler's answer is either written back raw or held back for a
 * stall time before the connection closes. Response builds the raw HTTP reply a handler can
 * return.
 */
#include "httpstub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace httpstub {

// The reply always has the status text "X", a Content-Length taken from the body and Connection:
// close; any extra headers come before the blank line.
std::string Response(int iStatus, const std::string &sBody, const std::vector<std::string> &Headers) {
  std::string s = "HTTP/1.1 " + std::to_string(iStatus) + " X\r\nContent-Length: " + std::to_string(sBody.size()) +
                  "\r\nConnection: close\r\n";
  for (const auto &h : Headers) s += h + "\r\n";
  return s + "\r\n" + sBody;
}

// If bind or listen fails, fd_ becomes -1 and no thread starts. The port is read back with
// getsockname, so a requested port of 0 yields the one the kernel chose.
tServer::tServer(const std::string &sAddress, int iPort, tHandler Handler, std::string sEnd)
    : handler_(std::move(Handler)), sEnd_(std::move(sEnd)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, sAddress.c_str(), &a.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

// stop_ is set before the join. Loop checks it at least every 50 ms while waiting and every 20 ms
// during a stall, so a stalling server still stops promptly.
tServer::~tServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> tServer::Requests() {
  std::lock_guard<std::mutex> g(m_);
  return requests_;
}

// The request is recorded before the handler runs, so Requests also shows requests whose answer
// was a stall. A stall closes the connection without writing anything.
void tServer::Loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string req;
    char buf[2048];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (req.find(sEnd_) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> g(m_);
      requests_.push_back(req);
    }
    const tAnswer a = handler_(req);
    if (a.StallMs > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.StallMs);
      while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      [[maybe_unused]] ssize_t n = write(c, a.Raw.data(), a.Raw.size());
    }
    close(c);
  }
}

}  // namespace httpstub
