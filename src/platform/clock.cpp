#include "platform/clock.h"

#include "platform/calendar.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::shared_ptr<IClock> &Slot() {
  static std::shared_ptr<IClock> slot = std::make_shared<SystemClock>();
  return slot;
}
std::mutex &SlotMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

double SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &lt);
  const int64_t days = DaysFromCivil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  const double ms = (lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec) * 1000.0 +
                    static_cast<double>(ts.tv_nsec / 1000000);
  return static_cast<double>(days) + ms / 86400000.0;
}

int64_t SystemClock::TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double FakeClock::Now() {
  std::lock_guard<std::mutex> g(m_);
  return now_;
}
int64_t FakeClock::TickMs() {
  std::lock_guard<std::mutex> g(m_);
  return ticks_;
}
void FakeClock::Set(double now) {
  std::lock_guard<std::mutex> g(m_);
  now_ = now;
}
void FakeClock::SetTicks(int64_t ticks) {
  std::lock_guard<std::mutex> g(m_);
  ticks_ = ticks;
}
void FakeClock::AdvanceMs(int64_t ms) {
  std::lock_guard<std::mutex> g(m_);
  now_ += static_cast<double>(ms) / 86400000.0;
  ticks_ += ms;
}

std::shared_ptr<IClock> Clock() {
  std::lock_guard<std::mutex> g(SlotMutex());
  return Slot();
}

double Now() { return Clock()->Now(); }
int64_t TickMs() { return Clock()->TickMs(); }

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard<std::mutex> g(SlotMutex());
  auto old = Slot();
  Slot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
  return old;
}

}  // namespace platform
