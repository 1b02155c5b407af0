// Pieces of the Posix Env shared between the platform's own files (not for use outside
// src/platform).
#pragma once
#include <netdb.h>

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/childprocess.h"

namespace vqx::platform {

// A letter of ASCII in lower case; any other byte as it is.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The addresses of a host (getaddrinfo with the family and socket type asked for), looked up so
// that the wait ends within iTimeoutMs even when the resolver does not; a lookup still running
// then finishes on its own. Null with sError ("cannot resolve <host>: <reason>") on failure.
struct tResolved {
  addrinfo *List = nullptr;
  ~tResolved();
};
std::shared_ptr<tResolved> ResolveWithin(const std::string &sHost, int iPort, int iFamily,
                                         int iSockType, int iTimeoutMs, std::string &sError);

// The IPv4 address of a host for the datagram senders, looked up off the sender's road: a
// dotted address, or an answer known for the host, comes back at once (Known, in Out). Else a
// lookup runs on a thread of its own and Later is called with the address on that thread once
// it is found (Pending; at most kLookupWaitingSends sends wait per host, a later one is refused);
// a lookup that fails is not made again for kLookupRestMs by the Env's clock (Failed, with
// sError, meanwhile). An answer is kept kLookupKeepMs, then looked up again while it still serves.
enum class tHostAddress { Known, Pending, Failed };
inline constexpr int64_t kLookupRestMs = 60000;
inline constexpr int64_t kLookupKeepMs = 300000;
inline constexpr size_t kLookupWaitingSends = 16;
tHostAddress HostAddressOrLater(const std::string &sHost, in_addr &Out,
                                std::function<void(const in_addr &)> Later, std::string &sError);
// As HostAddressOrLater, but the caller waits up to iWaitMs for the lookup (which goes on beside
// it after that): Known (in Out), or Failed with sError (the lookup failed, now or within
// kLookupRestMs, or gave no answer within iWaitMs).
tHostAddress HostAddressWithin(const std::string &sHost, in_addr &Out, int64_t iWaitMs,
                               std::string &sError);
// Forgets every answer and failure (tests).
void ForgetHostAddresses();

class IDatagrams;
class IHttp;
class IConsole;
class IAccounts;
class ISerialPorts;
class IEventLoops;
class IDirWatches;

// The faces of the Posix Env that live in their own modules.
std::shared_ptr<IDatagrams> NewPosixDatagrams();
std::shared_ptr<IHttp> NewPosixHttp();
std::shared_ptr<IConsole> NewPosixConsole();
std::shared_ptr<IAccounts> NewPosixAccounts();
std::shared_ptr<ISerialPorts> NewPosixSerialPorts();
std::shared_ptr<IEventLoops> NewPosixEventLoops();
std::shared_ptr<IDirWatches> NewPosixDirWatches();

// RunChild on the real machine.
tChildResult PosixRunChild(const std::vector<std::string> &Args, const tChildOptions &Options);
// The IPv4 addresses of the interfaces that are up; bIncludeLoopback keeps 127.x.
std::vector<std::string> PosixIPv4Addresses(bool bIncludeLoopback);

}  // namespace vqx::platform
