/*
 * Wraps a nonblocking, close-on-exec eventfd as a stop flag that stays raised. Raise adds to its
 * counter and nothing reads it back, so Raised and SleepMs only poll it. Each thread may name the
 * signal its waits yield to through a thread_local pointer that does not own it.
 */
#include "platform/stopsignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vqx::platform {

namespace {
thread_local const tStopSignal *gpThreadCut = nullptr;
}  // namespace

const tStopSignal *ThreadCutSignal() { return gpThreadCut; }
void SetThreadCutSignal(const tStopSignal *pStop) { gpThreadCut = pStop; }

tStopSignal::tStopSignal() : iFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (iFd_ < 0) throw std::runtime_error("eventfd failed");
}

tStopSignal::~tStopSignal() { close(iFd_); }

void tStopSignal::Raise() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(iFd_, &one, sizeof one);
}

bool tStopSignal::Raised() const {
  pollfd p{iFd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool tStopSignal::SleepMs(int64_t iMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{iFd_, POLLIN, 0};
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r > 0) return true;
    if (r == 0 && left <= 0) return false;
    if (r == 0) continue;
    // A poll that a signal interrupted is retried with the time then left; any other poll error
    // ends the sleep as not raised.
    if (errno != EINTR) return false;
  }
}

}  // namespace vqx::platform
