#include "service/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/outside.h"
#include "common/pelvaneexit.h"
#include "common/xov32.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "platform/printer.h"
#include "service/eventlog.h"
#include "service/maker.h"
#include "service/pelvaneruns.h"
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
std::atomic<int64_t> gPelvaneRetryFirstMs{kPelvaneRetryFirstMs};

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

// The trace of the hand-over step, which the lines of a run name.
const std::string kRunTrace = std::string(kUnit) + "8100";

// The lines of one run of the PDF tool: its start, its end, or why it was not made.
void RunStarts(const std::string &sFile) {
  Syslog(58005, kRunTrace + " Running " + kPelvaneProgram + " " + sFile);
}
void RunEnded(const std::string &sFile) {
  Syslog(58005, kRunTrace + " " + kPelvaneProgram + " ended.");
  WriteEventLog("PRINT:'" + sFile + "' saved. [" + kUnit + "8200]", true);
}
// A run that ended without making what it was asked: how it ended and what comes of it.
void RunNotSaved(const std::string &sFile, const std::string &sHow, const std::string &sThen) {
  Syslog(58005, kRunTrace + " " + sHow + ": " + sFile + " not saved" + sThen + ".");
  WriteEventLog("PRINT:'" + sFile + "' not saved: " + sHow + sThen + ". [" + kUnit + "8200]", true);
}
void RunNotMade(const std::string &sFile, const std::string &sWhy) {
  Syslog(58005, kRunTrace + " " + kPelvaneProgram + " not run: " + sWhy + ".");
  WriteEventLog(
      "PRINT:'" + sFile + "', " + kPelvaneProgram + " not run: " + sWhy + ". [" + kUnit + "8100]",
      true, kJournalWarning);
}

// Why runs are passed over without the tool: the reason for one run, and for several.
struct tNotRunWhy {
  const char *sOne;
  const char *sMany;
};
constexpr tNotRunWhy kTaskFileMissing{"the task file is missing", "their task files are missing"};
constexpr tNotRunWhy kCannotStart{"Pelvane cannot be started", "Pelvane cannot be started"};

// Runs passed over one after another for the same reason (a list of runs whose task files are
// gone goes by thousands a second) are said in one line when the next run is made or the list
// runs dry: the single run's own line, or their number with the first and the last.
class tNotRunBurst {
public:
  bool Empty() const { return iCount_ == 0; }
  void Add(const std::string &sFile, const tNotRunWhy &Why) {
    if (iCount_ > 0 && Why_ != &Why) Say();
    if (iCount_++ == 0) sFirst_ = sFile;
    sLast_ = sFile;
    Why_ = &Why;
  }
  void Say() {
    if (iCount_ == 1) {
      RunNotMade(sFirst_, Why_->sOne);
    } else if (iCount_ > 1) {
      const std::string sCount = std::to_string(iCount_);
      Syslog(58005, kRunTrace + " " + kPelvaneProgram + " not run for " + sCount +
                        " runs: " + Why_->sMany + ".");
      WriteEventLog("PRINT:" + sCount + " runs from '" + sFirst_ + "' to '" + sLast_ + "', " +
                        kPelvaneProgram + " not run: " + Why_->sMany + ". [" + kUnit + "8100]",
                    true, kJournalWarning);
    }
    iCount_ = 0;
  }

private:
  size_t iCount_ = 0;
  std::string sFirst_, sLast_;
  const tNotRunWhy *Why_ = nullptr;
};

// How long a run that a termination signal ended waits for the stop that may have sent it: the
// service manager signals every process of the service at once, and the tool may end before
// the service has begun its stop.
constexpr int64_t kStopAfterSignalMs = 5000;

enum class tRunEnd { Made, CutShort, NotStarted, NotMade, TryAgain };

// The wait before the next try of a run the tool could not make for a cause that passes, after
// its iTry-th try.
int64_t RetryWaitMs(int iTry) {
  int64_t iMs = gPelvaneRetryFirstMs.load();
  for (int i = 1; i < iTry; ++i) iMs *= 2;
  return iMs;
}

std::string SecondsText(int64_t iMs) {
  return FormatFloat("0.#", static_cast<double>(iMs) / 1000.0);
}

// How a run that made nothing ended.
std::string RunEndText(const platform::tChildResult &r, int64_t iDeadlineMs) {
  if (r.TimedOut)
    return std::string(kPelvaneProgram) + " was killed at its time limit of " +
           SecondsText(iDeadlineMs) + " s";
  if (r.Signal != 0)
    return std::string(kPelvaneProgram) + " was ended by " + platform::SignalName(r.Signal);
  std::string s =
      std::string(kPelvaneProgram) + " ended with exit status " + std::to_string(r.ExitCode);
  if (r.ExitCode == kPelvaneExitTryAgain)
    s += " (a cause that passes: no room on the disk, or the task database away)";
  return s;
}

// Makes try iTry of one run of the PDF tool on a task file. StopWithin(ms) tells whether the
// program stops, waiting up to ms for it. Only a run the tool ended with exit status 0 is saved.
// A run that ends badly (a signal, another exit status, the deadline's kill) while the program
// stops was cut short by the stop and stays listed; outside a stop it is said with how it ended,
// and is passed over (made again, it would end the same way) unless the tool could not make it
// for a cause that passes: that one is made again, up to kPelvaneTries times.
tRunEnd RunNow(const std::string &sFile, int iTry, const std::function<bool(int64_t)> &StopWithin) {
  tRoutine R("ServiceMain.PelvaneRun");
  RunStarts(sFile);
  bool bCut = false;
  platform::tChildResult r;
  const int64_t iDeadlineMs = gPelvaneDeadlineMs.load();
  try {
    R.Step(200);
    r = RunCommand({platform::ResolvePath(kPelvaneProgram), sFile}, gGlobalSettings.Path,
                   iDeadlineMs);
    // Made again at each start, it would fail the same way: it is passed over.
    if (!r.Started) return tRunEnd::NotStarted;
    R.Step(300);
    const bool bBadEnd = r.TimedOut || r.Signal != 0 || r.ExitCode != 0;
    bCut = bBadEnd && StopWithin(0);
    if (!bCut && !r.TimedOut && platform::IsTerminationSignal(r.Signal))
      bCut = StopWithin(kStopAfterSignalMs);
  } catch (const std::exception &e) {
    // A run that cannot be made is over all the same.
    R.Report(e, kRunTrace, sFile);
    RunNotSaved(sFile, "the run failed: " + std::string(e.what()), "");
    return tRunEnd::NotMade;
  }
  if (bCut) {
    Syslog(58005, kRunTrace + " " + kPelvaneProgram + " cut short by the stop: " + sFile +
                      " is run again at the next start.");
    return tRunEnd::CutShort;
  }
  if (!r.TimedOut && r.Signal == 0 && r.ExitCode == kPelvaneExitDone) {
    RunEnded(sFile);
    return tRunEnd::Made;
  }
  const std::string sHow = RunEndText(r, iDeadlineMs);
  if (r.TimedOut || r.Signal != 0 || r.ExitCode != kPelvaneExitTryAgain) {
    RunNotSaved(sFile, sHow, "");
    return tRunEnd::NotMade;
  }
  const std::string sTry = std::to_string(iTry) + " of " + std::to_string(kPelvaneTries);
  if (iTry >= kPelvaneTries) {
    RunNotSaved(sFile, sHow, "; given up after try " + sTry);
    return tRunEnd::NotMade;
  }
  RunNotSaved(sFile, sHow,
              "; try " + sTry + ", tried again in " + SecondsText(RetryWaitMs(iTry)) + " s");
  return tRunEnd::TryAgain;
}

std::atomic<tCutShortChildren> gCutShortChildren{&platform::CutShortRunningChildren};

// The PDF tool's runs: one at a time, in the order the pages came, on a thread of their own, so
// no page waits for any run. The runs still to be made are listed in the journal
// (tPelvaneRunList): a page never waits for room among them, a stop leaves them (and the run it
// cuts short) for the next start, and that start makes them first. The journal an earlier run
// left is read on the runs' thread: pages' runs listed meanwhile are written behind its runs.
class tPelvaneRuns {
public:
  // Starts reading the runs an earlier run of the program left and making them.
  void Resume(std::function<void(size_t)> OnLoaded) {
    std::lock_guard<std::mutex> g(m_);
    if (bResumed_ || bEnding_) return;
    bResumed_ = bLoading_ = true;
    OnLoaded_ = std::move(OnLoaded);
    StartThread();
  }
  // Lists a page's run behind those before it. False when it could not be listed.
  bool Add(const std::string &sFile) {
    std::unique_lock<std::mutex> g(m_);
    // The runs' thread may not have looked at the journal yet.
    if (bLoading_) List_.BeginLoad();
    const bool bListed = List_.Add(sFile);
    const bool bNews = List_.TakeWriteFailureNews();
    if (bListed && !bEnding_) StartThread();
    cv_.notify_all();
    g.unlock();
    if (bNews) {
      Syslog(58005, kRunTrace + " The list of " + kPelvaneProgram + " runs (" + kPelvaneRunsFile +
                        ") cannot be written: runs are kept in memory only, a stop loses them.");
      WriteEventLog(std::string("PRINT:The list of ") + kPelvaneProgram +
                        " runs cannot be written: runs are kept in memory only, a stop loses "
                        "them. [" +
                        kUnit + "8100]",
                    true, kJournalWarning);
    }
    return bListed;
  }
  bool Ended() {
    std::lock_guard<std::mutex> g(m_);
    return bEnding_;
  }
  // True when the runs end for good, or once they do within iMs.
  bool EndWithin(int64_t iMs) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(iMs), [this] { return bEnding_; });
  }
  // Until no run is listed or running (or the runs have ended).
  void WaitIdle() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] {
      return bEnding_ || !bThread_ || (!bLoading_ && List_.Count() == 0 && !bBusy_);
    });
  }
  // The runs end for good: they learn of it first, then the one running is cut short, and it
  // and the listed ones stay listed for the next start (a list still being read is left as it
  // is). Returns what is left.
  tPelvaneRunsLeft End() {
    std::lock_guard<std::mutex> once(mEnd_);
    {
      std::lock_guard<std::mutex> g(m_);
      bEnding_ = true;
      bCancelLoad_ = true;
      cv_.notify_all();
    }
    gCutShortChildren.load()();
    if (Thread_.joinable()) Thread_.join();
    return Left();
  }
  tPelvaneRunsLeft Left() {
    std::lock_guard<std::mutex> g(m_);
    return List_.Left();
  }

private:
  // With m_ held. When no thread can be had, the runs stay listed until a later page starts one.
  void StartThread() {
    if (bThread_) return;
    if (Thread_.joinable()) Thread_.join();  // one that found the list unreadable, gone
    try {
      Thread_ = std::thread([this] { Work(); });
      bThread_ = true;
    } catch (const std::system_error &) {
    }
  }

  // Reads the journal an earlier run left, without holding m_ (pages list their runs
  // meanwhile); false when the runs ended first.
  bool Load(std::unique_lock<std::mutex> &g) {
    List_.BeginLoad();
    g.unlock();
    tPelvaneRunsRead read = List_.ReadForLoad(bCancelLoad_);
    g.lock();
    // A list read whole is taken even by a stop, so the stop can count its runs.
    if (bEnding_ && !read.bWhole) return false;
    const size_t iLeft = List_.EndLoad(std::move(read));
    if (bEnding_) return false;
    const size_t iSkipped = List_.SkippedAtLoad();
    const std::function<void(size_t)> OnLoaded = std::move(OnLoaded_);
    bLoading_ = false;
    bBusy_ = true;
    g.unlock();
    if (iSkipped > 0) {
      const std::string sCount = std::to_string(iSkipped);
      Syslog(58005, kRunTrace + " " + sCount + " line(s) of the list of " + kPelvaneProgram +
                        " runs passed over: they name no task text file of the program folder.");
      WriteEventLog("PRINT:" + sCount + " line(s) of the list of " + kPelvaneProgram +
                        " runs passed over: they name no task text file of the program folder. [" +
                        kUnit + "8100]",
                    true);
    }
    if (OnLoaded) OnLoaded(iLeft);
    g.lock();
    bBusy_ = false;
    cv_.notify_all();
    return true;
  }

  void Work() {
    std::unique_lock<std::mutex> g(m_);
    if (bLoading_ && !Load(g)) {
      bThread_ = false;
      cv_.notify_all();
      return;
    }
    tNotRunBurst notRun;
    for (;;) {
      tPelvaneRun run;
      const bool bRun = !bEnding_ && List_.Front(run);
      if (!bRun && !notRun.Empty()) {
        // The runs passed over are said before the list counts as idle.
        bBusy_ = true;
        g.unlock();
        notRun.Say();
        g.lock();
        bBusy_ = false;
        cv_.notify_all();
        continue;
      }
      if (!bRun) {
        cv_.wait(g, [this] { return bEnding_ || List_.Count() > 0; });
        if (bEnding_) break;
        if (List_.Front(run)) continue;
        // Runs listed only in a journal that cannot be read now: a later page tries again, the
        // next start makes them.
        break;
      }
      bBusy_ = true;
      // The tries of a run count while it stays first in the list (a start counts afresh).
      if (run.iSeq != iTriedSeq_) {
        iTriedSeq_ = run.iSeq;
        iTries_ = 0;
      }
      const int iTry = ++iTries_;
      g.unlock();
      tRunEnd end = tRunEnd::Made;
      try {
        if (!platform::PathExists(run.sFile)) {
          notRun.Add(run.sFile, kTaskFileMissing);
        } else {
          notRun.Say();
          end = RunNow(run.sFile, iTry, [this](int64_t iMs) { return EndWithin(iMs); });
          if (end == tRunEnd::NotStarted) notRun.Add(run.sFile, kCannotStart);
        }
      } catch (...) {
        // The run's own faults are reported where they happen.
      }
      g.lock();
      if (end == tRunEnd::TryAgain) {
        // It stays first, and the runs behind it wait with it: their cause is the machine's.
        cv_.wait_for(g, std::chrono::milliseconds(RetryWaitMs(iTry)), [this] { return bEnding_; });
      } else if (end != tRunEnd::CutShort) {
        List_.PopFront();
      }
      bBusy_ = false;
      cv_.notify_all();
    }
    bThread_ = false;
    cv_.notify_all();
  }

  std::mutex m_, mEnd_;
  std::condition_variable cv_;
  tPelvaneRunList List_;
  bool bBusy_ = false, bEnding_ = false, bThread_ = false, bResumed_ = false, bLoading_ = false;
  int64_t iTriedSeq_ = 0;  // the run last tried, and its tries so far
  int iTries_ = 0;
  std::atomic<bool> bCancelLoad_{false};
  std::function<void(size_t)> OnLoaded_;
  std::thread Thread_;
};

// Made once and kept to the end of the program: the stop ends its thread (EndPelvaneRuns).
tPelvaneRuns &PelvaneRuns() {
  static auto *runs = new tPelvaneRuns;
  return *runs;
}

// A fault on a page's road that the page would otherwise leave no trace of (no file can be made
// when no descriptor can be had, nor then an exception report): a syslog line, which leaves by a
// socket kept open, and an event log line.
void RoadFault(const tRoutine &R, const std::string &sWhat) {
  Syslog(8005, R.TraceText() + " " + sWhat + ".");
  WriteEventLog("PRINT:" + sWhat + ". [" + R.TraceText() + "]", false, kJournalError);
}

// What one page carries down the road: its result, its text as changed on the way, and the
// print job's title once printing has begun (for the exception report).
struct tRoad {
  int32_t iResult = -33;
  std::string sPacket;
  std::string sJobTitle;
  bool bPrintStarted = false;
  bool bRunListed = false;  // the page's Pelvane run is listed already (a road cut short before)
  bool bOutside = false;    // the road has begun to ask outside peers
};

// What a fault that broke a page's road off cost it: the sheet, once printing had begun.
std::string RoadBrokenText(const tRoad &Road, const std::string &sWhy) {
  return (Road.bPrintStarted ? "'" + Road.sJobTitle + "' not printed: " : "Page not handled: ") +
         sWhy;
}

// The hand-over of the page's task file to the PDF tool (step 8100): the run is listed behind the
// earlier pages' runs and made when their turn comes; the page goes on at once.
void HandToPelvane(const tRoutine &R, const std::string &sFile) {
  if (!PelvaneRuns().Add(sFile)) {
    RunNotMade(sFile, "the list of runs cannot be written");
    return;
  }
  Debug(R, std::string(kPelvaneProgram) + " run listed for " + sFile +
               (PelvaneRuns().Ended() ? ", made at the next start." : "."));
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
  if (!sFile.empty())
    if (const int iErr = platform::WriteFileAtomicErrno(sFile, sPacket); iErr != 0)
      RoadFault(R, "'" + sFile + "' not written. " + platform::ErrnoText(iErr));
  if (sFile.empty()) {
    // No file for the tool to work on (a date or incident the file name cannot hold): started
    // without one, it would only look for an update of itself on the maker's host.
    Debug(R, "No task file name. " + std::string(kPelvaneProgram) + " not run.");
  } else if (Road.bRunListed) {
    Debug(R, std::string(kPelvaneProgram) + " run listed before, by the road the stop cut short.");
  } else if (FileExists(kPelvaneProgram)) {
    R.Step(8100);
    HandToPelvane(R, sFile);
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
  Road.bOutside = true;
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

namespace {
thread_local bool gbLastRoadUnfinished = false;
}  // namespace

std::string ProcessedDINs() {
  std::lock_guard<std::mutex> g(gDINsLock);
  return gProcessedDINs;
}

void ClearProcessedDINs() {
  std::lock_guard<std::mutex> g(gDINsLock);
  gProcessedDINs.clear();
}

bool LastRoadUnfinished() { return gbLastRoadUnfinished; }

int64_t SetPelvaneDeadlineMs(int64_t iMs) { return gPelvaneDeadlineMs.exchange(iMs); }
int64_t SetPelvaneRetryFirstMs(int64_t iMs) { return gPelvaneRetryFirstMs.exchange(iMs); }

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

void ResumePelvaneRuns(std::function<void(size_t)> OnLoaded) {
  PelvaneRuns().Resume(std::move(OnLoaded));
}

void WaitForPelvaneRuns() { PelvaneRuns().WaitIdle(); }

tPelvaneRunsLeft EndPelvaneRuns() { return PelvaneRuns().End(); }
tPelvaneRunsLeft PelvaneRunsLeft() { return PelvaneRuns().Left(); }

tCutShortChildren SetPelvaneCutShort(tCutShortChildren Cut) {
  return gCutShortChildren.exchange(Cut);
}

int32_t PrintPacket(const std::string &sPacket, const std::string &sSource,
                    const std::string &sCallingFunction, bool bRunListed) {
  std::lock_guard<std::mutex> serial(gDispatchLock);
  tRoutine R("ServiceMain.PrintPacket");
  tRoad road;
  road.sPacket = sPacket;
  road.bRunListed = bRunListed;
  try {
    RunRoad(R, road, sSource);
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction,
             (road.bPrintStarted ? "ORQLib.TaskFileName=" + road.sJobTitle : std::string()) +
                 " (DefaultPrinterName=" + gGlobalSettings.DefaultPrinterName + ")");
    RoadFault(R, RoadBrokenText(road, e.what()));
  } catch (...) {
    R.ReportUnknown(sCallingFunction,
                    " (DefaultPrinterName=" + gGlobalSettings.DefaultPrinterName + ")");
    RoadFault(R, RoadBrokenText(road, "unknown exception"));
  }
  gbLastRoadUnfinished = road.bOutside && road.iResult != 3;
  // A sheet the print server has not accepted when the stop cut the road's outside requests
  // short is printed at the next start.
  const platform::tStopSignal *pCut = OutsideRequestStop();
  if (road.bOutside && road.iResult != 3 && pCut && pCut->Raised()) {
    road.iResult = kRoadCutShort;
    WriteEventLog(
        "PRINT:" + (road.sJobTitle.empty() ? std::string("Page") : "'" + road.sJobTitle + "'") +
            " not printed: cut short by the stop. [" + kUnit + "17100]",
        false);
  }
  Syslog(kPrintPacketEventID, std::string(kUnit) + "finally iResult=" + IntToStr(road.iResult) +
                                  " (" + RCtoStr(road.iResult) + "). sPacket=\"" + road.sPacket +
                                  "\"");
  return road.iResult;
}

}  // namespace vqx
