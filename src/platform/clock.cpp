/*
 * Turns the system's real-time clock into a local date-time (whole days plus a fraction of the
 * day), reads a boot-time millisecond tick count, and sleeps. FakeClock answers the same three
 * calls from stored values for tests. A FakeClock is either running, when now_ and ticks_ are
 * offsets added to the system clock, or frozen, when they are the values themselves. Every
 * FakeClock setter but SleepMs freezes it first, so what it writes is absolute. The free functions
 * send each call to the current Env's clock face, and SetClock replaces that face.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/calendar.h"
#include "platform/env.h"

namespace vqx::platform {

namespace {

// The local day number and the milliseconds of the day at the start of a second.
void LocalSecond(int64_t iUnixSeconds, int64_t &iDays, double &dSecondMs) {
  tm lt{};
  time_t secs = static_cast<time_t>(iUnixSeconds);
  localtime_r(&secs, &lt);
  // tm_year counts from 1900 and tm_mon from 0, hence the added offsets.
  iDays = DaysFromCivil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  dSecondMs = (lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec) * 1000.0;
}

}  // namespace

double LocalDateTime(int64_t iUnixSeconds, int64_t iNanoseconds) {
  int64_t days = 0;
  double secondMs = 0;
  LocalSecond(iUnixSeconds, days, secondMs);
  // Nanoseconds are cut to whole milliseconds before forming the fraction: 12:00:00 with
  // 500,999,999 ns gives 43,200,500 ms, 0.50000579 of a day.
  const double ms = secondMs + static_cast<double>(iNanoseconds / 1000000);
  return static_cast<double>(days) + ms / 86400000.0;
}

double SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The local date and time of a second are read once per thread: every routine frame reads the
  // clock, and the time-zone conversion costs several times the clock read.
  struct tSecond {
    time_t Secs = -1;
    int64_t Days = 0;
    double SecondMs = 0;
  };
  // Each thread keeps its own copy, so no lock is needed; Secs starts at -1 so a thread's first
  // call finds no match and converts.
  thread_local tSecond cached;
  if (ts.tv_sec != cached.Secs) {
    LocalSecond(ts.tv_sec, cached.Days, cached.SecondMs);
    cached.Secs = ts.tv_sec;
  }
  const double ms = cached.SecondMs + static_cast<double>(ts.tv_nsec / 1000000);
  return static_cast<double>(cached.Days) + ms / 86400000.0;
}

int64_t SystemClock::TickMs() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting while the machine is suspended, so intervals taken from TickMs
  // include that time.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::SleepMs(int64_t iMs) {
  if (iMs <= 0) return;
  // 2500 ms becomes {2 s, 500,000,000 ns}.
  timespec ts{static_cast<time_t>(iMs / 1000), static_cast<long>(iMs % 1000) * 1000000L};
  // An interrupted nanosleep writes the time still left into ts, and the next round sleeps only
  // that, so a signal does not shorten or restart the wait.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::shared_ptr<FakeClock> FakeClock::Running() {
  auto c = std::make_shared<FakeClock>();
  c->bRunning_ = true;
  return c;
}

// In running mode now_ and ticks_ hold the offsets added to the system clock.
double FakeClock::Now() {
  std::lock_guard<std::mutex> g(m_);
  return bRunning_ ? SystemClock().Now() + now_ : now_;
}
int64_t FakeClock::TickMs() {
  std::lock_guard<std::mutex> g(m_);
  return bRunning_ ? SystemClock().TickMs() + ticks_ : ticks_;
}
void FakeClock::FreezeLocked() {
  // Adds the current system readings to the offsets once, making them absolute; a frozen clock is
  // left unchanged.
  if (!bRunning_) return;
  now_ += SystemClock().Now();
  ticks_ += SystemClock().TickMs();
  bRunning_ = false;
}
void FakeClock::SleepMs(int64_t iMs) {
  if (iMs <= 0) return;
  std::lock_guard<std::mutex> g(m_);
  // A running clock stays running here; the sleep only grows its offsets.
  now_ += static_cast<double>(iMs) / 86400000.0;
  ticks_ += iMs;
}
void FakeClock::Set(double now) {
  std::lock_guard<std::mutex> g(m_);
  FreezeLocked();
  now_ = now;
}
void FakeClock::SetTicks(int64_t ticks) {
  std::lock_guard<std::mutex> g(m_);
  FreezeLocked();
  ticks_ = ticks;
}
void FakeClock::Set(double now, int64_t ticks) {
  std::lock_guard<std::mutex> g(m_);
  // No freeze is needed because both values are overwritten.
  bRunning_ = false;
  now_ = now;
  ticks_ = ticks;
}
void FakeClock::AdvanceMs(int64_t ms) {
  std::lock_guard<std::mutex> g(m_);
  FreezeLocked();
  now_ += static_cast<double>(ms) / 86400000.0;
  ticks_ += ms;
}

std::shared_ptr<IClock> Clock() { return CurrentEnv()->Clock; }

double Now() { return CurrentEnv()->Clock->Now(); }
int64_t TickMs() { return CurrentEnv()->Clock->TickMs(); }
void SleepMs(int64_t iMs) { CurrentEnv()->Clock->SleepMs(iMs); }

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock) {
  return ReplaceFace(&Env::Clock, std::move(clock));
}

}  // namespace vqx::platform
