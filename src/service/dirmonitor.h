// TDirMonitor: the service's folder-watch component. It watches one folder and calls its OnChange
// handler on the main thread (the event loop it was made with) once per changed entry, while
// its worker waits; handlers of all watches therefore run one at a time between other events.
// WatchSubtree is refused: activation with it set raises kSubtreeRefused.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/dirwatch.h"
#include "platform/eventloop.h"

namespace vqx {

enum class TFil {
  nfFILE_NAME,
  nfDIR_NAME,
  nfATTRIBUTES,
  nfSIZE,
  nfLAST_WRITE,
  nfLAST_ACCESS,
  nfCREATION,
  nfSECURITY
};
using TFilter = std::set<TFil>;

enum class TAction { faADDED, faREMOVED, faMODIFIED, faRENAMED_OLD_NAME, faRENAMED_NEW_NAME };
using TActionFilter = std::set<TAction>;

class TDirMonitor;
using TEventChange = std::function<void(TDirMonitor &sender, TAction Action, const std::string &FileName)>;

// The errors of activation, raised as EVQXError of class "EInvalidOperation" or "Exception".
inline constexpr const char *kFolderNotFound = "No se ha encontrado el directorio";
inline constexpr const char *kQueueFailed = "Error en \"CreateIoCompletionPort\"";
inline constexpr const char *kWatchFailed = "Error en \"ReadDirectoryChanges\"";
inline constexpr const char *kSubtreeRefused = "WatchSubtree is not supported: only the folder itself can be watched";

// The notify mask of a filter (file name 0x1, folder name 0x2, attributes 0x4, size 0x8, last
// write 0x10, last access 0x20, creation 0x40, security 0x100).
uint32_t BuildNotifyFilter(const TFilter &Filter);

class TDirMonitor {
public:
  // Inactive, with the defaults below; handlers will run on Loop's thread.
  explicit TDirMonitor(::platform::TEventLoop &Loop);
  // Stops an active watch and ends its worker first.
  ~TDirMonitor();
  TDirMonitor(const TDirMonitor &) = delete;
  TDirMonitor &operator=(const TDirMonitor &) = delete;

  // Folder, subtree switch and notify filter take effect at the next activation.
  std::string Directory = "/";
  bool WatchSubtree = false;
  TFilter FilterNotification = {TFil::nfFILE_NAME};
  TActionFilter FilterAction = {TAction::faADDED, TAction::faREMOVED, TAction::faMODIFIED,
                                TAction::faRENAMED_OLD_NAME, TAction::faRENAMED_NEW_NAME};
  TEventChange OnChange;

  bool Active() const { return bActive_; }
  // True starts the watch (raising one of the errors above, and staying inactive, when it
  // cannot), False stops it; writing the value it already has does nothing.
  void SetActive(bool bValue);

private:
  void Notify(const std::vector<::platform::tDirChange> &Batch);

  ::platform::TDirWatch watch_;
  bool bActive_ = false;
  uint64_t iGeneration_ = 0;
};

}  // namespace vqx
