#include "service/servicemain.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>

#include "common/files.h"
#include "common/outside.h"
#include "common/xov32.h"
#include "platform/beeper.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "service/eventlog.h"
#include "service/keptpages.h"
#include "service/laninputs.h"
#include "service/maker.h"
#include "service/pagehandoff.h"
#include "service/serialreader.h"
#include "service/serviceinstall.h"
#include "service/settings.h"
#include "tasklib/fetch.h"
#include "tasklib/orqsettings.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace vqx {

std::atomic<bool> gbSerialPortThreadRunning{false};

namespace {

const std::string Q = "\"";

std::string At(const char *sRoutine, int32_t iStep) {
  return std::string(" [") + sRoutine + ":" + IntToStr(iStep) + "]";
}

// A start-up step that fails writes its event line and start-up goes on with the next step.
void Contained(tRoutine &R, const char *sPhase, int32_t iStep, const std::function<void()> &fn) {
  R.Step(iStep);
  try {
    fn();
  } catch (const std::exception &e) {
    WriteEventLog(std::string(sPhase) + ":Failed: " + e.what() + At(R.Name().c_str(), iStep),
                  false);
  } catch (...) {
    WriteEventLog(std::string(sPhase) + ":Failed." + At(R.Name().c_str(), iStep), false);
  }
}

bool AnyEventLog() {
  return !platform::ListByPattern(gGlobalSettings.Path, kServiceEventLogPattern, true).empty();
}

void Syslog(int32_t iID, const std::string &sText, int32_t iJournal = 0) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Message = sText;
  rec.Journal = iJournal;
  PostSyslogMsg(rec);
}

// A reference list of the program folder: its loader, and what start-up does when the file
// gives less than one record: fetch it from the maker's host under sFetchName, then write the
// event (when there is one) and load it again.
struct tListStep {
  const char *sFetchName;
  int32_t (*Load)();
  const char *sEvent;
  int32_t iStep;
};

const tListStep kListSteps[] = {
    {"ORQUnits.xml",
     [] {
       tRC RC;
       LoadORQUnitsArrayFromXML("ORQUnits.XML", RC);
       return RC.AsInt;
     },
     kEventDownloadedUnits, 1620},
    {"Suburbs.xml",
     [] {
       tRC RC;
       LoadSuburbArrayFromXML("suburbs.xml", RC);
       return RC.AsInt;
     },
     kEventDownloadedSuburbs, 1800},
    {"TaskTypes.xml",
     [] {
       tRC RC;
       LoadTaskTypesFromXML(RC);
       return RC.AsInt;
     },
     nullptr, 1900},
};

void FetchList(const tListStep &Step) {
  tRC RC;
  GetFileFromZellico(Step.sFetchName, std::string(kRoutineStart) + ":" + IntToStr(Step.iStep), RC);
  if (RC.AsInt < 0) return;
  if (Step.sEvent) WriteEventLog(std::string(Step.sEvent) + IntToStr(Step.iStep) + "]", false);
  Step.Load();
}

}  // namespace

void FillServiceGlobalSettings() {
  gGlobalSettings.SelfName = kServiceSelfName;
  SetPathToEXEPath();
  tFileVersion v;
  GetExeVersion("", v);
  gGlobalSettings.Version = v.AsString;
  gGlobalSettings.MakerName = kServiceMakerName;
  GetHostName();
  gGlobalSettings.CreateTime = Now();
  gGlobalSettings.DisplayName = kServiceGlobalDisplayName;
  gGlobalSettings.ExceptionFileName = kServiceExceptionFileName;
  gGlobalSettings.UserName = GetUserName();
  gGlobalSettings.DefaultPrinterName = GetDefaultPrinterName();
  gGlobalSettings.SyslogCount = 0;
}

tVQXService::tVQXService(platform::TEventLoop &MainLoop, std::vector<std::string> Args,
                         tServiceTiming Timing)
    : MainLoop_(MainLoop),
      Args_(std::move(Args)),
      Timing_(Timing),
      DirMonitor_(MainLoop),
      DirPDWMonitor_(MainLoop),
      UDP_RX_(MainLoop) {
  UDP_RX_.Pages().SetCutSignal(&RoadCut_);
  SetPDWPageQueue(&UDP_RX_.Pages());
  // The whole pages the feed client holds at the stop join the queue, to be handed on in the
  // stop's time or kept.
  SetStopPageSink([this](const std::string &sPacket, const std::string &sSource, bool bCut) {
    return UDP_RX_.Pages().PushJob(
        sPacket.size(),
        [sPacket, sSource, bCut] {
          HandPageToDispatcher(sPacket, sSource, "tVQXService.StopInputs", bCut);
        },
        tKeptPage{sSource, sPacket, bCut});
  });
}

tVQXService::~tVQXService() {
  RequestStop();
  Stop_.Raise();
  Join();
  SetStopPageSink(nullptr);
  SetPDWPageQueue(nullptr);
  if (ConnectionTimer_ != 0) MainLoop_.CancelTimer(ConnectionTimer_);
  if (SettingsTimer_ != 0) MainLoop_.CancelTimer(SettingsTimer_);
  DirMonitor_.SetActive(false);
  DirPDWMonitor_.SetActive(false);
  UDP_RX_.Deactivate();
}

void tVQXService::OnMainThread(const std::function<void()> &fn) {
  if (MainLoop_.InLoopThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  std::future<void> result = done.get_future();
  MainLoop_.Post([&] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();
}

void tVQXService::WatchPDWFolder() {
  const std::string sPDW = gVQXSettings.Get()->PDWLogPath;
  // A folder the watch does not follow yet: today's log counts as handled up to its present
  // length, taken before the watch is on (and on the thread that handles its changes), so no
  // change comes in between and no old page is printed again.
  int64_t iReadOn = -1;
  std::string sReadOn;
  if (!sPDW.empty() && (!DirPDWMonitor_.Active() || DirPDWMonitor_.Directory != sPDW)) {
    const std::string sName = PDWLogName(Now());
    const std::string sLog = (sPDW.back() == '/' ? sPDW : sPDW + "/") + sName;
    bPDWWatched_ = true;
    // After a restart the log is read on from where the last stop left it.
    iReadOn = TakePDWPosition(sLog, sName, Now());
    if (iReadOn >= 0) {
      NotePDWLogLength(sName, iReadOn);
      WriteEventLog("START:PDW log " + Q + sLog + Q + " read on from byte " +
                        std::to_string(iReadOn) + ", where the last stop left it.",
                    false);
    } else if (FileExists(sLog)) {
      NotePDWLogLength(sName, FileSize64(sLog));
      gVQXSettings.LastPDWLogDateTime = Now();
    } else {
      NotePDWLogLength(sName, 0);
    }
    sReadOn = sLog;
  }
  WatchPDWLog(DirPDWMonitor_, sPDW);
  if (iReadOn >= 0) ReadPDWLogNow(sReadOn, PDWLogName(Now()));
}

void tVQXService::ServiceCreate() {
  tRoutine R(std::string(kRoutineCreate), true);
  std::string sEvent;
  try {
    FillServiceGlobalSettings();
    R.Step(200);
    gbSerialPortThreadRunning = false;
    ConnectionTimer_ = StartConnectionTimer(MainLoop_, Timing_.ConnectionTimerMs);
    R.Step(500);
    // "Elevated" stands for a completed installation of this program as a system unit.
    const bool bInstalled = ServiceInstalled(platform::ExecutablePath());
    const bool bAnyLog = AnyEventLog();
    sEvent = InstallCheckText(bAnyLog, bInstalled, gGlobalSettings.UserName,
                              gGlobalSettings.DefaultPrinterName, gGlobalSettings.Version);
    if (!bAnyLog)
      SetServiceRegistry(gGlobalSettings.MakerName + " v" + gGlobalSettings.Version +
                         " installed at " +
                         FormatDateTime(kRegistryTimeFormat, gGlobalSettings.CreateTime));
    WriteEventLog(sEvent, true);
    R.Step(600);
    platform::WriteFileAtomic(kServiceVersionFile, gGlobalSettings.Version);
  } catch (const std::exception &e) {
    Syslog(48002, R.TraceText() + " " + e.what());
    WriteEventLog(sEvent, true);
  }
}

void tVQXService::ServiceStart() {
  tRoutine R(std::string(kRoutineStart), true);
  // A stop asked for meanwhile cuts the start-up's outside requests short.
  tOutsideRequestStop cut(StartupStop_);
  try {
    WriteEventLog("START:v" + gGlobalSettings.Version + At(kRoutineStart, 100), false);
    platform::Beep(600, 100);
    platform::Beep(300, 100);
    platform::Beep(600, 100);
    R.Step(200);
    // Outside hosts that go down are checked again beside the pages from now on.
    StartOutsideHostWatch();
    gGlobalSettings.Log.LogName = kServiceLogName;
    gGlobalSettings.Log.AppTag = kServiceAppTag;
    gGlobalSettings.Log.SyslogServer.clear();
    gGlobalSettings.Log.SyslogTrap = 0;
    gGlobalSettings.Log.StartDay = Date();

    R.Step(300);
    std::string sSettings = gGlobalSettings.Path + kVQXSettingsFileName;
    if (!Args_.empty() && !Args_[0].empty() && FileExists(Args_[0]))
      sSettings = platform::ResolvePath(Args_[0]);
    gVQXSettings.Update([&](tVQXSettings &s) { s.VQXSrvcSettingsFilePath = sSettings; });
    gVQXSettings.LastPDWLogDateTime = 0;
    gVQXSettings.LastSerialRxDateTime = 0;
    gVQXSettings.LastUDPRxDateTime = 0;
    gVQXSettings.LastTCPRxDateTime = 0;

    Contained(R, "START", 400, [this] {
      // A port that is taken costs the feed server only.
      std::string sError;
      if (!TCPServerVQX_.Start("0.0.0.0", tFeedServerTiming{}, sError))
        WriteEventLog("START:Feed server not started on TCP " + IntToStr(kFeedServerPort) + ": " +
                          sError + At(kRoutineStart, 400),
                      true);
    });
    Contained(R, "START", 500, [] {
      gsANSIColours.Reset = "\033[0m";
      gsANSIColours.Red = "\033[0;31m";
      gsANSIColours.BrightGreen = "\033[0;92m";
      gsANSIColours.BrightYellow = "\033[0;93m";
      gsANSIColours.BrightBlue = "\033[0;94m";
      gsANSIColours.BrightCyan = "\033[0;96m";
      gsANSIColours.BrightWhite = "\033[0;97m";
      gsANSIColours.ClearScreen = "\033[2J";
      gsANSIColours.Home = "\033[1~";
      gsANSIColours.Default = gsANSIColours.BrightGreen;
      gsANSIColours.Bell = "\a";
    });
    Contained(R, "START", 600, [] {
      platform::WriteFileAtomic(kServiceReadMeFile, ReadMeText(gGlobalSettings.Version));
    });
    Contained(R, "START", 1000, [&] {
      WriteEventLog("START:Loading settings from " + Q + sSettings + Q + At(kRoutineStart, 1000),
                    false);
      GetVQXSettings(R.TraceText());
      WriteEventLog("START:ProcessORQUnits=" + Q + gVQXSettings.Get()->ProcessORQUnits + Q +
                        At(kRoutineStart, 1000),
                    false);
    });
    Contained(R, "START", 1010, [&] {
      if (gVQXSettings.Get()->EnablePrinting == kPrintingOn &&
          gGlobalSettings.DefaultPrinterName.empty()) {
        gVQXSettings.Update([](tVQXSettings &s) { s.EnablePrinting = kPrintingNoDefaultPrinter; });
        SaveVQXSettings(R.TraceText());
      }
      WriteEventLog(EnablePrintingEventText(gVQXSettings.Get()->EnablePrinting), false);
    });
    Contained(R, "START", 1100, [] {
      const std::string sPDW = gVQXSettings.Get()->PDWLogPath;
      std::error_code ec;
      if (!sPDW.empty() && !platform::IsDirectory(sPDW))
        std::filesystem::create_directories(sPDW, ec);
    });
    Contained(R, "START", 1200, [] {
      const auto s = gVQXSettings.Get();
      const TDateTime dtNow = Now();
      // A failed bind of an earlier run (-1) is not 0: "Enabled".
      platform::WriteFileAtomic(kServiceUDPListenHeartbeatFile,
                                UDPListenText(dtNow, s->UDPListenPort, s->UDPListenPort != 0));
      platform::WriteFileAtomic(
          kServiceZellicoHeartbeatFile,
          ZellicoStartText(dtNow, gORQSettings.Get()->WWWHost, s->ProcessZellicoTCPFeed));
    });
    // The lists of the program folder are loaded before the inputs open, so a page that comes at
    // once finds them; only a list missing there waits for the network below.
    bool bMissing[std::size(kListSteps)] = {};
    Contained(R, "START", 1500, [&] {
      for (size_t i = 0; i < std::size(kListSteps); ++i) bMissing[i] = kListSteps[i].Load() < 1;
    });
    // The PDF tool's runs an earlier run left are made first, ahead of the new pages' runs; their
    // list is read on the runs' thread, so no input waits for it.
    Contained(R, "START", 1505, [] {
      ResumePelvaneRuns([](size_t iLeft) {
        if (iLeft > 0)
          WriteEventLog("START:" + std::to_string(iLeft) + " Pelvane run(s) left by the last run." +
                            At(kRoutineStart, 1505),
                        false);
      });
    });
    // Every input listens before any step that may wait on the network (a missing list fetched
    // from a host that does not answer), so no page sent meanwhile is lost. The pages the last
    // stop kept are queued before them, so they are handed on ahead of every new LAN or PDW page.
    Contained(R, "START", 1510, [this] { BindInputs(); });
    Contained(R, "START", 1507, [this] { QueueKeptPages(); });
    for (size_t i = 0; i < std::size(kListSteps); ++i) {
      if (!bMissing[i]) continue;
      Contained(R, "START", kListSteps[i].iStep, [&] { FetchList(kListSteps[i]); });
    }
    Contained(R, "START", 2100, [this] {
      // The settings watch: an in-place change of the settings file is applied at once. The
      // service's own writes replace the file by rename, which this watch does not report.
      OnMainThread([this] {
        DirMonitor_.SetActive(false);
        DirMonitor_.Directory = gGlobalSettings.Path;
        DirMonitor_.WatchSubtree = false;
        DirMonitor_.FilterNotification = {TFil::nfFILE_NAME, TFil::nfLAST_WRITE};
        DirMonitor_.FilterAction = {TAction::faMODIFIED};
        DirMonitor_.OnChange = [this](TDirMonitor &, TAction Action, const std::string &sName) {
          DirMonitorChange(Action, sName);
        };
        DirMonitor_.SetActive(true);
      });
      const std::string sPDW = gVQXSettings.Get()->PDWLogPath;
      WriteEventLog("START:PDWLogPath=" + Q + sPDW + Q + At(kRoutineStart, 2100), false);
    });
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void tVQXService::QueueKeptPages() {
  if (KeptReader_.joinable()) return;
  KeptReader_ = std::thread([this] {
    try {
      auto reader = std::make_shared<tKeptPagesReader>();
      const tResumeResult result = reader->Open();
      for (const std::string &sText : ResumeResultTexts(result))
        WriteEventLog("START:" + sText + At(kRoutineStart, 1507), false);
      if (!result.bFile || !result.sError.empty() || !result.sSetAside.empty()) return;
      // The file goes once its last page's road has ended, unless a stop has kept pages in it.
      struct tProgress {
        std::mutex m;
        size_t iQueued = 0, iEnded = 0;
        bool bRead = false, bGone = false;
      };
      auto progress = std::make_shared<tProgress>();
      const uint64_t iAppends = reader->Appends();
      auto removeWhenDone = [progress, iAppends] {
        std::lock_guard<std::mutex> g(progress->m);
        if (!progress->bRead || progress->bGone || progress->iEnded != progress->iQueued) return;
        progress->bGone = true;
        if (!RemoveKeptPages(kKeptPagesFile, iAppends))
          WriteEventLog(std::string("START:") + Q + kKeptPagesFile + Q +
                            " could not be removed once its pages were handed on." +
                            At(kRoutineStart, 1507),
                        false);
      };
      tKeptEntry entry;
      while (reader->Next(entry)) {
        {
          std::lock_guard<std::mutex> g(progress->m);
          ++progress->iQueued;
        }
        const bool bQueued = UDP_RX_.Pages().PushKeptJob([this, entry, progress, removeWhenDone] {
          const bool bEnded = HandOnKeptPage(entry, [this, &entry](const tKeptPage &page) {
            HandKeptPage(page, entry.bCut);
            return !UDP_RX_.Pages().RoadToHandOnAgain();
          });
          if (!bEnded) return;
          {
            std::lock_guard<std::mutex> g(progress->m);
            ++progress->iEnded;
          }
          removeWhenDone();
        });
        // The stop has begun: the pages not queued stay in the file.
        if (!bQueued) return;
      }
      {
        std::lock_guard<std::mutex> g(progress->m);
        progress->bRead = true;
      }
      removeWhenDone();
    } catch (...) {
      // The pages stay in their file for the next start.
    }
  });
}

void tVQXService::BindInputs() {
  // The multi-part store and the handled incidents start empty, before the first page comes.
  ClearMultiPartMsgStore();
  ClearProcessedDINs();
  const auto s = gVQXSettings.Get();
  const int32_t iPort = s->UDPListenPort;
  const std::string sTrace = std::string(kRoutineStart) + ":1510";
  OnMainThread([&] {
    if (iPort > 0) UDP_RX_.Activate(iPort, sTrace);
    if (!s->PDWLogPath.empty()) WatchPDWFolder();
  });
  if (!s->SerialComms.empty()) StartSerialThread();
}

void tVQXService::ServiceExecute() {
  tRoutine R(std::string(kRoutineExecute), true);
  tOutsideRequestStop cut(StartupStop_);
  try {
    gGlobalSettings.StartTime = Now();
    Contained(R, "EXECUTE", 100, [this] {
      platform::WriteFileAtomic(kServiceStatusFile,
                                StatusText(gGlobalSettings.Version, gGlobalSettings.StartTime));
      platform::WriteFileAtomic(kServiceVersionFile, gGlobalSettings.Version);
      if (!FileExists(kServiceChartPictureFile)) {
        std::string sPath;
        GenerateQRCode(ChartPageAddress(kMakerWebHost), 150, sPath, kServiceChartPictureFile);
      }
      Heartbeat_.Reset(Now());
    });
    Contained(R, "EXECUTE", 200, [&] { GetVQXSettings(R.TraceText()); });
    Contained(R, "EXECUTE", 300, [] {
      const auto s = gVQXSettings.Get();
      const TDateTime dtNow = Now();
      platform::WriteFileAtomic(kSerialHeartbeatFile, SerialStartText(FileVersion2(""), dtNow,
                                                                      s->UDPAddr, s->SerialComms));
      platform::WriteFileAtomic(
          kServiceZellicoHeartbeatFile,
          ZellicoExecuteText(dtNow, gORQSettings.Get()->WWWHost, s->ProcessZellicoTCPFeed));
    });
    R.Step(1300);
    bool bRegistry = false;
    try {
      bRegistry = SetServiceRegistry(
          gGlobalSettings.MakerName + " v" + gGlobalSettings.Version + " started at " +
          FormatDateTime(kRegistryTimeFormat, gGlobalSettings.CreateTime));
    } catch (...) {
    }
    if (!bRegistry) WriteEventLog(std::string(kEventRegistryError) + "1300]", true);

    Contained(R, "EXECUTE", 1500, [&] {
      // The listener has listened since start-up (BindInputs); the settings read again may name
      // another port.
      const int32_t iPort = gVQXSettings.Get()->UDPListenPort;
      OnMainThread([&] {
        if (iPort <= 0)
          UDP_RX_.Deactivate();
        else if (!UDP_RX_.Active() || UDP_RX_.Port() != iPort)
          UDP_RX_.Activate(iPort, R.TraceText());
      });
    });
    Contained(R, "EXECUTE", 1800, [] {
      WriteEventLog("EXECUTE:SerialComms=" + Q + gVQXSettings.Get()->SerialComms + Q +
                        At(kRoutineExecute, 1800),
                    true);
    });
    Contained(R, "EXECUTE", 3900, [] {
      if (WriteTestPages()) WriteEventLog(std::string(kEventCreatedDummyPage) + "3900]", true);
    });
    Contained(R, "EXECUTE", 4000, [] {
      tORQUnitRec unit;
      LoadORQUnitFromArray(gVQXSettings.Get()->HomeUnit, unit);
      gHomeUnit.Set(unit);
    });
    Contained(R, "EXECUTE", 5800, [this] {
      // A stop asked for during start-up does not wait for the test page.
      if (!gVQXSettings.Get()->PrintTestPageAtStartup || bStopRequested_) return;
      const std::string sFile = gGlobalSettings.Path + kServiceDummyPageFile;
      if (FileExists(sFile))
        WriteEventLog("EXECUTE:" + Q + sFile + Q + " exists." + At(kRoutineExecute, 5800), false);
      else
        WriteEventLog("EXECUTE:" + Q + sFile + Q +
                          " is missing. Unable to print dummy task sheet on startup." +
                          At(kRoutineExecute, 5900),
                      false);
      const int32_t iRC = PrintPacket(FileToBin(kServiceDummyPageFile), kServiceDummyPageFile,
                                      std::string(kRoutineExecute) + ":6100");
      const std::string sPrinter = gGlobalSettings.DefaultPrinterName;
      if (iRC < 0) {
        WriteEventLog("EXECUTE:" + Q + kServiceDummyPageFile + Q + " failed to send " + Q +
                          sPrinter + Q + ". " + RCtoStr(iRC) + At(kRoutineExecute, 6100),
                      false);
      } else {
        WriteEventLog("EXECUTE:" + Q + kServiceDummyPageFile + Q + " was printed on " + Q +
                          sPrinter + Q + "." + At(kRoutineExecute, 6100),
                      false);
      }
    });
    gbiTCPZellicoFeedThreadRunning = false;
    gVQXSettings.ConnectedToZellicoSever = false;

    R.Step(7000);
    DebugFile_ = std::make_unique<tChangedFile>(DebugTraceFileName(kRoutineExecute));
    while (MainLoopTurn()) {
    }
  } catch (const std::exception &e) {
    tExceptionRec rec = R.MakeExceptionRec(e, "");
    rec.DoBeep = true;
    SaveExceptionRecAsXML(rec);
  }
  try {
    const auto s = gVQXSettings.Get();
    platform::WriteFileAtomic(kSerialHeartbeatFile,
                              SerialEndText(FileVersion2(""), Now(), s->UDPAddr));
  } catch (...) {
  }
  Syslog(kSyslogTerminatedID, kSyslogTerminated, kJournalNotice);
}

bool tVQXService::MainLoopTurn() {
  if (bTerminated_) return false;
  // The service manager's requests: a stop asked for runs the stop here, on the service thread.
  if (bStopRequested_ && !bStopped_) {
    ServiceStop();
    bStopped_ = true;
    bTerminated_ = true;
    return false;
  }
  const auto s = gVQXSettings.Get();
  if (s->ProcessZellicoTCPFeed) StartFeedThread();
  if (DebugFile_)
    DebugFile_->Write(
        "Version=" + gGlobalSettings.Version + " SerialComms=" + s->SerialComms +
        " gbSerialPortThreadRunning=" + (gbSerialPortThreadRunning ? "True" : "False") + "\r\n");
  if (!gbSerialPortThreadRunning && !s->SerialComms.empty()) StartSerialThread();
  Stop_.SleepMs(Timing_.TurnSleepMs);

  const TDateTime dtNow = Now();
  const tServiceDay::tChange change = Day_.Turn(dtNow, gGlobalSettings.Log.DaysOfLogFilesRetained);
  if (change != tServiceDay::tChange::None) ClearProcessedDINs();
  if (change == tServiceDay::tChange::NewDay)
    WriteEventLog(std::string(kEventNewDay) + "8200]", true);
  Heartbeat_.Turn(dtNow);
  return true;
}

void tVQXService::ServiceStop() {
  tRoutine R(std::string(kRoutineStop), true);
  try {
    SetServiceDescription(gGlobalSettings.SelfName, gGlobalSettings.MakerName + " v" +
                                                        gGlobalSettings.Version + " stopped at " +
                                                        FormatDateTime(kRegistryTimeFormat, Now()));
    // The input threads are told to end and are waited for, so their last words come before ours.
    StopInputs();
    platform::WriteFileAtomic(kServiceMessageFile, StopMessageText(Now()));
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void tVQXService::StartFeedThread() {
  // The flag is taken in one step: the main loop and the settings reload both start feeds.
  bool bRunning = false;
  if (!gbiTCPZellicoFeedThreadRunning.compare_exchange_strong(bRunning, true)) return;
  std::lock_guard<std::mutex> g(mThreads_);
  if (Stop_.Raised()) {
    gbiTCPZellicoFeedThreadRunning = false;
    return;
  }
  // The previous connection's thread has cleared the flag on its way out.
  if (FeedThread_.joinable()) FeedThread_.join();
  FeedThread_ = std::thread([this] {
    // A page the feed hands on is cut short with the page queue's at the stop's deadline.
    tOutsideRequestStop cut(RoadCut_);
    ZellicoTCPFeedThread(Stop_, Timing_.Feed);
  });
}

void tVQXService::StartSerialThread() {
  std::lock_guard<std::mutex> g(mThreads_);
  if (Stop_.Raised() || SerialThread_.joinable()) return;
  gbSerialPortThreadRunning = true;
  SerialThread_ = std::thread([this] { SerialPortThread(Stop_); });
}

void tVQXService::StopInputs() {
  if (bInputsStopped_.exchange(true)) return;
  const auto tPagesDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Timing_.StopPagesMs);
  Stop_.Raise();
  StartupStop_.Raise();
  // The stop's own clock: at its deadline every outside request of a page's road (map, QR code,
  // print server) gives up, whatever holds the stop up meanwhile, so the stop ends in its time.
  std::thread clock([this] {
    if (!StopOver_.SleepMs(Timing_.StopPagesMs)) RoadCut_.Raise();
  });
  // A page's Pelvane run (up to 140 s) or QR fetch must not hold up the stop: the page goes on
  // to its printing without them; the run cut short and those still waiting stay listed for the
  // next start. EndPelvaneRuns tells the runs of the stop, then cuts short every child the
  // service waits for (and any it starts from now on), so the cut run counts as not made.
  EndPelvaneRuns();
  // The inputs stop taking pages in; what each has taken goes into the page queue, which takes
  // all of it from now on. The serial reader passes its last pages on (to the feed buffer and
  // the network) before the feed server sends them out and the LAN socket is read for the last
  // time. The pages waiting are kept on the disk before anything waits on another thread's road
  // and again once every input has put in what it held.
  tLanPageQueue &queue = UDP_RX_.Pages();
  queue.BeginStop();
  if (KeptReader_.joinable()) KeptReader_.join();
  std::vector<std::string> keepTexts;
  auto keepWaiting = [&] {
    const tKeepResult kept = queue.KeepWaiting();
    if (!kept.sSetAside.empty() || !kept.sError.empty())
      for (const std::string &sText : KeepResultTexts(kept, {})) keepTexts.push_back(sText);
  };
  keepWaiting();
  JoinInputs();
  UDP_RX_.StopTaking();
  const std::string sPDW = gVQXSettings.Get()->PDWLogPath;
  std::string sPDWLog, sPDWName;
  if (bPDWWatched_ && !sPDW.empty()) {
    sPDWName = PDWLogName(Now());
    sPDWLog = (sPDW.back() == '/' ? sPDW : sPDW + "/") + sPDWName;
  }
  int64_t iPDWFrom = 0;
  const int64_t iUnread = FinishPDWReader(sPDWLog, sPDWName, iPDWFrom);
  const bool bPDWSaved = SavePDWPosition(sPDWLog, sPDWName, Now());
  if (iUnread > 0)
    WriteEventLog(
        "STOP:PDW log " + Q + sPDWLog + Q + ": " + std::to_string(iUnread) + " byte(s) from byte " +
            std::to_string(iPDWFrom) + " not read before the stop; " +
            (bPDWSaved ? "a start within " + std::to_string(kPDWPositionMaxAgeSeconds / 60) +
                             " minutes reads them."
                       : std::string("the next start does not read them.")),
        false, kJournalWarning);
  TCPServerVQX_.Stop();
  StopOutsideHostWatch();
  keepWaiting();
  for (const std::string &sText : keepTexts) WriteEventLog("STOP:" + sText, false);
  // The pages are handed on in the stop's time; those left are in the file for the next start.
  tLanPageQueue::tFinish finish =
      queue.Finish(tPagesDeadline, std::chrono::milliseconds(Timing_.StopCutMs));
  StopOver_.Raise();
  clock.join();
  if (finish.bWorkerLeft) bWorkerLeft_ = true;
  if (finish.iHandedOn > 0)
    WriteEventLog(
        "STOP:" + std::to_string(finish.iHandedOn) + " page(s) handed on during the stop.", false);
  if (finish.iCut > 0)
    WriteEventLog("STOP:" + std::to_string(finish.iCut) +
                      " page(s) whose road the stop cut short (or whose printer or map host "
                      "failed then) before the sheet was printed kept for the next start in " +
                      Q + kKeptPagesFile + Q + ".",
                  false);
  if (finish.bWorkerLeft)
    WriteEventLog(
        "STOP:The page in hand did not end in the stop's time; it is named at the next "
        "start.",
        false);
  if (finish.iKeptInFile > 0)
    WriteEventLog("STOP:" + std::to_string(finish.iKeptInFile) +
                      " page(s) not handed on in the stop's time kept for the next start in " + Q +
                      kKeptPagesFile + Q + " (" + SourceCountsText(finish.KeptSources) + ").",
                  false);
  if (finish.iLeftInFile > 0)
    WriteEventLog("STOP:" + std::to_string(finish.iLeftInFile) +
                      " page(s) taken back at the start and not handed on yet stay in " + Q +
                      kKeptPagesFile + Q + " for the next start.",
                  false);
  if (!finish.Left.empty()) {
    const tKeepResult kept = KeepPages(finish.Left);
    for (const std::string &sText : KeepResultTexts(kept, finish.Left))
      WriteEventLog("STOP:" + sText, false);
    // The disk that could not take them may not take the event log's lines either.
    if (!kept.sError.empty())
      for (const tKeptPage &page : finish.Left)
        Syslog(18002,
               "STOP: page lost, it could not be kept (" + kept.sError + ") (" + page.sSource +
                   "): " + page.sPage,
               kJournalError);
  }
  // The runs left are counted once the pages of the stop have listed theirs.
  const tPelvaneRunsLeft left = PelvaneRunsLeft();
  if ((left.iKept > 0 || left.iLost > 0 || left.bUncounted) && !bRunsLeftSaid_.exchange(true)) {
    WriteEventLog(
        "STOP:" + std::to_string(left.iKept) + " Pelvane run(s) left for the next start" +
            (left.bUncounted
                 ? std::string(
                       ", and the runs the last run left (their list was not read to its end)")
                 : std::string()) +
            (left.iLost > 0
                 ? ", " + std::to_string(left.iLost) + " lost: the run list could not be written."
                 : std::string(".")),
        false);
  }
}

void tVQXService::RequestStop() {
  bStopRequested_ = true;
  StartupStop_.Raise();
}

void tVQXService::Run() {
  ServiceThread_ = std::thread([this] { ServiceThread(); });
}

void tVQXService::ServiceThread() {
  ServiceStart();
  ServiceExecute();
  bTerminated_ = true;
  MainLoop_.Stop();
}

void tVQXService::JoinInputs() {
  std::lock_guard<std::mutex> g(mThreads_);
  if (SerialThread_.joinable()) SerialThread_.join();
  if (FeedThread_.joinable()) FeedThread_.join();
}

void tVQXService::Join() {
  if (ServiceThread_.joinable()) ServiceThread_.join();
  StopInputs();
}

void tVQXService::DirMonitorChange(TAction Action, const std::string &sFileName) {
  try {
    if (bStopRequested_) return;
    const std::string N = UpperCase(sFileName);
    if (N.rfind("D!", 0) == 0 || N == "VQXSRVC-HEARTBEAT.TXT") return;
    if (Action != TAction::faMODIFIED || N != "VQXSRVC-SETTINGS.XML") return;
    // An editor's save reports a change for every write; the file is read once they have
    // settled, never half written.
    if (SettingsTimer_ != 0) MainLoop_.CancelTimer(SettingsTimer_);
    SettingsTimer_ = MainLoop_.AddTimer(Timing_.SettingsSettleMs, false, [this] {
      SettingsTimer_ = 0;
      SettingsFileChanged();
    });
  } catch (...) {
  }
}

void tVQXService::SettingsFileChanged() {
  try {
    if (bStopRequested_) return;
    GetVQXSettings(std::string(kRoutineDirMonitorChange) + ":200");
    const auto s = gVQXSettings.Get();
    ApplyUDPListener(s->UDPListenPort, false);
    if (s->ProcessZellicoTCPFeed)
      StartFeedThread();
    else if (gbiTCPZellicoFeedThreadRunning)
      DisconnectZellicoTCP();
    WatchPDWFolder();
    // Said once the new settings are in force: whoever reads it may send to the listener.
    WriteEventLog(Q + "VQXSRVC-SETTINGS.XML" + Q + " changed.", true);
  } catch (...) {
  }
}

void tVQXService::ApplyUDPListener(int32_t iPort, bool) {
  // A listener already on the port stays open: closing it would drop the datagrams waiting in
  // its buffer and those sent before its successor is bound.
  if (iPort <= 0)
    UDP_RX_.Deactivate();
  else if (!UDP_RX_.Active() || UDP_RX_.Port() != iPort)
    UDP_RX_.Activate(iPort, std::string(kRoutineDirMonitorChange) + ":300");
  platform::WriteFileAtomic(kServiceUDPListenHeartbeatFile, UDPListenText(Now(), iPort, iPort > 0));
}

namespace {
const char *const kUsage =
    "Use: VQXSrvc [settings file]                         run the service in the foreground\n"
    "     VQXSrvc --install [--user NAME] [--unit-dir DIR]  install it as a system unit\n"
    "     VQXSrvc --uninstall [--unit-dir DIR]              remove the system unit\n";
}  // namespace

int VQXSrvcMain(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tInstallOptions opt;
  enum { Run, Install, Uninstall } mode = Run;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--install") {
      mode = Install;
    } else if (a == "--uninstall") {
      mode = Uninstall;
    } else if (a == "--user" && i + 1 < args.size()) {
      opt.User = args[++i];
    } else if (a == "--unit-dir" && i + 1 < args.size()) {
      opt.UnitDir = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "%s",
                   (std::string("VQXSrvc: unknown switch ") + a + "\n" + kUsage).c_str());
      return 2;
    } else {
      rest.push_back(a);
    }
  }
  if (mode != Run) {
    // A folder given relative to where the command was typed, before the program folder
    // becomes the current folder.
    std::error_code ec;
    if (!opt.UnitDir.empty()) opt.UnitDir = std::filesystem::absolute(opt.UnitDir, ec).string();
    FillServiceGlobalSettings();
    std::string out;
    const int rc = mode == Install ? InstallService(opt, out) : UninstallService(opt, out);
    std::fputs(out.c_str(), rc == 0 ? stdout : stderr);
    return rc;
  }

  platform::IgnoreSigPipe();
  // The service manager's journal reads standard error.
  SetJournalOnStderr(true);
  platform::TEventLoop loop;
  tVQXService service(loop, rest);
  loop.OnSignal(SIGTERM, [&](int) { service.RequestStop(); });
  loop.OnSignal(SIGINT, [&](int) { service.RequestStop(); });
  service.ServiceCreate();
  service.Run();
  while (!loop.Stopped()) {
    try {
      loop.Run();
    } catch (const std::exception &e) {
      Syslog(48003, std::string("VQXSrvc main loop: ") + e.what());
    }
  }
  service.Join();
  // A page worker the stop could not get back is not waited for: what it held is on the disk.
  if (service.WorkerLeft()) std::_Exit(0);
  return 0;
}

}  // namespace vqx
