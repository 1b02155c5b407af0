// Watching one folder for changes of its entries: a worker thread waits for the system's
// notifications, hands each batch to an event loop and waits there until the batch has been
// handled, so batches reach the handler one at a time, in order, on the loop's thread.
// Only the folder itself is watched; sub-folders are not (a request for them is refused).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/eventloop.h"

namespace vqx::platform {

// Kinds of change asked for, as bits of the watch mask.
inline constexpr uint32_t kNotifyFileName = 0x1;    // files added, removed, renamed
inline constexpr uint32_t kNotifyDirName = 0x2;     // sub-folders added, removed, renamed
inline constexpr uint32_t kNotifyAttributes = 0x4;  // permissions, owner, times changed
inline constexpr uint32_t kNotifySize = 0x8;        // content written
inline constexpr uint32_t kNotifyLastWrite = 0x10;  // content written
inline constexpr uint32_t kNotifyLastAccess = 0x20; // content read
inline constexpr uint32_t kNotifyCreation = 0x40;   // metadata changed (no creation time here)
inline constexpr uint32_t kNotifySecurity = 0x100;  // permissions or owner changed

// What happened to an entry.
inline constexpr uint32_t kActionAdded = 1;
inline constexpr uint32_t kActionRemoved = 2;
inline constexpr uint32_t kActionModified = 3;
inline constexpr uint32_t kActionRenamedOldName = 4;
inline constexpr uint32_t kActionRenamedNewName = 5;

struct tDirChange {
  uint32_t Action = 0;  // one of kAction*
  std::string Name;     // the entry's name within the folder
};

enum class tDirWatchError {
  None,
  NoFolder,      // the folder does not exist, is no folder, or cannot be read
  NoQueue,       // the system gave no notification queue or wake-up descriptor
  NoWatch,       // the system refused the watch (for example its limit of watches is reached)
  NoSubtree,     // sub-folders cannot be watched
};

// The name each watch's worker thread carries (as /proc/<pid>/task/<tid>/comm and ps show it).
inline constexpr const char *kDirWatchThreadName = "vqx-dirwatch";

// One watch as the Env makes it; the operations are TDirWatch's.
class IDirWatch {
public:
  using tBatchHandler = std::function<void(const std::vector<tDirChange> &Batch)>;
  virtual ~IDirWatch() = default;
  virtual tDirWatchError Start(const std::string &sFolder, uint32_t iMask, bool bSubtree,
                               tBatchHandler OnBatch) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
};

// The Env's face for folder watches (env.h): a watch that hands its batches to Loop.
class IDirWatches {
public:
  virtual ~IDirWatches() = default;
  virtual std::unique_ptr<IDirWatch> NewWatch(TEventLoop &Loop) = 0;
};

// A folder watch made by the Env in use.
class TDirWatch {
public:
  using tBatchHandler = IDirWatch::tBatchHandler;

  explicit TDirWatch(TEventLoop &Loop);
  // Stops an active watch first.
  ~TDirWatch();
  TDirWatch(const TDirWatch &) = delete;
  TDirWatch &operator=(const TDirWatch &) = delete;

  // Starts watching sFolder for the kinds of change in iMask; every batch of changes is handed
  // to OnBatch on the loop's thread. Nothing is started unless the result is None. A watch that
  // is already active is stopped first.
  tDirWatchError Start(const std::string &sFolder, uint32_t iMask, bool bSubtree,
                       tBatchHandler OnBatch) {
    return p_->Start(sFolder, iMask, bSubtree, std::move(OnBatch));
  }
  // Ends the worker and releases the watch; never waits for the loop. Batches not yet handled
  // are dropped. Callable from the loop's thread, also from inside the batch handler.
  void Stop() { p_->Stop(); }
  bool Active() const { return p_->Active(); }

private:
  std::unique_ptr<IDirWatch> p_;
};

}  // namespace vqx::platform
