// Watching one folder for changes of its entries: a worker thread waits for the system's
// notifications, hands each batch to an event loop and waits there until the batch has been
// handled, so batches reach the handler one at a time, in order, on the loop's thread.
// Only the folder itself is watched; sub-folders are not (a request for them is refused).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventloop.h"

namespace platform {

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

class TDirWatch {
public:
  using tBatchHandler = std::function<void(const std::vector<tDirChange> &Batch)>;

  explicit TDirWatch(TEventLoop &Loop);
  // Stops an active watch first.
  ~TDirWatch();
  TDirWatch(const TDirWatch &) = delete;
  TDirWatch &operator=(const TDirWatch &) = delete;

  // Starts watching sFolder for the kinds of change in iMask; every batch of changes is handed
  // to OnBatch on the loop's thread. Nothing is started unless the result is None. A watch that
  // is already active is stopped first.
  tDirWatchError Start(const std::string &sFolder, uint32_t iMask, bool bSubtree, tBatchHandler OnBatch);
  // Ends the worker and releases the watch; never waits for the loop. Batches not yet handled
  // are dropped. Callable from the loop's thread, also from inside the batch handler.
  void Stop();
  bool Active() const { return run_ != nullptr; }

private:
  struct tRun;
  TEventLoop &loop_;
  std::shared_ptr<tRun> run_;
};

}  // namespace platform
