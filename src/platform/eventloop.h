// The program's main-thread event loop: tasks handed over from other threads, timers, readable
// descriptors and signals, each handled one at a time on the thread that runs the loop.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace vqx::platform {

// One loop as the Env makes it; the operations are TEventLoop's.
class IEventLoop {
public:
  using tTask = std::function<void()>;
  using tSignalHandler = std::function<void(int iSignal)>;
  using tSourceId = uint64_t;

  virtual ~IEventLoop() = default;
  virtual void Run() = 0;
  virtual int RunOnce(int iTimeoutMs) = 0;
  virtual void Stop() = 0;
  virtual void Restart() = 0;
  virtual bool Stopped() const = 0;
  virtual bool InLoopThread() const = 0;
  virtual void Post(tTask fn) = 0;
  virtual tSourceId AddTimer(int64_t iIntervalMs, bool bRepeat, tTask fn) = 0;
  virtual void ResetTimer(tSourceId id) = 0;
  virtual void CancelTimer(tSourceId id) = 0;
  virtual tSourceId WatchReadable(int fd, tTask fn) = 0;
  virtual void RemoveWatch(tSourceId id) = 0;
  virtual void OnSignal(int iSignal, tSignalHandler fn) = 0;
};

// The Env's face for event loops (env.h).
class IEventLoops {
public:
  virtual ~IEventLoops() = default;
  // Throws std::system_error when the system cannot give the loop its descriptors.
  virtual std::unique_ptr<IEventLoop> NewLoop() = 0;
};

// An event loop made by the Env in use.
class TEventLoop {
public:
  using tTask = IEventLoop::tTask;
  using tSignalHandler = IEventLoop::tSignalHandler;
  using tSourceId = IEventLoop::tSourceId;

  // Throws std::system_error when the system cannot give the loop its descriptors.
  TEventLoop();
  // Drops tasks that have not run; removes every timer, watch and signal handler.
  ~TEventLoop();
  TEventLoop(const TEventLoop &) = delete;
  TEventLoop &operator=(const TEventLoop &) = delete;

  // Handles events on the calling thread until Stop() is called. A handler's exception leaves
  // Run() (the loop stays usable and can be run again).
  void Run() { p_->Run(); }
  // Waits at most iTimeoutMs (0: only what is ready now, -1: no limit) for events, handles
  // what is ready and returns how many handlers ran. Returns at once after Stop().
  int RunOnce(int iTimeoutMs) { return p_->RunOnce(iTimeoutMs); }
  // Ends Run() on the loop's thread; callable from any thread and from a handler.
  void Stop() { p_->Stop(); }
  // Lets Run() and RunOnce() work again after a Stop().
  void Restart() { p_->Restart(); }
  bool Stopped() const { return p_->Stopped(); }
  // True on the thread that is running the loop right now.
  bool InLoopThread() const { return p_->InLoopThread(); }

  // Queues fn to run on the loop's thread, after the tasks queued before it. Any thread.
  void Post(tTask fn) { p_->Post(std::move(fn)); }

  // A timer that first fires after iIntervalMs and then every iIntervalMs (bRepeat) or once.
  // Any thread. The id stays valid until CancelTimer (a one-shot timer is removed after firing).
  tSourceId AddTimer(int64_t iIntervalMs, bool bRepeat, tTask fn) {
    return p_->AddTimer(iIntervalMs, bRepeat, std::move(fn));
  }
  // Starts the timer's period afresh from now.
  void ResetTimer(tSourceId id) { p_->ResetTimer(id); }
  void CancelTimer(tSourceId id) { p_->CancelTimer(id); }

  // Calls fn on the loop's thread whenever fd is readable (level-triggered). The caller keeps
  // the descriptor and must remove the watch before closing it.
  tSourceId WatchReadable(int fd, tTask fn) { return p_->WatchReadable(fd, std::move(fn)); }
  void RemoveWatch(tSourceId id) { p_->RemoveWatch(id); }

  // Handles iSignal on the loop's thread. The signal is blocked in the calling thread, so call
  // this on the main thread before other threads start (they inherit the blocked set).
  void OnSignal(int iSignal, tSignalHandler fn) { p_->OnSignal(iSignal, std::move(fn)); }

private:
  std::unique_ptr<IEventLoop> p_;
};

}  // namespace vqx::platform
