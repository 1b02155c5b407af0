#include "common/outside.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/helpers.h"
#include "platform/childprocess.h"
#include "platform/datagram.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/netif.h"
#include "platform/udp.h"

namespace vqx {

namespace {

std::mutex gHostMutex;
std::string gQRCodeHost;

// How often a wait for an outside request looks at the stop of its thread.
constexpr int kCutShortSliceMs = 50;

// Syslog ids of the outside hosts' lines.
constexpr int32_t kHostFailedID = 5010;
constexpr int32_t kHostSkippedID = 5011;
constexpr int32_t kHostBackID = 5012;

// The hosts that are down, by key. Lives as long as the process, so that a check still running
// as the program ends finds it.
struct tDown {
  std::string sReason;
  bool bSkipLogged = false;
  tOutsideHostCheck Check;
  int64_t iNextCheckMs = 0;  // the Env's tick count when it is checked again
  uint64_t iFailure = 0;   // which failure marked it down
  bool bChecking = false;  // its check runs
};
struct tDownHosts {
  std::mutex m;
  std::map<std::string, tDown> Hosts;
  uint64_t iFailures = 0;
};
tDownHosts &DownHosts() {
  static tDownHosts *hosts = new tDownHosts;
  return *hosts;
}

void HostSyslog(int32_t iID, const std::string &sText) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Function = "xov32.OutsideHosts";
  rec.Message = sText;
  PostSyslogMsg(rec);
}

std::string LowerAscii(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

void RunForOutput(const std::vector<std::string> &Args, const std::string &Folder,
                  std::string &Output, int64_t DeadlineMs) {
  tRoutine R("xov32.GetDosOutput");
  Output.clear();
  try {
    R.Step(200);
    platform::tChildResult r = RunCommand(Args, Folder, DeadlineMs);
    R.Step(300);
    Output = std::move(r.Output);
  } catch (const std::exception &e) {
    R.Report(e, "", Args.empty() ? std::string() : Args.back());
  }
}

// True when the bytes are a plausible image download: not empty, a JPEG.
bool LooksLikeJPEG(const std::string &sData) {
  return sData.size() >= 3 && static_cast<unsigned char>(sData[0]) == 0xFF &&
         static_cast<unsigned char>(sData[1]) == 0xD8 &&
         static_cast<unsigned char>(sData[2]) == 0xFF;
}

}  // namespace

platform::tChildResult RunCommand(const std::vector<std::string> &Args, const std::string &Folder,
                                  int64_t DeadlineMs) {
  platform::tChildOptions options;
  options.Folder = Folder;
  options.DeadlineMs = DeadlineMs;
  options.ReadSize = 255;
  options.CutAtNul = true;
  options.WithoutVariables = {kMapKeyVariable};
  return platform::RunChild(Args, options);
}

std::string MapKey() {
  const char *p = std::getenv(kMapKeyVariable);
  return p ? p : "";
}

std::string OutsideHostKey(const std::string &sHost, int32_t iPort) {
  return LowerAscii(sHost) + ":" + std::to_string(iPort);
}

bool OutsideHostAvailable(const std::string &sKey) {
  std::string sLine;
  {
    tDownHosts &d = DownHosts();
    std::lock_guard<std::mutex> g(d.m);
    const auto it = d.Hosts.find(sKey);
    if (it == d.Hosts.end()) return true;
    if (!it->second.bSkipLogged) {
      it->second.bSkipLogged = true;
      sLine = sKey + " not asked: it is down (" + it->second.sReason +
              "); requests to it go on without it until it answers again.";
    }
  }
  if (!sLine.empty()) HostSyslog(kHostSkippedID, sLine);
  return false;
}

void OutsideHostFailed(const std::string &sKey, const std::string &sReason,
                       tOutsideHostCheck Check) {
  const int64_t iInterval = platform::HostCheckIntervalMs();
  {
    tDownHosts &d = DownHosts();
    std::lock_guard<std::mutex> g(d.m);
    tDown &down = d.Hosts[sKey];
    down.iNextCheckMs = platform::TickMs() + iInterval;
    down.sReason = sReason;
    down.bSkipLogged = false;
    down.Check = std::move(Check);
    down.iFailure = ++d.iFailures;
    down.bChecking = false;
  }
  HostSyslog(kHostFailedID, sKey + " failed (" + sReason +
                                "); not asked again until it answers a check (every " +
                                std::to_string(iInterval / 1000) + " s).");
}

void OutsideHostAnswered(const std::string &sKey) {
  tDownHosts &d = DownHosts();
  std::lock_guard<std::mutex> g(d.m);
  d.Hosts.erase(sKey);
}

namespace {

// Runs one host's check and keeps its outcome, unless the host was marked up or failed again
// meanwhile.
void RunCheck(const std::string &sKey, const tOutsideHostCheck &Check, uint64_t iFailure) {
  bool bAnswered = false;
  try {
    bAnswered = Check();
  } catch (...) {
  }
  tDownHosts &d = DownHosts();
  {
    std::lock_guard<std::mutex> g(d.m);
    const auto it = d.Hosts.find(sKey);
    if (it == d.Hosts.end() || it->second.iFailure != iFailure) return;
    it->second.bChecking = false;
    if (!bAnswered) {
      it->second.iNextCheckMs = platform::TickMs() + platform::HostCheckIntervalMs();
      return;
    }
    d.Hosts.erase(it);
  }
  HostSyslog(kHostBackID, sKey + " answers again; requests go to it again.");
}

// Starts the checks that are due, each on a thread of its own (a host that does not answer holds
// up only its own check), and waits for them when bWait.
void StartDueChecks(bool bWait) {
  tDownHosts &d = DownHosts();
  std::vector<std::thread> started;
  std::unique_lock<std::mutex> g(d.m);
  const int64_t iNow = platform::TickMs();
  for (auto &[sKey, down] : d.Hosts) {
    if (!down.Check || down.bChecking || iNow < down.iNextCheckMs) continue;
    try {
      std::thread t(RunCheck, sKey, down.Check, down.iFailure);
      down.bChecking = true;
      if (bWait)
        started.push_back(std::move(t));
      else
        t.detach();
    } catch (const std::system_error &) {
      break;  // no thread now: the next round tries again
    }
  }
  g.unlock();
  for (std::thread &t : started) t.join();
}

}  // namespace

void CheckDownOutsideHosts() { StartDueChecks(true); }

namespace {
// The watch's thread and how it is told to end. Lives as long as the process.
struct tWatch {
  std::mutex m;
  std::condition_variable cv;
  bool bStarted = false, bStop = false;
  std::thread Thread;
};
tWatch &Watch() {
  static tWatch *watch = new tWatch;
  return *watch;
}
}  // namespace

void StartOutsideHostWatch() {
  tWatch &w = Watch();
  std::lock_guard<std::mutex> g(w.m);
  if (w.bStarted) return;
  w.bStop = false;
  const int64_t iStepMs = std::clamp<int64_t>(platform::HostCheckIntervalMs() / 10, 50, 1000);
  try {
    w.Thread = std::thread([&w, iStepMs] {
      std::unique_lock<std::mutex> lock(w.m);
      while (!w.cv.wait_for(lock, std::chrono::milliseconds(iStepMs), [&w] { return w.bStop; })) {
        lock.unlock();
        StartDueChecks(false);
        lock.lock();
      }
    });
    w.bStarted = true;
  } catch (const std::system_error &) {
    // No thread: the down hosts stay down until a new start.
  }
}

void StopOutsideHostWatch() {
  tWatch &w = Watch();
  std::thread watch;
  {
    std::lock_guard<std::mutex> g(w.m);
    w.bStop = true;
    watch = std::move(w.Thread);
  }
  w.cv.notify_all();
  if (watch.joinable()) watch.join();
  std::lock_guard<std::mutex> g(w.m);
  w.bStarted = false;
}

void ForgetOutsideHostFailures() {
  tDownHosts &d = DownHosts();
  std::lock_guard<std::mutex> g(d.m);
  d.Hosts.clear();
}

namespace {

platform::tHttpResponse CutShort() {
  platform::tHttpResponse cut;
  cut.sError = kOutsideCutShort;
  return cut;
}

// The request on a thread of its own while the caller waits for its answer or the stop; false
// when the stop came first (or no thread could be had: then Answer is the request's, made here).
bool GetUnlessStopped(const platform::tHttpRequest &Request, const platform::tStopSignal &Stop,
                      platform::tHttpResponse &Answer) {
  struct tShared {
    std::mutex m;
    std::condition_variable cv;
    bool bDone = false;
    platform::tHttpResponse Answer;
  };
  auto shared = std::make_shared<tShared>();
  try {
    // The face in use now is held by the request's thread, which may outlive the caller.
    std::thread([http = platform::CurrentEnv()->Http, Request, shared] {
      platform::tHttpResponse answer = http->Get(Request);
      std::lock_guard<std::mutex> g(shared->m);
      shared->Answer = std::move(answer);
      shared->bDone = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error &) {
    Answer = platform::HttpGet(Request);
    return true;
  }
  std::unique_lock<std::mutex> g(shared->m);
  while (!shared->cv.wait_for(g, std::chrono::milliseconds(kCutShortSliceMs),
                              [&] { return shared->bDone; })) {
    if (Stop.Raised()) return false;
  }
  Answer = std::move(shared->Answer);
  return true;
}
}  // namespace

tOutsideRequestStop::tOutsideRequestStop(const platform::tStopSignal &Stop)
    : pPrevious_(platform::ThreadCutSignal()) {
  platform::SetThreadCutSignal(&Stop);
}

tOutsideRequestStop::~tOutsideRequestStop() { platform::SetThreadCutSignal(pPrevious_); }

const platform::tStopSignal *OutsideRequestStop() { return platform::ThreadCutSignal(); }

platform::tHttpResponse OutsideHttpGet(const platform::tHttpRequest &Request,
                                       const std::string &sWhat) {
  const platform::tStopSignal *pStop = OutsideRequestStop();
  if (pStop && pStop->Raised()) return CutShort();
  std::string sHost;
  long iPort = 0;
  if (!platform::UrlHost(Request.sUrl, sHost, iPort)) return platform::HttpGet(Request);
  const std::string sKey = OutsideHostKey(sHost, static_cast<int32_t>(iPort));
  if (!OutsideHostAvailable(sKey)) {
    platform::tHttpResponse skipped;
    skipped.sError = sKey + " is down after a failure";
    return skipped;
  }
  platform::tHttpResponse answer;
  if (!pStop)
    answer = platform::HttpGet(Request);
  else if (!GetUnlessStopped(Request, *pStop, answer))
    return CutShort();
  if (answer.Outcome == platform::tHttpOutcome::TimedOut ||
      answer.Outcome == platform::tHttpOutcome::Failed) {
    // The check asks the same request again, through the face in use now, its name looked up
    // again even while the name is down.
    platform::tHttpRequest check = Request;
    check.bCheck = true;
    OutsideHostFailed(
        sKey, sWhat + ": " + answer.sError, [http = platform::CurrentEnv()->Http, check] {
          const platform::tHttpOutcome o = http->Get(check).Outcome;
          return o == platform::tHttpOutcome::Done || o == platform::tHttpOutcome::TooLarge;
        });
  } else {
    OutsideHostAnswered(sKey);
  }
  return answer;
}

std::string PercentEncodedText(const std::string &Text, char cAlsoKept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size() * 3);
  for (const unsigned char c : Text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' ||
        (cAlsoKept != 0 && c == static_cast<unsigned char>(cAlsoKept))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

int32_t UnicastUDPPacket(const std::string &Data, const std::string &Host, int32_t Port) {
  tRoutine R("xov32.UnicastUDPPacket", true);
  try {
    if (Port <= 0) return 0;
    R.Step(200);
    const std::string target = Host.empty() ? platform::BroadcastTarget() : Host;
    std::string sError;
    int iErrno = 0;
    R.Step(300);
    if (platform::SendUDPFromEachAddress(Data, target, Port, sError, iErrno) != 0) {
      // An unreachable network, or a host name that cannot be looked up now, is an expected
      // state of a machine, not a fault to report.
      if (iErrno != ENETUNREACH && iErrno != EAGAIN)
        R.Report(EVQXError(sError, "ESocketError"), "", "Host=" + target);
      return -2;
    }
    return 0;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return -2;
  }
}

void GetDosOutput(const std::string &CommandLine, bool /*InheritHandles*/,
                  const std::string &Folder, std::string &Output, int64_t DeadlineMs) {
  RunForOutput({"/bin/sh", "-c", CommandLine}, Folder, Output, DeadlineMs);
}

void GetDosOutput(const std::vector<std::string> &Args, bool /*InheritHandles*/,
                  const std::string &Folder, std::string &Output, int64_t DeadlineMs) {
  RunForOutput(Args, Folder, Output, DeadlineMs);
}

std::string QRCodeHost() {
  std::lock_guard<std::mutex> g(gHostMutex);
  return gQRCodeHost.empty() ? std::string(kQRCodeHost) : gQRCodeHost;
}

void SetQRCodeHost(const std::string &sHost) {
  std::lock_guard<std::mutex> g(gHostMutex);
  gQRCodeHost = sHost;
}

void GenerateQRCode(const std::string &Text, int32_t Size, std::string &FullPath,
                    const std::string &FileName) {
  tRoutine R("xov32.GenerateQRCode", true);
  try {
    const std::string folder = GetEXEPath("");
    R.Step(200);
    const std::string name =
        FileName.empty() ? "QR-" + FormatDateTime("yyyymmddhhnnss", Now()) + ".JPG" : FileName;
    const std::string target = name[0] == '/' ? name : folder + name;
    if (FileExists(target)) {
      FullPath = platform::ResolvePath(target);
      return;
    }
    R.Step(300);
    const std::string sHost = QRCodeHost();
    const std::string size = std::to_string(Size == 0 ? 150 : Size);
    // The text's bytes (UTF-8 or code page 1252, as they came) percent-encoded, as a standard
    // server decodes a query.
    const std::string url = "http://" + sHost + "/v1/create-qr-code/" +
                            "?data=" + PercentEncodedText(Text) + "&size=" + size + "x" + size +
                            "&format=jpg";
    // The download stops as soon as the answer passes the cap; only a whole image reaches the
    // folder (written under a temporary name and renamed).
    platform::tHttpRequest request;
    request.sUrl = url;
    request.iConnectTimeoutMs = kQRCodeConnectTimeoutMs;
    request.iTotalTimeoutMs = kQRCodeTotalTimeoutMs;
    request.iStallTimeoutMs = kQRCodeStallTimeoutMs;
    request.iMaxBody = static_cast<size_t>(kQRCodeMaxBytes);
    R.Step(400);
    // A service that is down is not asked: the sheet goes out without the code.
    const platform::tHttpResponse answer = OutsideHttpGet(request, "QR code");
    R.Step(500);
    if (answer.Outcome == platform::tHttpOutcome::Done && answer.iStatus == 200 &&
        LooksLikeJPEG(answer.sBody))
      platform::WriteFileAtomic(target, answer.sBody);
    R.Step(600);
    FullPath = FileExists(target) ? platform::ResolvePath(target) : std::string();
  } catch (...) {
    // On the reporting path: FullPath keeps its value, no report.
  }
}

}  // namespace vqx
