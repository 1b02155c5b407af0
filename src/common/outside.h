// The common unit's ways out of the program: one UDP datagram to one host from every local
// address, running a command and collecting its output, fetching a QR-code image, and the memory
// of outside hosts that are down, which every request to an outside host asks first.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/xov32.h"
#include "platform/childprocess.h"
#include "platform/http.h"
#include "platform/stopsignal.h"

namespace vqx {

// The environment variable that holds the static-map service's key. The key is the program's
// own: no program started through GetDosOutput or RunCommand is given it.
inline constexpr const char *kMapKeyVariable = "VQX_MAP_KEY";
// The static-map service's key, from the environment (never built in); empty when not set.
std::string MapKey();

// How long a command may run before it is ended.
inline constexpr int64_t kDosOutputDeadlineMs = 140000;
// The public QR-code web service (host, optionally ":port") unless changed.
inline constexpr const char *kQRCodeHost = "api.qrserver.com";
// The largest QR-code image accepted: a longer answer is cut off while it downloads.
inline constexpr int64_t kQRCodeMaxBytes = 1024 * 1024;
// Time limits of the QR-code download: to connect, for the whole answer, without a byte. A
// silent service holds the sheet up at most kQRCodeTotalTimeoutMs.
inline constexpr long kQRCodeConnectTimeoutMs = 4000;
inline constexpr long kQRCodeTotalTimeoutMs = 10000;
inline constexpr long kQRCodeStallTimeoutMs = 4000;

// Outside hosts that are down. A host (an OutsideHostKey) whose request failed or timed out is
// down: no request is sent to it and its callers go on without it at once. A watch of its own,
// on a thread beside the pages, checks each down host again at most once per
// platform::HostCheckIntervalMs (about a minute) with the check given at its failure, and marks
// it up when the check answers; from then on requests go to it again. A host never asked counts
// as up.

// A check of a down host, bounded in time; true when the host answered.
using tOutsideHostCheck = std::function<bool()>;

// The key of an outside host: its name in lower case and its port ("host:port").
std::string OutsideHostKey(const std::string &sHost, int32_t iPort);
// False while the host is down: the caller goes on without it. The first request skipped after
// each failure writes one syslog line.
bool OutsideHostAvailable(const std::string &sKey);
// A request to the host failed (no connection, no name, no answer in time): it is down from now
// until Check answers. One syslog line with sReason.
void OutsideHostFailed(const std::string &sKey, const std::string &sReason,
                       tOutsideHostCheck Check);
// The host answered: it is asked as usual.
void OutsideHostAnswered(const std::string &sKey);
// Runs the checks of the down hosts that are due by the Env's clock, each on a thread of its
// own, waits for them, and marks up those that answer (one syslog line each). The watch starts
// the due checks the same way about once a second, without waiting; a program without the watch
// (the PDF tool's single run, tests) keeps its down hosts down until it calls this.
void CheckDownOutsideHosts();
// Starts the watch's thread (once; the service at its start): it starts the due checks beside
// the pages until StopOutsideHostWatch.
void StartOutsideHostWatch();
// Ends the watch's thread and waits for it (checks already started run out their time limits on
// their own).
void StopOutsideHostWatch();
// Forgets every failure (a new start, or a test).
void ForgetOutsideHostFailures();
// A stop that the outside requests of one thread give way to (the service's start-up, which a
// stop must not wait for): while a scope is open on a thread, a request it makes to an outside
// host (OutsideHttpGet, the reference-list fetch) ends within about 50 ms of Stop being raised,
// as failed with kOutsideCutShort, and none is sent once it is raised. A request cut short says
// nothing of its host: the host is not marked down for it. Scopes nest; the innermost counts.
inline constexpr const char *kOutsideCutShort = "cut short by the stop";
class tOutsideRequestStop {
public:
  explicit tOutsideRequestStop(const platform::tStopSignal &Stop);
  ~tOutsideRequestStop();
  tOutsideRequestStop(const tOutsideRequestStop &) = delete;
  tOutsideRequestStop &operator=(const tOutsideRequestStop &) = delete;

private:
  const platform::tStopSignal *pPrevious_;
};
// The stop of this thread's open scope; null when none is open.
const platform::tStopSignal *OutsideRequestStop();

// A GET of the outside host its address names, keeping that host's state: while it is down
// nothing is sent (Outcome Failed); a failure or time-out marks it down (the syslog line names
// sWhat), with the same request, its name looked up again, as its check; any answer marks it up.
// Under a tOutsideRequestStop the request runs beside the caller, who stops waiting for it when
// the stop is raised (it then runs out its own time limits alone and its answer is dropped).
platform::tHttpResponse OutsideHttpGet(const platform::tHttpRequest &Request,
                                       const std::string &sWhat);

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") as "%XX", for a
// value in a query; cAlsoKept, when given, is one more byte left as it is.
std::string PercentEncodedText(const std::string &Text, char cAlsoKept = 0);

// Sends Data to Host:Port once from each local address (an empty Host: the broadcast target).
// 0 sent, or waiting for the host name's answer, which is looked up beside the caller (or Port
// <= 0); -2 failed. An unreachable network, or a name that is down (platform::SendDatagram), is
// not reported as an exception.
int32_t UnicastUDPPacket(const std::string &Data, const std::string &Host, int32_t Port);

// Runs CommandLine through /bin/sh in Folder and returns what it wrote to standard output and
// error (each read cut at its first zero byte). Ends the command at the deadline. The command
// gets the program's environment less the map key (kMapKeyVariable). For running
// a program on file names or outside text, use the argument-vector form below. InheritHandles
// is kept for the callers' sake: the child gets its standard streams and nothing else either way.
void GetDosOutput(const std::string &CommandLine, bool InheritHandles, const std::string &Folder,
                  std::string &Output, int64_t DeadlineMs = kDosOutputDeadlineMs);
// The same runner starting Args[0] with the arguments Args, without a shell.
void GetDosOutput(const std::vector<std::string> &Args, bool InheritHandles,
                  const std::string &Folder, std::string &Output,
                  int64_t DeadlineMs = kDosOutputDeadlineMs);
// The same runner, for a caller that also needs to know how the program ended (whether it
// started, ended at the deadline, its exit code): its first 255 bytes of output, cut at a zero
// byte, and no map key.
platform::tChildResult RunCommand(const std::vector<std::string> &Args, const std::string &Folder,
                                  int64_t DeadlineMs = kDosOutputDeadlineMs);

// The QR-code service host in use, and a way to point it elsewhere (empty: kQRCodeHost).
std::string QRCodeHost();
void SetQRCodeHost(const std::string &sHost);

// Fetches a Size x Size (0: 150) JPEG QR code of Text from the QR-code service over HTTP into
// the program folder as FileName ("QR-" + yyyymmddhhnnss + ".JPG" when empty; an absolute name
// is used as it is). Text goes in the query as its bytes, percent-encoded (PercentEncodedText).
// An existing file is used without fetching. Only a whole JPEG of at most kQRCodeMaxBytes is
// kept. A service that fails or times out is down (OutsideHostAvailable): meanwhile nothing is
// fetched. FullPath is the file's path, or empty when none was fetched.
void GenerateQRCode(const std::string &Text, int32_t Size, std::string &FullPath,
                    const std::string &FileName);

}  // namespace vqx
