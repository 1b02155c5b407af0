// One UDP datagram sent to one target out of each local address in turn.
#pragma once
#include <string>

namespace vqx::platform {

// Sends sData to sTarget:iPort once from each address of LocalIPv4Addresses() (that address its
// source), with broadcasting allowed. sTarget is a dotted address or a host name. Returns 0 when
// every datagram went out (or there was no address), else -1 with the reason of the first
// failure in sError; a failure does not keep the datagram from the other addresses. iErrno
// carries the failing call's errno (0 when none).
int SendUDPFromEachAddress(const std::string &sData, const std::string &sTarget, int iPort,
                           std::string &sError, int &iErrno);

}  // namespace vqx::platform
