#include "service/pagehandoff.h"

#include <mutex>

#include "service/dispatcher.h"

namespace vqx {

namespace {
std::mutex gDispatchMutex;
tPageDispatch gTestDispatch;
}  // namespace

int32_t HandPageToDispatcher(const std::string &sPacket, const std::string &sSource,
                             const std::string &sCallingFunction) {
  tPageDispatch dispatch;
  {
    std::lock_guard<std::mutex> g(gDispatchMutex);
    dispatch = gTestDispatch;
  }
  if (dispatch) return dispatch(sPacket, sSource, sCallingFunction);
  return PrintPacket(sPacket, sSource, sCallingFunction);
}

void SetPageDispatchForTests(tPageDispatch Dispatch) {
  std::lock_guard<std::mutex> g(gDispatchMutex);
  gTestDispatch = std::move(Dispatch);
}

}  // namespace vqx
