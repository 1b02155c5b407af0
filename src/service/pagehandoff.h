// The hand-off of a page from an input (feed client, LAN listener, PDW follower) to the page
// dispatcher. Tests watch the hand-off by installing their own receiver.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vqx {

using tPageDispatch =
    std::function<int32_t(const std::string &sPacket, const std::string &sSource, const std::string &sCallingFunction)>;

// Hands the page to the dispatcher, PrintPacket (or to the receiver a test installed); its result.
int32_t HandPageToDispatcher(const std::string &sPacket, const std::string &sSource,
                             const std::string &sCallingFunction);

// Installs a receiver in place of the dispatcher; an empty one puts the dispatcher back.
void SetPageDispatchForTests(tPageDispatch Dispatch);

}  // namespace vqx
