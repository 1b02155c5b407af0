#include "platform/eventloop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace platform {

namespace {

constexpr uint64_t kWakeKey = 1;
constexpr uint64_t kSignalKey = 2;

[[noreturn]] void Fail(const char *sWhat) { throw std::system_error(errno, std::generic_category(), sWhat); }

timespec MsToTimespec(int64_t ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return ts;
}

}  // namespace

struct TEventLoop::tSource {
  enum class tKind { Timer, Watch } Kind;
  int Fd = -1;
  bool OwnsFd = false;  // timers own their timerfd
  bool Repeat = false;
  int64_t IntervalMs = 0;
  tTask Fn;
  ~tSource() {
    if (OwnsFd && Fd >= 0) close(Fd);
  }
};

TEventLoop::TEventLoop() {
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

TEventLoop::~TEventLoop() {
  {
    std::lock_guard<std::mutex> g(mSources_);
    sources_.clear();
  }
  if (sigfd_ >= 0) close(sigfd_);
  close(wakefd_);
  close(epfd_);
}

void TEventLoop::Run() {
  while (!bStop_.load()) Dispatch(-1);
}

int TEventLoop::RunOnce(int iTimeoutMs) {
  if (bStop_.load()) return 0;
  return Dispatch(iTimeoutMs);
}

void TEventLoop::Stop() {
  bStop_.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakefd_, &one, sizeof one);
}

void TEventLoop::Restart() { bStop_.store(false); }

bool TEventLoop::InLoopThread() const { return runner_.load() == std::this_thread::get_id(); }

void TEventLoop::Post(tTask fn) {
  {
    std::lock_guard<std::mutex> g(mTasks_);
    tasks_.push_back(std::move(fn));
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakefd_, &one, sizeof one);
}

TEventLoop::tSourceId TEventLoop::AddSource(int fd, std::shared_ptr<tSource> src) {
  std::lock_guard<std::mutex> g(mSources_);
  const tSourceId id = nextId_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) Fail("epoll_ctl");
  sources_.emplace(id, std::move(src));
  return id;
}

void TEventLoop::RemoveSource(tSourceId id) {
  std::shared_ptr<tSource> src;
  {
    std::lock_guard<std::mutex> g(mSources_);
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    src = std::move(it->second);
    sources_.erase(it);
    epoll_ctl(epfd_, EPOLL_CTL_DEL, src->Fd, nullptr);
  }
  // A handler running right now keeps its source alive through its own reference.
}

TEventLoop::tSourceId TEventLoop::AddTimer(int64_t iIntervalMs, bool bRepeat, tTask fn) {
  if (iIntervalMs < 1) iIntervalMs = 1;
  auto src = std::make_shared<tSource>();
  src->Kind = tSource::tKind::Timer;
  src->Fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (src->Fd < 0) Fail("timerfd_create");
  src->OwnsFd = true;
  src->Repeat = bRepeat;
  src->IntervalMs = iIntervalMs;
  src->Fn = std::move(fn);
  itimerspec spec{};
  spec.it_value = MsToTimespec(iIntervalMs);
  if (bRepeat) spec.it_interval = spec.it_value;
  if (timerfd_settime(src->Fd, 0, &spec, nullptr) != 0) Fail("timerfd_settime");
  const int fd = src->Fd;
  return AddSource(fd, std::move(src));
}

void TEventLoop::ResetTimer(tSourceId id) {
  std::lock_guard<std::mutex> g(mSources_);
  auto it = sources_.find(id);
  if (it == sources_.end() || it->second->Kind != tSource::tKind::Timer) return;
  itimerspec spec{};
  spec.it_value = MsToTimespec(it->second->IntervalMs);
  if (it->second->Repeat) spec.it_interval = spec.it_value;
  timerfd_settime(it->second->Fd, 0, &spec, nullptr);
}

void TEventLoop::CancelTimer(tSourceId id) { RemoveSource(id); }

TEventLoop::tSourceId TEventLoop::WatchReadable(int fd, tTask fn) {
  auto src = std::make_shared<tSource>();
  src->Kind = tSource::tKind::Watch;
  src->Fd = fd;
  src->Fn = std::move(fn);
  return AddSource(fd, std::move(src));
}

void TEventLoop::RemoveWatch(tSourceId id) { RemoveSource(id); }

void TEventLoop::OnSignal(int iSignal, tSignalHandler fn) {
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

void TEventLoop::DrainTasks(int &iHandled) {
  uint64_t count;
  [[maybe_unused]] auto n = read(wakefd_, &count, sizeof count);
  std::vector<tTask> batch;
  {
    std::lock_guard<std::mutex> g(mTasks_);
    batch.swap(tasks_);
  }
  for (size_t i = 0; i < batch.size(); ++i) {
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

void TEventLoop::HandleSignal() {
  signalfd_siginfo info{};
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

int TEventLoop::Dispatch(int iTimeoutMs) {
  struct tRunner {
    std::atomic<std::thread::id> &r;
    std::thread::id previous;
    explicit tRunner(std::atomic<std::thread::id> &x) : r(x), previous(x.exchange(std::this_thread::get_id())) {}
    ~tRunner() { r.store(previous); }
  } runner(runner_);

  epoll_event events[32];
  int n;
  do {
    n = epoll_wait(epfd_, events, 32, iTimeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail("epoll_wait");
  int handled = 0;
  for (int i = 0; i < n; ++i) {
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
    if (src->Kind == tSource::tKind::Timer) {
      uint64_t expirations = 0;
      if (read(src->Fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        continue;  // reset since the wait returned
      if (!src->Repeat) RemoveSource(key);
    }
    ++handled;
    src->Fn();
  }
  return handled;
}

}  // namespace platform
