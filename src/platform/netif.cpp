#include "platform/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::function<std::vector<std::string>()> gProvider;
std::string gTarget = "255.255.255.255";
}  // namespace

std::vector<std::string> SystemIPv4Addresses(bool bIncludeLoopback) {
  std::vector<std::string> result;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs *p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    if (!(p->ifa_flags & IFF_UP)) continue;
    if (!bIncludeLoopback && (p->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN] = {};
    auto *sin = reinterpret_cast<sockaddr_in *>(p->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) result.emplace_back(buf);
  }
  freeifaddrs(list);
  return result;
}

std::vector<std::string> LocalIPv4Addresses() {
  std::function<std::vector<std::string>()> provider;
  {
    std::lock_guard<std::mutex> g(gMutex);
    provider = gProvider;
  }
  if (provider) return provider();
  return SystemIPv4Addresses(false);
}

void SetLocalAddressProvider(std::function<std::vector<std::string>()> provider) {
  std::lock_guard<std::mutex> g(gMutex);
  gProvider = std::move(provider);
}

std::string BroadcastTarget() {
  std::lock_guard<std::mutex> g(gMutex);
  return gTarget;
}

void SetBroadcastTarget(const std::string &target) {
  std::lock_guard<std::mutex> g(gMutex);
  gTarget = target;
}

}  // namespace platform
