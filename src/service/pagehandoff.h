// The hand-off of a page from an input (feed client, LAN listener, PDW follower) to the page
// dispatcher, and of the pages an input still holds at a stop to the service's page queue.
// Tests watch the hand-off by installing their own receiver.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vqx {

using tPageDispatch =
    std::function<int32_t(const std::string &sPacket, const std::string &sSource, const std::string &sCallingFunction)>;

// Hands the page to the dispatcher, PrintPacket (or to the receiver a test installed); its result.
// bRunListed: a page handed on again after a stop cut its road short (PrintPacket).
int32_t HandPageToDispatcher(const std::string &sPacket, const std::string &sSource,
                             const std::string &sCallingFunction, bool bRunListed = false);

// Whether a road that the calling thread handed a page to since ResetRoadCut was cut short by
// the stop (its result kRoadCutShort), or ended unfinished (LastRoadUnfinished). A page whose
// road was cut short, or ended unfinished once the stop has begun, is handed on again at the
// next start.
void ResetRoadCut();
bool RoadWasCut();
bool RoadUnfinished();

// Installs a receiver in place of the dispatcher; an empty one puts the dispatcher back.
void SetPageDispatchForTests(tPageDispatch Dispatch);

// Where an input puts the whole pages it still holds when it is told to stop, and a page whose
// road the stop cut short on the input's own thread (bCut: its Pelvane run is listed already):
// the running service's page queue, which hands them on within the stop's time or keeps them for
// the next start. True when the sink took the page.
using tStopPageSink =
    std::function<bool(const std::string &sPacket, const std::string &sSource, bool bCut)>;
// Sets the sink (the service, for its run); an empty one: such pages go to the dispatcher.
void SetStopPageSink(tStopPageSink Sink);
// Puts a page held at the stop into the sink, or hands it to the dispatcher when there is none.
// False when the sink refused it (it is named then by the caller).
bool HandPageOnAtStop(const std::string &sPacket, const std::string &sSource,
                      const std::string &sCallingFunction, bool bCut = false);

}  // namespace vqx
