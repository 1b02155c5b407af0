// The common unit's core: the result and trace records, the program-wide settings and counters,
// the routine frame, and the diagnostic outputs (syslog lines, exception reports, debug traces,
// uptime and memory status) together with the text-file writer everything logs through.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/compat.h"

namespace vqx {

// The syslog id of a file of the program that was not written because its name is a link.
inline constexpr int32_t kLinkedFileSyslogID = 30005;
// The syslog id of a name the programs open that was refused because it is no plain file.
inline constexpr int32_t kNotPlainFileSyslogID = 30006;
// The syslog id of a file the programs read whole that was refused for its size.
inline constexpr int32_t kTooLargeFileSyslogID = 30007;
// The most suffixes an exception report's name is tried with.
inline constexpr int kReportSuffixesMax = 1000;
// The first letters of the names of exception reports and debug traces in the program folder.
inline constexpr const char *kExceptionFilePrefix = "E!";
inline constexpr const char *kDebugTraceFilePrefix = "D!";

// Result record of most routines.
struct tRC {
  int32_t AsInt = 0;
  std::string AsStr;
  int32_t Count = 0;
  int32_t Code = 0;
};

// A routine's trace record.
struct tLogRec {
  int32_t ID = 0;
  int32_t Trace = 0;
  std::string LogText;
  std::string DebugFileName;
  TDateTime StartTime = 0;
};

struct tExceptionRec {
  std::string Function;
  std::string ClassName;
  std::string Msg;
  int32_t Trace = 0;
  std::string SQL;
  std::string CallingFunction;
  std::string Notes;
  std::string FileName;
  bool DoBeep = false;
  int32_t Count = 0;
};

struct tSyslogRec {
  int32_t ID = 0;
  std::string Message;
  std::string Function;
  int32_t Journal = 0;  // > 0: the message goes to the journal too, at this priority
};

struct tMachineUpTime {
  std::string AsString;
  int64_t Ticks = 0;
  double Days = 0;
};

struct tMemoryStatusRec {
  uint32_t Length = 0;
  uint64_t TotalPhys = 0, AvailPhys = 0, UsedPhys = 0;
  double PercentAvailPhys = 0;
  uint64_t TotalPageFile = 0, AvailPageFile = 0, UsedPageFile = 0;
  double PercentAvailPageFile = 0;
  uint64_t TotalVirtual = 0, AvailVirtual = 0, UsedVirtual = 0;
  double PercentAvailVirtual = 0;
  bool Valid = false;
};

// A text that one thread may replace while others read it: every read is a whole copy of one
// value, never a half-written one.
class tSharedText {
public:
  tSharedText() = default;
  tSharedText(const tSharedText &Other) : s_(Other.str()) {}
  tSharedText &operator=(const tSharedText &Other) { return *this = Other.str(); }
  tSharedText &operator=(std::string sValue);
  std::string str() const;
  operator std::string() const { return str(); }
  bool empty() const { return str().empty(); }
  void clear() { *this = std::string(); }
  friend bool operator==(const tSharedText &a, const std::string &b) { return a.str() == b; }
  friend bool operator==(const tSharedText &a, const char *b) { return a.str() == b; }
  friend std::ostream &operator<<(std::ostream &os, const tSharedText &a);

private:
  mutable std::mutex m_;
  std::string s_;
};

struct tLog {
  std::string LogName;
  std::string AppTag;
  tSharedText SyslogServer;  // changed by the settings reader while other threads log
  int32_t SyslogTrap = 0;
  std::atomic<int32_t> DaysOfLogFilesRetained{0};  // changed by the settings reader
  TDateTime StartDay = 0;
};

// One per program. Texts are filled at start-up before other threads run; the counters are
// changed from several threads and are atomic.
// The program folder as the global settings show it: always the platform's program folder
// (platform::ProgramFolder, moved with platform::SetProgramFolder), never a copy of its own.
class tProgramFolderView {
public:
  std::string str() const;
  operator std::string() const { return str(); }
  bool empty() const { return str().empty(); }
  friend std::string operator+(const tProgramFolderView &a, const std::string &b) { return a.str() + b; }
  friend std::string operator+(const tProgramFolderView &a, const char *b) { return a.str() + b; }
  friend bool operator==(const tProgramFolderView &a, const std::string &b) { return a.str() == b; }
  friend std::ostream &operator<<(std::ostream &os, const tProgramFolderView &a);
};

struct tGlobalSettings {
  std::string SelfName;
  std::string DisplayName;
  std::string MakerName;
  std::string Version;
  std::string HostName;
  std::string ExceptionFileName;
  tLog Log;
  std::string AlertEmail;
  bool SendTestMail = false;
  TDateTime StartTime = 0;
  TDateTime CreateTime = 0;
  std::atomic<int32_t> CallDelta{0};
  std::atomic<int32_t> DBConnections{0};
  tProgramFolderView Path;  // the program folder with a trailing "/" (platform/fs.h)
  std::atomic<int32_t> ExceptionFileCount{0};
  std::atomic<int32_t> UnknownSuburbFileCount{0};
  std::atomic<int32_t> DebugFileCount{0};
  std::string UserName;
  std::string DefaultPrinterName;
  std::atomic<int16_t> SyslogCount{0};
  std::atomic<int32_t> TCPClientCount{0};
};

extern tGlobalSettings gGlobalSettings;

// Terminal colour texts used by the local feed server; set by the service's start-up.
struct tANSIColours {
  std::string Reset, Red, BrightGreen, BrightYellow, BrightBlue, BrightCyan, BrightWhite,
      ClearScreen, Home, Default, Bell;
};
extern tANSIColours gsANSIColours;

// The system's own exception class family; ClassName is what reports carry.
class EVQXError : public std::runtime_error {
public:
  explicit EVQXError(const std::string &sMsg, std::string sClassName = "Exception")
      : std::runtime_error(sMsg), sClassName_(std::move(sClassName)) {}
  const std::string &ClassName() const { return sClassName_; }

private:
  std::string sClassName_;
};

// The class name a report gives for an exception.
std::string ExceptionClassName(const std::exception &e);

// The routine frame: a trace record with rising step numbers, CallDelta counted up on entry and
// down on every exit (also when an exception leaves the routine), and the except path's report.
class tRoutine {
public:
  // sName is the unit-qualified routine name ("xov32.FileExists", "ORQLib.ParseRawTextToTask").
  explicit tRoutine(std::string sName, bool bCountsCallDelta = false);
  // The frame of a routine that runs very often and never asks for its elapsed time: the name is
  // a literal that is not copied (Name() makes the text when asked), and the clock is not read,
  // so Log.StartTime stays 0 and ElapsedText() is not for such frames.
  struct tUntimed {};
  tRoutine(tUntimed, const char *sLiteralName, bool bCountsCallDelta = false);
  ~tRoutine();
  tRoutine(const tRoutine &) = delete;
  tRoutine &operator=(const tRoutine &) = delete;

  tLogRec Log;

  void Step(int32_t iTrace) { Log.Trace = iTrace; }
  const std::string &Name() const;
  // "Unit.Routine:<step>": the caller text passed to callees and the head of trace texts.
  std::string TraceText() const;
  // " D=<elapsed ms, #,##0>ms" since entry.
  std::string ElapsedText() const;

  // The except path: fills an exception record from the routine and writes the report.
  // Returns the report file name (empty when none was written).
  std::string Report(const std::exception &e, const std::string &sCallingFunction,
                     const std::string &sNotes = "", const std::string &sSQL = "",
                     int32_t iCount = 0);
  // The same for an exception of no known class.
  std::string ReportUnknown(const std::string &sCallingFunction, const std::string &sNotes = "");
  // Fills the record without writing it, for routines that add more before saving.
  tExceptionRec MakeExceptionRec(const std::exception &e, const std::string &sCallingFunction) const;

private:
  mutable std::string sName_;       // the name; for an untimed frame made from sLiteral_ when asked
  const char *sLiteral_ = nullptr;  // an untimed frame's name
  bool bCounts_;
};

// Writes sText exactly as given (one write call, so concurrent appends never interleave).
// 0 ok, -1 empty text (nothing written), -5 failure. A symbolic link under the name is not
// written through (-5); the first such refusal of a name in a run posts a syslog line
// (kLinkedFileSyslogID). A FIFO, socket, device or folder under the name is neither waited on
// nor written (-5); the first refusal of a name in a run posts a syslog line
// (kNotPlainFileSyslogID), as does any other read or write of the programs refused so.
int32_t SaveStringToFile(const std::string &sText, const std::string &sFileName, bool bAppend,
                         const std::string &sCallingFunction);

// Says that sPath was refused because it is no plain file (a FIFO, socket, device or folder):
// one syslog line (kNotPlainFileSyslogID) the first time for a name in a run. The Env's file
// face tells it of every name its readers and writers refuse.
void NoteNotPlainName(const std::string &sPath);
// Says that sPath was not read because it is larger than any file of the programs
// (platform::kReadFileMaxBytes): one syslog line (kTooLargeFileSyslogID) the first time for a
// name in a run. The Env's file face tells it of every whole read it refuses so.
void NoteTooLargeName(const std::string &sPath);

// The service manager's journal reads a program's standard error line by line, each line's
// priority in front of it ("<3>" ... "<6>"). A program that runs as a service turns this on; the
// lines that tell an administrator of a start, a stop or something lost then go there too (the
// event log and the syslog datagrams are the same as without it).
inline constexpr int32_t kJournalError = 3;
inline constexpr int32_t kJournalWarning = 4;
inline constexpr int32_t kJournalNotice = 5;
inline constexpr int32_t kJournalInfo = 6;
void SetJournalOnStderr(bool bOn);
// When the journal is on: "<iPriority>" + sText as one line on standard error (line ends within
// sText become blanks).
void JournalLine(int32_t iPriority, const std::string &sText);

// Builds the syslog line for a message with the given counter value.
std::string SyslogLine(const tSyslogRec &SyslogRec, int32_t iCount);
// Steps the syslog counter, builds the line and broadcasts it to UDP 514.
void PostSyslogMsg(const tSyslogRec &SyslogRec);
// Observers see every line posted (tests use this; production sets none).
void SetSyslogObserver(std::function<void(const tSyslogRec &, const std::string &sLine)> observer);

// Sends Data as one broadcast datagram from every local address. 0 sent or nothing to do, -2 failed.
int32_t BroadcastUDPPacket(const std::string &Data, int32_t Port);

// Writes the exception report and returns the file name written (without folder), or "".
// Every report gets a file of its own: when the name is taken (another report of the same
// millisecond) it gets the first free suffix "_2", "_3", ... after its 17-digit timestamp, so
// "E!Pelvane-20240210132205123_2.xml" follows "E!Pelvane-20240210132205123.xml".
std::string SaveExceptionRecAsXML(tExceptionRec &ExceptionRec);

// Recounts "E!", "D!" and "U!" files in the program folder.
void SetGlobalExceptionAndDebugFileCount();

void MachineUpTime(tMachineUpTime &UpTime);
void GetMemoryStatus(tMemoryStatusRec &Status);

// The four tones of an exception report.
void BeepExceptionTones();

// "D!" + SelfName + "-" + sRoutineName + sExtension.
std::string DebugTraceFileName(const std::string &sRoutineName, const std::string &sExtension = ".txt");
// Writes one trace line (CR LF added) to a debug trace file in the program folder; with
// bTimeStamp the time "hh:nn:ss.zzz" and a blank come first.
int32_t WriteDebugTrace(const std::string &sFileName, const std::string &sText, bool bAppend,
                        bool bTimeStamp);

}  // namespace vqx
