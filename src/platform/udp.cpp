#include "platform/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/netif.h"

namespace platform {

namespace {
bool ResolveIPv4(const std::string &sHost, in_addr &out, std::string &sError) {
  if (inet_pton(AF_INET, sHost.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(sHost.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    sError = std::string("cannot resolve ") + sHost + ": " + gai_strerror(rc);
    return false;
  }
  out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}
}  // namespace

int SendUDPFromEachAddress(const std::string &sData, const std::string &sTarget, int iPort,
                           std::string &sError, int &iErrno) {
  iErrno = 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(iPort));
  if (!ResolveIPv4(sTarget, to.sin_addr, sError)) return -1;
  for (const std::string &local : LocalIPv4Addresses()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, local.c_str(), &from.sin_addr) != 1) {
      sError = "bad local address " + local;
      return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      iErrno = errno;
      sError = std::string("socket: ") + std::strerror(iErrno);
      return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const char *step = "bind";
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0;
    if (ok) {
      step = "sendto";
      ssize_t n = sendto(fd, sData.data(), sData.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr *>(&to), sizeof to);
      ok = n == static_cast<ssize_t>(sData.size());
    }
    if (!ok) {
      iErrno = errno;
      sError = std::string(step) + " from " + local + ": " + std::strerror(iErrno);
      close(fd);
      return -1;
    }
    close(fd);
  }
  return 0;
}

}  // namespace platform
