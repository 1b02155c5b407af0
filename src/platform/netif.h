// Where UDP datagrams leave from and where broadcasts go. Production lists the IPv4 addresses of
// the interfaces that are up (loopback left out); tests install their own list and target.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vqx::platform {

// The local IPv4 addresses, dotted, in interface order.
std::vector<std::string> LocalIPv4Addresses();
// Replaces the address source (an empty function restores the real one).
void SetLocalAddressProvider(std::function<std::vector<std::string>()> provider);

// The target of broadcasts: "255.255.255.255" unless a test changed it.
std::string BroadcastTarget();
void SetBroadcastTarget(const std::string &target);

// The interfaces' addresses as the system reports them; bIncludeLoopback keeps 127.x.
std::vector<std::string> SystemIPv4Addresses(bool bIncludeLoopback);

}  // namespace vqx::platform
