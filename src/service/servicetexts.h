// The service module's own texts and files: names, the event texts of start-up, execution and
// stop, the status, heartbeat, message, version and read-me files, the three test pages, and the
// day's housekeeping (weekday logs and the purge list of dated files).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/compat.h"

namespace vqx {

// Names of the service.
inline constexpr const char *kServiceName = "VQXService";
inline constexpr const char *kServiceDisplayName = "VQX Service";
inline constexpr const char *kServiceSelfName = "VQXService";
inline constexpr const char *kServiceGlobalDisplayName = "ORQ VQX service";
inline constexpr const char *kServiceMakerName = "Zellico";
inline constexpr const char *kServiceExceptionFileName = "e!VQXSRVC-{timestamp}.XML";
inline constexpr const char *kServiceLogName = "VQXSRVC";
inline constexpr const char *kServiceAppTag = "VQX";
// The port of the maker's feed and of the page datagrams, as the status texts name it.
inline constexpr const char *kFeedPortText = "15167";

// Files of the service module, in the program folder.
inline constexpr const char *kServiceVersionFile = "VQXSRVC-Version.txt";
inline constexpr const char *kServiceStatusFile = "VQXSRVC-Status.txt";
inline constexpr const char *kServiceHeartbeatFile = "VQXSRVC-Heartbeat.txt";
inline constexpr const char *kServiceZellicoHeartbeatFile = "VQXSRVC-Zellico-Heartbeat.txt";
inline constexpr const char *kServiceUDPListenHeartbeatFile = "VQXSRVC-UDPListen-Heartbeat.txt";
inline constexpr const char *kServiceMessageFile = "VQXSRVC-MSG.txt";
inline constexpr const char *kServiceReadMeFile = "ReadMe.txt";
inline constexpr const char *kServiceDummyPageFile = "DummyPage.txt";
inline constexpr const char *kServiceDummyPage1File = "DummyPage1.txt";
inline constexpr const char *kServiceDummyPage2File = "DummyPage2.txt";
inline constexpr const char *kServiceChartPictureFile = "ChartGoogleTrack-QHB.JPG";
inline constexpr const char *kServiceChartPagePath = "/orq/ChartGoogleTrack-QHB.html";
inline constexpr const char *kServiceEventLogPattern = "VQXSRVC-EventLog-*.txt";

// Date-time patterns of the files and texts.
inline constexpr const char *kPlatformDateTimeFormat = "dd/mm/yyyy hh:nn:ss";
inline constexpr const char *kRegistryTimeFormat = "dd/mm/yy hh:mm:ss";

// Routine names the event texts carry.
inline constexpr const char *kRoutineCreate = "tVQXService.ServiceCreate";
inline constexpr const char *kRoutineStart = "tVQXService.ServiceStart";
inline constexpr const char *kRoutineExecute = "tVQXService.ServiceExecute";
inline constexpr const char *kRoutineStop = "tVQXService.ServiceStop";
inline constexpr const char *kRoutineDirMonitorChange = "tVQXService.DirMonitorChange";

// Event texts (the caller's step and "]" follow where the text ends in ":").
inline constexpr const char *kEventInstallFailed =
    "INSTALL:Failed! Service needs to be installed with elevated permissions (Ie as Adminstrator). "
    "[tVQXService.ServiceCreate:";
inline constexpr const char *kEventPrinting0 =
    "START:EnablePrinting=0 (No) [tVQXService.ServiceStart:";
inline constexpr const char *kEventPrinting1 =
    "START:EnablePrinting=1 (Yes) [tVQXService.ServiceStart:";
inline constexpr const char *kEventPrinting2 =
    "START:EnablePrinting=2 (Disabled) [tVQXService.ServiceStart:";
inline constexpr const char *kEventDownloadedUnits =
    "START:Downloaded ORQUNITS.XML [tVQXService.ServiceStart:";
inline constexpr const char *kEventDownloadedSuburbs =
    "START:Downloaded SUBURBS.XML [tVQXService.ServiceStart:";
inline constexpr const char *kEventRegistryError =
    "Error updating Registry. Check access permissions of the service. "
    "[tVQXService.ServiceExecute:";
inline constexpr const char *kEventCreatedDummyPage =
    "EXECUTE:Created DummyPage.tx [tVQXService.ServiceExecute:";
inline constexpr const char *kEventNewDay = "New day. [tVQXService.ServiceExecute:";
inline constexpr const char *kSyslogTerminated =
    "tVQXService.ServiceExecute:finally - Service terminated";
inline constexpr int32_t kSyslogTerminatedID = 48001;

// The event line of the install check: sUserName, sPrinter and the version as they are.
// bAnyEventLog: an event log exists (not the first run); bInstalled: the install completed.
std::string InstallCheckText(bool bAnyEventLog, bool bInstalled, const std::string &sUserName,
                             const std::string &sPrinter, const std::string &sVersion);
// The EnablePrinting event of the start.
std::string EnablePrintingEventText(int32_t iEnablePrinting);

// "Service v<version> started at hh:nn:ss".
std::string StatusText(const std::string &sVersion, TDateTime dtNow);
// "dd/mm/yy hh:nn:ss.zzz".
std::string HeartbeatText(TDateTime dtNow);
// "Service stopped at hh:nn:ss dd/mm/yy".
std::string StopMessageText(TDateTime dtNow);
// The LAN listener's status line for a port, " Enabled." or " Disabled.", without a line end.
std::string UDPListenText(TDateTime dtNow, int32_t iPort, bool bEnabled);
// The feed status lines written at start and at execution.
std::string ZellicoStartText(TDateTime dtNow, const std::string &sHost, bool bFeedOn);
std::string ZellicoExecuteText(TDateTime dtNow, const std::string &sHost, bool bFeedOn);
// The serial status file's start and end texts.
std::string SerialStartText(const std::string &sVersion, TDateTime dtNow,
                            const std::string &sUDPAddr, const std::string &sSerialComms);
std::string SerialEndText(const std::string &sVersion, TDateTime dtNow,
                          const std::string &sUDPAddr);
// The read-me, ending "Version: " + the version.
std::string ReadMeText(const std::string &sVersion);
// The three test pages (placeholders left for the dispatcher).
std::string TestPage(int iPage);
// The maker's chart page address on a host: a plain http address (only the task-status page the
// dispatcher links is served over https).
std::string ChartPageAddress(const std::string &sHost);

// Writes "DummyPage.txt" when it is missing and rewrites the other two test pages.
// True when "DummyPage.txt" was made.
bool WriteTestPages();

// One dated-file purge: files named Prefix*Suffix older than the given days.
struct tPurgeRule {
  const char *Prefix;
  const char *Suffix;
  bool bOneDay;  // kept one day instead of the retention days
};
// The purge list of the day change, in order, and the weekday logs it deletes.
const std::vector<tPurgeRule> &DayChangePurgeList();
std::vector<std::string> FirstMinuteWeekdayLogs(TDateTime dtNow);
std::string SerialWeekdayLog(TDateTime dtNow);

// The day's housekeeping of the main loop. The first turn always counts as a change of day.
class tServiceDay {
public:
  enum class tChange { None, FirstTurn, NewDay };
  // Does the day's work when the day of dtNow is not the last day seen.
  tChange Turn(TDateTime dtNow, int32_t iDaysRetained);
  TDateTime LastDay() const { return dtLastDay_; }

private:
  TDateTime dtLastDay_ = 0;
};

// The minute heartbeat file; due at once after Reset.
class tHeartbeat {
public:
  void Reset(TDateTime dtDue) { dtDue_ = dtDue; }
  // Rewrites the heartbeat file when due; true when it did.
  bool Turn(TDateTime dtNow);

private:
  TDateTime dtDue_ = 0;
};

// A file that is rewritten only when its content changes.
class tChangedFile {
public:
  explicit tChangedFile(std::string sName) : sName_(std::move(sName)) {}
  // True when the text differed from the last one written and was written.
  bool Write(const std::string &sText);

private:
  std::string sName_;
  std::string sLast_;
  bool bWritten_ = false;
};

}  // namespace vqx
