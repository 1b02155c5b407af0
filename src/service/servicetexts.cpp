/*
 * Builds the fixed texts the service writes to its event log and to its status, heartbeat, serial
 * and read-me files, writes the three test-page files, and runs the daily and per-minute
 * housekeeping. The text builders depend only on their arguments, the clock value passed in and
 * the header's constants. The three classes hold the only state. tServiceDay remembers the last
 * date it handled, so the dated-file purges run once per day. tHeartbeat remembers when its file
 * is next due, and tChangedFile remembers its last written text so it rewrites the file only when
 * that text changes.
 */
#include "service/servicetexts.h"

#include <cmath>

#include "common/files.h"
#include "common/xov32.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/useraccount.h"

namespace vqx {

namespace {

// Wraps the user and printer names in the install line, so an empty name still shows as "".
const std::string Q = "\"";
// The line end used throughout the serial status texts, matching the CRLF lines of the read-me
// body.
const std::string kCRLF = "\r\n";

// Builds the tag that closes an event text; for example, Step("tVQXService.ServiceCreate", 500)
// gives "[tVQXService.ServiceCreate:500]".
std::string Step(const std::string &sRoutine, int32_t iStep) {
  return "[" + sRoutine + ":" + IntToStr(iStep) + "]";
}

std::string TrueFalse(bool b) { return b ? "True" : "False"; }

// Time of day to the millisecond with no date, for example "14:05:09.123"; it starts each status
// line.
std::string Date6(TDateTime dt) { return FormatDateTime("hh:nn:ss.zzz", dt); }

}  // namespace

std::string InstallCheckText(bool bAnyEventLog, bool bInstalled, const std::string &sUserName,
                             const std::string &sPrinter, const std::string &sVersion) {
  // Any existing event log yields the START line, whatever bInstalled says; bInstalled then only
  // chooses "Elevated" or "not elevated".
  if (bAnyEventLog)
    return "START:User=" + Q + sUserName + Q + " DefaultPrinter=" + Q + sPrinter + Q + " (" +
           (bInstalled ? "Elevated" : "not elevated") + ")." + Step(kRoutineCreate, 500);
  if (bInstalled) return "INSTALL:OK  v" + sVersion + ". " + Step(kRoutineCreate, 500);
  // Neither flag set: the constant ends in "[tVQXService.ServiceCreate:", so appending "500]"
  // closes that tag with step 500.
  return std::string(kEventInstallFailed) + "500]";
}

std::string EnablePrintingEventText(int32_t iEnablePrinting) {
  switch (iEnablePrinting) {
    // Each constant ends in "[tVQXService.ServiceStart:", and "1010]" completes it.
    case 0: return std::string(kEventPrinting0) + "1010]";
    case 1: return std::string(kEventPrinting1) + "1010]";
    case 2: return std::string(kEventPrinting2) + "1010]";
    // Any other value is reported rather than rejected; for example, 7 gives
    // "START:EnablePrinting=7 (Unknown state) [tVQXService.ServiceStart:1010]".
    default:
      return "START:EnablePrinting=" + IntToStr(iEnablePrinting) + " (Unknown state) " +
             Step(kRoutineStart, 1010);
  }
}

std::string StatusText(const std::string &sVersion, TDateTime dtNow) {
  return "Service v" + sVersion + " started at " + FormatDateTime("hh:nn:ss", dtNow);
}

// This is the entire content of the heartbeat file that tHeartbeat::Turn writes; unlike the status
// lines, it carries the date.
std::string HeartbeatText(TDateTime dtNow) {
  return FormatDateTime("dd/mm/yy hh:nn:ss.zzz", dtNow);
}

std::string StopMessageText(TDateTime dtNow) {
  return "Service stopped at " + FormatDateTime("hh:nn:ss dd/mm/yy", dtNow);
}

std::string UDPListenText(TDateTime dtNow, int32_t iPort, bool bEnabled) {
  // For example, port 15167 enabled gives "<time> Enabled. VQXSrvc-Settings.xml -
  // <UDPListenPort>15167</UDPListenPort>".
  return Date6(dtNow) + (bEnabled ? " Enabled." : " Disabled.") +
         " VQXSrvc-Settings.xml - <UDPListenPort>" + IntToStr(iPort) + "</UDPListenPort>";
}

std::string ZellicoStartText(TDateTime dtNow, const std::string &sHost, bool bFeedOn) {
  // The port shown is always the fixed kFeedPortText, not a setting; only the host and the feed
  // flag vary.
  return Date6(dtNow) + " Service Started. Zellico TCP Port=" + kFeedPortText +
         " Zellico Host=" + sHost + " ProcessZellicoTCPFeed=" + TrueFalse(bFeedOn);
}

std::string ZellicoExecuteText(TDateTime dtNow, const std::string &sHost, bool bFeedOn) {
  return Date6(dtNow) +
         ": The <ProcessZellicoTCPFeed> parameter in VQXSrvc-Settings.xml is set to " +
         TrueFalse(bFeedOn) + " Host=" + sHost + " Port=" + kFeedPortText;
}

std::string SerialStartText(const std::string &sVersion, TDateTime dtNow,
                            const std::string &sUDPAddr, const std::string &sSerialComms) {
  // Each check is put on its own line by the loop below, in this order.
  static const char *const kChecks[] = {
      " 1. The VQXService service is running (systemctl status VQXService).",
      " 2. The paging decoder is switched on and its cable is plugged in.",
      " 3. The decoder's serial device is the one set in <SerialComms> of VQXSrvc-Settings.xml.",
      " 4. The decoder's aerial is connected and it receives pages (its display shows them).",
      " 5. The network cable is plugged in and the computer can reach the maker's host.",
      " 6. VQXSRVC-Heartbeat.txt is updated every minute; if not, restart the service.",
  };
  // The text opens with a line end, and its sentence is split across a CRLF after "This file".
  std::string s = kCRLF + " The VQXSRVC " + sVersion + " was started at " +
                  FormatDateTime(kPlatformDateTimeFormat, dtNow) + " This file" + kCRLF +
                  " will updated every minute. If this file isn" + "'" +
                  "t updated check the following:";
  for (const char *c : kChecks) s += kCRLF + c;
  // A blank line precedes the settings block; an empty sUDPAddr is shown as "broadcast" and an
  // empty sSerialComms as "Disabled.".
  s += kCRLF + kCRLF + " UDP Port: " + kFeedPortText + kCRLF +
       " UDP Addr: " + (sUDPAddr.empty() ? "broadcast" : sUDPAddr) + kCRLF +
       " SerialComms: " + (sSerialComms.empty() ? "Disabled." : sSerialComms) + kCRLF;
  return s;
}

std::string SerialEndText(const std::string &sVersion, TDateTime dtNow,
                          const std::string &sUDPAddr) {
  // Unlike the start text, this one has no leading line end, but it does end with CRLF.
  return "The VQXSRVC " + sVersion + " was ended at " +
         FormatDateTime(kPlatformDateTimeFormat, dtNow) + kCRLF + "UDP Port: " + kFeedPortText +
         kCRLF + "UDP Addr: " + (sUDPAddr.empty() ? "broadcast" : sUDPAddr) + kCRLF;
}

std::string ReadMeText(const std::string &sVersion) {
  static const char *const kBody =
      "VQX Service (VQXSrvc)\r\n"
      "\r\n"
      "FUNCTION\r\n"
      "  Takes radio pages from the serial paging decoder, the maker's TCP paging feed (port "
      "15167),\r\n"
      "  UDP datagrams on the local network (port 15167) and the PDW decoder's log folder. Each "
      "page\r\n"
      "  becomes a task: a task text file (TASK-yyyymmdd-S9999.TXT), a PDF made by Pelvane and, "
      "for\r\n"
      "  the units set in <ProcessORQUnits>, a task sheet with a map on the default printer. "
      "Serial\r\n"
      "  pages are passed on to other copies of the service (TCP 15166) and by UDP.\r\n"
      "\r\n"
      "CHECK LIST\r\n"
      "  - VQXSRVC-Heartbeat.txt is rewritten every minute while the service runs.\r\n"
      "  - VQXSRVC-Status.txt says when the service started; VQXSRVC-MSG.txt when it stopped.\r\n"
      "  - VQXSRVC-EventLog-ddd.txt holds the day's events (one file per weekday, kept a week).\r\n"
      "  - VQXSRVC-Serial-HeartBeat.txt, VQXSRVC-Zellico-Heartbeat.txt and\r\n"
      "    VQXSRVC-UDPListen-Heartbeat.txt tell the state of each input.\r\n"
      "  - A default printer is set for the account the service runs under.\r\n"
      "\r\n"
      "INSTALL\r\n"
      "  Copy VQXSrvc, Pelvane and the reference lists into one folder that the service account "
      "can\r\n"
      "  write, then run (as root):\r\n"
      "      ./VQXSrvc --install --user ACCOUNT\r\n"
      "  This writes the system unit VQXService.service, which runs the service under ACCOUNT "
      "with\r\n"
      "  this folder as its working folder, and enables it. Start it with\r\n"
      "      systemctl start VQXService\r\n"
      "  Settings are in VQXSrvc-Settings.xml (made with defaults at the first start). Remove "
      "the\r\n"
      "  service with ./VQXSrvc --uninstall.\r\n"
      "\r\n"
      "ISSUES?\r\n"
      "  - No sheet printed: check <EnablePrinting> (2 means no default printer was found) and "
      "the\r\n"
      "    account's default printer (lpstat -d).\r\n"
      "  - No pages: check the heartbeat files above and the E!*.XML exception reports.\r\n"
      "  - \"INSTALL:Failed!\" in the event log: the service was started without --install.\r\n"
      "\r\n"
      "Compute Stick\r\n"
      "  On a small stick computer, turn off sleep and automatic suspend, and let the service "
      "account\r\n"
      "  log in at boot so that its printer settings are there.\r\n"
      "\r\n"
      "PDW\r\n"
      "  Set the PDW decoder program to write its daily log (yymmdd.log) into one folder and "
      "name\r\n"
      "  that folder in <PDWLogPath>. New lines of today's log are taken as pages while the TCP "
      "feed\r\n"
      "  has been silent for a minute.\r\n"
      "\r\n"
      "SUPPORT\r\n"
      "  Send the event logs, VQXSrvc-Settings.xml and any E!*.XML files to the maker.\r\n"
      "\r\n";
  // The version comes last, with no line end after it.
  return std::string(kBody) + "Version: " + sVersion;
}

std::string TestPage(int iPage) {
  switch (iPage) {
    case 1:
      return "TEST PAGE INC:S9001 ^DATE^ ^TIME^ RESPOND TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL "
             "116 M1, "
             "TEST ONLY. PLEASE IGNORE QHB20_28 : [C30869][CapCode=1908019][AirPressure=1010]"
             "[AttachedORQUnits=QHB.][Council=City of Alpha][DutyOfficerInitials=XYZ][LAT=-34.9301]"
             "[LastReAtten=][LNG=138.6024][PCode=5001][ReAttends=0][MFSCleared=F][Temp=12.6]"
             "[WindSpeed=4.1][WindDirection=South][WeatherDesc=Few "
             "clouds][WeatherLocation=Alphaville]"
             "[ZoneName=QHB:N  005Km][Trace=78001:3900]";
    case 2:
      return "TEST PAGE INC:S9001 ^DATE^ ^TIME^ RESPOND TREE DOWN P2 2 SECOND ST BRAVO PARK "
             "MAP:ADL 128 D15, "
             "TEST ONLY. PLEASE IGNORE QHB20";
    case 3:
      return "TEST PAGE INC:S9002 ^DATE^ ^TIME^ RESPOND TREE DOWN P2 3 THIRD ST CHARLIE BAY "
             "MAP:ADL 117 L10, "
             "TEST ONLY. PLEASE IGNORE QHB20";
    // Any page number other than 1, 2 or 3 yields an empty string.
    default: return "";
  }
}

std::string ChartPageAddress(const std::string &sHost) {
  return "http://" + sHost + kServiceChartPagePath;
}

bool WriteTestPages() {
  bool bMade = false;
  // An existing DummyPage.txt is left untouched, so a copy edited by hand survives restarts.
  if (!FileExists(kServiceDummyPageFile))
    bMade = platform::WriteFileAtomic(kServiceDummyPageFile, TestPage(1));
  // The other two pages are overwritten on every call, and their write results are not used.
  platform::WriteFileAtomic(kServiceDummyPage1File, TestPage(2));
  platform::WriteFileAtomic(kServiceDummyPage2File, TestPage(3));
  // False both when DummyPage.txt already existed and when writing it failed.
  return bMade;
}

const std::vector<tPurgeRule> &DayChangePurgeList() {
  // Order matters to tServiceDay::Turn: the first six entries are purged with the retention days
  // before the serial weekday log is dropped, and the rest afterwards. Only the two DATASOURCE
  // entries are kept for a single day.
  static const std::vector<tPurgeRule> kList = {
      {"Ex!VQXSRVC-", "XML", false},
      {"E!", "XML", false},
      {"QR-", "", false},
      {"VQX-", ".csv", false},
      {"ZellicoFeed-", ".txt", false},
      {"VQXSRVC-Pages-", ".txt", false},
      {"VQXSRVC-UDPListen", ".txt", false},
      {"VQXSrvcStatus-", ".txt", false},
      {"Task-", ".pdf", false},
      {"Task-", ".txt", false},
      {"VQXSRVC-DATASOURCE-", ".TXT", true},
      {"VQXSRVC-DATASOURCE-", ".JPG", true},
  };
  return kList;
}

std::vector<std::string> FirstMinuteWeekdayLogs(TDateTime dtNow) {
  // "ddd" is the abbreviated weekday name, so each name recurs every seven days and holds one
  // weekday's log.
  const std::string ddd = FormatDateTime("ddd", dtNow);
  return {"D!MultiPart-ServiceMain.SerialPortThread-" + ddd + ".txt",
          "VQXSRVC-TCP15167-" + ddd + ".txt", "VQXSRVC-eventLog-" + ddd + ".txt"};
}

std::string SerialWeekdayLog(TDateTime dtNow) {
  // This name is deleted by Turn on each real change of day, but not on the first turn after a
  // start.
  return "VQXSRVC-Serial-" + FormatDateTime("ddd", dtNow) + ".txt";
}

tServiceDay::tChange tServiceDay::Turn(TDateTime dtNow, int32_t iDaysRetained) {
  // DateOf drops the time part, so every call within one date compares equal and returns None
  // cheaply.
  const TDateTime dtToday = DateOf(dtNow);
  if (dtToday == dtLastDay_) return tChange::None;
  tRoutine R("ServiceMain.DayChange");
  // dtLastDay_ is still 0 only before the first completed turn, which is how a start-up is told
  // apart from a midnight crossing.
  const bool bNewDay = dtLastDay_ != 0;
  // In the day's first minute this weekday's logs of a week ago go, so each holds one week. A
  // log already written today (by a run that started or turned the day moments ago) stays.
  if (dtNow - dtToday < 1.0 / 1440)
    for (const std::string &name : FirstMinuteWeekdayLogs(dtNow)) {
      platform::tFileInfo info;
      // Each weekday name is resolved to a full path before its date is checked with Stat.
      const std::string path = platform::ResolvePath(name);
      if (platform::Files()->Stat(path, info, false) && info.Modified < dtToday)
        platform::Files()->DeleteFile(path);
    }
  R.Step(200);
  const auto &list = DayChangePurgeList();
  tRC RC;
  // Indices 0 to 5 are the entries from "Ex!VQXSRVC-" to "VQXSRVC-Pages-", all kept for
  // iDaysRetained days.
  for (size_t i = 0; i < 6; ++i)
    PurgeYYYYMMDDFiles(list[i].Prefix, list[i].Suffix, iDaysRetained, RC);
  // Deleted case-insensitively and only on a true new day, so a restart does not wipe today's
  // serial log.
  if (bNewDay) platform::DeleteFileCI(SerialWeekdayLog(dtNow));
  R.Step(300);
  for (size_t i = 6; i < list.size(); ++i) {
    // For example, with 14 retained days, "Task-" files use 14 while the DATASOURCE files use 1.
    const int32_t iDays = list[i].bOneDay ? 1 : iDaysRetained;
    // Every entry except the UDP listener one is purged directly by its prefix and suffix.
    if (!SameText(list[i].Prefix, "VQXSRVC-UDPListen")) {
      PurgeYYYYMMDDFiles(list[i].Prefix, list[i].Suffix, iDays, RC);
      continue;
    }
    // The LAN listener's logs go by age; its status file stays.
    for (const std::string &name : platform::ListByPattern(
             gGlobalSettings.Path, std::string(list[i].Prefix) + "*" + list[i].Suffix, true))
      if (!SameText(name, kServiceUDPListenHeartbeatFile)) PurgeYYYYMMDDFiles(name, "", iDays, RC);
  }
  // Set only after all purges, so the day counts as handled only once its work has run.
  dtLastDay_ = dtToday;
  // FirstTurn tells the caller this was start-up, and NewDay that midnight was crossed.
  return bNewDay ? tChange::NewDay : tChange::FirstTurn;
}

bool tHeartbeat::Turn(TDateTime dtNow) {
  // dtDue_ starts at 0, so the first call after construction writes at once.
  if (dtNow < dtDue_) return false;
  platform::WriteFileAtomic(kServiceHeartbeatFile, HeartbeatText(dtNow));
  // One minute is 1/1440 of a TDateTime day; a write at 10:00:30 makes the next one due at
  // 10:01:30, measured from the write rather than a fixed grid.
  dtDue_ = dtNow + 1.0 / 1440;
  return true;
}

bool tChangedFile::Write(const std::string &sText) {
  // bWritten_ makes the first Write go through even when its text equals the initially empty
  // sLast_.
  if (bWritten_ && sText == sLast_) return false;
  // On a failed write, sLast_ is not updated, so the same text is tried again on the next call.
  if (!platform::WriteFileAtomic(sName_, sText)) return false;
  sLast_ = sText;
  bWritten_ = true;
  return true;
}

}  // namespace vqx
