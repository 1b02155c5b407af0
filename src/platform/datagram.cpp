#include "platform/datagram.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

constexpr int kLookupLimitMs = 1500;

class PosixDatagrams : public IDatagrams {
public:
  bool Send(const std::string &sHost, int iPort, const std::string &sData,
            std::string &sError) override;
};

bool PosixDatagrams::Send(const std::string &sHost, int iPort, const std::string &sData,
                          std::string &sError) {
  if (iPort <= 0 || iPort > 65535) {
    sError = "bad port " + std::to_string(iPort);
    return false;
  }
  // The status report must never hold up its caller (a page being printed) for the resolver's
  // own time-outs when the name server is gone: the lookup has a limit of its own.
  const auto resolved = ResolveWithin(sHost, iPort, AF_INET, SOCK_DGRAM, kLookupLimitMs, sError);
  if (!resolved) return false;
  const addrinfo *res = resolved->List;
  bool ok = false;
  const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    sError = std::string("socket: ") + std::strerror(errno);
  } else {
    const ssize_t n = sendto(fd, sData.data(), sData.size(), MSG_NOSIGNAL, res->ai_addr, res->ai_addrlen);
    ok = n == static_cast<ssize_t>(sData.size());
    if (!ok) sError = std::string("sendto: ") + std::strerror(errno);
    close(fd);
  }
  return ok;
}

}  // namespace

std::shared_ptr<IDatagrams> NewPosixDatagrams() { return std::make_shared<PosixDatagrams>(); }

bool SendDatagram(const std::string &sHost, int iPort, const std::string &sData,
                  std::string &sError) {
  return CurrentEnv()->Datagrams->Send(sHost, iPort, sData, sError);
}

}  // namespace vqx::platform
