// Peers of the running service for the end-to-end tests and the service benchmarks: the maker's
// host (its paging feed on TCP 15167 that relays the serial packets it receives on UDP 15167, and
// its reference-file server on TCP 15170) and a serial decoder line (a pseudo-terminal pair).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "harness.h"
#include "support.h"

namespace e2e {

// The maker's side: the paging feed on TCP 15167, which relays every page packet that reaches
// UDP 15167 (once each), and the reference-file server on TCP 15170.
class tFakeMaker {
public:
  // Serves for at most iMaxTurns turns (one takes 10 to 20 ms).
  explicit tFakeMaker(std::string sTaskTypes, int iMaxTurns = 6000)
      : sTaskTypes_(std::move(sTaskTypes)), iMaxTurns_(iMaxTurns) {
    bOk_ = Feed_.Listen("127.0.0.1", 15167) && Files_.Listen("127.0.0.1", 15170);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~tFakeMaker() {
    bStop_ = true;
    Thread_.join();
    if (iUdp_ >= 0) close(iUdp_);
  }
  bool Ok() const { return bOk_; }
  // Starts relaying UDP 15167 (after the service's own LAN listener let the port go).
  bool ListenUdp() {
    const int fd = testsupport::BoundUdpReceiver("0.0.0.0", 15167);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    iUdp_ = fd;
    return true;
  }
  // A line sent down the feed connection (once the service is connected).
  bool SendFeedLine(const std::string &sLine) {
    if (!WaitFor([&] { return iConn_.load() >= 0; }, 10000)) return false;
    std::lock_guard<std::mutex> g(m_);
    return tTcpServer::Send(iConn_, sLine + "\r\n");
  }
  bool Connected() const { return iConn_.load() >= 0; }
  std::string Requests() {
    std::lock_guard<std::mutex> g(m_);
    return sRequests_;
  }
  // The addresses the relayed packets were sent to.
  std::set<std::string> Destinations() {
    std::lock_guard<std::mutex> g(m_);
    return Destinations_;
  }
  std::string Relayed() {
    std::lock_guard<std::mutex> g(m_);
    return sRelayed_;
  }

private:
  void Serve() {
    std::set<std::string> seen;
    for (int turn = 0; turn < iMaxTurns_ && !bStop_; ++turn) {
      if (iConn_ < 0) {
        const int fd = Feed_.Accept(5);
        if (fd >= 0) {
          tTcpServer::ReadUntil(fd, "\n", 2000);  // the hello line
          iConn_ = fd;
        }
      }
      const int file = Files_.Accept(5);
      if (file >= 0) {
        const std::string name = tTcpServer::ReadUntil(file, ".xml", 2000);
        {
          std::lock_guard<std::mutex> g(m_);
          sRequests_ += name + "\n";
        }
        tTcpServer::Send(file, "<SOF>\r\n" + sTaskTypes_ + "<EOF>\r\n");
        shutdown(file, SHUT_WR);
      }
      if (iUdp_ >= 0) {
        pollfd p{iUdp_, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
          // Each packet with the address it was sent to (broadcast or this host).
          char buf[4096], control[256];
          iovec iov{buf, sizeof buf};
          msghdr msg{};
          msg.msg_iov = &iov;
          msg.msg_iovlen = 1;
          msg.msg_control = control;
          msg.msg_controllen = sizeof control;
          const ssize_t n = recvmsg(iUdp_, &msg, 0);
          for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            char to[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &info.ipi_addr, to, sizeof to);
            std::lock_guard<std::mutex> g(m_);
            Destinations_.insert(to);
          }
          std::string packet(buf, n > 0 ? static_cast<size_t>(n) : 0);
          while (!packet.empty() && (packet.back() == '\n' || packet.back() == '\r'))
            packet.pop_back();
          if (!packet.empty() && seen.insert(packet).second && iConn_ >= 0) {
            std::lock_guard<std::mutex> g(m_);
            sRelayed_ += packet + "\n";
            tTcpServer::Send(iConn_, packet + "\r\n");
          }
        }
      } else {
        usleep(10000);
      }
    }
  }

  std::string sTaskTypes_;
  int iMaxTurns_;
  tTcpServer Feed_, Files_;
  bool bOk_ = false;
  std::atomic<bool> bStop_{false};
  std::atomic<int> iConn_{-1};
  int iUdp_ = -1;
  std::mutex m_;
  std::string sRequests_, sRelayed_;
  std::set<std::string> Destinations_;
  std::thread Thread_;
};

// A pseudo-terminal pair made by socat: the decoder writes to one end, the service reads the other.
class tSerialLine {
public:
  explicit tSerialLine(const std::string &sFolder)
      : sDecoder_(sFolder + "/decoder"), sService_(sFolder + "/ttyVQX") {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("socat", "socat", ("pty,raw,echo=0,link=" + sDecoder_).c_str(),
             ("pty,raw,echo=0,link=" + sService_).c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    bOk_ = pid_ > 0 && WaitFor([&] { return Exists(sDecoder_) && Exists(sService_); }, 5000);
  }
  ~tSerialLine() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ok() const { return bOk_; }
  const std::string &ServiceEnd() const { return sService_; }
  // True once process pid holds the service's end of the line open: bytes written from then on
  // are the service's to read.
  bool HeldBy(pid_t pid) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path device = fs::canonical(sService_, ec);
    if (ec) return false;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code linkEc;
      if (fs::read_symlink(it->path(), linkEc) == device) return true;
    }
    return false;
  }
  bool Write(const std::string &sData) {
    if (fd_ < 0) fd_ = open(sDecoder_.c_str(), O_WRONLY | O_NOCTTY);
    return fd_ >= 0 && write(fd_, sData.data(), sData.size()) == static_cast<ssize_t>(sData.size());
  }

private:
  std::string sDecoder_, sService_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool bOk_ = false;
};

}  // namespace e2e
