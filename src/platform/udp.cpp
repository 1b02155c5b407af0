/*
 * Gets the Env's network face and sends the datagram through it from each of its local IPv4
 * addresses.
 */
#include "platform/udp.h"

#include "platform/env.h"

namespace vqx::platform {

int SendUDPFromEachAddress(const std::string &sData, const std::string &sTarget, int iPort,
                           std::string &sError, int &iErrno) {
  const auto net = Net();
  return net->SendUDP(sData, sTarget, iPort, net->LocalIPv4Addresses(), sError, iErrno);
}

}  // namespace vqx::platform
