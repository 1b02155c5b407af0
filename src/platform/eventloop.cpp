/*
 * Runs a Linux epoll loop in which one eventfd wakes the loop for queued tasks and for Stop, each
 * timer owns a timerfd, watched descriptors are registered as given, and one signalfd carries
 * every signal passed to OnSignal. Each epoll registration carries a key: the two fixed keys pick
 * the task queue and the signal descriptor, and any other key is looked up in the source table to
 * find its handler. Dispatch waits, then handles each ready key in turn on the calling thread.
 * mTasks_ guards the task queue, and mSources_ guards the source table and the signal handlers.
 * Handlers are copied out of the tables and called with no lock held, so they may post, add or
 * remove sources.
 */
#include "platform/eventloop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

// These are fixed epoll keys. Source ids start at 16 (nextId_), so no source ever takes either of
// these values.
constexpr uint64_t kWakeKey = 1;
constexpr uint64_t kSignalKey = 2;

// It carries the errno of the call that just failed, so it must be called before anything else can
// change errno.
[[noreturn]] void Fail(const char *sWhat) { throw std::system_error(errno, std::generic_category(), sWhat); }

// It splits milliseconds for timerfd: 1500 gives 1 second and 500000000 nanoseconds. Callers pass
// at least 1, so both fields stay non-negative.
timespec MsToTimespec(int64_t ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return ts;
}

}  // namespace

// The loop on the real machine: epoll with an eventfd task queue, timerfd timers and signalfd.
class PosixEventLoop : public IEventLoop {
public:
  PosixEventLoop();
  ~PosixEventLoop() override;
  PosixEventLoop(const PosixEventLoop &) = delete;
  PosixEventLoop &operator=(const PosixEventLoop &) = delete;
  void Run() override;
  int RunOnce(int iTimeoutMs) override;
  void Stop() override;
  void Restart() override;
  bool Stopped() const override { return bStop_.load(); }
  bool InLoopThread() const override;
  void Post(tTask fn) override;
  tSourceId AddTimer(int64_t iIntervalMs, bool bRepeat, tTask fn) override;
  void ResetTimer(tSourceId id) override;
  void CancelTimer(tSourceId id) override;
  tSourceId WatchReadable(int fd, tTask fn) override;
  void RemoveWatch(tSourceId id) override;
  void OnSignal(int iSignal, tSignalHandler fn) override;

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
  // This is the thread inside Dispatch right now, and it is empty when none is. So InLoopThread is
  // false on every thread outside a run.
  std::atomic<std::thread::id> runner_{};
  std::mutex mTasks_;
  std::vector<tTask> tasks_;
  std::mutex mSources_;
  // Timers and watches are kept by id. They are shared so Dispatch can keep one alive while its
  // handler runs, even after it has been removed.
  std::unordered_map<tSourceId, std::shared_ptr<tSource>> sources_;
  tSourceId nextId_ = 16;
  // This map is guarded by mSources_, not by a lock of its own.
  std::unordered_map<int, tSignalHandler> signals_;
};

struct PosixEventLoop::tSource {
  enum class tKind { Timer, Watch } Kind;
  int Fd = -1;
  bool OwnsFd = false;  // timers own their timerfd
  bool Repeat = false;
  int64_t IntervalMs = 0;
  tTask Fn;
  // Only timerfds are closed here; a watched descriptor stays with its caller.
  ~tSource() {
    if (OwnsFd && Fd >= 0) close(Fd);
  }
};

// Each failure closes what was already opened before throwing, because a destructor never runs for
// a constructor that throws.
PosixEventLoop::PosixEventLoop() {
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) Fail("epoll_create1");
  wakefd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakefd_ < 0) {
    close(epfd_);
    Fail("eventfd");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) != 0) {
    close(wakefd_);
    close(epfd_);
    Fail("epoll_ctl");
  }
}

// Sources are cleared first, so the timerfds they own are closed while the epoll descriptor still
// exists. Queued tasks are dropped along with tasks_.
PosixEventLoop::~PosixEventLoop() {
  {
    std::lock_guard<std::mutex> g(mSources_);
    sources_.clear();
  }
  if (sigfd_ >= 0) close(sigfd_);
  close(wakefd_);
  close(epfd_);
}

void PosixEventLoop::Run() {
  while (!bStop_.load()) Dispatch(-1);
}

int PosixEventLoop::RunOnce(int iTimeoutMs) {
  if (bStop_.load()) return 0;
  return Dispatch(iTimeoutMs);
}

// The write makes a blocking epoll_wait return, so a Stop from another thread ends Run promptly.
// The write only needs to leave the eventfd readable.
void PosixEventLoop::Stop() {
  bStop_.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakefd_, &one, sizeof one);
}

void PosixEventLoop::Restart() { bStop_.store(false); }

bool PosixEventLoop::InLoopThread() const { return runner_.load() == std::this_thread::get_id(); }

// Several posts made before a wake add up in the eventfd counter, and DrainTasks takes them all as
// one batch.
void PosixEventLoop::Post(tTask fn) {
  {
    std::lock_guard<std::mutex> g(mTasks_);
    tasks_.push_back(std::move(fn));
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakefd_, &one, sizeof one);
}

// Registration and insertion happen under one lock. Dispatch looks ids up under the same lock, so
// it never sees an event for an id it cannot find. If epoll_ctl throws, src is dropped and a
// timer's descriptor is closed by its destructor.
PosixEventLoop::tSourceId PosixEventLoop::AddSource(int fd, std::shared_ptr<tSource> src) {
  std::lock_guard<std::mutex> g(mSources_);
  const tSourceId id = nextId_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) Fail("epoll_ctl");
  sources_.emplace(id, std::move(src));
  return id;
}

void PosixEventLoop::RemoveSource(tSourceId id) {
  std::shared_ptr<tSource> src;
  {
    std::lock_guard<std::mutex> g(mSources_);
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    src = std::move(it->second);
    sources_.erase(it);
    // The descriptor is taken out of epoll before the last reference to src goes, so a timerfd is
    // never closed while still registered.
    epoll_ctl(epfd_, EPOLL_CTL_DEL, src->Fd, nullptr);
  }
  // A handler running right now keeps its source alive through its own reference.
}

PosixEventLoop::tSourceId PosixEventLoop::AddTimer(int64_t iIntervalMs, bool bRepeat, tTask fn) {
  // A zero it_value would disarm the timerfd rather than fire at once, so the interval is raised
  // to at least 1 ms.
  if (iIntervalMs < 1) iIntervalMs = 1;
  auto src = std::make_shared<tSource>();
  src->Kind = tSource::tKind::Timer;
  src->Fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (src->Fd < 0) Fail("timerfd_create");
  src->OwnsFd = true;
  src->Repeat = bRepeat;
  src->IntervalMs = iIntervalMs;
  src->Fn = std::move(fn);
  itimerspec when{};
  when.it_value = MsToTimespec(iIntervalMs);
  // For a one-shot timer, it_interval stays zero, so the timerfd fires only once.
  if (bRepeat) when.it_interval = when.it_value;
  if (timerfd_settime(src->Fd, 0, &when, nullptr) != 0) Fail("timerfd_settime");
  const int fd = src->Fd;
  return AddSource(fd, std::move(src));
}

// timerfd_settime replaces the running countdown and clears any expirations not yet read. An
// unknown id or a watch id is ignored.
void PosixEventLoop::ResetTimer(tSourceId id) {
  std::lock_guard<std::mutex> g(mSources_);
  auto it = sources_.find(id);
  if (it == sources_.end() || it->second->Kind != tSource::tKind::Timer) return;
  itimerspec when{};
  when.it_value = MsToTimespec(it->second->IntervalMs);
  if (it->second->Repeat) when.it_interval = when.it_value;
  timerfd_settime(it->second->Fd, 0, &when, nullptr);
}

void PosixEventLoop::CancelTimer(tSourceId id) { RemoveSource(id); }

PosixEventLoop::tSourceId PosixEventLoop::WatchReadable(int fd, tTask fn) {
  auto src = std::make_shared<tSource>();
  src->Kind = tSource::tKind::Watch;
  src->Fd = fd;
  src->Fn = std::move(fn);
  return AddSource(fd, std::move(src));
}

void PosixEventLoop::RemoveWatch(tSourceId id) { RemoveSource(id); }

// Every handled signal is blocked, not just iSignal, and signalfd is given the full set. Given -1,
// it makes a new descriptor; given the existing one, it swaps in the new mask. So only the first
// call registers with epoll.
void PosixEventLoop::OnSignal(int iSignal, tSignalHandler fn) {
  std::lock_guard<std::mutex> g(mSources_);
  signals_[iSignal] = std::move(fn);
  sigset_t set;
  sigemptyset(&set);
  for (const auto &[sig, h] : signals_) sigaddset(&set, sig);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) Fail("pthread_sigmask");
  const bool bNew = sigfd_ < 0;
  const int fd = signalfd(sigfd_, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) Fail("signalfd");
  sigfd_ = fd;
  if (bNew) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kSignalKey;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, sigfd_, &ev) != 0) Fail("epoll_ctl");
  }
}

// Reading the eventfd resets its counter before the queue is swapped out, so a Post after the swap
// writes again and wakes the next wait. Tasks run with mTasks_ released, so a task can Post; such
// tasks join tasks_ and wait for the next wake.
void PosixEventLoop::DrainTasks(int &iHandled) {
  uint64_t count;
  [[maybe_unused]] auto n = read(wakefd_, &count, sizeof count);
  std::vector<tTask> batch;
  {
    std::lock_guard<std::mutex> g(mTasks_);
    batch.swap(tasks_);
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    // A Stop from a task halts the batch here. The wake is rewritten so the next Run or RunOnce
    // after Restart finds the remaining tasks.
    if (bStop_.load()) {
      // Keep what has not run for the next run of the loop, in order.
      std::lock_guard<std::mutex> g(mTasks_);
      tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin() + static_cast<long>(i)),
                    std::make_move_iterator(batch.end()));
      const uint64_t one = 1;
      [[maybe_unused]] auto w = write(wakefd_, &one, sizeof one);
      return;
    }
    tTask task = std::move(batch[i]);
    batch[i] = nullptr;
    ++iHandled;
    try {
      task();
    } catch (...) {
      // The tasks not yet run stay queued in order; the exception goes to Run's caller.
      std::lock_guard<std::mutex> g(mTasks_);
      // Example: with a batch of A, B and C, and a task D posted by A, a throw from B leaves
      // tasks_ as C then D.
      tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin() + static_cast<long>(i) + 1),
                    std::make_move_iterator(batch.end()));
      if (!tasks_.empty()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto w = write(wakefd_, &one, sizeof one);
      }
      throw;
    }
  }
}

void PosixEventLoop::HandleSignal() {
  signalfd_siginfo info{};
  // The signalfd is non-blocking, so this loop reads every pending signal and stops when read
  // fails.
  while (read(sigfd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    tSignalHandler fn;
    {
      std::lock_guard<std::mutex> g(mSources_);
      auto it = signals_.find(static_cast<int>(info.ssi_signo));
      if (it != signals_.end()) fn = it->second;
    }
    if (fn) fn(static_cast<int>(info.ssi_signo));
  }
}

int PosixEventLoop::Dispatch(int iTimeoutMs) {
  // This marks the calling thread as the runner for the round and restores the previous value on
  // every exit, including a throw. So a RunOnce nested in a handler hands the mark back to the
  // outer round.
  struct tRunner {
    std::atomic<std::thread::id> &r;
    std::thread::id previous;
    explicit tRunner(std::atomic<std::thread::id> &x) : r(x), previous(x.exchange(std::this_thread::get_id())) {}
    ~tRunner() { r.store(previous); }
  } runner(runner_);

  epoll_event events[32];
  int n;
  // A signal that interrupts the wait causes a retry with the full timeout again.
  do {
    n = epoll_wait(epfd_, events, 32, iTimeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail("epoll_wait");
  int handled = 0;
  for (int i = 0; i < n; ++i) {
    // A Stop from a handler ends the round. Events not yet handled stay ready, since the
    // registrations are level-triggered, and come back on the next wait.
    if (bStop_.load()) break;
    const uint64_t key = events[i].data.u64;
    if (key == kWakeKey) {
      DrainTasks(handled);
      continue;
    }
    if (key == kSignalKey) {
      HandleSignal();
      ++handled;
      continue;
    }
    std::shared_ptr<tSource> src;
    {
      std::lock_guard<std::mutex> g(mSources_);
      auto it = sources_.find(key);
      if (it == sources_.end()) continue;  // removed by an earlier handler of this round
      src = it->second;
    }
    // The expirations must be read, or the level-triggered timerfd stays ready. A one-shot timer
    // is removed before its handler runs, so its id is already gone inside the handler; src keeps
    // the timer alive for the call.
    if (src->Kind == tSource::tKind::Timer) {
      uint64_t expirations = 0;
      if (read(src->Fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        continue;  // reset since the wait returned
      if (!src->Repeat) RemoveSource(key);
    }
    ++handled;
    src->Fn();
  }
  // The count includes each task run, each timer or watch handler, and one per signalfd event
  // however many signals that read drained.
  return handled;
}

namespace {
class PosixEventLoops : public IEventLoops {
public:
  std::unique_ptr<IEventLoop> NewLoop() override { return std::make_unique<PosixEventLoop>(); }
};
}  // namespace

std::shared_ptr<IEventLoops> NewPosixEventLoops() { return std::make_shared<PosixEventLoops>(); }

// The loop comes from the Env installed at construction; a later change of Env does not affect
// this loop.
TEventLoop::TEventLoop() : p_(CurrentEnv()->EventLoops->NewLoop()) {}
TEventLoop::~TEventLoop() = default;

}  // namespace vqx::platform
