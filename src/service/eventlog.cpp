#include "service/eventlog.h"

#include "common/files.h"
#include "common/xov32.h"
#include "platform/datagram.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "service/maker.h"
#include "service/settings.h"
#include "tasklib/feedbuffer.h"
#include "tasklib/orqsettings.h"

namespace vqx {

namespace {

std::string Element(const char *sName, const std::string &sValue) {
  return std::string("<") + sName + ">" + sValue + "</" + sName + ">";
}

std::string TrueFalse(bool b) { return b ? "True" : "False"; }

// "?!*" and "TASK-*.PDF" in any case, the first without the general matcher and the second
// only for names that can match.
bool IsMarkedName(const std::string &n) { return n.size() >= 2 && n[1] == '!'; }
bool IsTaskPdfName(const std::string &n) {
  return n.size() >= 9 && (n[0] == 'T' || n[0] == 't') && platform::WildcardMatch("TASK-*.PDF", n);
}

// The file counts the status datagram carries: the exception, debug and unknown-suburb files
// ("?!*" files by their first letter), the "D!" entries and the task PDFs ("TASK-*.PDF"), as
// their own counting routines give them. The folder's names are kept current with a count of
// the task PDFs (a folder may keep years of them) and the few "?!*" names, so a count costs
// the "?!*" entries, whatever else the folder holds.
void CountFilesForStatus() {
  tRoutine R("xov32.SetGlobalExceptionAndDebugFileCount", true);
  const std::string dir = platform::ProgramFolder();
  const auto files = platform::Files();
  size_t nPdf = 0;
  std::vector<std::string> names;
  if (!files->CountFolderNames(dir, IsTaskPdfName, nPdf) ||
      !files->ListFewFolderNames(dir, IsMarkedName, names))
    return;
  int32_t e = 0, d = 0, u = 0, orqDebug = 0;
  for (const std::string &n : names) {
    if (n[0] == 'D' || n[0] == 'd') ++orqDebug;
    platform::tFileInfo info;
    if (!files->Stat(dir + n, info, false)) continue;  // gone meanwhile
    if ((info.IsLink && !files->Stat(dir + n, info)) || info.IsFolder) continue;
    if (n[0] == 'E') ++e;
    if (n[0] == 'D') ++d;
    if (n[0] == 'U') ++u;
  }
  R.Step(200);
  const auto pdf = static_cast<int32_t>(nPdf);
  gGlobalSettings.ExceptionFileCount = e;
  gGlobalSettings.DebugFileCount = d;
  gGlobalSettings.UnknownSuburbFileCount = u;
  gORQSettings.Update([orqDebug, pdf](tORQSettings &s) {
    s.ORQDebugFileCount = orqDebug;
    s.TaskPDFFileCount = pdf;
  });
}

}  // namespace

std::string EventLogFileName(TDateTime dt) {
  return "VQXSRVC-EventLog-" + FormatDateTime("ddd", dt) + ".txt";
}

void WriteEventLog(const std::string &sText, bool bSendStatus, int32_t iJournal) {
  tRoutine R("Lib.WriteEventLog");
  // Before the file: a full disk does not keep it from the journal.
  if (iJournal == 0 && (sText.starts_with("START:") || sText.starts_with("STOP:")))
    iJournal = kJournalNotice;
  if (iJournal > 0) JournalLine(iJournal, sText);
  try {
    const TDateTime now = Now();
    SaveStringToFile(FormatDateTime("dd/mm/yy hh:nn:ss.zzz", now) + " " + gGlobalSettings.SelfName +
                         " " + sText + "\r\n",
                     EventLogFileName(now), true, R.TraceText());
    R.Step(200);
    if (bSendStatus) PhoneHomeUDP15171(sText);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

std::string StatusDatagramText(const std::string &sEvent) {
  const auto vqx = gVQXSettings.Get();
  const auto orq = gORQSettings.Get();
  tMachineUpTime up;
  MachineUpTime(up);
  const TDateTime lastPDW = gVQXSettings.LastPDWLogDateTime.load();
  std::string t = "<PhoneHome><" + gGlobalSettings.SelfName + "> v" + gGlobalSettings.Version;
  t += Element("DateTime", FormatDateTime("dd/mm/yy hh:nn:ss", Now()));
  t += Element("DaysOfLogFilesRetained", IntToStr(gGlobalSettings.Log.DaysOfLogFilesRetained));
  t += Element("DebugFileCount", IntToStr(orq->ORQDebugFileCount));
  t += Element("DefaultPrinterName", gGlobalSettings.DefaultPrinterName);
  t += Element("EnablePrinting", IntToStr(vqx->EnablePrinting));
  t += Element("Event", sEvent);
  t += Element("ExceptionFileCount", IntToStr(gGlobalSettings.ExceptionFileCount.load()));
  t += Element("HostName", gGlobalSettings.HostName);
  t += Element("LastPDWLogFileLength", IntToStr(gVQXSettings.LastPDWLogFileLength.load()));
  t += Element("LastVQXLogFileDateTime",
               lastPDW == 0 ? std::string() : FormatDateTime("dd/mm/yyyy hh:nn:ss", lastPDW));
  t += Element("MachineUpTime", up.AsString);
  t += Element("Path", gGlobalSettings.Path);
  t += Element("VQXSrvcSettingsFilePath", vqx->VQXSrvcSettingsFilePath);
  t += Element("VQXSrvcVersion", FileToBin(kVQXVersionFileName));
  t += Element("VQXUDPPort", IntToStr(vqx->UDPListenPort));
  t += Element("PDWLogPath", vqx->PDWLogPath);
  t += Element("PrintTestPageAtStartup", TrueFalse(vqx->PrintTestPageAtStartup));
  t += Element("ProcessZellicoTCPFeed", TrueFalse(vqx->ProcessZellicoTCPFeed));
  t += Element("SelfName", gGlobalSettings.SelfName);
  t += Element("SerialComms", vqx->SerialComms);
  t += Element("ProcessORQUnits", vqx->ProcessORQUnits);
  t += Element("TaskPDFFileCount", IntToStr(orq->TaskPDFFileCount));
  t += Element("UDPAddr", vqx->UDPAddr);
  t += Element("URI", orq->URI);
  t += Element("UserName", gGlobalSettings.UserName);
  t += Element("Version", gGlobalSettings.Version);
  t += Element("WWWHost", orq->WWWHost);
  t += Element("WWWHostAlt", orq->WWWHostAlt);
  t += "</PhoneHome>";
  return t;
}

bool PhoneHomeUDP15171(const std::string &sEvent) {
  try {
    // The files are counted only for a datagram that goes out.
    std::string sError;
    return platform::SendMadeDatagram(
        kMakerWebHost, kStatusPort,
        [&sEvent] {
          CountFilesForStatus();
          return StatusDatagramText(sEvent);
        },
        sError);
  } catch (...) {
    return false;
  }
}

}  // namespace vqx
