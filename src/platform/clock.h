// The one source of "now" and of the boot-time tick count. Production reads the system clock;
// tests install a FakeClock and move time by hand.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class IClock {
public:
  virtual ~IClock() = default;
  // Local date and time as a TDateTime (days since 1899-12-30, fraction of day).
  virtual double Now() = 0;
  // Milliseconds since the machine started; 64-bit, never wraps.
  virtual int64_t TickMs() = 0;
};

class SystemClock : public IClock {
public:
  double Now() override;
  int64_t TickMs() override;
};

// A clock that only moves when told.
class FakeClock : public IClock {
public:
  explicit FakeClock(double now = 0, int64_t ticks = 0) : now_(now), ticks_(ticks) {}
  double Now() override;
  int64_t TickMs() override;
  void Set(double now);
  void SetTicks(int64_t ticks);
  // Moves both "now" and the tick count forward.
  void AdvanceMs(int64_t ms);

private:
  std::mutex m_;
  double now_;
  int64_t ticks_;
};

// The clock in use.
std::shared_ptr<IClock> Clock();
// Shorthands for Clock()->Now() and Clock()->TickMs().
double Now();
int64_t TickMs();
// Installs a clock (nullptr restores the system clock). Returns the previous one.
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);

}  // namespace platform
