// One UDP datagram sent to one target out of each local address in turn.
#pragma once
#include <string>

namespace vqx::platform {

// Sends sData to sTarget:iPort once from each address of LocalIPv4Addresses(), bound to that
// address, with broadcasting allowed. sTarget is a dotted address or a host name. Returns 0 when
// every datagram went out (or there was no address), else -1 with the reason in sError; the
// round stops at the first failure. iErrno carries the failing call's errno (0 when none).
int SendUDPFromEachAddress(const std::string &sData, const std::string &sTarget, int iPort,
                           std::string &sError, int &iErrno);

}  // namespace vqx::platform
