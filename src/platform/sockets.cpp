#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/posix.h"

namespace vqx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative poll timeout would wait forever; a deadline already past
// gives one poll that does not wait.
int MsLeft(Clock::time_point end) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits until fd is ready for ev, the stop signal is raised or the deadline passes.
// 1 ready, 0 time-out, -2 stopped, -1 error.
int WaitFor(int fd, short ev, Clock::time_point end, const tStopSignal *pStop, short *pRevents = nullptr) {
  for (;;) {
    pollfd p[2] = {{fd, ev, 0}, {pStop ? pStop->Fd() : -1, POLLIN, 0}};
    const int r = poll(p, pStop ? 2 : 1, MsLeft(end));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (pStop && (p[1].revents & POLLIN)) return -2;
    if (r == 0) return 0;
    // Lets a caller tell POLLHUP or POLLERR from plain readiness.
    if (pRevents) *pRevents = p[0].revents;
    return 1;
  }
}

std::string ErrText(int e) { return std::strerror(e); }

// Families other than IPv4 and IPv6 give an empty buffer, so the result is empty text.
std::string AddressText(const sockaddr_storage &a) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(a).sin_addr, buf, sizeof buf);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr, buf, sizeof buf);
  return NormalisePeerAddress(buf);
}

bool MakeAddress(const std::string &sAddress, int iPort, sockaddr_in &a, std::string &sError) {
  a = sockaddr_in{};
  if (iPort < 0 || iPort > 65535) {
    sError = "not a port: " + std::to_string(iPort);
    return false;
  }
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  if (sAddress.empty() || sAddress == "0.0.0.0") {
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, sAddress.c_str(), &a.sin_addr) != 1) {
    sError = "not an IPv4 address: " + sAddress;
    return false;
  }
  return true;
}

}  // namespace

// Process-wide and never undone; the TCP sends also pass MSG_NOSIGNAL.
void IgnoreSigPipe() { signal(SIGPIPE, SIG_IGN); }

std::string NormalisePeerAddress(const std::string &sAddress) {
  static const std::string kMapped = "::ffff:";
  if (sAddress.size() > kMapped.size() && strncasecmp(sAddress.c_str(), kMapped.c_str(), kMapped.size()) == 0) {
    const std::string s = sAddress.substr(kMapped.size());
    uint32_t ignored;
    if (ParseIPv4(s, ignored)) return s;
  }
  return sAddress;
}

bool ParseIPv4(const std::string &sAddress, uint32_t &iAddress) {
  uint32_t parts[4];
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= sAddress.size() || sAddress[i] != '.') return false;
      ++i;
    }
    size_t iDigits = 0;
    uint32_t v = 0;
    // Letting a fourth digit in makes the check below reject "1234.0.0.0" while keeping v small.
    while (i < sAddress.size() && sAddress[i] >= '0' && sAddress[i] <= '9' && iDigits < 4) {
      v = v * 10 + static_cast<uint32_t>(sAddress[i] - '0');
      ++i;
      ++iDigits;
    }
    if (iDigits == 0 || iDigits > 3 || v > 255) return false;
    parts[k] = v;
  }
  if (i != sAddress.size()) return false;
  iAddress = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  return true;
}

bool InIPv4Range(const std::string &sAddress, const std::string &sNet, int iBits) {
  uint32_t a, n;
  if (!ParseIPv4(sAddress, a) || !ParseIPv4(sNet, n) || iBits < 0 || iBits > 32) return false;
  const uint32_t mask = iBits == 0 ? 0 : ~uint32_t{0} << (32 - iBits);
  return (a & mask) == (n & mask);
}

bool IsLocalNetworkAddress(const std::string &sAddress) {
  // Text that is not dotted IPv4, such as an IPv6 address, fails every range and counts as not
  // local.
  return InIPv4Range(sAddress, "127.0.0.0", 8) || InIPv4Range(sAddress, "10.0.0.0", 8) ||
         InIPv4Range(sAddress, "172.16.0.0", 12) || InIPv4Range(sAddress, "192.168.0.0", 16) ||
         InIPv4Range(sAddress, "169.254.0.0", 16);
}

// ---- TCP stream ----

tTcpStream::tTcpStream(int iFd) : iFd_(iFd) {}
tTcpStream::~tTcpStream() { Close(); }

void tTcpStream::Shutdown() {
  // Leaves the descriptor open, so a thread blocked on it sees the connection end without the
  // number being closed under it.
  if (iFd_ >= 0) shutdown(iFd_, SHUT_RDWR);
}

void tTcpStream::Close() {
  if (iFd_ >= 0) close(iFd_);
  iFd_ = -1;
}

std::unique_ptr<tTcpStream> tTcpStream::Connect(const std::string &sHost, int iPort, int iTimeoutMs,
                                                const tStopSignal *pStop, std::string &sError) {
  // One deadline covers the lookup and every address tried, so each later address gets only the
  // time left.
  const auto end = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  // The name lookup counts against the same time limit, through the table of host names.
  std::vector<in_addr> addresses;
  if (HostAddressesWithin(sHost, addresses, iTimeoutMs, sError) != tHostAddress::Found)
    return nullptr;
  if (iPort < 0 || iPort > 65535) {
    sError = "not a port: " + std::to_string(iPort);
    return nullptr;
  }
  // Preset for an empty address list; each failed attempt overwrites it, so the caller sees the
  // last failure.
  sError = "no address of " + sHost;
  for (const in_addr &address : addresses) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(iPort));
    to.sin_addr = address;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      sError = ErrText(errno);
      continue;
    }
    int r = connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // A non-blocking connect normally returns EINPROGRESS; writability means it finished, and
    // SO_ERROR tells success from refusal.
    if (r != 0 && errno == EINPROGRESS) {
      const int w = WaitFor(fd, POLLOUT, end, pStop);
      int soerr = 0;
      socklen_t len = sizeof soerr;
      if (w == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) {
        r = 0;
      } else {
        // soerr comes first because a failed non-blocking connect reports its cause only through
        // SO_ERROR.
        sError = w == 0 ? "connect timed out" : w == -2 ? "stopped" : ErrText(soerr ? soerr : errno);
        r = -1;
      }
    } else if (r != 0) {
      sError = ErrText(errno);
    }
    if (r == 0) {
      const int one = 1;
      // Disables Nagle's algorithm so short writes are sent at once instead of being held for
      // coalescing.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<tTcpStream>(fd);
    }
    close(fd);
    // After a stop the remaining addresses are not tried.
    if (pStop && pStop->Raised()) break;
  }
  return nullptr;
}

bool tTcpStream::WriteAll(const std::string &sData, std::string &sError, int iTimeoutMs) {
  if (iFd_ < 0) {
    sError = "not connected";
    return false;
  }
  // The deadline covers the whole write, not each send.
  const auto end = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  size_t done = 0;
  while (done < sData.size()) {
    // MSG_DONTWAIT turns a full send buffer into EAGAIN, so the wait goes through WaitFor and its
    // deadline.
    const ssize_t n = send(iFd_, sData.data() + done, sData.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int w = WaitFor(iFd_, POLLOUT, end, nullptr);
      if (w == 1) continue;
      sError = w == 0 ? "write timed out" : ErrText(errno);
    } else {
      sError = ErrText(errno);
    }
    // Any failure, a time-out included, marks the stream broken, since part of sData may already
    // have been sent.
    bBroken_ = true;
    return false;
  }
  return true;
}

int tTcpStream::Read(char *pBuffer, size_t iSize, int iTimeoutMs) {
  // Bytes ReadLine buffered past its last line are handed out first, without waiting or touching
  // the socket.
  if (!sPending_.empty()) {
    const size_t n = std::min(iSize, sPending_.size());
    std::memcpy(pBuffer, sPending_.data(), n);
    sPending_.erase(0, n);
    return static_cast<int>(n);
  }
  // After Close this returns 0, the same value the header gives for a peer that closed.
  if (iFd_ < 0) return 0;
  const auto end = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  for (;;) {
    const int w = WaitFor(iFd_, POLLIN, end, nullptr);
    // No stop signal is watched here; only a time-out or an error ends the wait.
    if (w == 0) return -1;
    if (w < 0) {
      bBroken_ = true;
      return -2;
    }
    const ssize_t n = recv(iFd_, pBuffer, iSize, MSG_DONTWAIT);
    // A zero-byte read is the peer's close: it returns 0 and marks the stream broken.
    if (n == 0) bBroken_ = true;
    if (n >= 0) return static_cast<int>(n);
    // Readiness that vanished, or an interrupted recv, waits again within the same deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    bBroken_ = true;
    return -2;
  }
}

tReadStatus tTcpStream::ReadLine(std::string &sLine, size_t iMaxLength, int iTimeoutMs,
                                 const tStopSignal *pStop, bool bDropCR) {
  sLine.clear();
  if (iFd_ < 0) return tReadStatus::Closed;
  const auto end = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  for (;;) {
    // Drops the tail of an over-long line. Everything up to and including the next LF is
    // discarded, across as many reads and calls as it takes.
    if (bSkipToLf_) {
      const size_t iLf = sPending_.find('\n');
      if (iLf == std::string::npos) {
        sPending_.clear();
      } else {
        sPending_.erase(0, iLf + 1);
        bSkipToLf_ = false;
      }
    }
    const size_t iLf = bSkipToLf_ ? std::string::npos : sPending_.find('\n');
    if (iLf != std::string::npos) {
      std::string s = sPending_.substr(0, iLf);
      sPending_.erase(0, iLf + 1);
      if (bDropCR) std::erase(s, '\r');
      // Checked after CR removal, so with bDropCR an iMaxLength-byte line ending in CR is a Line,
      // not TooLong.
      if (s.size() > iMaxLength) {
        sLine = s.substr(0, iMaxLength);
        return tReadStatus::TooLong;
      }
      sLine = std::move(s);
      return tReadStatus::Line;
    }
    // Room for a CR before the LF that has not come yet.
    if (sPending_.size() > iMaxLength + 1) {
      // With iMaxLength 80, up to 81 bytes without an LF are waited on; an 82nd lands here,
      // returns the first 80 and skips the rest of that line.
      sLine = sPending_.substr(0, iMaxLength);
      sPending_.clear();
      bSkipToLf_ = true;
      return tReadStatus::TooLong;
    }
    // The deadline spans every read for this line, so a peer trickling bytes still gets Timeout.
    // Bytes already received stay in sPending_ for the next call.
    const int w = WaitFor(iFd_, POLLIN, end, pStop);
    if (w == 0) return tReadStatus::Timeout;
    if (w == -2) return tReadStatus::Stopped;
    if (w < 0) {
      bBroken_ = true;
      return tReadStatus::Error;
    }
    // Whole chunks are appended, so sPending_ can pass iMaxLength + 1 before the checks above run
    // again.
    char buf[4096];
    const ssize_t n = recv(iFd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      bBroken_ = true;
      return tReadStatus::Closed;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      bBroken_ = true;
      return tReadStatus::Error;
    }
    sPending_.append(buf, static_cast<size_t>(n));
  }
}

// Does not wait. Up to 16 rounds of poll and recv, 4096 bytes each, throw away what the peer sent;
// if data is still coming after that, the peer counts as present.
bool tTcpStream::PeerGone() {
  if (iFd_ < 0 || bBroken_) return true;
  for (int i = 0; i < 16; ++i) {
    // POLLRDHUP flags a half-close by the peer even while unread data is still queued.
    pollfd p{iFd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    // No data and no hang-up pending: the peer is still there.
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
      bBroken_ = true;
      return true;
    }
    char buf[4096];
    const ssize_t n = recv(iFd_, buf, sizeof buf, MSG_DONTWAIT);
    // Only a read of 0 or a real error marks the peer gone; EAGAIN means nothing is left.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      bBroken_ = true;
      return true;
    }
  }
  return false;
}

std::string tTcpStream::PeerAddress() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // Empty text when closed or when the socket has no peer.
  if (iFd_ < 0 || getpeername(iFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return "";
  return AddressText(a);
}

int tTcpStream::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (iFd_ < 0 || getsockname(iFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// ---- TCP listener ----

tTcpListener::~tTcpListener() { Close(); }

void tTcpListener::Close() {
  if (iFd_ >= 0) close(iFd_);
  iFd_ = -1;
}

bool tTcpListener::Listen(const std::string &sAddress, int iPort, std::string &sError) {
  Close();
  sockaddr_in a;
  if (!MakeAddress(sAddress, iPort, a, sError)) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    sError = ErrText(errno);
    return false;
  }
  // A restarted service must get its port back while old connections linger in TIME_WAIT.
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A failed bind or listen closes the new socket, so the listener stays closed after the Close
  // above.
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    sError = ErrText(errno);
    close(fd);
    return false;
  }
  iFd_ = fd;
  return true;
}

// One deadline covers the retries, so a connection gone before accept4 (ECONNABORTED), or EAGAIN,
// just waits again in the time left.
std::unique_ptr<tTcpStream> tTcpListener::Accept(int iTimeoutMs, const tStopSignal *pStop) {
  if (iFd_ < 0) return nullptr;
  const auto end = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  for (;;) {
    const int w = WaitFor(iFd_, POLLIN, end, pStop);
    if (w != 1) return nullptr;
    // accept4 sets non-blocking and close-on-exec on the new socket itself, as the stream's
    // MSG_DONTWAIT reads and WaitFor expect.
    const int fd = accept4(iFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<tTcpStream>(fd);
    }
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return nullptr;
  }
}

int tTcpListener::Port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // 0 when not listening; after Listen with port 0 this is the port the system picked.
  if (iFd_ < 0 || getsockname(iFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// ---- UDP ----

tUdpSocket::~tUdpSocket() { Close(); }

void tUdpSocket::Close() {
  if (iFd_ >= 0) close(iFd_);
  iFd_ = -1;
}

bool tUdpSocket::Bind(const std::string &sAddress, int iPort, std::string &sError) {
  Close();
  sockaddr_in a;
  if (!MakeAddress(sAddress, iPort, a, sError)) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    sError = ErrText(errno);
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    sError = ErrText(errno);
    close(fd);
    return false;
  }
  iFd_ = fd;
  return true;
}

// SO_RCVBUFFORCE can pass the system limit but needs privilege; without it SO_RCVBUF is capped by
// that limit. The value read back is what the kernel granted, which on Linux is double the
// request.
int tUdpSocket::SetReceiveBuffer(int iBytes) {
  if (iFd_ < 0) return 0;
  if (setsockopt(iFd_, SOL_SOCKET, SO_RCVBUFFORCE, &iBytes, sizeof iBytes) != 0)
    setsockopt(iFd_, SOL_SOCKET, SO_RCVBUF, &iBytes, sizeof iBytes);
  int iGranted = 0;
  socklen_t len = sizeof iGranted;
  getsockopt(iFd_, SOL_SOCKET, SO_RCVBUF, &iGranted, &len);
  return iGranted;
}

bool tUdpSocket::Receive(std::string &sData, std::string &sPeer, int iTimeoutMs) {
  if (iFd_ < 0) return false;
  const auto end = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  // One buffer per thread for the largest datagram, not a fresh one for every datagram read.
  thread_local std::vector<char> buf(65536);
  for (;;) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    // Reads before waiting, so a datagram already queued comes back even with a zero timeout.
    const ssize_t n = recvfrom(iFd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
    if (n >= 0) {
      // An empty datagram still returns true, with empty sData.
      sData.assign(buf.data(), static_cast<size_t>(n));
      sPeer = AddressText(from);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // A time-out and a poll error both give false; the deadline was fixed before the loop, so
    // repeated EAGAIN never extends it.
    if (WaitFor(iFd_, POLLIN, end, nullptr) != 1) return false;
  }
}

int tUdpSocket::Port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (iFd_ < 0 || getsockname(iFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace vqx::platform
