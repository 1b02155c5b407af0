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
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
// s with its ASCII letters in lower case (host names, as the name service compares them).
inline std::string AsciiLowered(std::string s) {
  for (char &c : s) c = AsciiLower(c);
  return s;
}

// The one table of host names of the Posix Env, behind TCP connects, HTTP and datagrams (names in
// any case of ASCII letters are one entry). A dotted address, or an answer known for the name,
// comes back at once (Found, in Out). A name not known yet is looked up on a thread of its own.
// A name whose lookup failed (NotFound), or kept a caller waiting past its time limit
// (TimedOut), is down: callers get that outcome at once and go on without it, while the name is
// looked up again beside them at most once per HostCheckIntervalMs (datagram.h) after its last
// lookup ended (by the Env's clock); it is up again when a lookup answers. An answer is kept
// kLookupKeepMs, then looked up again while it still serves.
enum class tHostAddress { Found, Pending, NotFound, TimedOut };
inline constexpr int64_t kLookupKeepMs = 300000;
inline constexpr size_t kLookupWaitingSends = 16;
// For the datagram senders: a name not known yet (or down, when its look-up again is due) is
// looked up beside the caller and Later is called with its first address on the lookup's thread
// once it is found (Pending; at most kLookupWaitingSends sends wait per name, a later one is
// refused as TimedOut); a failed lookup drops the waiting sends.
tHostAddress HostAddressOrLater(const std::string &sHost, in_addr &Out,
                                std::function<void(const in_addr &)> Later, std::string &sError);
// For callers that need the address to go on (TCP connect, HTTP): waits up to iWaitMs for a
// lookup of a name that is not down (Found, every IPv4 address in Out), or gives NotFound /
// TimedOut with sError. A lookup given no answer within iWaitMs goes on beside the caller and
// the name is down until it answers. bCheck (a check of a host that is down, off the pages'
// road) looks a down name up again now and waits for it.
tHostAddress HostAddressesWithin(const std::string &sHost, std::vector<in_addr> &Out,
                                 int64_t iWaitMs, std::string &sError, bool bCheck = false);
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
