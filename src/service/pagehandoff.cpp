/*
 * Routes each page either to a receiver installed for tests or to PrintPacket, and records for the
 * calling thread whether that road was cut short or ended unfinished. Pages still held at a stop
 * go to an installed stop sink, or to the dispatcher when no sink is set. One mutex guards both
 * installed callables, and each is copied under the lock and called outside it.
 */
#include "service/pagehandoff.h"

#include <mutex>

#include "service/dispatcher.h"

namespace vqx {

namespace {
std::mutex gDispatchMutex;
tPageDispatch gTestDispatch;
tStopPageSink gStopSink;
// These flags are thread_local, so each input thread sees only the roads it started itself;
// ResetRoadCut clears them for that thread.
thread_local bool gbRoadCut = false;
thread_local bool gbRoadUnfinished = false;
}  // namespace

int32_t HandPageToDispatcher(const std::string &sPacket, const std::string &sSource,
                             const std::string &sCallingFunction, bool bRunListed) {
  tPageDispatch dispatch;
  {
    std::lock_guard<std::mutex> g(gDispatchMutex);
    dispatch = gTestDispatch;
  }
  const int32_t iRC = dispatch ? dispatch(sPacket, sSource, sCallingFunction)
                               : PrintPacket(sPacket, sSource, sCallingFunction, bRunListed);
  if (iRC == kRoadCutShort) gbRoadCut = true;
  // LastRoadUnfinished is consulted only when PrintPacket ran, never after a test receiver.
  if (iRC == kRoadCutShort || (!dispatch && LastRoadUnfinished())) gbRoadUnfinished = true;
  return iRC;
}

void ResetRoadCut() { gbRoadCut = gbRoadUnfinished = false; }
bool RoadWasCut() { return gbRoadCut; }
bool RoadUnfinished() { return gbRoadUnfinished; }

void SetPageDispatchForTests(tPageDispatch Dispatch) {
  std::lock_guard<std::mutex> g(gDispatchMutex);
  gTestDispatch = std::move(Dispatch);
}

void SetStopPageSink(tStopPageSink Sink) {
  std::lock_guard<std::mutex> g(gDispatchMutex);
  gStopSink = std::move(Sink);
}

bool HandPageOnAtStop(const std::string &sPacket, const std::string &sSource,
                      const std::string &sCallingFunction, bool bCut) {
  tStopPageSink sink;
  {
    std::lock_guard<std::mutex> g(gDispatchMutex);
    sink = gStopSink;
  }
  if (sink) return sink(sPacket, sSource, bCut);
  // The dispatcher's result is not passed on: with no sink present there is nothing to refuse the
  // page, so the call reports true.
  HandPageToDispatcher(sPacket, sSource, sCallingFunction, bCut);
  return true;
}

}  // namespace vqx
