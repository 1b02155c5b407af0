#include "service/feedclient.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "common/xov32.h"
#include "platform/env.h"
#include "service/eventlog.h"
#include "service/pagehandoff.h"
#include "service/settings.h"
#include "tasklib/orqsettings.h"
#include "tasklib/parser.h"

namespace vqx {

std::atomic<bool> gbiTCPZellicoFeedThreadRunning{false};

namespace {

const std::string kCRLF = "\r\n";
constexpr double kMsPerDay = 86400000.0;

// The connection of the running feed client, for DisconnectZellicoTCP.
std::mutex gFeedMutex;
platform::tTcpStream *gpZellicoTCP = nullptr;

// Doublings of the pause between connections since a line last came in.
std::atomic<int> giPauseDoublings{0};

struct tCurrentConnection {
  explicit tCurrentConnection(platform::tTcpStream *p) {
    std::lock_guard<std::mutex> g(gFeedMutex);
    gpZellicoTCP = p;
  }
  ~tCurrentConnection() {
    std::lock_guard<std::mutex> g(gFeedMutex);
    gpZellicoTCP = nullptr;
  }
};

void PostFeedSyslog(int32_t iID, const std::string &sText) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Message = sText;
  PostSyslogMsg(rec);
}

// The stop's drain of the connection: the whole lines already come (read or still in the
// socket's buffer) go to TakeLine, at most kFeedStopLinesMax; nothing more is waited for. The start
// of a line whose end has not come is named in the event log, not kept.
void DrainAtStop(platform::tTcpStream &Client, size_t iMaxLineLength,
                 const std::function<void(const std::string &)> &TakeLine) {
  for (int i = 0; i < kFeedStopLinesMax && Client.Connected(); ++i) {
    std::string sLine;
    const auto status = Client.ReadLine(sLine, iMaxLineLength, 0, nullptr);
    if (status == platform::tReadStatus::Line) {
      if (!sLine.empty()) TakeLine(sLine);
      continue;
    }
    if (status != platform::tReadStatus::TooLong) break;
  }
  // What is left is the start of a line (a read of a line of at most no bytes gives it up).
  std::string sPart;
  if (Client.Connected() && Client.ReadLine(sPart, 0, 0, nullptr) == platform::tReadStatus::TooLong)
    WriteEventLog(kFeedStopPartLineText, false);
}

}  // namespace

std::string CleanFeedLine(const std::string &sLine) {
  std::string s = StringReplace(sLine, kFeedBrightGreen, "", false);
  s = StringReplace(s, kFeedBrightWhite, "", false);
  for (char &c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 128) c = '~';
  }
  const std::string w = Copy(s, 1, Pos(" ", s));
  const int iColon = Pos(":", w), iStop = Pos(".", w);
  if (iColon > 0 && iStop > iColon) s.erase(0, w.size());
  return s;
}

int32_t GoingCountOfLine(const std::string &sLine) {
  const int p = Pos(" G=", sLine);
  if (p == 0) return -1;
  return StrToIntDef(Copy(sLine, p + 3, 5), 0);
}

std::string FeedHelloLine() {
  tMachineUpTime up;
  MachineUpTime(up);
  return "HOST Name=" + gGlobalSettings.HostName + ",Version=" + gGlobalSettings.Version +
         ",MachineUpTime=" + up.AsString + kCRLF;
}

void UpdateConnectionStatus(const std::string &sCallingFunction) {
  tRoutine R("ServiceMain.UpdateConnectionStatus");
  try {
    const std::string sNow = FormatDateTime("dd/mm/yy hh:mm:ss", Now());
    SaveStringToFile((gVQXSettings.ConnectedToZellicoSever ? "Zellico Connected at " : "Zellico Disconnected at ") + sNow,
                     kConnectionStatusFile, false, R.TraceText());
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
    PostFeedSyslog(18004, R.TraceText() + " " + e.what());
  }
}

bool RunFeedConnection(const tFeedClientTiming &Timing, const platform::tStopSignal &Stop) {
  tRoutine R(kFeedThreadName, true);
  bool bGotLine = false;
  std::unique_ptr<platform::tTcpStream> client;
  try {
    R.Step(100);
    R.Step(200);
    const auto orq = gORQSettings.Get();
    const std::string hosts[3] = {orq->WWWHost, orq->WWWHostAlt, orq->WWWHostAlt};
    for (const std::string &sHost : hosts) {
      if (Stop.Raised()) break;
      // No alternate host set: nothing to try, and nothing to write into the settings file.
      if (sHost.empty() && &sHost != &hosts[0]) continue;
      if (gORQSettings.Get()->WWWHostActive != sHost) {
        gORQSettings.Update([&sHost](tORQSettings &s) { s.WWWHostActive = sHost; });
        SaveVQXSettings(R.TraceText());
      }
      std::string sError;
      client = platform::tTcpStream::Connect(sHost, Timing.Port, Timing.ConnectTimeoutMs, &Stop, sError);
      if (client) break;
      PostFeedSyslog(28004, R.TraceText() + " Connect failed. Host=" + sHost + " Port=" +
                                std::to_string(Timing.Port) + " " + sError);
    }
    tCurrentConnection current(client.get());

    R.Step(300);
    gVQXSettings.ConnectedToZellicoSever = client && client->Connected();
    UpdateConnectionStatus(R.TraceText());

    R.Step(400);
    const int iExtraMs = Timing.SilenceExtraMaxMs <= 0
                             ? 0
                             : platform::Random()->Draw(Timing.SilenceExtraMaxMs / 100 + 1) * 100;
    TDateTime tNoDataRxTimeout = Now() + (Timing.SilenceMs + iExtraMs) / kMsPerDay;

    R.Step(500);
    if (client) {
      try {
        std::string sError;
        if (!client->WriteAll(FeedHelloLine(), sError)) client->Shutdown();
      } catch (const std::exception &e) {
        tNoDataRxTimeout = Now();
        R.Report(e, "");
        client->Shutdown();
      }
    }

    // One line of the feed: written to the day's feed file, cleaned and handed on (at the stop,
    // to the service's page queue, which hands it on in the stop's time or keeps it).
    auto takeLine = [&](const std::string &sLine, bool bAtStop) {
      R.Step(630);
      SaveStringToFile(sLine + kCRLF, "VQXSRVC-TCP15167-" + FormatDateTime("ddd", Now()) + ".txt", true,
                       R.TraceText());
      R.Step(640);
      std::string sClean = CleanFeedLine(sLine);
      R.Step(650);
      tTaskRec task;
      ParseRawTextToTask(sClean, R.TraceText(), task);
      sClean = task.GRNPage.RawText;
      R.Step(660);
      SaveStringToFile(sClean, kFeedHeartbeatFile, false, R.TraceText());
      const int32_t iGoing = GoingCountOfLine(sClean);
      if (iGoing >= 0) gVQXSettings.GoingRFAs = iGoing;
      R.Step(680);
      tNoDataRxTimeout = Now() + Timing.SilenceMs / kMsPerDay;
      gVQXSettings.LastTCPRxDateTime = Now();
      bGotLine = true;
      R.Step(690);
      if (bAtStop) {
        if (!HandPageOnAtStop(sClean, "TCP", R.TraceText()))
          WriteEventLog(std::string(kFeedStopLostText) + sClean, false, kJournalError);
        return;
      }
      ResetRoadCut();
      const int32_t iRC = HandPageToDispatcher(sClean, "TCP", R.TraceText());
      // A page whose road the stop cut short (or whose printer failed during the stop) goes to
      // the stop's page queue, to be kept for the next start.
      if ((RoadWasCut() || (RoadUnfinished() && Stop.Raised())) &&
          !HandPageOnAtStop(sClean, "TCP", R.TraceText(), true))
        WriteEventLog(std::string(kFeedStopLostText) + sClean, false, kJournalError);
      // A slow page (the PDF tool may take its whole time limit) is no silence of the feed: the
      // lines that came meanwhile are still waiting to be read.
      tNoDataRxTimeout = Now() + Timing.SilenceMs / kMsPerDay;
      WriteDebugTrace(DebugTraceFileName(R.Name()), R.TraceText() + " PrintPacket RC=" + std::to_string(iRC), true,
                      true);
    };

    R.Step(600);
    while (client && client->Connected() && Now() < tNoDataRxTimeout && !Stop.Raised()) {
      std::string sLine;
      const auto status =
          client->ReadLine(sLine, Timing.MaxLineLength, Timing.ReadTimeoutMs, &Stop);
      if (status == platform::tReadStatus::Timeout) {
        tNoDataRxTimeout = Now() - 1;
        continue;
      }
      if (status == platform::tReadStatus::TooLong) {
        PostFeedSyslog(28004, R.TraceText() + " Line longer than " +
                                  std::to_string(Timing.MaxLineLength) + " characters dropped.");
        continue;
      }
      if (status != platform::tReadStatus::Line || sLine.empty()) continue;
      takeLine(sLine, false);
    }
    if (client && Stop.Raised()) {
      // The stop: the whole lines that have come (read or still in the socket's buffer) are handed
      // on; no more is waited for. A line whose end has not come is named, not kept.
      R.Step(695);
      DrainAtStop(*client, Timing.MaxLineLength,
                  [&](const std::string &sLine) { takeLine(sLine, true); });
    }
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  R.Step(700);
  try {
    gVQXSettings.ConnectedToZellicoSever = client && client->Connected();
    UpdateConnectionStatus(R.TraceText());
    // Back to "not connected" once the line is closed.
    client.reset();
    gVQXSettings.ConnectedToZellicoSever = false;
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return bGotLine;
}

void ZellicoTCPFeedThread(const platform::tStopSignal &Stop, const tFeedClientTiming &Timing) {
  // The flag goes down on every way out, so one failure never switches the feed off for good.
  struct tClearFlag {
    ~tClearFlag() { gbiTCPZellicoFeedThreadRunning = false; }
  } clear;
  int iPauseMs = Timing.PauseMs;
  try {
    if (RunFeedConnection(Timing, Stop)) {
      // A connection that brought lines is followed at once (after the main loop's turn): the feed
      // keeps no page for a client that is away.
      iPauseMs = 0;
      giPauseDoublings = 0;
    } else {
      const int k = std::min(giPauseDoublings.load(), 16);
      iPauseMs = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(Timing.PauseMs) << k, Timing.PauseMaxMs));
      giPauseDoublings = k + 1;
    }
  } catch (...) {
  }
  Stop.SleepMs(iPauseMs);
}

void DisconnectZellicoTCP() {
  std::lock_guard<std::mutex> g(gFeedMutex);
  if (gpZellicoTCP) gpZellicoTCP->Shutdown();
}

}  // namespace vqx
