// One UDP datagram to one host: a fresh socket of the system's choosing sends it and is closed.
// For the status report, whose receiver is a named host and which expects nothing back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vqx::platform {

// How often an outside host that is down (a name whose lookup failed, a service that failed or
// timed out) is checked again, off the pages' road. The environment variable VQX_HOST_CHECK_MS
// (100 or more) shortens it for the end-to-end tests.
inline constexpr int64_t kHostCheckIntervalMs = 60000;
int64_t HostCheckIntervalMs();

// The Env's face for status datagrams (env.h); SendDatagram goes through the Env in use.
class IDatagrams {
public:
  virtual ~IDatagrams() = default;
  // As SendDatagram.
  virtual bool Send(const std::string &sHost, int iPort, const std::string &sData,
                    std::string &sError) = 0;
  // As SendMadeDatagram.
  virtual bool SendMade(const std::string &sHost, int iPort,
                        const std::function<std::string()> &MakeData, std::string &sError) = 0;
};

// Sends sData as one datagram to sHost:iPort; sHost is a dotted IPv4 address or a host name,
// looked up as the system does (its hosts file included) but never on the caller's road
// (HostAddressOrLater, posix.h): a name not known yet is looked up beside the caller and the
// datagram goes out when the answer comes. True when the datagram was handed to the network or
// waits for its host's answer; false with the reason in sError otherwise (a bad port, a name
// that is down: its lookup failed and is not due again yet, a failed send).
bool SendDatagram(const std::string &sHost, int iPort, const std::string &sData, std::string &sError);
// As SendDatagram, with the datagram's bytes made by MakeData (on the caller's thread) only when
// they will be sent or wait for their host's answer: a send refused at once (a bad port, a name
// that is down) makes nothing.
bool SendMadeDatagram(const std::string &sHost, int iPort,
                      const std::function<std::string()> &MakeData, std::string &sError);

}  // namespace vqx::platform
