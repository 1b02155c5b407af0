/*
 * Reads local addresses and the broadcast target from the Env's network face. The setters first
 * make sure that face is a FakeNet, then change it. SystemIPv4Addresses asks the system directly.
 */
#include "platform/netif.h"

#include "platform/env.h"
#include "platform/fakeenv.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {
// The Env's network face as one whose addresses and broadcast target can be set.
std::shared_ptr<FakeNet> SettableNet() {
  std::shared_ptr<FakeNet> net;
  ModifyEnv([&net](Env &e) {
    // A net that is not a FakeNet, or none, is replaced by a new FakeNet; later calls reuse that
    // one.
    net = std::dynamic_pointer_cast<FakeNet>(e.Net);
    if (!net) e.Net = net = std::make_shared<FakeNet>();
  });
  return net;
}
}  // namespace

std::vector<std::string> SystemIPv4Addresses(bool bIncludeLoopback) {
  return PosixIPv4Addresses(bIncludeLoopback);
}

std::vector<std::string> LocalIPv4Addresses() { return Net()->LocalIPv4Addresses(); }

void SetLocalAddressProvider(std::function<std::vector<std::string>()> provider) {
  SettableNet()->SetAddressProvider(std::move(provider));
}

std::string BroadcastTarget() { return Net()->BroadcastTarget(); }

void SetBroadcastTarget(const std::string &target) { SettableNet()->SetBroadcastTarget(target); }

}  // namespace vqx::platform
