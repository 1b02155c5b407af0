// One UDP datagram to one host: a fresh socket of the system's choosing sends it and is closed.
// For the status report, whose receiver is a named host and which expects nothing back.
#pragma once
#include <string>

namespace vqx::platform {

// The Env's face for status datagrams (env.h); SendDatagram goes through the Env in use.
class IDatagrams {
public:
  virtual ~IDatagrams() = default;
  // As SendDatagram.
  virtual bool Send(const std::string &sHost, int iPort, const std::string &sData,
                    std::string &sError) = 0;
};

// Resolves sHost (a dotted IPv4 address or a host name, looked up as the system does, its hosts
// file included) and sends sData to it as one datagram on iPort. True when the datagram was
// handed to the network; false with the reason in sError otherwise.
bool SendDatagram(const std::string &sHost, int iPort, const std::string &sData, std::string &sError);

}  // namespace vqx::platform
