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
  bool bKnown = false;  // Address holds an answer
  in_addr Address{};
  int64_t iAnsweredMs = 0;  // when it came (the Env's tick count)
  bool bLooking = false;    // a lookup runs
  int64_t iFailedMs = -1;   // when the last lookup failed; -1: it did not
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
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *list = nullptr;
  const int rc = getaddrinfo(sHost.c_str(), nullptr, &hints, &list);
  in_addr address{};
  const bool bFound = rc == 0 && list;
  if (bFound) address = reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr;
  if (list) freeaddrinfo(list);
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
      e.bKnown = true;
      e.Address = address;
      e.iFailedMs = -1;
      e.bUnstamped = true;
    } else if (!e.bKnown) {
      e.sFailure = rc == 0 ? "no address" : gai_strerror(rc);
      e.bUnstamped = true;
    }
    // A failed refresh keeps the old answer serving; the sends that waited go nowhere.
  }
  Table().cv.notify_all();
  if (!bFound) return;
  for (const auto &send : waiting) send(address);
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
    case tHostAddress::Known: return SendTo(address, iPort, MakeData(), sError);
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
    case tHostAddress::Failed: break;
  }
  return false;
}

}  // namespace

tHostAddress HostAddressOrLater(const std::string &sHost, in_addr &Out,
                                std::function<void(const in_addr &)> Later, std::string &sError) {
  if (inet_pton(AF_INET, sHost.c_str(), &Out) == 1) return tHostAddress::Known;
  if (sHost.empty()) {
    sError = "cannot resolve an empty host name";
    return tHostAddress::Failed;
  }
  tHostTable &t = Table();
  std::lock_guard<std::mutex> g(t.m);
  tHostEntry &e = t.Hosts[sHost];
  const int64_t iNow = TickMs();
  if (e.bUnstamped) {
    (e.bKnown ? e.iAnsweredMs : e.iFailedMs) = iNow;
    e.bUnstamped = false;
  }
  if (e.bKnown) {
    if (iNow - e.iAnsweredMs >= kLookupKeepMs && !e.bLooking) StartLookup(e, sHost);
    Out = e.Address;
    return tHostAddress::Known;
  }
  if (!e.bLooking && e.iFailedMs >= 0 && iNow - e.iFailedMs < kLookupRestMs) {
    sError = "cannot resolve " + sHost + ": " + e.sFailure + " (not asked again before " +
             std::to_string((kLookupRestMs - (iNow - e.iFailedMs) + 999) / 1000) + " s)";
    return tHostAddress::Failed;
  }
  if (e.Waiting.size() >= kLookupWaitingSends) {
    sError = "cannot resolve " + sHost + ": still looking it up";
    return tHostAddress::Failed;
  }
  if (!e.bLooking && !StartLookup(e, sHost)) {
    sError = "cannot resolve " + sHost + ": no thread for the lookup";
    return tHostAddress::Failed;
  }
  e.Waiting.push_back(std::move(Later));
  return tHostAddress::Pending;
}

tHostAddress HostAddressWithin(const std::string &sHost, in_addr &Out, int64_t iWaitMs,
                               std::string &sError) {
  const tHostAddress first = HostAddressOrLater(
      sHost, Out, [](const in_addr &) {}, sError);
  if (first != tHostAddress::Pending) return first;
  tHostTable &t = Table();
  std::unique_lock<std::mutex> g(t.m);
  const auto tUntil =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(iWaitMs, 0));
  for (;;) {
    const auto it = t.Hosts.find(sHost);
    if (it == t.Hosts.end()) break;  // forgotten meanwhile
    const tHostEntry &e = it->second;
    if (e.bKnown) {
      Out = e.Address;
      return tHostAddress::Known;
    }
    if (!e.bLooking) {
      sError = "cannot resolve " + sHost + ": " + e.sFailure;
      return tHostAddress::Failed;
    }
    if (t.cv.wait_until(g, tUntil) == std::cv_status::timeout) break;
  }
  sError = "cannot resolve " + sHost + ": no answer in time";
  return tHostAddress::Failed;
}

void ForgetHostAddresses() {
  tHostTable &t = Table();
  std::lock_guard<std::mutex> g(t.m);
  // Entries with a lookup running stay (its thread comes back to them), without an answer.
  for (auto it = t.Hosts.begin(); it != t.Hosts.end();) {
    if (it->second.bLooking) {
      it->second.bKnown = false;
      it->second.iFailedMs = -1;
      ++it;
    } else {
      it = t.Hosts.erase(it);
    }
  }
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
