/*
 * Watches one folder on Linux with inotify. Start opens an inotify queue and an eventfd, adds one
 * watch on the folder and starts a worker thread that runs tRun::Work. The worker polls both
 * descriptors and turns each read of inotify records into a batch of tDirChange through ActionOf.
 * It posts the batch to the event loop and blocks until the loop has handled it. tRun is shared by
 * the watch, the worker and every posted closure; its Stopping flag, Handled counter, mutex and
 * condition variable are how they coordinate. Stop sets Stopping, wakes the worker through the
 * eventfd and joins it.
 */
#include "platform/dirwatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

// The inotify events that change which names the folder holds; ActionOf reports each of them as
// added, removed or renamed.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kAttribMask = kNotifyAttributes | kNotifyCreation | kNotifySecurity;
constexpr uint32_t kWriteMask = kNotifySize | kNotifyLastWrite;

// For example kNotifySize alone gives IN_ONLYDIR | IN_EXCL_UNLINK | IN_MODIFY. IN_ONLYDIR makes
// inotify_add_watch fail with ENOTDIR when the path is no folder, which Start reports as NoFolder.
uint32_t InotifyMask(uint32_t iMask) {
  uint32_t m = IN_ONLYDIR | IN_EXCL_UNLINK;
  if (iMask & (kNotifyFileName | kNotifyDirName)) m |= kNameEvents;
  if (iMask & kAttribMask) m |= IN_ATTRIB;
  if (iMask & kWriteMask) m |= IN_MODIFY;
  if (iMask & kNotifyLastAccess) m |= IN_ACCESS;
  return m;
}

// The action of one event, or 0 when the watch's mask did not ask for it.
uint32_t ActionOf(uint32_t iEvent, uint32_t iMask) {
  if (iEvent & kNameEvents) {
    // Name events are filtered by the entry's kind: IN_MOVED_TO | IN_ISDIR under a mask of
    // kNotifyFileName alone gives 0. Under kNotifyDirName it falls through to
    // kActionRenamedNewName, the only name event left once create, delete and moved-from are ruled
    // out.
    if (!(iMask & ((iEvent & IN_ISDIR) ? kNotifyDirName : kNotifyFileName))) return 0;
    if (iEvent & IN_CREATE) return kActionAdded;
    if (iEvent & IN_DELETE) return kActionRemoved;
    if (iEvent & IN_MOVED_FROM) return kActionRenamedOldName;
    return kActionRenamedNewName;
  }
  // Attribute, write and access events all come out as kActionModified, each only when the mask
  // asked for its kind.
  if ((iEvent & IN_ATTRIB) && (iMask & kAttribMask)) return kActionModified;
  if ((iEvent & IN_MODIFY) && (iMask & kWriteMask)) return kActionModified;
  if ((iEvent & IN_ACCESS) && (iMask & kNotifyLastAccess)) return kActionModified;
  return 0;
}

}  // namespace

// A watch on the real machine: inotify read by a worker thread.
class PosixDirWatch : public IDirWatch {
public:
  explicit PosixDirWatch(TEventLoop &Loop);
  ~PosixDirWatch() override;
  PosixDirWatch(const PosixDirWatch &) = delete;
  PosixDirWatch &operator=(const PosixDirWatch &) = delete;
  tDirWatchError Start(const std::string &sFolder, uint32_t iMask, bool bSubtree,
                       tBatchHandler OnBatch) override;
  void Stop() override;
  bool Active() const override { return run_ != nullptr; }

private:
  struct tRun;
  TEventLoop &loop_;
  std::shared_ptr<tRun> run_;
};

struct PosixDirWatch::tRun {
  int NotifyFd = -1;
  int StopFd = -1;
  uint32_t Mask = 0;
  tBatchHandler OnBatch;
  std::thread Worker;

  std::mutex M;
  std::condition_variable Cv;
  // Set only by Stop, under M; the worker and each posted closure check it before going on.
  bool Stopping = false;
  uint64_t Handled = 0;  // sequence number of the last batch the loop finished

  ~tRun() {
    if (NotifyFd >= 0) close(NotifyFd);
    if (StopFd >= 0) close(StopFd);
  }

  // Reads one round of notifications; false when the watch cannot go on.
  bool ReadBatch(std::vector<tDirChange> &Batch) {
    // Aligned so the records can be read in place; one read may return many records.
    alignas(inotify_event) char buf[64 * 1024];
    const ssize_t n = read(NotifyFd, buf, sizeof buf);
    // The queue is non-blocking, so EAGAIN (nothing to read) or EINTR keeps the watch going with
    // an empty batch; any other error ends the worker.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    bool overflow = false;
    // Each record is a fixed header followed by len name bytes; the loop ends once a whole header
    // no longer fits in what was read.
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) overflow = true;
      const uint32_t action = ActionOf(ev->mask, Mask);
      if (action == 0) continue;
      // The name is padded with NULs up to len, so strnlen trims it; an event on the folder itself
      // has len 0 and an empty name.
      Batch.push_back({action, ev->len ? std::string(ev->name, strnlen(ev->name, ev->len)) : std::string()});
    }
    // Changes were lost: nothing of this round is reported, as a full change buffer would do.
    if (overflow) Batch.clear();
    return true;
  }

  void Work(TEventLoop &Loop, const std::shared_ptr<tRun> &Self) {
    uint64_t seq = 0;
    for (;;) {
      pollfd fds[2] = {{NotifyFd, POLLIN, 0}, {StopFd, POLLIN, 0}};
      const int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop descriptor is checked first, so a pending stop wins over pending notifications.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) return;  // the queue broke
      std::vector<tDirChange> batch;
      if (!ReadBatch(batch)) return;
      if (batch.empty()) continue;
      // Each batch gets the next number, and the worker waits until Handled reaches it, so the
      // next batch is posted only after this one is handled.
      const uint64_t mine = ++seq;
      // The closure holds only a weak reference: if tRun is gone or Stopping is set, the batch is
      // dropped.
      std::weak_ptr<tRun> weak = Self;
      Loop.Post([weak, mine, batch = std::move(batch)] {
        const auto run = weak.lock();
        if (!run) return;
        {
          std::lock_guard<std::mutex> g(run->M);
          if (run->Stopping) return;
        }
        // Completion is recorded in a destructor, so Handled advances and the worker wakes even
        // when OnBatch leaves by an exception.
        struct tDone {
          tRun &R;
          uint64_t Seq;
          ~tDone() {
            std::lock_guard<std::mutex> g(R.M);
            R.Handled = Seq;
            R.Cv.notify_all();
          }
        } done{*run, mine};
        run->OnBatch(batch);
      });
      std::unique_lock<std::mutex> lk(M);
      // Stop sets Stopping and notifies Cv, so this wait also ends when the loop never runs the
      // closure.
      Cv.wait(lk, [&] { return Stopping || Handled >= mine; });
      if (Stopping) return;
    }
  }
};

PosixDirWatch::PosixDirWatch(TEventLoop &Loop) : loop_(Loop) {}

PosixDirWatch::~PosixDirWatch() { Stop(); }

tDirWatchError PosixDirWatch::Start(const std::string &sFolder, uint32_t iMask, bool bSubtree,
                                    tBatchHandler OnBatch) {
  Stop();
  if (bSubtree) return tDirWatchError::NoSubtree;
  auto run = std::make_shared<tRun>();
  run->Mask = iMask;
  run->OnBatch = std::move(OnBatch);
  run->NotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  run->StopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On each failure return the new tRun is dropped, and its destructor closes whichever
  // descriptors were opened.
  if (run->NotifyFd < 0 || run->StopFd < 0) return tDirWatchError::NoQueue;
  if (inotify_add_watch(run->NotifyFd, sFolder.c_str(), InotifyMask(iMask)) < 0) {
    const int e = errno;
    return (e == ENOENT || e == ENOTDIR || e == EACCES || e == ENAMETOOLONG || e == ELOOP)
               ? tDirWatchError::NoFolder
               : tDirWatchError::NoWatch;
  }
  try {
    run->Worker = std::thread([this, raw = run.get(), weak = std::weak_ptr<tRun>(run)] {
      // weak.lock() gives Work an owning reference for its whole run, before run_ is set.
      raw->Work(loop_, weak.lock());
    });
    pthread_setname_np(run->Worker.native_handle(), kDirWatchThreadName);
  } catch (const std::system_error &) {
    return tDirWatchError::NoWatch;
  }
  // run_ is set only on success, so Active() is true only for a started watch.
  run_ = std::move(run);
  return tDirWatchError::None;
}

void PosixDirWatch::Stop() {
  if (!run_) return;
  // run_ is emptied first, so Active() turns false at once and a second Stop returns immediately.
  std::shared_ptr<tRun> run = std::move(run_);
  {
    std::lock_guard<std::mutex> g(run->M);
    run->Stopping = true;
    run->Cv.notify_all();
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(run->StopFd, &one, sizeof one);
  // Joining from inside the batch handler works because the worker is waiting on Cv, not on the
  // loop, and the notify above ends that wait.
  if (run->Worker.joinable()) run->Worker.join();
  // The descriptors close with the last reference (a posted batch may still hold one).
}

namespace {
class PosixDirWatches : public IDirWatches {
public:
  std::unique_ptr<IDirWatch> NewWatch(TEventLoop &Loop) override {
    return std::make_unique<PosixDirWatch>(Loop);
  }
};
}  // namespace

std::shared_ptr<IDirWatches> NewPosixDirWatches() { return std::make_shared<PosixDirWatches>(); }

// The implementation comes from the DirWatches face of the Env in use when the TDirWatch is made.
TDirWatch::TDirWatch(TEventLoop &Loop) : p_(CurrentEnv()->DirWatches->NewWatch(Loop)) {}
TDirWatch::~TDirWatch() = default;

}  // namespace vqx::platform
