// The program's main-thread event loop: tasks handed over from other threads, timers, readable
// descriptors and signals, each handled one at a time on the thread that runs the loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

class TEventLoop {
public:
  using tTask = std::function<void()>;
  using tSignalHandler = std::function<void(int iSignal)>;
  using tSourceId = uint64_t;

  // Throws std::system_error when the system cannot give the loop its descriptors.
  TEventLoop();
  // Drops tasks that have not run; removes every timer, watch and signal handler.
  ~TEventLoop();
  TEventLoop(const TEventLoop &) = delete;
  TEventLoop &operator=(const TEventLoop &) = delete;

  // Handles events on the calling thread until Stop() is called. A handler's exception leaves
  // Run() (the loop stays usable and can be run again).
  void Run();
  // Waits at most iTimeoutMs (0: only what is ready now, -1: no limit) for events, handles
  // what is ready and returns how many handlers ran. Returns at once after Stop().
  int RunOnce(int iTimeoutMs);
  // Ends Run() on the loop's thread; callable from any thread and from a handler.
  void Stop();
  // Lets Run() and RunOnce() work again after a Stop().
  void Restart();
  bool Stopped() const { return bStop_.load(); }
  // True on the thread that is running the loop right now.
  bool InLoopThread() const;

  // Queues fn to run on the loop's thread, after the tasks queued before it. Any thread.
  void Post(tTask fn);

  // A timer that first fires after iIntervalMs and then every iIntervalMs (bRepeat) or once.
  // Any thread. The id stays valid until CancelTimer (a one-shot timer is removed after firing).
  tSourceId AddTimer(int64_t iIntervalMs, bool bRepeat, tTask fn);
  // Starts the timer's period afresh from now.
  void ResetTimer(tSourceId id);
  void CancelTimer(tSourceId id);

  // Calls fn on the loop's thread whenever fd is readable (level-triggered). The caller keeps
  // the descriptor and must remove the watch before closing it.
  tSourceId WatchReadable(int fd, tTask fn);
  void RemoveWatch(tSourceId id);

  // Handles iSignal on the loop's thread. The signal is blocked in the calling thread, so call
  // this on the main thread before other threads start (they inherit the blocked set).
  void OnSignal(int iSignal, tSignalHandler fn);

private:
  struct tSource;
  int Dispatch(int iTimeoutMs);
  void DrainTasks(int &iHandled);
  void HandleSignal();
  tSourceId AddSource(int fd, std::shared_ptr<tSource> src);
  void RemoveSource(tSourceId id);

  int epfd_ = -1;
  int wakefd_ = -1;
  int sigfd_ = -1;
  std::atomic<bool> bStop_{false};
  std::atomic<std::thread::id> runner_{};

  std::mutex mTasks_;
  std::vector<tTask> tasks_;

  std::mutex mSources_;
  std::unordered_map<tSourceId, std::shared_ptr<tSource>> sources_;
  tSourceId nextId_ = 16;
  std::unordered_map<int, tSignalHandler> signals_;
};

}  // namespace platform
