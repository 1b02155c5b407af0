/*
 * Fetches a named file from the host in gORQSettings.WWWHost over TCP and writes it only after a
 * complete "<SOF>" to "<EOF>" answer passes the caller's check. GetFileFromZellico reads the
 * limits once from the mutex-guarded settings and consults the outside-host registry, so a host
 * marked down is skipped until its check succeeds. It then reads the answer line by line through
 * tLineReader. The reader bounds each wait by both the read time limit and the whole exchange's
 * deadline, caps the total bytes, and polls a stop signal in 50 ms slices when one is given. A
 * timeout marks the host failed, with a check that reconnects and asks again; other endings mark
 * it answered.
 */
#include "tasklib/fetch.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/outside.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tasklib/orqsettings.h"
#include "tasklib/resultcodes.h"

namespace vqx {

namespace {

using tSteady = std::chrono::steady_clock;

// Guards gSettings: FetchSettings returns a copy, so one fetch keeps one consistent set of limits.
std::mutex gSettingsMutex;
tFetchSettings gSettings;

int MsUntil(tSteady::time_point tDeadline) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - tSteady::now()).count();
  // A deadline already passed gives 0; a far one is capped at 2^30 ms so it fits an int.
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

// Line: a line was taken; Closed: the peer closed with nothing buffered; TimedOut: no data within
// the wait or the deadline; TooLarge: total bytes passed MaxBytes; CutShort: the stop was raised.
enum class tRead { Line, Closed, TimedOut, TooLarge, CutShort };

// How often a read under a stop (OutsideRequestStop) looks at it.
constexpr int kStopSliceMs = 50;

// Lines ending in LF (a CR before it is dropped); the last line may end with the connection.
class tLineReader {
public:
  tLineReader(platform::ITcpStream &Stream, const tFetchSettings &Settings,
              tSteady::time_point tDeadline, const platform::tStopSignal *pStop = nullptr)
      : stream_(Stream), settings_(Settings), tDeadline_(tDeadline), pStop_(pStop) {}

  tRead Next(std::string &sLine) {
    for (;;) {
      const size_t lf = sBuffer_.find('\n');
      if (lf != std::string::npos) {
        Take(lf, lf + 1, sLine);
        return tRead::Line;
      }
      // The wait is the smaller of the read limit and the time left: with 10000 and 3000 ms left
      // it waits 3000; once the deadline has passed it is 0 and the read ends as TimedOut.
      const int iWait = std::min(settings_.ReadTimeoutMs, MsUntil(tDeadline_));
      if (iWait <= 0) return tRead::TimedOut;
      char buf[16384];
      int n = -1;
      if (!pStop_) {
        n = stream_.Receive(buf, sizeof buf, iWait);
      } else {
        // The wait in slices, each ended by a look at the stop.
        const auto tReadEnd = tSteady::now() + std::chrono::milliseconds(iWait);
        // The reader takes -1 as a slice that ended without data, so the loop goes on until data,
        // a close or the end of the wait.
        for (int iLeft = iWait; n == -1 && iLeft > 0; iLeft = MsUntil(tReadEnd)) {
          if (pStop_->Raised()) return tRead::CutShort;
          n = stream_.Receive(buf, sizeof buf, std::min(iLeft, kStopSliceMs));
        }
        if (n == -1 && pStop_->Raised()) return tRead::CutShort;
      }
      if (n == -1) return tRead::TimedOut;
      // 0 or another negative is taken as a close; bytes buffered without a final LF become the
      // last line.
      if (n <= 0) {
        if (sBuffer_.empty()) return tRead::Closed;
        Take(sBuffer_.size(), sBuffer_.size(), sLine);
        return tRead::Line;
      }
      // iTotal_ counts every byte received, including those already taken as lines, so MaxBytes
      // bounds the whole answer; the check comes before the append, so an oversized chunk is never
      // buffered.
      iTotal_ += static_cast<size_t>(n);
      if (iTotal_ > settings_.MaxBytes) return tRead::TooLarge;
      sBuffer_.append(buf, static_cast<size_t>(n));
    }
  }

private:
  void Take(size_t iEnd, size_t iNext, std::string &sLine) {
    sLine.assign(sBuffer_, 0, iEnd);
    // Only a CR at the very end of the line is dropped; a CR inside the line is kept.
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
    sBuffer_.erase(0, iNext);
  }

  platform::ITcpStream &stream_;
  tFetchSettings settings_;
  tSteady::time_point tDeadline_;
  const platform::tStopSignal *pStop_;
  std::string sBuffer_;
  size_t iTotal_ = 0;
};

// The check of a reference-list host that is down: it is asked for the file again and answers
// when a line comes, or it closes the connection, before the read time limit.
tOutsideHostCheck ListHostCheck(const std::string &sHost, const tFetchSettings &Settings,
                                const std::string &FileName) {
  // Everything the check needs is captured by value, so it can run after the fetch has returned;
  // its deadline covers one connect plus one read.
  return [net = platform::Net(), sHost, Settings, FileName] {
    const auto tDeadline = tSteady::now() + std::chrono::milliseconds(Settings.ConnectTimeoutMs +
                                                                      Settings.ReadTimeoutMs);
    auto s = net->ConnectTcp(sHost, Settings.Port, Settings.ConnectTimeoutMs);
    if (!s || !s->Send(FileName + "\r\n", MsUntil(tDeadline))) return false;
    tLineReader reader(*s, Settings, tDeadline);
    std::string sLine;
    // A line, a close or an oversized answer all count as an answer; only a timeout leaves the
    // host down.
    return reader.Next(sLine) != tRead::TimedOut;
  };
}

}  // namespace

tFetchSettings FetchSettings() {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  return gSettings;
}

void SetFetchSettings(const tFetchSettings &Settings) {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  gSettings = Settings;
}

void GetFileFromZellico(const std::string &FileName, const std::string &sCallingFunction, tRC &RC,
                        const tFetchCheck &Check) {
  tRoutine R("ORQLib.GetFileFromZellico", true);
  try {
    // The running AsInt marks how far the fetch got; each return below sets its own final code.
    RC.AsInt = -1;
    RC.AsStr = "General fail.";
    const tFetchSettings settings = FetchSettings();
    const auto tDeadline = tSteady::now() + std::chrono::milliseconds(settings.DeadlineMs);
    const std::string sHost = gORQSettings.Get()->WWWHost;
    if (sHost.empty()) {
      RC.AsInt = -2;
      return;
    }
    R.Step(200);
    RC.AsInt = -3;
    // A host that is down is not asked until its check answers (each missing list would wait
    // out its time limits again).
    const std::string sKey = OutsideHostKey(sHost, settings.Port);
    const std::string sFailedToConnect =
        "Failed to connect to " + sHost + ":" + std::to_string(settings.Port);
    // A host already marked down gives -10 without any connection attempt.
    if (!OutsideHostAvailable(sKey)) {
      RC.AsInt = -10;
      RC.AsStr = sFailedToConnect;
      return;
    }
    // Under a stop (the service's start-up) the fetch gives way to it; a fetch cut short says
    // nothing of the host.
    const platform::tStopSignal *pStop = OutsideRequestStop();
    // A fetch cut short gives -1 and leaves the host's state untouched.
    auto cutShort = [&] {
      RC.AsInt = -1;
      RC.AsStr = std::string("Failed: ") + kOutsideCutShort;
    };
    if (pStop && pStop->Raised()) {
      cutShort();
      return;
    }
    auto s = platform::Net()->ConnectTcp(sHost, settings.Port,
                                         std::min(settings.ConnectTimeoutMs, MsUntil(tDeadline)));
    // A stop raised during the connect also ends the fetch, before any failure is recorded for the
    // host.
    if (pStop && pStop->Raised()) {
      cutShort();
      return;
    }
    if (!s) {
      RC.AsInt = -10;
      RC.AsStr = sFailedToConnect;
      OutsideHostFailed(sKey, "reference list: no connection",
                        ListHostCheck(sHost, settings, FileName));
      return;
    }
    R.Step(300);
    RC.AsInt = -4;
    // Stays -23 when the send fails or the connection closes before "<EOF>".
    int32_t iResult = -23;  // closed before "<EOF>"
    bool bEOF = false;
    std::string sContent;
    if (s->Send(FileName + "\r\n", MsUntil(tDeadline))) {
      R.Step(400);
      RC.AsInt = -5;
      tLineReader reader(*s, settings, tDeadline, pStop);
      bool bSOF = false;
      std::string sLine;
      for (;;) {
        const tRead r = reader.Next(sLine);
        if (r == tRead::CutShort) {
          cutShort();
          return;
        }
        if (r == tRead::TimedOut) iResult = -10060;
        if (r == tRead::TooLarge) iResult = -24;
        if (r != tRead::Line) break;
        // Lines up to and including the first one holding "<SOF>" are dropped; later lines are
        // joined with CRLF. For example, "x", "<SOF>", "A", "B", "<EOF>" gives "A\r\nB\r\n".
        if (!bSOF) {
          bSOF = Pos("<SOF>", sLine) > 0;
        } else if (Pos("<EOF>", sLine) > 0) {
          bEOF = true;
          break;
        } else {
          sContent += sLine;
          sContent += "\r\n";
        }
      }
    }
    s.reset();
    // Only a timeout without "<EOF>" marks the host down; a failed send, a close or an oversized
    // answer counts as an answer.
    if (iResult == -10060 && !bEOF)
      OutsideHostFailed(sKey, "reference list: no answer in time",
                        ListHostCheck(sHost, settings, FileName));
    else
      OutsideHostAnswered(sKey);
    R.Step(500);
    RC.AsInt = -6;
    // Without "<EOF>" nothing is written; the code is -23, -24 or -10060 from the read.
    if (!bEOF) {
      SetRC(RC, iResult);
      return;
    }
    R.Step(600);
    RC.AsInt = -7;
    // An empty Check accepts any complete answer.
    if (Check && !Check(FileName, sContent)) {
      SetRC(RC, -24);
      return;
    }
    R.Step(700);
    RC.AsInt = -8;
    if (!platform::WriteFileAtomic(FileName, sContent)) {
      SetRC(RC, -8);
      return;
    }
    SetRC(RC, 0);
  } catch (const std::exception &e) {
    // Any exception ends with -999, and nothing is written after it.
    R.Step(3000);
    RC.AsInt = -999;
    RC.AsStr = "Exception. Trace=3000";
    R.Report(e, sCallingFunction, "FileName=" + FileName);
  }
}

}  // namespace vqx
