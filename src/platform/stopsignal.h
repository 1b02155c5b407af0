// A signal that one thread raises to cut short the waits of others (sleeps, reads, connects):
// an event descriptor that every wait of the platform layer polls beside its own.
#pragma once
#include <cstdint>

namespace vqx::platform {

class tStopSignal {
public:
  tStopSignal();
  ~tStopSignal();
  tStopSignal(const tStopSignal &) = delete;
  tStopSignal &operator=(const tStopSignal &) = delete;

  // Raises the signal; it stays raised.
  void Raise();
  bool Raised() const;
  // The descriptor that becomes readable once the signal is raised.
  int Fd() const { return iFd_; }
  // Sleeps iMs milliseconds or until the signal is raised; true when it was raised.
  bool SleepMs(int64_t iMs) const;

private:
  int iFd_;
};

// The stop that the calling thread's waits on outside peers give way to (null: none): the
// common unit sets it for a scope (tOutsideRequestStop), and the faces that wait on a peer (the
// print server) give up within about 100 ms once it is raised.
const tStopSignal *ThreadCutSignal();
void SetThreadCutSignal(const tStopSignal *pStop);

}  // namespace vqx::platform
