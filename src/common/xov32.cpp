/*
 * Implements the common unit's diagnostics: routine frames that count the calls in flight and
 * carry a step number, syslog lines broadcast over UDP and optionally copied to the journal, XML
 * exception reports written as new files, debug trace lines, and uptime and memory snapshots. A
 * report runs from tRoutine::Report through SaveExceptionRecAsXML, which writes the file, beeps
 * and posts a syslog line through PostSyslogMsg; that routine steps the shared counter, hands the
 * line to any observer and broadcasts it. The shared state is gGlobalSettings, the observer and
 * the once-per-name refusal lists. SelfName must be set before a report can be written, because an
 * empty one suppresses every report.
 */
#include "common/xov32.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <typeinfo>

#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/netif.h"
#include "platform/udp.h"

namespace vqx {

tGlobalSettings gGlobalSettings;

std::string tProgramFolderView::str() const { return platform::ProgramFolder(); }
std::ostream &operator<<(std::ostream &os, const tProgramFolderView &a) { return os << a.str(); }

// sValue is taken by value, so it is copied before the lock is taken; the swap leaves the old text
// in sValue, which is freed only after the guard has released the mutex.
tSharedText &tSharedText::operator=(std::string sValue) {
  std::lock_guard<std::mutex> g(m_);
  s_.swap(sValue);
  return *this;
}
// The copy is made under the lock, so a reader never sees a text half-replaced by the assignment
// above.
std::string tSharedText::str() const {
  std::lock_guard<std::mutex> g(m_);
  return s_;
}
std::ostream &operator<<(std::ostream &os, const tSharedText &a) { return os << a.str(); }
tANSIColours gsANSIColours;

namespace {

// Guards gSyslogObserver; PostSyslogMsg copies the function under this mutex and calls the copy
// outside it.
std::mutex gObserverMutex;
std::function<void(const tSyslogRec &, const std::string &)> gSyslogObserver;

// How deep exception reports nest on this thread: a report about a failure while writing a
// report is allowed once, never more.
thread_local int tReportDepth = 0;

constexpr const char *kCRLF = "\r\n";

// Builds one line of the report, e.g. Element("Count", "3") gives "<Count>3</Count>\r\n"; the
// value is inserted as given.
std::string Element(const std::string &sName, const std::string &sValue) {
  return "<" + sName + ">" + sValue + "</" + sName + ">" + kCRLF;
}

}  // namespace

std::string ExceptionClassName(const std::exception &e) {
  // The system's own exceptions report the class name they were built with; any other exception
  // falls back to its RTTI name.
  if (auto *own = dynamic_cast<const EVQXError *>(&e)) return own->ClassName();
  const char *mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle allocates with malloc, so the unique_ptr frees the text with std::free; on a
  // nonzero status the mangled name is used as it is.
  std::unique_ptr<char, void (*)(void *)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}

// ---------------------------------------------------------------------------------------------
// Routine frame

tRoutine::tRoutine(std::string sName, bool bCountsCallDelta)
    : sName_(std::move(sName)), bCounts_(bCountsCallDelta) {
  // Every frame starts at step 100; Step() then moves it to 200, 300, ..., so a report shows how
  // far the routine got.
  Log.Trace = 100;
  Log.StartTime = Now();
  // Relaxed ordering is enough because CallDelta is only a count; no other data is published
  // through it.
  if (bCounts_) gGlobalSettings.CallDelta.fetch_add(1, std::memory_order_relaxed);
}

tRoutine::tRoutine(tUntimed, const char *sLiteralName, bool bCountsCallDelta)
    : sLiteral_(sLiteralName), bCounts_(bCountsCallDelta) {
  Log.Trace = 100;
  if (bCounts_) gGlobalSettings.CallDelta.fetch_add(1, std::memory_order_relaxed);
}

tRoutine::~tRoutine() {
  // Running in the destructor means the count also drops when an exception unwinds the frame.
  if (bCounts_) gGlobalSettings.CallDelta.fetch_sub(1, std::memory_order_relaxed);
}

const std::string &tRoutine::Name() const {
  // sName_ is mutable, so this const method can fill it from the literal on the first call; later
  // calls return the same string.
  if (sLiteral_ && sName_.empty()) sName_ = sLiteral_;
  return sName_;
}

std::string tRoutine::TraceText() const {
  // The literal is read directly, so an untimed frame does not copy its name just to build a trace
  // text.
  const std::string_view sName = sLiteral_ ? std::string_view(sLiteral_) : std::string_view(sName_);
  // Sixteen bytes hold the colon plus the at most 11 characters of an int32_t. For example,
  // "xov32.PostSyslogMsg" at step 200 gives "xov32.PostSyslogMsg:200".
  char step[16] = ":";
  const char *end = std::to_chars(step + 1, step + sizeof step, Log.Trace).ptr;
  std::string s;
  s.reserve(sName.size() + static_cast<size_t>(end - step));
  s.append(sName).append(step, static_cast<size_t>(end - step));
  return s;
}

std::string tRoutine::ElapsedText() const {
  // TDateTime differences are in days, so multiplying by 86,400,000 gives milliseconds. For
  // example, 0.0000125 days gives " D=1,080ms".
  return " D=" + FormatFloat("#,##0", (Now() - Log.StartTime) * 86400000.0) + "ms";
}

tExceptionRec tRoutine::MakeExceptionRec(const std::exception &e,
                                         const std::string &sCallingFunction) const {
  tExceptionRec rec;
  rec.Function = Name();
  rec.ClassName = ExceptionClassName(e);
  rec.Msg = e.what();
  rec.Trace = Log.Trace;
  rec.CallingFunction = sCallingFunction;
  // Reports beep by default. A FileName left empty makes SaveExceptionRecAsXML use its default
  // name template.
  rec.DoBeep = true;
  rec.FileName = gGlobalSettings.ExceptionFileName;
  return rec;
}

std::string tRoutine::Report(const std::exception &e, const std::string &sCallingFunction,
                             const std::string &sNotes, const std::string &sSQL, int32_t iCount) {
  try {
    tExceptionRec rec = MakeExceptionRec(e, sCallingFunction);
    rec.Notes = sNotes;
    rec.SQL = sSQL;
    rec.Count = iCount;
    return SaveExceptionRecAsXML(rec);
  } catch (...) {
    return {};
  }
}

std::string tRoutine::ReportUnknown(const std::string &sCallingFunction, const std::string &sNotes) {
  return Report(EVQXError("unknown exception", "Exception"), sCallingFunction, sNotes);
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {
// Names of files that were refused, each said once in a run: the first 64 names are kept.
class tNamesSaidOnce {
public:
  // True the first time sPath is given (while there is room for it).
  bool First(const std::string &sPath) {
    std::lock_guard<std::mutex> g(m_);
    // This is a linear search over at most 64 names. Once 64 are kept, every name returns false,
    // including new ones, so their lines are never posted.
    if (std::find(Names_.begin(), Names_.end(), sPath) != Names_.end() || Names_.size() >= kMax)
      return false;
    Names_.push_back(sPath);
    return true;
  }

private:
  static constexpr size_t kMax = 64;
  // Callers come from several threads, so the list is searched and extended under this mutex.
  std::mutex m_;
  std::vector<std::string> Names_;
};

tNamesSaidOnce gLinkedNames;    // symbolic links under a file's name
tNamesSaidOnce gNotPlainNames;  // FIFOs, sockets, devices or folders under a file's name
tNamesSaidOnce gTooLargeNames;  // files too large to be read whole

// Says once per name in a run that a file of the program was not written because a symbolic
// link stands under its name.
void NoteLinkedName(const std::string &sPath, const std::string &sCallingFunction) {
  if (!gLinkedNames.First(sPath)) return;
  tSyslogRec rec;
  rec.ID = kLinkedFileSyslogID;
  // The warning priority also sends the line to the journal when SetJournalOnStderr is on.
  rec.Journal = kJournalWarning;
  rec.Function = "xov32.SaveStringToFile";
  rec.Message = "xov32.SaveStringToFile: \"" + sPath +
                "\" is a symbolic link; the file is not written through it. [" + sCallingFunction +
                "]";
  PostSyslogMsg(rec);
}

}  // namespace

void NoteNotPlainName(const std::string &sPath) {
  // Says each refused name only once per run, however many readers and writers hit it.
  if (!gNotPlainNames.First(sPath)) return;
  tSyslogRec rec;
  rec.ID = kNotPlainFileSyslogID;
  rec.Journal = kJournalWarning;
  rec.Function = "xov32.PlainFilesOnly";
  rec.Message = "xov32.PlainFilesOnly: \"" + sPath +
                "\" is no plain file (a FIFO, socket, device or folder); it is neither read nor "
                "written.";
  PostSyslogMsg(rec);
}

void NoteTooLargeName(const std::string &sPath) {
  if (!gTooLargeNames.First(sPath)) return;
  tSyslogRec rec;
  // This record sets no Journal priority, so it goes only to syslog, never to the journal.
  rec.ID = kTooLargeFileSyslogID;
  rec.Function = "xov32.FileSizeLimit";
  rec.Message = "xov32.FileSizeLimit: \"" + sPath + "\" is larger than " +
                std::to_string(platform::kReadFileMaxBytes >> 20) +
                " MB, more than any file of the programs; it is not read.";
  PostSyslogMsg(rec);
}

namespace {
// Every program made with the common unit says so when the Env's file face refuses a name.
[[maybe_unused]] const bool gbRefusedNamesSaid =
    (platform::SetNotPlainFileObserver(&NoteNotPlainName),
     platform::SetTooLargeFileObserver(&NoteTooLargeName), true);
}  // namespace

int32_t SaveStringToFile(const std::string &sText, const std::string &sFileName, bool bAppend,
                         const std::string &sCallingFunction) {
  // Empty text returns before the name is resolved, so no empty file is created or touched.
  if (sText.empty()) return -1;
  try {
    const std::string path = platform::ResolvePath(sFileName);
    const int rc = platform::Files()->WriteFile(path, sText, bAppend, 0644);
    // ELOOP is how the platform writer reports that a symbolic link under the name was refused.
    if (rc == ELOOP) NoteLinkedName(path, sCallingFunction);
    // Every nonzero code becomes -5. A not-plain file is noted by the platform through
    // NoteNotPlainName, not here.
    return rc == 0 ? 0 : -5;
  } catch (...) {
    return -5;
  }
}

// ---------------------------------------------------------------------------------------------
// Syslog

std::string SyslogLine(const tSyslogRec &SyslogRec, int32_t iCount) {
  std::string line;
  line.reserve(SyslogRec.Message.size() + 64);
  line += '<';
  // The ID's ten-thousands part goes in the angle brackets: 30005 gives "<3>" and 5003 gives
  // "<0>".
  line += std::to_string(SyslogRec.ID / 10000);
  line += '>';
  line += gGlobalSettings.SelfName;
  line += ':';
  // The counter and, below, the ID both go through IntToStrDigits with width 5.
  line += IntToStrDigits(iCount, 5);
  line += ' ';
  line += SyslogRec.Message;
  line += " H=\"";
  line += gGlobalSettings.HostName;
  line += "\" (ID=";
  line += IntToStrDigits(SyslogRec.ID, 5);
  line += ')';
  return line;
}

void SetSyslogObserver(std::function<void(const tSyslogRec &, const std::string &)> observer) {
  std::lock_guard<std::mutex> g(gObserverMutex);
  // The old observer is replaced under the same mutex that PostSyslogMsg copies it under.
  gSyslogObserver = std::move(observer);
}

namespace {
// This is atomic because one thread may turn it on while others post.
std::atomic<bool> gbJournalOnStderr{false};
}  // namespace

void SetJournalOnStderr(bool bOn) { gbJournalOnStderr = bOn; }

void JournalLine(int32_t iPriority, const std::string &sText) {
  if (!gbJournalOnStderr) return;
  try {
    std::string line = "<" + std::to_string(iPriority) + ">" + sText;
    // Line ends are blanked so that one message stays one journal line.
    for (char &c : line)
      if (c == '\r' || c == '\n') c = ' ';
    line += '\n';
    platform::WriteStderr(line);
  } catch (...) {
    // The journal is one more reader; the line's other writers go on.
  }
}

void PostSyslogMsg(const tSyslogRec &SyslogRec) {
  tRoutine R("xov32.PostSyslogMsg", true);
  // The journal line is written before the counter and broadcast, so it appears even if those
  // later steps throw.
  if (SyslogRec.Journal > 0) JournalLine(SyslogRec.Journal, SyslogRec.Message);
  try {
    // The counter runs 1..32767, then 0, 1, ...
    int16_t cur = gGlobalSettings.SyslogCount.load(std::memory_order_relaxed);
    int16_t next;
    do {
      // The counter starts at 0, so the first line is 1. After 32767 the next value is 0, then 1
      // again.
      next = (cur >= 32767) ? int16_t{0} : static_cast<int16_t>(cur + 1);
    } while (!gGlobalSettings.SyslogCount.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    R.Step(200);
    const std::string line = SyslogLine(SyslogRec, next);
    {
      std::function<void(const tSyslogRec &, const std::string &)> observer;
      {
        std::lock_guard<std::mutex> g(gObserverMutex);
        // Copying under the lock and calling outside it means the observer runs without holding
        // gObserverMutex.
        observer = gSyslogObserver;
      }
      if (observer) observer(SyslogRec, line);
    }
    R.Step(300);
    // The broadcast's result is not checked; a failed datagram loses only this line.
    BroadcastUDPPacket(line, 514);
  } catch (...) {
    // The reporting path cannot report itself.
  }
}

int32_t BroadcastUDPPacket(const std::string &Data, int32_t Port) {
  tRoutine R("xov32.BroadcastUDPPacket", true);
  try {
    // A port of zero or less means there is nothing to send, which counts as success.
    if (Port <= 0) return 0;
    R.Step(200);
    std::string sError;
    int iErrno = 0;
    // The error text and errno filled in by the platform are dropped; any nonzero result becomes
    // -2.
    if (platform::SendUDPFromEachAddress(Data, platform::BroadcastTarget(), Port, sError, iErrno) != 0)
      return -2;
    return 0;
  } catch (...) {
    return -2;
  }
}

// ---------------------------------------------------------------------------------------------
// Exception report

namespace {
// Writes a report under sTemplate with its first "{timestamp}" made sTimestamp, as a new file:
// a name that is taken (a report of the same millisecond, or a link planted there) is never
// written over; the report takes the first free "_2", "_3", ... right after the timestamp (at
// the end of the name's stem when the template has no timestamp). The name written; when the
// file cannot be written the report is lost (as the reporting path loses what it cannot write)
// and the name it was to have is given.
std::string WriteReportFile(const std::string &sText, const std::string &sTemplate,
                            const std::string &sTimestamp) {
  const size_t iAt = sTemplate.find("{timestamp}");
  const std::string sName = StringReplace(sTemplate, "{timestamp}", sTimestamp, false);
  // The suffix goes right after the substituted timestamp. With "E!Svc-{timestamp}.xml", iAt is 6
  // and a 17-digit stamp puts iSuffixAt at 23, just before ".xml".
  size_t iSuffixAt = iAt == std::string::npos ? std::string::npos : iAt + sTimestamp.size();
  if (iSuffixAt == std::string::npos) {
    const size_t iDot = sName.rfind('.');
    // With no timestamp, the suffix goes before the last dot: "report.xml" becomes "report_2.xml".
    // A name whose only dot comes first, such as ".log", takes it at the end as ".log_2".
    iSuffixAt = iDot == std::string::npos || iDot == 0 ? sName.size() : iDot;
  }
  const std::string sFolder = platform::ProgramFolder();
  const auto files = platform::Files();
  for (int i = 1; i <= kReportSuffixesMax; ++i) {
    std::string sTry = sName;
    // The first try uses the plain name; "_2" is first tried on the second pass.
    if (i > 1) sTry.insert(iSuffixAt, "_" + std::to_string(i));
    const int rc = files->WriteNewFile(sFolder + sTry, sText, 0644);
    if (rc != EEXIST) return sTry;
  }
  // Reached only after all 1000 names are taken; nothing is written, and the plain name is
  // returned.
  return sName;
}
}  // namespace

void BeepExceptionTones() {
  // Four 50 ms tones, each an octave above the last.
  for (int hz : {200, 400, 800, 1600}) platform::Beep(hz, 50);
}

std::string SaveExceptionRecAsXML(tExceptionRec &ExceptionRec) {
  tRoutine R("xov32.SaveExceptionRecAsXML", true);
  if (gGlobalSettings.SelfName.empty()) return {};
  // The first report raises the depth to 1, and a report from its catch block to 2; a third level
  // finds the depth above 1 and returns empty.
  if (tReportDepth > 1) return {};
  ++tReportDepth;
  // The guard lowers the depth on every way out, including a throw.
  struct DepthGuard {
    ~DepthGuard() { --tReportDepth; }
  } guard;
  std::string sName;
  try {
    R.Step(200);
    const TDateTime now = Now();
    tMachineUpTime up;
    MachineUpTime(up);
    tMemoryStatusRec mem;
    GetMemoryStatus(mem);
    // Shows the used share of the virtual address space and its bytes. For example, 99.5%
    // available gives "0.50% (".
    const std::string usedMemory =
        FormatFloat("#,##0.00", 100.0 - mem.PercentAvailVirtual) + "% (" +
        FormatFloat("#,##0", static_cast<double>(mem.TotalVirtual - mem.AvailVirtual)) + ") ";

    R.Step(300);
    std::string text;
    text.reserve(1024 + ExceptionRec.Msg.size() + ExceptionRec.Notes.size() + ExceptionRec.SQL.size());
    text += "<xml>";
    text += kCRLF;
    text += "<Exception>";
    text += kCRLF;
    text += Element("DateTime", FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", now));
    text += Element("MachineUpTime", up.AsString);
    text += Element("UsedMemory", usedMemory);
    text += Element("SelfName", gGlobalSettings.SelfName);
    text += Element("Version", gGlobalSettings.Version);
    // Function carries "name:step", while the Trace element repeats the step number alone.
    text += Element("Function", ExceptionRec.Function + ":" + std::to_string(ExceptionRec.Trace));
    text += Element("Trace", std::to_string(ExceptionRec.Trace));
    text += Element("CallingFunction", ExceptionRec.CallingFunction);
    text += Element("HostName", gGlobalSettings.HostName);
    text += Element("ClassName", ExceptionRec.ClassName);
    text += Element("e.Message", ExceptionRec.Msg);
    text += Element("SQL", ExceptionRec.SQL);
    text += Element("Notes", ExceptionRec.Notes);
    text += Element("Count", std::to_string(ExceptionRec.Count));
    text += "</Exception>";
    text += kCRLF;
    text += "</xml>";
    text += kCRLF;

    R.Step(400);
    // The default template "E!{selfname}-{timestamp}.xml" is used when no file name is set; a
    // custom name may carry the same placeholders.
    sName = ExceptionRec.FileName.empty()
                ? std::string(kExceptionFilePrefix) + "{selfname}-{timestamp}.xml"
                : ExceptionRec.FileName;
    sName = StringReplace(sName, "{selfname}", gGlobalSettings.SelfName, false);
    // The 17-digit millisecond timestamp is what makes names unique; WriteReportFile adds a suffix
    // only when a name is already taken.
    sName = WriteReportFile(text, sName, FormatDateTime("yyyymmddhhnnsszzz", now));

    R.Step(500);
    if (ExceptionRec.DoBeep) BeepExceptionTones();

    R.Step(600);
    tSyslogRec sys;
    sys.ID = 5003;
    sys.Function = R.Name();
    sys.Message = "EXCEPTION: Func=" + ExceptionRec.Function +
                  " Trace=" + std::to_string(ExceptionRec.Trace) + " File=\"" + sName +
                  "\" SelfName=" + gGlobalSettings.SelfName + " Version=" + gGlobalSettings.Version;
    PostSyslogMsg(sys);
    // The record gets the name actually used, which may carry a suffix.
    ExceptionRec.FileName = sName;
    return sName;
  } catch (const std::exception &e) {
    // A failure while reporting is reported once more, never deeper.
    try {
      // The inner report names this reporting routine and gives the failing routine as its caller.
      tExceptionRec inner = R.MakeExceptionRec(e, ExceptionRec.Function);
      SaveExceptionRecAsXML(inner);
    } catch (...) {
    }
    return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Counts, uptime, memory

void SetGlobalExceptionAndDebugFileCount() {
  tRoutine R("xov32.SetGlobalExceptionAndDebugFileCount", true);
  try {
    int32_t e = 0, d = 0, u = 0;
    // The pattern "?!*" keeps names with "!" as the second character, so name[0] always exists;
    // each one is counted by its first letter.
    for (const std::string &name : platform::ListByPattern(platform::ProgramFolder(), "?!*", true)) {
      switch (name[0]) {
        case 'E': ++e; break;
        case 'D': ++d; break;
        case 'U': ++u; break;
        default: break;
      }
    }
    R.Step(200);
    // The counts are gathered in locals and stored only after the whole listing succeeds; on a
    // throw the old counts stay.
    gGlobalSettings.ExceptionFileCount = e;
    gGlobalSettings.DebugFileCount = d;
    gGlobalSettings.UnknownSuburbFileCount = u;
  } catch (const std::exception &ex) {
    R.Report(ex, "");
  }
}

void MachineUpTime(tMachineUpTime &UpTime) {
  tRoutine R("xov32.MachineUpTime");
  try {
    const int64_t t = platform::TickMs();
    int64_t rest = t;
    // For example, with t = 694,861,000 ms: 1 week, then 1 day, 1 hour, 1 minute and 1 second,
    // giving a string starting "1w1d".
    const int64_t weeks = rest / 604800000;
    rest %= 604800000;
    const int64_t days = rest / 86400000;
    rest %= 86400000;
    const int64_t hours = rest / 3600000;
    rest %= 3600000;
    const int64_t minutes = rest / 60000;
    rest %= 60000;
    const int64_t seconds = rest / 1000;
    R.Step(200);
    UpTime.AsString = std::to_string(weeks) + "w" + std::to_string(days) + "d" +
                      IntToStrDigits(hours, 2) + "h" + IntToStrDigits(minutes, 2) + "m" +
                      IntToStrDigits(seconds, 2) + "s";
    UpTime.Ticks = t;
    // In that example Days is 8 + 1/24 + 1/1440 + 1/86400 ≈ 8.0424; milliseconds below a second
    // are dropped.
    UpTime.Days = static_cast<double>(weeks * 7 + days) + static_cast<double>(hours) / 24.0 +
                  static_cast<double>(minutes) / 1440.0 + static_cast<double>(seconds) / 86400.0;
  } catch (const std::exception &ex) {
    R.Report(ex, "");
  }
}

namespace {
double Percent(uint64_t avail, uint64_t total) {
  // A total of zero gives 0% instead of a division by zero.
  return total == 0 ? 0.0 : static_cast<double>(avail) / static_cast<double>(total) * 100.0;
}
}  // namespace

void GetMemoryStatus(tMemoryStatusRec &Status) {
  tRoutine R("xov32.GetMemoryStatus", true);
  // The record is reset first, so a failure leaves zeros with Valid false.
  Status = tMemoryStatusRec{};
  try {
    Status.Length = 64;
    platform::tMemoryInfo mem;
    // A failed query is thrown into the catch block below, which marks the record invalid and
    // writes a report.
    if (!platform::Host()->Memory(mem)) throw EVQXError("sysinfo failed", "EOSError");
    R.Step(200);
    Status.TotalPhys = mem.TotalRam;
    Status.AvailPhys = mem.AvailRam;
    // The commit limit: memory and swap together.
    Status.TotalPageFile = Status.TotalPhys + mem.TotalSwap;
    Status.AvailPageFile = Status.AvailPhys + mem.FreeSwap;
    R.Step(300);
    // The process's user address space (47 bits on x86-64) less what it has mapped.
    Status.TotalVirtual = (sizeof(void *) == 8) ? (1ULL << 47) : (3ULL << 30);
    const uint64_t vmSize = mem.ProcessVirtual;
    // This clamps to 0 when the process maps more than the limit, so the unsigned subtraction
    // cannot wrap.
    Status.AvailVirtual = vmSize < Status.TotalVirtual ? Status.TotalVirtual - vmSize : 0;
    R.Step(400);
    Status.UsedPhys = Status.TotalPhys - Status.AvailPhys;
    Status.UsedPageFile = Status.TotalPageFile - Status.AvailPageFile;
    Status.UsedVirtual = Status.TotalVirtual - Status.AvailVirtual;
    Status.PercentAvailPhys = Percent(Status.AvailPhys, Status.TotalPhys);
    Status.PercentAvailPageFile = Percent(Status.AvailPageFile, Status.TotalPageFile);
    Status.PercentAvailVirtual = Percent(Status.AvailVirtual, Status.TotalVirtual);
    Status.Valid = true;
  } catch (const std::exception &ex) {
    Status.Valid = false;
    R.Report(ex, "");
  }
}

// ---------------------------------------------------------------------------------------------
// Debug traces

std::string DebugTraceFileName(const std::string &sRoutineName, const std::string &sExtension) {
  // For example, "Parse" with SelfName "Svc" gives "D!Svc-Parse.txt".
  return kDebugTraceFilePrefix + gGlobalSettings.SelfName + "-" + sRoutineName + sExtension;
}

int32_t WriteDebugTrace(const std::string &sFileName, const std::string &sText, bool bAppend,
                        bool bTimeStamp) {
  std::string line;
  if (bTimeStamp) line = FormatDateTime("hh:nn:ss.zzz", Now()) + " ";
  line += sText;
  line += kCRLF;
  // The CR LF added above means the text is never empty, so this never returns -1. Link refusals
  // are noted under "xov32.WriteDebugTrace".
  return SaveStringToFile(line, platform::ProgramFolder() + sFileName, bAppend, "xov32.WriteDebugTrace");
}

}  // namespace vqx
