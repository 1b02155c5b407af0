// The one source of "now", of the boot-time tick count and of waiting. Production reads the
// system clock; tests use a FakeClock, whose sleeps move its time instead of waiting. The clock
// in use is a face of the Env (env.h).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

namespace vqx::platform {

class IClock {
public:
  virtual ~IClock() = default;
  // Local date and time as a TDateTime (days since 1899-12-30, fraction of day).
  virtual double Now() = 0;
  // Milliseconds since the machine started; 64-bit, never wraps.
  virtual int64_t TickMs() = 0;
  // Waits iMs milliseconds (nothing for 0 or less).
  virtual void SleepMs(int64_t iMs) = 0;
};

// The local TDateTime of a moment given as seconds (and nanoseconds) since the Unix epoch.
double LocalDateTime(int64_t iUnixSeconds, int64_t iNanoseconds = 0);

class SystemClock : public IClock {
public:
  double Now() override;
  int64_t TickMs() override;
  void SleepMs(int64_t iMs) override;
};

// A clock that only moves when told, or when something sleeps on it. A running one follows the
// system clock (plus what its sleeps added) until it is set.
class FakeClock : public IClock {
public:
  explicit FakeClock(double now = 0, int64_t ticks = 0) : now_(now), ticks_(ticks) {}
  // A clock that starts at the system's time and runs with it until Set, SetTicks or AdvanceMs.
  static std::shared_ptr<FakeClock> Running();
  double Now() override;
  int64_t TickMs() override;
  // Moves the clock forward by iMs at once; never waits.
  void SleepMs(int64_t iMs) override;
  void Set(double now);
  void SetTicks(int64_t ticks);
  // Sets both (the clock stops running).
  void Set(double now, int64_t ticks);
  // Moves both "now" and the tick count forward.
  void AdvanceMs(int64_t ms);

private:
  void FreezeLocked();
  std::mutex m_;
  double now_;
  int64_t ticks_;
  bool bRunning_ = false;
};

// The clock in use (the Env's clock face).
std::shared_ptr<IClock> Clock();
// Shorthands for Clock()->Now(), Clock()->TickMs() and Clock()->SleepMs().
double Now();
int64_t TickMs();
void SleepMs(int64_t iMs);
// Installs a clock as the Env's clock face (nullptr restores the system clock). Returns the
// previous one.
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);

}  // namespace vqx::platform
