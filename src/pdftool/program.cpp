#include "pdftool/program.h"

#include <cstdio>
#include <functional>

#include "common/files.h"
#include "common/helpers.h"
#include "common/xov32.h"
#include "pdf/pdfdocument.h"
#include "pdftool/outcome.h"
#include "pdftool/scripts.h"
#include "pdftool/settings.h"
#include "pdftool/sheet.h"
#include "pdftool/update.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "taskdb/reftables.h"
#include "taskdb/tasks.h"
#include "taskdb/timetexts.h"
#include "tasklib/fetch.h"
#include "tasklib/orqlib.h"
#include "tasklib/orqsettings.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace vqx {

namespace {

// Console colours by the attribute numbers the program has always used.
enum tColour { kNormal = 7, kGreen = 10, kRed = 12 };

// Console texts.
constexpr const char *kSampleAddress = "12 MAIN ST ALPHAVILLE";
constexpr const char *kNoCrew = "{no crew attached} ";
constexpr const char *kUnitMismatch = "{unit mismatch} ";
constexpr const char *kEditHeadSuffix = "-EDIT-HEAD.JS";
constexpr const char *kAddCrewSuffix = "-ADDCREW.JS";

// Standard output, unbuffered, with colours only on a terminal. A failed write throws.
class tConsole {
public:
  tConsole() : bColours_(platform::StdoutIsTerminal()) {}
  // Text without a line end.
  void Write(const std::string &s) {
    if (!platform::WriteStdout(s)) throw EVQXError("I/O error writing to the console", "EInOutError");
  }
  void Line(const std::string &s = "") { Write(s + "\n"); }
  void Colour(tColour c) {
    if (!bColours_) return;
    Write(c == kGreen ? "\x1b[92m" : c == kRed ? "\x1b[91m" : "\x1b[0m");
  }

private:
  bool bColours_;
};

tConsole &Console() {
  static tConsole console;
  return console;
}

// " (D=" style elapsed text: milliseconds since dtStart, the trace step and ")".
std::string T(TDateTime dtStart, int iStep) {
  return FormatFloat("#,##0", (Now() - dtStart) * 86400000.0) + "ms,LogRec.Trace:=" + std::to_string(iStep) + ")";
}

void PostSyslog(int32_t iID, const std::string &sMessage) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Message = sMessage;
  PostSyslogMsg(rec);
}

// Loads one reference list, fetching its file first when it is missing or cannot be read as a
// list (a FIFO, socket or device, or a file larger than any list, under its name).
void LoadList(const std::string &sTitle, const std::string &sFile, int iStep,
              const std::function<void(tRC &)> &Load, const std::string &sCaller) {
  tConsole &con = Console();
  con.Write("  Loading " + sTitle + "...");
  if (!FileExists(sFile) || SpecialFileAt(sFile) || TooLargeFileAt(sFile)) {
    con.Write("  Downloading...");
    tRC fetched;
    GetFileFromZellico(sFile, sCaller, fetched);
  }
  const TDateTime dtStart = Now();
  tRC rc;
  Load(rc);
  con.Line(RCtoStr(rc.AsInt) + " (D=" + T(dtStart, iStep));
  if (rc.AsInt >= 0) con.Line("    " + std::to_string(rc.AsInt) + " records loaded.");
}

void UsageText(const std::string &sProgram) {
  tConsole &con = Console();
  const TDateTime now = Now();
  con.Line(" Usage: " + sProgram + " {Task_Id} or {Pager_String} or {File_Name}");
  con.Line();
  con.Line(" Eg:- ");
  con.Line();
  con.Line(" " + sProgram + " " + std::to_string(GetIDFromDateAndMFSIncNo(1, true, now)));
  con.Line();
  con.Line("  -or- ");
  con.Line();
  con.Line(" " + sProgram + " \"" + SamplePage(FormatDateTime("dd/mm/yy hh:nn", now)) + "\"");
  con.Line();
  con.Line("  -or- ");
  con.Line();
  con.Line(" " + sProgram + " Task-" + IntToStrDigits(Year(), 4) + FormatDateTime("mmdd", now) + "-INC0001.txt");
  con.Line();
}

// The entries a file name or pattern matches: folder part (as given, with its "/") and names.
struct tMatches {
  std::string Folder;
  std::vector<std::string> Names;
};

tMatches Matches(const std::string &sArg) {
  tMatches m;
  const size_t slash = sArg.rfind('/');
  const std::string sPattern = slash == std::string::npos ? sArg : sArg.substr(slash + 1);
  if (slash != std::string::npos) m.Folder = sArg.substr(0, slash + 1);
  if (sPattern.empty()) return m;
  if (!m.Folder.empty() && !platform::IsDirectory(m.Folder)) return m;
  m.Names = platform::ListByPattern(m.Folder, sPattern, false);
  return m;
}

// Writes the version file whole under a temporary name of its own making and renames it into
// place, so a copy of the program starting at the same moment never reads half of it and a link
// planted under either name is never written through. Rewritten on every run, so it is not
// forced to disk first.
void WriteVersionFile(const std::string &sFile, const std::string &sVersion) {
  platform::WriteFileAtomic(sFile, sVersion, 0644, false);
}

}  // namespace

std::string SamplePage(const std::string &sDateTime) {
  return "MFS: *CFSRES INC:S0001 " + sDateTime + " RESPOND FLOODING SALVAGE P1 " + kSampleAddress +
         " MAP:ADL 143 A1 ,==WATER FLOODING THROUGH FRONT DOOR :ADL202 ADL203 CAR20 GLO449 HOOKLIFT01 MET20_29 "
         "PPT20_01 STM401 YBR20_01 QHB20_01 :";
}

namespace {
// The red line of a failure that escaped task processing; a console that fails too stays silent.
void ShowFailure(const std::string &sReport, const std::string &sMsg) {
  tConsole &con = Console();
  try {
    con.Colour(kRed);
    con.Line(" ProcessData() failed: " + sMsg + " (" + sReport + ")");
    con.Colour(kNormal);
  } catch (...) {
  }
}
}  // namespace

bool ProcessData(const std::string &sData, bool bFromDB) {
  tRoutine R("ProcessData()");
  tConsole &con = Console();
  const int iNotWrittenBefore = WriteFailures().iCount;
  try {
    if (sData.empty()) {
      con.Write(RCtoStr(-18));
      return false;
    }
    R.Step(200);
    tTaskRec Task;
    NullTask(Task);
    const int32_t iID = StrToIntDef(sData, 0);
    if (bFromDB && iID > 0) {
      Task.ID = iID;
      tTaskRec Loaded = Task;
      LoadTaskFromFDB(Task, R.TraceText(), Loaded);
      Task = std::move(Loaded);
    } else {
      ParseRawTextToTask(sData, R.TraceText(), Task);
    }
    R.Step(300);
    if (Task.RC.AsInt < 0) {
      con.Line("  Task.RC " + std::to_string(Task.RC.AsInt) + " (" + Task.RC.AsStr + ")");
      return false;
    }
    R.Step(400);
    TPdfDocument doc;
    con.Write(" PDF: ");
    const TDateTime dtStart = Now();
    R.Step(500);
    const tRC sheet = Pelvane(Task, Task.GRNPage.RawText, doc, true, "");
    if (sheet.AsInt >= 0) {
      R.Step(600);
      con.Colour(kGreen);
      con.Line(sheet.AsStr + " ");
      con.Colour(kNormal);
      con.Write(" Attach Crew JS: ");
      tRC crew;
      Generate_AddCrewToTaskJS(Task, false, R.TraceText(), crew);
      con.Colour(kGreen);
      con.Line(crew.Count == 0 ? std::string(kNoCrew) : crew.AsStr + " ");
      con.Colour(kNormal);
      R.Step(700);
      con.Write(" Edit task JS: ");
      con.Colour(kGreen);
      con.Line(StringReplace(crew.AsStr, kAddCrewSuffix, kEditHeadSuffix, false, true) + " ");
      con.Colour(kNormal);
      R.Step(800);
      con.Write(" Incident Detail JS: ");
      tRC detail;
      Generate_AddIncidentDetailToTaskJS(Task, false, R.TraceText(), detail);
      if (detail.AsInt == 26) {
        con.Line(kUnitMismatch);  // nothing was written: no file name to show
      } else {
        con.Colour(kGreen);
        con.Line(detail.AsStr + " ");
        con.Colour(kNormal);
      }
    } else {
      R.Step(5120);
      const std::string sLine = "ORQLib.Pelvane(" + std::to_string(Task.ID) + ").RC.File=\"\" RC=" +
                                std::to_string(sheet.AsInt) + " \"" + RCtoStr(sheet.AsInt) + "\" v" +
                                gGlobalSettings.Version + " LogRec.Trace:=5120 (D=" + T(dtStart, 5120);
      PostSyslog(1, sLine);
      con.Colour(kRed);
      con.Line(sLine);
      con.Colour(kNormal);
      return false;
    }
    // A script that could not be written is reported where it failed.
    return WriteFailures().iCount == iNotWrittenBefore;
  } catch (const std::exception &e) {
    // Reported, shown and passed over: the next input is still processed.
    ShowFailure(R.Report(e, "Main()"), e.what());
  } catch (...) {
    ShowFailure(R.ReportUnknown("Main()"), "unknown exception");
  }
  return false;
}

namespace {
// The report's file name in red; a console that fails too stays silent.
void ShowReport(const std::string &sReport) {
  tConsole &con = Console();
  try {
    con.Colour(kRed);
    con.Line(sReport);
    con.Colour(kNormal);
  } catch (...) {
  }
}
}  // namespace

int Main(const std::vector<std::string> &Args) {
  const TDateTime dtStart = Now();
  tRoutine R("Main()");
  tConsole &con = Console();
  const std::string sArg = Args.size() > 1 ? Args[1] : std::string();
  int iExit = kPelvaneExitEscaped;
  int32_t iCount = 0;
  // Records not made, and whether one of them failed for a cause that passes.
  int iNotMade = 0;
  bool bTryAgain = false;
  try {
    gGlobalSettings.Version = kPelvaneVersion;
    gGlobalSettings.MakerName = "Zellico";
    GetHostName();
    gGlobalSettings.SelfName = kPelvaneSelfName;
    gGlobalSettings.ExceptionFileName =
        std::string(kExceptionFilePrefix) + "{selfname}-{timestamp}.XML";
    gGlobalSettings.StartTime = dtStart;
    gGlobalSettings.CallDelta = 0;
    gGlobalSettings.DBConnections = 0;
    SetPathToEXEPath();
    SetORQLibBuild(tORQLibBuild::Tool);
    InstallSuburbDatabaseLoader();
    R.Step(200);
    PostSyslog(50000, "START v" + gGlobalSettings.Version + " ParamStr(1)=\"" + sArg + "\"");
    R.Step(300);
    WriteVersionFile(gGlobalSettings.Path + gGlobalSettings.SelfName + kVersionFileSuffix,
                     gGlobalSettings.Version);
    R.Step(400);
    gORQSettings.Set(InitORQSettings(gGlobalSettings.Path));
    R.Step(500);
    tFileVersion Version;
    GetExeVersion("", Version);
    R.Step(600);
    con.Line();
    con.Line(" Version: " + Version.AsString + " Started at " + FormatDateTime("dd/mm/yy hh:nn", Now()));
    R.Step(700);
    const std::string sHost = gORQSettings.Get()->WWWHost;
    if (sArg.empty()) {
      R.Step(800);
      con.Write(" Checking for update...");
      const tFileUpdate Update = GetUpdateVersion(UpdateDocumentURL(sHost), Version);
      if (Update.UpdateRequired) {
        con.Line();
        con.Line(" An update is available for download. Download from:-");
        con.Line(" " + UpdateDownloadURL(sHost));
        con.Line();
      } else {
        con.Line("  No update required.");
        con.Line();
      }
      R.Step(900);
      UsageText(ExtractFileName(Args.empty() ? std::string(kPelvaneSelfName) : Args[0]));
    } else {
      R.Step(1100);
      LoadList("SUBURBS.XML", "SUBURBS.XML", 1110,
               [](tRC &rc) { LoadSuburbArrayFromXML("SUBURBS.XML", rc); }, R.TraceText());
      LoadList("ORQUNITS.XML", "ORQUNITS.XML", 1120,
               [](tRC &rc) { LoadORQUnitsArrayFromXML("orqunits.xml", rc); }, R.TraceText());
      LoadList("TASKTYPES.XML", "TASKTYPES.XML", 1120, [](tRC &rc) { LoadTaskTypesFromXML(rc); }, R.TraceText());
      con.Line();
      R.Step(1200);
      const tMatches matches = StrToIntDef(sArg, 0) > 0 ? tMatches{} : Matches(sArg);
      if (StrToIntDef(sArg, 0) > 0) {
        R.Step(1400);
        TDateTime dtStep = Now();
        con.Write("  Have a Task ID -> Connecting to DB...");
        if (!InitDB()) {
          con.Line("Fail! (D=" + T(dtStep, 1400));
          ++iNotMade;
          // A database the settings name may be back later; none named stays so.
          bTryAgain = !gORQSettings.Get()->DBPath.empty();
        } else {
          con.Line("Done. (D=" + T(dtStep, 1400));
          con.Line("    Connected to " + gORQSettings.Get()->DBPath);
          con.Write("  LoadMemberArrayFromFDB...");
          dtStep = Now();
          gMembers.Set(LoadMemberArrayFromFDB(kHomeUnit, "Name", "T", R.TraceText()));
          con.Line("Done. (D=" + T(dtStep, 1400));
          con.Line("    " + std::to_string(gMembers.Get()->size()) + " records loaded.");
          R.Step(1500);
          if (!ProcessData(sArg, true)) ++iNotMade;
        }
      } else if (!matches.Names.empty()) {
        R.Step(1600);
        const size_t iTotal = matches.Names.size();
        for (const std::string &sName : matches.Names) {
          // Each match is read by the path that matched it.
          const std::string sPath = matches.Folder + sName;
          if (platform::IsDirectory(sPath)) continue;
          ++iCount;
          con.Write(" (" + FormatFloat("#,##0.0", static_cast<double>(iCount) / static_cast<double>(iTotal) * 100.0) +
                    "%) Processing " + sName);
          if (!ProcessData(FileToBin(sPath), false)) ++iNotMade;
        }
        con.Line();
      } else {
        R.Step(1700);
        if (Pos(".TXT", UpperCase(sArg)) > 0) {
          con.Colour(kRed);
          con.Line(" File not found \"" + sArg + "\"");
          con.Colour(kNormal);
          ++iNotMade;
        } else {
          con.Write(" Processing \"" + sArg + "\"");
          if (!ProcessData(sArg, false)) ++iNotMade;
          iCount = 1;
        }
        con.Line();
      }
    }
    iExit = iNotMade > 0 ? kPelvaneExitNotMade : kPelvaneExitDone;
  } catch (const std::exception &e) {
    ShowReport(R.Report(e, ""));
    iExit = kPelvaneExitEscaped;
  } catch (...) {
    ShowReport(R.ReportUnknown(""));
    iExit = kPelvaneExitEscaped;
  }
  // A record that failed for want of room (or with the database away) is one to make again.
  if (iExit != kPelvaneExitDone && (bTryAgain || WriteFailures().bNoRoom))
    iExit = kPelvaneExitTryAgain;
  const std::string sDone = "Finally done. " + std::to_string(iCount) + " records were processed. ParamStr(1)=\"" +
                            sArg + "\" (" + FormatFloat("#,##0", (Now() - dtStart) * 86400000.0) + "ms.)";
  PostSyslog(50000, sDone);
  try {
    con.Line(sDone);
  } catch (...) {
  }
  return iExit;
}

}  // namespace vqx
