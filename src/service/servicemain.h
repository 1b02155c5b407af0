// The service module of VQXSrvc: start-up in three steps (create on the main thread, start and
// execute on the service thread), the main loop of the service thread with its input threads, day
// change and minute heartbeat, the stop, and the settings reload when the settings file changes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/compat.h"
#include "platform/eventloop.h"
#include "platform/stopsignal.h"
#include "platform/useraccount.h"
#include "service/dirmonitor.h"
#include "service/dispatcher.h"
#include "service/feedclient.h"
#include "service/feedserver.h"
#include "service/laninputs.h"
#include "service/serviceinstall.h"
#include "service/servicetexts.h"
#include "tasklib/reflists.h"
#include "tasklib/snapshot.h"

namespace vqx {

// The serial reader was started in this run.
extern std::atomic<bool> gbSerialPortThreadRunning;

// Timing of the service thread; tests shorten nothing but may count turns.
struct tServiceTiming {
  int TurnSleepMs = 10;                // the main loop's pause per turn
  int64_t ConnectionTimerMs = 300000;  // the feed connection check on the main thread
  int64_t SettingsSettleMs = 250;      // quiet time after a settings file change before it is read
  // The stop hands on the pages its inputs had taken in (kept on the disk first) for at most this
  // long, half the unit's stop time-out, so the rest of the stop comes well before the service
  // manager kills what still runs; those left then stay kept for the next start.
  int64_t StopPagesMs = kStopTimeoutSeconds * 1000 / 2;
  // Then the page in hand has its outside requests cut short, and its road is waited for at most
  // this long; the stop's last marks and lines follow (the stop ends by about 14 s at worst).
  int64_t StopCutMs = 2000;
  tFeedClientTiming Feed;              // the feed client's times
};

// Fills gGlobalSettings as the service's creation does (names, folder, version, host, user,
// default printer); the program folder becomes the current folder.
void FillServiceGlobalSettings();

class tVQXService {
public:
  // Events of the service run on MainLoop (the main thread's loop); Args are the program's
  // arguments after its name (the first, when it names a file, is the settings file).
  tVQXService(platform::TEventLoop &MainLoop, std::vector<std::string> Args,
              tServiceTiming Timing = {});
  // Stops every thread of the service that still runs and waits for it.
  ~tVQXService();
  tVQXService(const tVQXService &) = delete;
  tVQXService &operator=(const tVQXService &) = delete;

  // On the main thread, before the service thread starts.
  void ServiceCreate();
  // Starts the service thread: ServiceStart, then ServiceExecute until a stop is asked for, then
  // the main loop is told to stop.
  void Run();
  // Asks for the stop (any thread). The service thread runs ServiceStop at its next turn; an
  // outside request of the start-up in progress (a reference list, a QR code) is cut short.
  void RequestStop();
  // Waits for the service thread and every input thread to end. Call after the main loop ended.
  void Join();

  // The steps, public for the tests that drive them one by one.
  void ServiceStart();
  void ServiceExecute();
  void ServiceStop();
  // One turn of the main loop; false once the service thread is to end.
  bool MainLoopTurn();
  // The program-folder watch's change event (main thread): a modified settings file is applied
  // once the changes have settled.
  void DirMonitorChange(TAction Action, const std::string &sFileName);
  // Reads the settings file again and applies it (LAN listener, feed client, PDW folder).
  void SettingsFileChanged();

  bool Terminated() const { return bTerminated_.load(); }
  // The stop could not get the page worker back within its time (its page is kept): the
  // process is to end without waiting for it.
  bool WorkerLeft() const { return bWorkerLeft_.load(); }

private:
  void ServiceThread();
  void StartFeedThread();
  void StartSerialThread();
  void ApplyUDPListener(int32_t iPort, bool bSaveFailure);
  // The stop of the inputs (once): the runs learn of it first; then every input stops taking
  // pages in and puts what it holds in the page queue, whose pages are kept on the disk at once
  // (keptpages.h) and handed on until Timing_.StopPagesMs after the stop began; then the page in
  // hand is cut short (RoadCut_), and what is left stays kept for the next start.
  void StopInputs();
  // Starts handing on the pages the last stop kept, beside the new pages (start-up, once the
  // inputs are bound): a thread of its own reads them from their file and queues them.
  void QueueKeptPages();
  void JoinInputs();
  void WatchPDWFolder();
  // Opens every page input the settings name (LAN listener, PDW folder watch, serial line).
  void BindInputs();
  // Runs fn on the main thread (at once when called there) and waits for it.
  void OnMainThread(const std::function<void()> &fn);

  platform::TEventLoop &MainLoop_;
  std::vector<std::string> Args_;
  tServiceTiming Timing_;
  platform::tStopSignal Stop_;
  platform::tStopSignal StartupStop_;  // raised by RequestStop: cuts the start-up's requests short
  platform::tStopSignal RoadCut_;   // raised at the stop's deadline: cuts the pages' requests short
  platform::tStopSignal StopOver_;  // the stop has ended (its clock ends)
  std::atomic<bool> bWorkerLeft_{false};
  std::thread KeptReader_;  // reads the kept pages into the page queue
  std::atomic<bool> bStopRequested_{false};
  std::atomic<bool> bInputsStopped_{false};
  std::atomic<bool> bPDWWatched_{false};  // the PDW folder's watch was switched on
  std::atomic<bool> bTerminated_{false};
  bool bStopped_ = false;
  std::atomic<bool> bRunsLeftSaid_{false};  // the stop's line on the runs left is written

  tServiceDay Day_;
  tHeartbeat Heartbeat_;
  std::unique_ptr<tChangedFile> DebugFile_;
  TDirMonitor DirMonitor_;
  TDirMonitor DirPDWMonitor_;
  tLanListener UDP_RX_;
  tFeedServer TCPServerVQX_;

  std::thread ServiceThread_;
  std::mutex mThreads_;
  std::thread SerialThread_;
  std::thread FeedThread_;
  platform::TEventLoop::tSourceId ConnectionTimer_ = 0;
  platform::TEventLoop::tSourceId SettingsTimer_ = 0;
};

// The program: the install switches, or the service run in the foreground until SIGTERM or
// SIGINT. Returns the exit code.
int VQXSrvcMain(int argc, char **argv);

}  // namespace vqx
