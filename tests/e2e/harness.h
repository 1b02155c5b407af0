// Running the built programs for the end-to-end tests: a program folder laid out from the
// build, the service started as the main process of a unit of its own and stopped as the service
// manager stops the unit the service's install writes, and the private network it runs in
// (loopback plus one address of its own, so its broadcasts stay inside).
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// The private network's own address and its broadcast address.
inline constexpr const char *kOwnAddress = "10.99.0.1";
inline constexpr const char *kOwnBroadcast = "10.99.0.255";

// Gives the current (private) network namespace a second interface with kOwnAddress.
bool AddOwnAddress();

// A settings file: one element per line, in the given order.
std::string SettingsText(const std::vector<std::pair<std::string, std::string>> &Values);

// Copies the service (and Pelvane when built) and the sample reference lists into sFolder.
void LayProgramFolder(const std::string &sFolder);

// Points the sanitizer build's leak check of the programs started from here past the caches of
// system libraries.
void UseLeakSuppressions();

// Waits until fn is true, checking every 20 ms, at most iTimeoutMs.
bool WaitFor(const std::function<bool()> &fn, int iTimeoutMs);

std::string ReadFile(const std::string &sPath);
bool Exists(const std::string &sPath);
// The file of sFolder whose name equals sName in any letter case; empty when none.
std::string ReadFileAnyCase(const std::string &sFolder, const std::string &sName);

// Runs a program to its end (at most 30 s) with its output discarded; its exit code or -1.
int RunProgram(const std::string &sProgram, const std::vector<std::string> &Args);

// What the check of one run found; "" when all was well, else one line per fault.
struct tFaults {
  std::ostringstream Out;
  void Check(bool bOk, const std::string &sWhat) {
    if (!bOk) Out << sWhat << "\n";
  }
  std::string Text() const { return Out.str(); }
};

// The settings of a unit's [Service] section that steer its stop, with the service manager's
// defaults for those the unit leaves out.
struct tStopSettings {
  std::string KillMode = "control-group";  // control-group, mixed, process or none
  int KillSignal = SIGTERM;
  int TimeoutMs = 90000;  // TimeoutStopSec
};
// The stop settings of a unit file's text.
tStopSettings StopSettingsOf(const std::string &sUnitText);
// The unit file that the service's install writes for the program sFolder/VQXSrvc.
std::string UnitTextFor(const std::string &sFolder);

// The service as the service manager runs it: the main process of a unit that holds everything
// the service starts, however it is left (a process of the test that is the reaper of all its
// descendants' orphans stands in for the unit's control group).
class tService {
public:
  ~tService();
  // Starts sFolder/VQXSrvc with Args and the extra environment, and reads the stop settings of
  // the unit the install writes for it; false when it cannot start.
  bool Start(const std::string &sFolder, const std::vector<std::string> &Args = {},
             const std::map<std::string, std::string> &Env = {});
  // Stops the unit as the service manager does, after the unit's KillMode and KillSignal, with
  // iTimeoutMs for the unit's stop time-out (StopSettings().TimeoutMs is the unit's own):
  // - control-group: the signal to every process of the unit at once; once the service has
  //   ended, to those left again; SIGKILL to all that are left when a time-out passes;
  // - mixed: the signal to the service only; once it has ended, or when the time-out passes,
  //   SIGKILL to every process of the unit;
  // - process: the signal to the service only, SIGKILL to it when the time-out passes;
  // - none: no signal.
  // What the manager leaves running (process, none) gets SIGKILL here after one more time-out,
  // so a test leaves nothing behind.
  // Returns the service's exit code, or -1 (killed or not ended); iElapsedMs is the time until
  // no process of the unit was left.
  int Stop(int iTimeoutMs, long &iElapsedMs);
  pid_t Pid() const { return Pid_; }
  const tStopSettings &StopSettings() const { return Stop_; }
  // Standard output and error of the run so far.
  std::string Output() const;

private:
  // The unit's processes now (the holder itself left out); zombies are left out.
  std::vector<pid_t> Processes() const;
  // Sends iSignal to every process of the unit, looking again until no process is found that
  // has not had it, so none started meanwhile escapes.
  void SignalUnit(int iSignal) const;
  // Until the service has ended (its status noted), at most iTimeoutMs.
  bool WaitMain(int iTimeoutMs);
  // Until no process of the unit is left (the holder has ended and is reaped), at most iTimeoutMs.
  bool WaitUnitGone(int iTimeoutMs);

  pid_t Pid_ = -1;      // the service, the unit's main process
  pid_t Holder_ = -1;   // the unit's holder: the parent of the service and the reaper of the rest
  int iStatusFd_ = -1;  // the holder writes the service's pid, then its wait status, here
  bool bMainEnded_ = false;
  int iMainStatus_ = 0;
  tStopSettings Stop_;
  std::string sLog_;
};

// A TCP listener of the test (the maker's feed, its reference-file server).
class tTcpServer {
public:
  ~tTcpServer();
  bool Listen(const std::string &sAddress, int iPort);
  // The next connection within iTimeoutMs; -1 when none came.
  int Accept(int iTimeoutMs);
  // Reads from fd until sUntil has arrived, the peer closed or iTimeoutMs passed.
  static std::string ReadUntil(int fd, const std::string &sUntil, int iTimeoutMs);
  // True when the peer closed fd within iTimeoutMs.
  static bool PeerClosed(int fd, int iTimeoutMs);
  static bool Send(int fd, const std::string &sData);

private:
  int iFd_ = -1;
  std::vector<int> Accepted_;
};

// Sends one datagram from the socket fd to sHost:iPort.
bool SendDatagram(int fd, const std::string &sHost, int iPort, const std::string &sData);

// Rewrites a file in place (the same file, truncated and written), as an editor that saves in
// place does.
bool RewriteInPlace(const std::string &sPath, const std::string &sData);

// True when the calling process has no child left (running or not yet reaped). The caller is a
// sub-reaper, so the orphans of its peers would be its children; the service's stay with its
// unit's holder, a child of the caller until the last of them has ended.
bool NoChildLeft();
// Makes the calling process the reaper of its descendants' orphans.
void BecomeSubreaper();
// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unknown.
long StatusKb(pid_t pid, const std::string &sField);

}  // namespace e2e
