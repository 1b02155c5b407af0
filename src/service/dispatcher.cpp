#include "service/dispatcher.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/outside.h"
#include "common/xov32.h"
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

// The PDF tool's run on a page's task file. It runs on a thread of its own while the road goes
// on to the page's sheet, so the sheet is made and sent meanwhile; what the road logs after the
// start is held (tOutputHold) until Finish has logged the run's end, so the event log and the
// syslog read exactly as if the road had waited for the run. A stop cuts the run short as before.
class tPelvaneRun {
public:
  tPelvaneRun() = default;
  ~tPelvaneRun() { Finish(); }
  tPelvaneRun(const tPelvaneRun &) = delete;
  tPelvaneRun &operator=(const tPelvaneRun &) = delete;

  // Starts the tool on sFile; sTrace is the road's trace text of the run (for its end line).
  void Start(const std::string &sFile, const std::string &sTrace) {
    sFile_ = sFile;
    sTrace_ = sTrace;
    bStarted_ = true;
    std::vector<std::string> args{platform::ResolvePath(kPelvaneProgram), sFile};
    const std::string sFolder = gGlobalSettings.Path;
    const int64_t iDeadline = gPelvaneDeadlineMs.load();
    Hold_ = std::make_unique<tOutputHold>();
    try {
      Thread_ = std::thread([this, args, sFolder, iDeadline] {
        GetDosOutput(args, true, sFolder, sOutput_, iDeadline);
      });
    } catch (const std::system_error &) {
      // No thread to be had: the road waits for the run here.
      Hold_.reset();
      GetDosOutput(args, true, sFolder, sOutput_, iDeadline);
      Finish();
    }
  }

  // Waits for the run's end and logs it, then lets the road's held lines out; nothing when no
  // run was started (or it has been finished).
  void Finish() {
    if (!bStarted_) return;
    bStarted_ = false;
    if (Thread_.joinable()) Thread_.join();
    const auto ended = [this] {
      Syslog(58005, sTrace_ + " " + kPelvaneProgram + " ended.");
      WriteEventLog("PRINT:'" + sFile_ + "' saved. [" + kUnit + "8200]", true);
    };
    if (Hold_)
      Hold_->Release(ended);
    else
      ended();
    Hold_.reset();
  }

private:
  bool bStarted_ = false;
  std::string sFile_, sTrace_, sOutput_;
  std::unique_ptr<tOutputHold> Hold_;
  std::thread Thread_;
};

// What one page carries down the road: its result, its text as changed on the way, the print
// job's title once printing has begun (for the exception report) and the PDF tool's run.
struct tRoad {
  int32_t iResult = -33;
  std::string sPacket;
  std::string sJobTitle;
  bool bPrintStarted = false;
  tPelvaneRun Pelvane;
};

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
  if (FileExists(kPelvaneProgram)) {
    R.Step(8100);
    Debug(R, "Running " + std::string(kPelvaneProgram) + " " + sFile, 58005);
    // The road goes on while the tool runs; PrintPacket finishes the run (step 8200).
    Road.Pelvane.Start(sFile, R.TraceText());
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

  R.Step(11000);
  Debug(R, "QR code.");
  std::string sQRFile = "QR-" + FormatDateTime("yyyymmdd", task.GRNPage.DateTime) + "-INC" +
                        Incident4(task.GRNPage.MFSIncNo) + ".jpg";
  if (!FileExists(sQRFile)) {
    std::string sFullPath;
    GenerateQRCode(std::string("https://") + kMakerWebHost + kTaskStatusPath + IntToStr(task.GRNPage.ID), 150,
                   sFullPath, sQRFile);
    sQRFile = sFullPath;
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

int32_t PrintPacket(const std::string &sPacket, const std::string &sSource,
                    const std::string &sCallingFunction) {
  std::lock_guard<std::mutex> serial(gDispatchLock);
  tRoutine R("ServiceMain.PrintPacket");
  tRoad road;
  road.sPacket = sPacket;
  try {
    RunRoad(R, road, sSource);
  } catch (const std::exception &e) {
    road.Pelvane.Finish();
    R.Report(e, sCallingFunction,
             (road.bPrintStarted ? "ORQLib.TaskFileName=" + road.sJobTitle : std::string()) +
                 " (DefaultPrinterName=" + gGlobalSettings.DefaultPrinterName + ")");
  } catch (...) {
    road.Pelvane.Finish();
    R.ReportUnknown(sCallingFunction, " (DefaultPrinterName=" + gGlobalSettings.DefaultPrinterName + ")");
  }
  road.Pelvane.Finish();
  Syslog(kPrintPacketEventID, std::string(kUnit) + "finally iResult=" + IntToStr(road.iResult) + " (" +
                                  RCtoStr(road.iResult) + "). sPacket=\"" + road.sPacket + "\"");
  return road.iResult;
}

}  // namespace vqx
