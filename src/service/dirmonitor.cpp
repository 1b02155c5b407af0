/*
 * Turns the filter set into a notify mask, starts and stops a platform directory watch, and makes
 * one OnChange call per entry of each batch the watch delivers. A counter is bumped on every
 * change of activation, so Notify can tell when a handler stopped or restarted the watch partway
 * through a batch.
 */
#include "service/dirmonitor.h"

#include "common/xov32.h"

namespace vqx {

uint32_t BuildNotifyFilter(const TFilter &Filter) {
  // The array is indexed by the TFil ordinal, so its entries must stay in the enum's order; for
  // example, {nfFILE_NAME, nfSIZE} ORs kNotifyFileName and kNotifySize.
  static constexpr uint32_t kBits[] = {
      ::platform::kNotifyFileName,  ::platform::kNotifyDirName,    ::platform::kNotifyAttributes,
      ::platform::kNotifySize,      ::platform::kNotifyLastWrite,  ::platform::kNotifyLastAccess,
      ::platform::kNotifyCreation,  ::platform::kNotifySecurity};
  uint32_t mask = 0;
  for (TFil f : Filter) mask |= kBits[static_cast<int>(f)];
  return mask;
}

TDirMonitor::TDirMonitor(::platform::TEventLoop &Loop) : watch_(Loop) {}

// Stopping first ends the watch, whose callback holds this, before the members are destroyed.
TDirMonitor::~TDirMonitor() { SetActive(false); }

void TDirMonitor::SetActive(bool bValue) {
  if (bValue == bActive_) return;
  ++iGeneration_;
  if (!bValue) {
    watch_.Stop();
    bActive_ = false;
    return;
  }
  const auto err = watch_.Start(Directory, BuildNotifyFilter(FilterNotification), WatchSubtree,
                                [this](const std::vector<::platform::tDirChange> &Batch) { Notify(Batch); });
  switch (err) {
    // Only success marks the monitor active; each error throws and leaves it inactive.
    case ::platform::tDirWatchError::None: bActive_ = true; return;
    case ::platform::tDirWatchError::NoFolder: throw EVQXError(kFolderNotFound, "EInvalidOperation");
    case ::platform::tDirWatchError::NoQueue: throw EVQXError(kQueueFailed);
    case ::platform::tDirWatchError::NoWatch: throw EVQXError(kWatchFailed);
    case ::platform::tDirWatchError::NoSubtree: throw EVQXError(kSubtreeRefused, "EInvalidOperation");
  }
}

void TDirMonitor::Notify(const std::vector<::platform::tDirChange> &Batch) {
  const uint64_t generation = iGeneration_;
  for (const ::platform::tDirChange &c : Batch) {
    // Any action code not matched below, including an add, is reported as faADDED.
    TAction action = TAction::faADDED;
    switch (c.Action) {
      case ::platform::kActionRemoved: action = TAction::faREMOVED; break;
      case ::platform::kActionModified: action = TAction::faMODIFIED; break;
      case ::platform::kActionRenamedOldName: action = TAction::faRENAMED_OLD_NAME; break;
      case ::platform::kActionRenamedNewName: action = TAction::faRENAMED_NEW_NAME; break;
      default: break;
    }
    // An entry is reported only when its action passes FilterAction, a handler is set and the
    // entry has a name.
    if (FilterAction.count(action) && OnChange && !c.Name.empty()) OnChange(*this, action, c.Name);
    // A handler that stopped (or restarted) the watch ends the batch of the old watch.
    if (iGeneration_ != generation) return;
  }
}

}  // namespace vqx
