#include "platform/datagram.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

// What is known of one host name.
struct tHostEntry {
  std::vector<in_addr> Addresses;  // the last answer (empty: none)
  int64_t iAnsweredMs = 0;         // when it came (the Env's tick count)
  bool bLooking = false;           // a lookup runs
  bool bDown = false;              // callers go on without it until a lookup answers
  tHostAddress DownAs = tHostAddress::NotFound;
  int64_t iFailedMs = -1;   // when the last lookup of the down name ended; -1: none ended yet
  bool bUnstamped = false;  // a lookup has ended; its time is taken by the next caller
  std::string sFailure;
  std::vector<std::function<void(const in_addr &)>> Waiting;
};

// Lives as long as the process: a lookup thread may end after everything else.
struct tHostTable {
  std::mutex m;
  std::condition_variable cv;  // a lookup has ended
  std::map<std::string, tHostEntry> Hosts;
};
tHostTable &Table() {
  static tHostTable *table = new tHostTable;
  return *table;
}

void LookUp(const std::string &sHost) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  const int rc = getaddrinfo(sHost.c_str(), nullptr, &hints, &list);
  std::vector<in_addr> addresses;
  if (rc == 0)
    for (const addrinfo *p = list; p; p = p->ai_next)
      if (p->ai_family == AF_INET)
        addresses.push_back(reinterpret_cast<const sockaddr_in *>(p->ai_addr)->sin_addr);
  if (list) freeaddrinfo(list);
  const bool bFound = !addresses.empty();
  std::vector<std::function<void(const in_addr &)>> waiting;
  {
    tHostTable &t = Table();
    std::lock_guard<std::mutex> g(t.m);
    tHostEntry &e = t.Hosts[sHost];
    e.bLooking = false;
    waiting.swap(e.Waiting);
    // The time of the answer is taken on the next caller's thread: this thread may outlive the
    // Env (the program ending while a name server keeps it waiting).
    if (bFound) {
      e.bUnstamped = true;
      e.Addresses = addresses;
      e.bDown = false;
      e.iFailedMs = -1;
    } else if (e.Addresses.empty()) {
      // No answer from the name service in its own time (a name server that does not answer)
      // counts as a time-out; any other failure as a name not found.
      e.bUnstamped = true;
      e.bDown = true;
      e.DownAs = rc == EAI_AGAIN ? tHostAddress::TimedOut : tHostAddress::NotFound;
      e.sFailure = rc == 0 ? "no address" : gai_strerror(rc);
    }
    // A failed refresh keeps the old answer serving; the sends that waited go nowhere.
  }
  Table().cv.notify_all();
  if (!bFound) return;
  for (const auto &send : waiting) send(addresses.front());
}

// Starts the lookup of an entry whose mutex is held; false when no thread can be had.
bool StartLookup(tHostEntry &e, const std::string &sHost) {
  e.bLooking = true;
  try {
    std::thread([sHost] { LookUp(sHost); }).detach();
    return true;
  } catch (const std::system_error &) {
    e.bLooking = false;
    return false;
  }
}

// Takes the time of an ended lookup (the mutex held).
void Stamp(tHostEntry &e, int64_t iNow) {
  if (!e.bUnstamped) return;
  e.bUnstamped = false;
  if (!e.Addresses.empty() && !e.bDown) e.iAnsweredMs = iNow;
  if (e.bDown && !e.bLooking) e.iFailedMs = iNow;
}

// The outcome of a down name (the mutex held), with its text; starts its look-up again beside the
// caller when one is due.
tHostAddress Down(tHostEntry &e, const std::string &sHost, int64_t iNow, std::string &sError) {
  const int64_t iInterval = HostCheckIntervalMs();
  if (!e.bLooking && e.iFailedMs >= 0 && iNow - e.iFailedMs >= iInterval) StartLookup(e, sHost);
  sError =
      "cannot resolve " + sHost + ": " + e.sFailure +
      (e.bLooking ? " (looked up again beside the caller)"
                  : " (looked up again within " +
                        std::to_string((iInterval - (iNow - e.iFailedMs) + 999) / 1000) + " s)");
  return e.DownAs;
}

bool SendTo(const in_addr &Address, int iPort, const std::string &sData, std::string &sError) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(iPort));
  to.sin_addr = Address;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    sError = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const ssize_t n = sendto(fd, sData.data(), sData.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to);
  const bool ok = n == static_cast<ssize_t>(sData.size());
  if (!ok) sError = std::string("sendto: ") + std::strerror(errno);
  close(fd);
  return ok;
}

class PosixDatagrams : public IDatagrams {
public:
  bool Send(const std::string &sHost, int iPort, const std::string &sData,
            std::string &sError) override {
    return SendMade(
        sHost, iPort, [&sData] { return sData; }, sError);
  }
  bool SendMade(const std::string &sHost, int iPort, const std::function<std::string()> &MakeData,
                std::string &sError) override;
};

// A datagram whose host's answer may come before its bytes are made: whichever of the two comes
// last sends it.
struct tMadeDatagram {
  std::mutex m;
  bool bMade = false, bAnswered = false;
  in_addr Address{};
  std::string sData;
};

bool PosixDatagrams::SendMade(const std::string &sHost, int iPort,
                              const std::function<std::string()> &MakeData, std::string &sError) {
  if (iPort <= 0 || iPort > 65535) {
    sError = "bad port " + std::to_string(iPort);
    return false;
  }
  // The status report must never hold up its caller (a page being printed) for a name server
  // that does not answer: the name is looked up beside it and the datagram follows the answer.
  in_addr address{};
  const auto later = std::make_shared<tMadeDatagram>();
  switch (HostAddressOrLater(
      sHost, address,
      [iPort, later](const in_addr &a) {
        std::unique_lock<std::mutex> g(later->m);
        later->bAnswered = true;
        later->Address = a;
        if (!later->bMade) return;
        g.unlock();
        std::string sIgnored;
        SendTo(a, iPort, later->sData, sIgnored);
      },
      sError)) {
    case tHostAddress::Found: return SendTo(address, iPort, MakeData(), sError);
    case tHostAddress::Pending: {
      std::string sData = MakeData();
      std::unique_lock<std::mutex> g(later->m);
      later->sData = std::move(sData);
      later->bMade = true;
      if (!later->bAnswered) return true;
      g.unlock();
      std::string sIgnored;
      SendTo(later->Address, iPort, later->sData, sIgnored);
      return true;
    }
    case tHostAddress::NotFound:
    case tHostAddress::TimedOut: break;
  }
  return false;
}

}  // namespace

tHostAddress HostAddressOrLater(const std::string &sName, in_addr &Out,
                                std::function<void(const in_addr &)> Later, std::string &sError) {
  const std::string sHost = AsciiLowered(sName);
  if (inet_pton(AF_INET, sHost.c_str(), &Out) == 1) return tHostAddress::Found;
  if (sHost.empty()) {
    sError = "cannot resolve an empty host name";
    return tHostAddress::NotFound;
  }
  tHostTable &t = Table();
  std::lock_guard<std::mutex> g(t.m);
  tHostEntry &e = t.Hosts[sHost];
  const int64_t iNow = TickMs();
  Stamp(e, iNow);
  if (!e.Addresses.empty()) {
    if (iNow - e.iAnsweredMs >= kLookupKeepMs && !e.bLooking) StartLookup(e, sHost);
    Out = e.Addresses.front();
    return tHostAddress::Found;
  }
  if (e.bDown) {
    const bool bWasLooking = e.bLooking;
    const tHostAddress down = Down(e, sHost, iNow, sError);
    // A send that comes when the look-up again starts waits for its answer.
    if (bWasLooking || !e.bLooking || e.Waiting.size() >= kLookupWaitingSends) return down;
    e.Waiting.push_back(std::move(Later));
    return tHostAddress::Pending;
  }
  if (e.Waiting.size() >= kLookupWaitingSends) {
    sError = "cannot resolve " + sHost + ": still looking it up";
    return tHostAddress::TimedOut;
  }
  if (!e.bLooking && !StartLookup(e, sHost)) {
    sError = "cannot resolve " + sHost + ": no thread for the lookup";
    return tHostAddress::NotFound;
  }
  e.Waiting.push_back(std::move(Later));
  return tHostAddress::Pending;
}

tHostAddress HostAddressesWithin(const std::string &sName, std::vector<in_addr> &Out,
                                 int64_t iWaitMs, std::string &sError, bool bCheck) {
  const std::string sHost = AsciiLowered(sName);
  Out.clear();
  in_addr numeric{};
  if (inet_pton(AF_INET, sHost.c_str(), &numeric) == 1) {
    Out.push_back(numeric);
    return tHostAddress::Found;
  }
  if (sHost.empty()) {
    sError = "cannot resolve an empty host name";
    return tHostAddress::NotFound;
  }
  tHostTable &t = Table();
  std::unique_lock<std::mutex> g(t.m);
  {
    tHostEntry &e = t.Hosts[sHost];
    const int64_t iNow = TickMs();
    Stamp(e, iNow);
    if (!e.Addresses.empty()) {
      if (iNow - e.iAnsweredMs >= kLookupKeepMs && !e.bLooking) StartLookup(e, sHost);
      Out = e.Addresses;
      return tHostAddress::Found;
    }
    if (e.bDown && !bCheck) return Down(e, sHost, iNow, sError);
    if (!e.bLooking && !StartLookup(e, sHost)) {
      sError = "cannot resolve " + sHost + ": no thread for the lookup";
      return tHostAddress::NotFound;
    }
  }
  const auto tUntil =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(iWaitMs, 0));
  for (;;) {
    const auto it = t.Hosts.find(sHost);
    if (it == t.Hosts.end()) break;  // forgotten meanwhile
    tHostEntry &e = it->second;
    if (!e.bLooking) {
      Stamp(e, TickMs());
      if (!e.Addresses.empty()) {
        Out = e.Addresses;
        return tHostAddress::Found;
      }
      sError = "cannot resolve " + sHost + ": " + e.sFailure;
      return e.DownAs;
    }
    if (t.cv.wait_until(g, tUntil) == std::cv_status::timeout) {
      // The lookup goes on beside the caller; until it answers the name is down.
      if (!e.bLooking) continue;
      e.bDown = true;
      e.DownAs = tHostAddress::TimedOut;
      e.sFailure = "no answer in time";
      break;
    }
  }
  sError = "cannot resolve " + sHost + ": no answer in time";
  return tHostAddress::TimedOut;
}

void ForgetHostAddresses() {
  tHostTable &t = Table();
  std::lock_guard<std::mutex> g(t.m);
  // Entries with a lookup running stay (its thread comes back to them), without an answer.
  for (auto it = t.Hosts.begin(); it != t.Hosts.end();) {
    if (it->second.bLooking) {
      it->second.Addresses.clear();
      it->second.bDown = false;
      it->second.iFailedMs = -1;
      ++it;
    } else {
      it = t.Hosts.erase(it);
    }
  }
}

int64_t HostCheckIntervalMs() {
  // VQX_HOST_CHECK_MS shortens it for the end-to-end tests; read once.
  static const int64_t iMs = [] {
    const char *s = std::getenv("VQX_HOST_CHECK_MS");
    const long long v = s ? std::atoll(s) : 0;
    return v >= 100 ? static_cast<int64_t>(v) : kHostCheckIntervalMs;
  }();
  return iMs;
}

std::shared_ptr<IDatagrams> NewPosixDatagrams() { return std::make_shared<PosixDatagrams>(); }

bool SendDatagram(const std::string &sHost, int iPort, const std::string &sData,
                  std::string &sError) {
  return CurrentEnv()->Datagrams->Send(sHost, iPort, sData, sError);
}

bool SendMadeDatagram(const std::string &sHost, int iPort,
                      const std::function<std::string()> &MakeData, std::string &sError) {
  return CurrentEnv()->Datagrams->SendMade(sHost, iPort, MakeData, sError);
}

}  // namespace vqx::platform
