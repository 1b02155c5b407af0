// Running the built programs for the end-to-end tests: a program folder laid out from the
// build, the service started as its own process and stopped by signal, and the private
// network it runs in (loopback plus one address of its own, so its broadcasts stay inside).
#pragma once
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

class tService {
public:
  ~tService();
  // Starts sFolder/VQXSrvc with Args and the extra environment; false when it cannot start.
  bool Start(const std::string &sFolder, const std::vector<std::string> &Args = {},
             const std::map<std::string, std::string> &Env = {});
  // Sends SIGTERM and waits at most iTimeoutMs. The exit code, or -1 (killed or not ended).
  int Stop(int iTimeoutMs, long &iElapsedMs);
  pid_t Pid() const { return Pid_; }
  // Standard output and error of the run so far.
  std::string Output() const;

private:
  pid_t Pid_ = -1;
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
// sub-reaper, so the service's orphans would be its children.
bool NoChildLeft();
// Makes the calling process the reaper of its descendants' orphans.
void BecomeSubreaper();
// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unknown.
long StatusKb(pid_t pid, const std::string &sField);

}  // namespace e2e
