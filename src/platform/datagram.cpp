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
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  const std::string port = std::to_string(iPort);
  const int rc = getaddrinfo(sHost.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || !res) {
    sError = "cannot resolve " + sHost + ": " + gai_strerror(rc);
    return false;
  }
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
  freeaddrinfo(res);
  return ok;
}

}  // namespace

std::shared_ptr<IDatagrams> NewPosixDatagrams() { return std::make_shared<PosixDatagrams>(); }

bool SendDatagram(const std::string &sHost, int iPort, const std::string &sData,
                  std::string &sError) {
  return CurrentEnv()->Datagrams->Send(sHost, iPort, sData, sError);
}

}  // namespace vqx::platform
