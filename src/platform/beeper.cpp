#include "platform/beeper.h"

#include <unistd.h>

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::function<void(int, int)> gBeeper;
}  // namespace

void Beep(int iFrequencyHz, int iDurationMs) {
  std::function<void(int, int)> beeper;
  {
    std::lock_guard<std::mutex> g(gMutex);
    beeper = gBeeper;
  }
  if (beeper) {
    beeper(iFrequencyHz, iDurationMs);
    return;
  }
  if (isatty(STDERR_FILENO)) {
    const char bel = '\a';
    [[maybe_unused]] auto n = write(STDERR_FILENO, &bel, 1);
    usleep(static_cast<useconds_t>(iDurationMs) * 1000);
  }
}

void SetBeeper(std::function<void(int, int)> beeper) {
  std::lock_guard<std::mutex> g(gMutex);
  gBeeper = std::move(beeper);
}

}  // namespace platform
