#include "service/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/outside.h"
#include "common/xov32.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "platform/printer.h"
#include "service/eventlog.h"
#include "service/maker.h"
#include "service/settings.h"
#include "tasklib/parser.h"
#include "tasklib/printsheet.h"
#include "tasklib/reportfrompage.h"
#include "tasklib/resultcodes.h"
#include "tasklib/sheetimages.h"
#include "tasklib/taskfilename.h"

namespace vqx {

tSnapshot<tORQUnitRec> gHomeUnit;

namespace {

// One page at a time goes down the road, whichever thread brings it.
std::mutex gDispatchLock;

std::mutex gDINsLock;
std::string gProcessedDINs;

std::atomic<int64_t> gPelvaneDeadlineMs{kDosOutputDeadlineMs};

constexpr const char *kUnit = "ServiceMain.PrintPacket:";

// The texts of the road, each in one place.
constexpr const char *kMapState = ",south australia";
constexpr const char *kFooterMaker = ", an Zellico product.";

void Syslog(int32_t iID, const std::string &sMessage) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Function = "ServiceMain.PrintPacket";
  rec.Message = sMessage;
  PostSyslogMsg(rec);
}

// A debug line of the road: the routine, its step and the text.
void Debug(const tRoutine &R, const std::string &sText, int32_t iID = kPrintPacketEventID) {
  Syslog(iID, R.TraceText() + " " + sText);
}

std::string Incident4(int32_t iIncNo) { return IntToStrDigits(iIncNo, 4); }

// The lines that close a page's part of the PDF tool: its run ended, or it was not run (why).
std::function<void()> RunEnded(const std::string &sTrace, const std::string &sFile) {
  return [sTrace, sFile] {
    Syslog(58005, sTrace + " " + kPelvaneProgram + " ended.");
    WriteEventLog("PRINT:'" + sFile + "' saved. [" + kUnit + "8200]", true);
  };
}
std::function<void()> NotRun(const std::string &sTrace, const std::string &sFile,
                             const std::string &sWhy) {
  return [sTrace, sFile, sWhy] {
    Syslog(58005, sTrace + " " + kPelvaneProgram + " not run: " + sWhy + ".");
    WriteEventLog("PRINT:'" + sFile + "' saved, " + kPelvaneProgram + " not run: " + sWhy + ". [" +
                      kUnit + "8100]",
                  true);
  };
}
const std::string kWhyStopping = "the service is stopping";
std::string WhyFull() {
  return IntToStr(static_cast<int32_t>(kPelvaneQueueMax)) + " runs are waiting";
}

// One run of the PDF tool on a page's task file; its page's later lines wait behind Gate.
struct tPelvaneJob {
  std::string sFile, sTrace, sFolder;
  int64_t iDeadlineMs = 0;
  tOutputGate Gate;
};

void RunNow(tPelvaneJob &Job) {
  std::string sOutput;
  GetDosOutput(std::vector<std::string>{platform::ResolvePath(kPelvaneProgram), Job.sFile}, true,
               Job.sFolder, sOutput, Job.iDeadlineMs);
  Job.Gate.Open(RunEnded(Job.sTrace, Job.sFile));
}

// The PDF tool's runs: one at a time, in the order the pages came, on a thread of their own, so
// no page waits for an earlier page's run. At most kPelvaneQueueMax wait behind the one running.
class tPelvaneRuns {
public:
  // True once the runs have ended for good (EndPelvaneRuns).
  bool Ended() {
    std::lock_guard<std::mutex> g(m_);
    return bEnding_;
  }
  // Queues the run. While kPelvaneQueueMax runs wait, first waits up to iWaitRoomMs for one of
  // them to start; when none does, false with Job left as it is, or with bDropWhenFull the run
  // is not made and its page says why (as when the runs have ended). When no thread can be had,
  // the run is made here.
  bool Push(tPelvaneJob &Job, int64_t iWaitRoomMs, bool bDropWhenFull) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::milliseconds(iWaitRoomMs),
                 [this] { return bEnding_ || Jobs_.size() < kPelvaneQueueMax; });
    if (!bEnding_ && Jobs_.size() >= kPelvaneQueueMax && !bDropWhenFull) return false;
    if (bEnding_ || Jobs_.size() >= kPelvaneQueueMax) {
      const std::string sWhy = bEnding_ ? kWhyStopping : WhyFull();
      g.unlock();
      Job.Gate.Open(NotRun(Job.sTrace, Job.sFile, sWhy));
      return true;
    }
    try {
      if (!Thread_.joinable()) Thread_ = std::thread([this] { Work(); });
      Jobs_.push_back(std::move(Job));
      cv_.notify_all();
      return true;
    } catch (const std::system_error &) {
      // No thread to be had: the road waits for the run.
    }
    g.unlock();
    RunNow(Job);
    return true;
  }
  // Until no run is queued or running and the pages' lines that could go out have.
  void WaitIdle() {
    {
      std::unique_lock<std::mutex> g(m_);
      cv_.wait(g, [this] { return Jobs_.empty() && !bBusy_; });
    }
    tOutputHold::WaitUntilOut();
  }
  // The runs end for good: the one running is cut short, the queued ones are not started.
  void End() {
    std::lock_guard<std::mutex> once(mEnd_);
    {
      std::lock_guard<std::mutex> g(m_);
      bEnding_ = true;
      cv_.notify_all();
    }
    platform::CutShortRunningChildren();
    if (Thread_.joinable()) Thread_.join();
    tOutputHold::WaitUntilOut();
  }

private:
  void Work() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [this] { return bEnding_ || !Jobs_.empty(); });
      if (Jobs_.empty()) return;
      tPelvaneJob job = std::move(Jobs_.front());
      Jobs_.pop_front();
      const bool bEnding = bEnding_;
      bBusy_ = true;
      cv_.notify_all();  // room for one more
      g.unlock();
      try {
        if (bEnding)
          job.Gate.Open(NotRun(job.sTrace, job.sFile, kWhyStopping));
        else
          RunNow(job);
      } catch (...) {
        // The run's own faults are reported where they happen; the gate opens as the job goes.
      }
      job = tPelvaneJob();
      g.lock();
      bBusy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex m_, mEnd_;
  std::condition_variable cv_;
  std::deque<tPelvaneJob> Jobs_;
  bool bBusy_ = false, bEnding_ = false;
  std::thread Thread_;
};

// Made once and kept to the end of the program: the stop ends its thread (EndPelvaneRuns).
tPelvaneRuns &PelvaneRuns() {
  static auto *runs = new tPelvaneRuns;
  return *runs;
}

// What one page carries down the road: its result, its text as changed on the way, the print
// job's title once printing has begun (for the exception report), the hold of its lines, and its
// run of the PDF tool when that found no room at the hand-over (it waits for room at the end).
struct tRoad {
  int32_t iResult = -33;
  std::string sPacket;
  std::string sJobTitle;
  bool bPrintStarted = false;
  tOutputHold *pHold = nullptr;
  std::optional<tPelvaneJob> Pelvane;
};

// The hand-over of the page's task file to the PDF tool (step 8100): the run is queued behind the
// earlier pages' runs, and the page's lines after this point follow the end of its run. When no
// room is free, the run is queued when the road has ended, so the page's sheet never waits for
// room among the runs.
void HandToPelvane(const tRoutine &R, tRoad &Road, const std::string &sFile) {
  const std::string sTrace = R.TraceText();
  if (PelvaneRuns().Ended()) {
    NotRun(sTrace, sFile, kWhyStopping)();
    return;
  }
  Syslog(58005, sTrace + " Running " + kPelvaneProgram + " " + sFile);
  tPelvaneJob &job = Road.Pelvane.emplace();
  job.sFile = sFile;
  job.sTrace = sTrace;
  job.sFolder = gGlobalSettings.Path;
  job.iDeadlineMs = gPelvaneDeadlineMs.load();
  job.Gate = Road.pHold->Gate();
  if (PelvaneRuns().Push(job, 0, false)) Road.Pelvane.reset();
}

// The print job on a printer whose default destination is selected: strip, map, body, QR code,
// chart and the two footer lines, in that order; an exception aborts the job.
void PrintSheet(tRoutine &R, tRoad &Road, const tTaskRec &Task, const std::string &sSource,
                const std::string &sQRFile, platform::TPrinter &Printer) {
  R.Step(15100);
  Printer.Orientation = platform::TPrinterOrientation::poPortrait;
  R.Step(15200);
  Road.sJobTitle = TaskFileName(Task, "PDF", true);
  Road.bPrintStarted = true;
  Printer.Title = Road.sJobTitle;
  Printer.Copies = 1;

  R.Step(15400);
  platform::tPrintJob job(Printer);
  platform::TCanvas &canvas = Printer.Canvas();
  canvas.Font.Size = 30;
  canvas.SelectDeviceDefaultFont();
  canvas.Font.Style = 0;

  R.Step(15500);
  PrintTaskStrip(Task, Printer);

  R.Step(15600);
  tORQUnitRec unit;
  LoadORQUnitFromArray(gHomeUnit.Get()->UnitCode, unit);
  std::string sCentre = unit.AddressLine1.str();
  if (!unit.AddressLine2.str().empty()) sCentre += "," + unit.AddressLine2.str();
  sCentre += kMapState;
  const std::string sTarget = Task.GRNPage.Street + "," + Task.GRNPage.Suburb + kMapState;
  PrintGoogleMap(sCentre, sTarget, Printer);

  R.Step(15700);
  PrintTaskSheet(Task, Printer);
  R.Step(15800);
  if (!sQRFile.empty()) PrintTaskQRCode(sQRFile, Printer);
  R.Step(15900);
  PrintChartGoogleTrack_QHB_QRCode(Printer);

  R.Step(16000);
  const std::string sLine1 = "Printed at " + FormatDateTime("HH:MM:SS DD/MM/YY", Now()) + " from " +
                             gGlobalSettings.HostName + " by " + gGlobalSettings.SelfName + " v" +
                             FileVersion2("") + kFooterMaker;
  const std::string sLine2 = "EVENT ID:" + IntToStr(kPrintPacketEventID) + " SOURCE:" + sSource +
                             " TASK ID:" + IntToStr(Task.GRNPage.ID) + kFooterMakerText +
                             " Printer.PageWidth:" + IntToStr(Printer.PageWidth());
  canvas.Font.Style = platform::fsItalic;
  canvas.Font.Size = 8;
  const int iRow = Printer.PageHeight() / 62;
  canvas.TextOut(20, iRow * 60, sLine1);
  canvas.TextOut(20, iRow * 61, sLine2);

  R.Step(16100);
  canvas.Font.Style = 0;
  job.End();

  R.Step(17000);
  Road.iResult = 3;
  WriteEventLog("DIN" + Incident4(Task.GRNPage.MFSIncNo) + " printed on '" +
                    gGlobalSettings.DefaultPrinterName + "' [" + kUnit + "17000]",
                true);
}

// The road of one page; a stage that stops the page leaves its result in Road and returns.
void RunRoad(tRoutine &R, tRoad &Road, const std::string &sSource) {
  std::string &sPacket = Road.sPacket;
  R.Step(100);
  Debug(R, "Filters. sSource=" + sSource);
  if (sPacket.empty()) {
    Road.iResult = -23;
    return;
  }
  R.Step(200);
  if (Pos("mhs-watchdog ", sPacket) > 0) {
    Road.iResult = -24;
    return;
  }
  R.Step(300);
  if (Pos("Zellico keepalive.", sPacket) > 0) {
    Road.iResult = -24;
    return;
  }
  R.Step(400);
  if (Pos("INFO:", sPacket) > 0 || Pos("DEBUG:", sPacket) > 0 || Pos("100 OK", sPacket) > 0) {
    Road.iResult = -24;
    return;
  }
  R.Step(500);
  const int iPR = Pos(" PR: ", sPacket);
  if (iPR >= 1 && iPR <= 9) {
    Road.iResult = -24;
    return;
  }
  R.Step(600);
  if (gORQUnits.Get()->empty()) {
    Road.iResult = -25;
    return;
  }

  R.Step(700);
  Debug(R, "Test page.");
  sPacket = ParseRandomRFA(StringReplace(sPacket, "TEST PAGE ", "*CFSRES ", false, true));

  R.Step(7000);
  tTaskRec task;
  ParseRawTextToTask(sPacket, R.TraceText(), task);
  const int32_t iParse = task.GRNPage.RC.AsInt;
  Debug(R, "Task.GRNPage.RC.AsInt=" + IntToStr(iParse), iParse < 0 ? 8005 : kPrintPacketEventID);
  if (iParse < 0) return;

  R.Step(7500);
  Debug(R, "Report.");
  tReportRec report;
  LoadReportFromGRNPage(task.GRNPage, R.TraceText(), report);
  task.Report = report;

  R.Step(8000);
  Debug(R, "Task file.");
  const std::string sFile = TaskFileName(task, "TXT", false);
  if (!sFile.empty() && !platform::WriteFileAtomic(sFile, sPacket))
    Debug(R, "'" + sFile + "' not written.");
  if (sFile.empty()) {
    // No file for the tool to work on (a date or incident the file name cannot hold): started
    // without one, it would only look for an update of itself on the maker's host.
    Debug(R, "No task file name. " + std::string(kPelvaneProgram) + " not run.");
  } else if (FileExists(kPelvaneProgram)) {
    R.Step(8100);
    HandToPelvane(R, Road, sFile);
  } else {
    Debug(R, std::string(kPelvaneProgram) + " Missing!");
  }

  R.Step(9000);
  Debug(R, "Unit filter.");
  const auto settings = gVQXSettings.Get();
  if (!UnitFilterPasses(task.GRNPage.ORQUnit, task.Report.AttachedORQUnits, settings->ProcessORQUnits)) {
    Road.iResult = -26;
    return;
  }

  R.Step(10000);
  Debug(R, "Duplicate filter.");
  const std::string sKey = std::string(task.GRNPage.ORQ ? "S" : "C") + Incident4(task.GRNPage.MFSIncNo) +
                           task.GRNPage.ORQUnit + ",";
  bool bSeen;
  std::string sList;
  {
    std::lock_guard<std::mutex> g(gDINsLock);
    bSeen = Pos(sKey, gProcessedDINs) > 0;
    if (!bSeen) gProcessedDINs += sKey;
    sList = gProcessedDINs;
  }
  R.Step(10010);
  WriteEventLog("PRINT:Processed DINs: \"" + sList + "\" [" + kUnit + "10010]", false);
  if (bSeen) {
    R.Step(10020);
    Road.iResult = -27;
    WriteEventLog("PRINT:RFA already processed (" + sKey.substr(0, sKey.size() - 1) + ") [" + kUnit + "10020]",
                  false);
    return;
  }

  R.Step(12000);
  Debug(R, "Printing switch.");
  if (settings->EnablePrinting != kPrintingOn) {
    R.Step(12100);
    Road.iResult = -28;
    WriteEventLog(std::string("Printing is disabled. [") + kUnit + "12100]", false);
    return;
  }

  R.Step(13000);
  Debug(R, "CFS task.");
  if (!task.GRNPage.ORQ) {
    Road.iResult = -24;
    WriteEventLog(std::string("CFS Task. [") + kUnit + "13000]", false);
    if (!settings->PrintCFSTasks) return;
  }

  R.Step(14000);
  Debug(R, "Default printer.");
  std::unique_ptr<platform::TPrinter> printer;
  bool bWeHaveADefaultPrinter = false;
  try {
    printer = platform::NewPrinter();
    bWeHaveADefaultPrinter = printer && printer->SelectDefault();
  } catch (...) {
    R.Step(14100);
    bWeHaveADefaultPrinter = false;
  }
  if (!bWeHaveADefaultPrinter) {
    Road.iResult = -29;
    WriteEventLog("No default printer. [" + std::string(kUnit) + IntToStr(R.Log.Trace) + "]", false);
    return;
  }

  // The QR picture is fetched only for a sheet that will be printed.
  R.Step(14500);
  Debug(R, "QR code.");
  std::string sQRFile = "QR-" + FormatDateTime("yyyymmdd", task.GRNPage.DateTime) + "-INC" +
                        Incident4(task.GRNPage.MFSIncNo) + ".jpg";
  if (!FileExists(sQRFile)) {
    std::string sFullPath;
    GenerateQRCode(
        std::string("https://") + kMakerWebHost + kTaskStatusPath + IntToStr(task.GRNPage.ID), 150,
        sFullPath, sQRFile);
    sQRFile = sFullPath;
  }

  R.Step(15000);
  Debug(R, "Print.");
  NullTask(task);
  ParseRawTextToTask(sPacket, R.TraceText(), task);
  PrintSheet(R, Road, task, sSource, sQRFile, *printer);
}

}  // namespace

std::string ProcessedDINs() {
  std::lock_guard<std::mutex> g(gDINsLock);
  return gProcessedDINs;
}

void ClearProcessedDINs() {
  std::lock_guard<std::mutex> g(gDINsLock);
  gProcessedDINs.clear();
}

int64_t SetPelvaneDeadlineMs(int64_t iMs) { return gPelvaneDeadlineMs.exchange(iMs); }

bool UnitFilterPasses(const std::string &sORQUnit, const std::string &sAttached,
                      const std::string &sProcessORQUnits) {
  if (sProcessORQUnits == "*" || Pos(sORQUnit, sProcessORQUnits) > 0) return true;
  std::string L = sAttached;
  if (L.empty()) return false;
  if (L.back() == '.') L.back() = ',';
  if (Pos(",", L) == 0) return false;
  for (int iPasses = 1;; ++iPasses) {
    const std::string C = Copy(L, 1, 3);
    L = StringReplace(L, C + ",", "", true);
    // A code holding the list's comma names no unit (a page without one).
    if (Pos(",", C) == 0 && Pos(C, sProcessORQUnits) > 0) return true;
    if (Pos(",", L) == 0 || iPasses > 100) return false;
  }
}

void WaitForPelvaneRuns() { PelvaneRuns().WaitIdle(); }

void EndPelvaneRuns() { PelvaneRuns().End(); }

int32_t PrintPacket(const std::string &sPacket, const std::string &sSource,
                    const std::string &sCallingFunction) {
  std::unique_lock<std::mutex> serial(gDispatchLock);
  // The page's lines come out together, after those of the pages before it.
  auto hold = std::make_unique<tOutputHold>();
  int32_t iResult;
  {
    tRoutine R("ServiceMain.PrintPacket");
    tRoad road;
    road.sPacket = sPacket;
    road.pHold = hold.get();
    try {
      RunRoad(R, road, sSource);
    } catch (const std::exception &e) {
      R.Report(e, sCallingFunction,
               (road.bPrintStarted ? "ORQLib.TaskFileName=" + road.sJobTitle : std::string()) +
                   " (DefaultPrinterName=" + gGlobalSettings.DefaultPrinterName + ")");
    } catch (...) {
      R.ReportUnknown(sCallingFunction,
                      " (DefaultPrinterName=" + gGlobalSettings.DefaultPrinterName + ")");
    }
    // A run that found no room waits for it now that the sheet is out.
    if (road.Pelvane) PelvaneRuns().Push(*road.Pelvane, kPelvaneRoomWaitMs, true);
    Syslog(kPrintPacketEventID, std::string(kUnit) + "finally iResult=" + IntToStr(road.iResult) +
                                    " (" + RCtoStr(road.iResult) + "). sPacket=\"" + road.sPacket +
                                    "\"");
    iResult = road.iResult;
  }
  // The next page may go down the road while this one's lines still wait for its tool run.
  serial.unlock();
  hold.reset();
  return iResult;
}

}  // namespace vqx
