#include "service/laninputs.h"

#include <atomic>
#include <mutex>

#include <cmath>

#include "common/files.h"
#include "common/xov32.h"
#include "service/pagehandoff.h"
#include "service/settings.h"
#include "tasklib/activityimages.h"
#include "tasklib/parser.h"

namespace vqx {

namespace {

const std::string kCRLF = "\r\n";
constexpr double kSecond = 1.0 / 86400.0;

void PostInputSyslog(int32_t iID, const std::string &sText) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Message = sText;
  PostSyslogMsg(rec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LAN page datagrams

void UDP_RXUDPRead(const std::string &sData, const std::string &sPeer, tLanBatch *pBatch) {
  tRoutine R("tVQXService.UDPServerUDPRead");
  try {
    // Pages are taken from this machine and the local networks only.
    if (!platform::IsLocalNetworkAddress(sPeer)) {
      PostInputSyslog(28007, R.TraceText() + " Datagram from outside the local network dropped. Peer IP=" + sPeer);
      return;
    }
    R.Step(110);
    gVQXSettings.LastUDPRxDateTime = Now();
    if (gVQXSettings.ConnectedToZellicoSever) return;
    R.Step(120);
    const std::string sHeartbeat = FormatDateTime("HH:MM:SS.ZZZ", Now()) + " " + sData + " [PeerIP=" + sPeer + "]";
    if (pBatch)
      pBatch->sHeartbeat = sHeartbeat;
    else
      SaveStringToFile(sHeartbeat, kUDPHeartbeatFile, false, R.TraceText());
    if (StrToIntDef(Copy(sData, 1, 7), 0) <= 0) return;
    R.Step(130);
    const std::string sListen = FormatDateTime("hh:nn:ss.zzz", Now()) + " " + sData + " [PeerIP=" + sPeer + "]" + kCRLF;
    if (pBatch)
      pBatch->sListen += sListen;
    else
      SaveStringToFile(sListen, kUDPListenFile, true, R.TraceText());
    if (gVQXSettings.ConnectedToZellicoSever) return;
    if (pBatch)
      pBatch->Pages.push_back(sData);
    else
      HandPageToDispatcher(sData, "UDP", "tVQXService.UDPServerUDPRead:" + std::to_string(R.Log.Trace));
  } catch (const std::exception &e) {
    tExceptionRec rec = R.MakeExceptionRec(e, "");
    rec.DoBeep = false;
    SaveExceptionRecAsXML(rec);
  }
}

bool tLanListener::Activate(int32_t iPort, const std::string &sCallingFunction) {
  Deactivate();
  if (iPort <= 0) return false;
  std::string sError;
  if (!Socket_.Bind("0.0.0.0", iPort, sError)) {
    PostInputSyslog(18007, "tVQXService.UDP_RX: Port=" + std::to_string(iPort) + " " + sError + " [" +
                               sCallingFunction + "]");
    gVQXSettings.Update([](tVQXSettings &s) { s.UDPListenPort = -1; });
    SaveVQXSettings(sCallingFunction);
    return false;
  }
  // Room for a burst of pages while the loop is busy with something else.
  Socket_.SetReceiveBuffer(kLanSocketBufferBytes);
  iWatch_ = Loop_.WatchReadable(Socket_.Fd(), [this] {
    // Everything that is waiting, a bounded number per turn so other events get their turn.
    std::string sData, sPeer;
    tLanBatch batch;
    for (int i = 0; i < 256 && Socket_.Receive(sData, sPeer, 0); ++i) UDP_RXUDPRead(sData, sPeer, &batch);
    try {
      if (!batch.sHeartbeat.empty()) SaveStringToFile(batch.sHeartbeat, kUDPHeartbeatFile, false, "tVQXService.UDPServerUDPRead:120");
      if (!batch.sListen.empty()) SaveStringToFile(batch.sListen, kUDPListenFile, true, "tVQXService.UDPServerUDPRead:130");
    } catch (...) {
      // The pages go on even when their lines cannot be written.
    }
    for (const std::string &sPage : batch.Pages)
      if (!Pages_.Push(sPage))
        PostInputSyslog(28007, "tVQXService.UDPServerUDPRead:130 Page dropped, " +
                                   std::to_string(kLanQueueMaxBytes) + " bytes of pages are waiting: " + sPage);
  });
  return true;
}

bool tLanPageQueue::Push(const std::string &sPage) {
  return PushJob(sPage.size(), [sPage] { HandPageToDispatcher(sPage, "UDP", "tVQXService.UDPServerUDPRead:130"); });
}

bool tLanPageQueue::PushJob(size_t iBytes, std::function<void()> Job) {
  std::lock_guard<std::mutex> g(m_);
  if (bStop_ || iBytes_ + iBytes > kLanQueueMaxBytes) return false;
  if (!Worker_.joinable()) Worker_ = std::thread([this] { Work(); });
  Pages_.push_back({iBytes, std::move(Job)});
  iBytes_ += iBytes;
  cv_.notify_one();
  return true;
}

void tLanPageQueue::Work() {
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    cv_.wait(g, [this] { return bStop_ || !Pages_.empty(); });
    if (bStop_) return;
    tJob job = std::move(Pages_.front());
    Pages_.pop_front();
    iBytes_ -= job.iBytes;
    iInHand_ = 1;
    g.unlock();
    try {
      job.Run();
    } catch (...) {
      // The dispatcher reports its own faults; the next page goes on.
    }
    g.lock();
    iInHand_ = 0;
  }
}

size_t tLanPageQueue::Stop() {
  size_t iLeft;
  {
    std::lock_guard<std::mutex> g(m_);
    bStop_ = true;
    iLeft = Pages_.size();
    Pages_.clear();
    iBytes_ = 0;
    cv_.notify_all();
  }
  if (Worker_.joinable()) Worker_.join();
  return iLeft;
}

size_t tLanPageQueue::Pending() {
  std::lock_guard<std::mutex> g(m_);
  return Pages_.size() + iInHand_;
}

void tLanListener::Deactivate() {
  if (iWatch_ != 0) Loop_.RemoveWatch(iWatch_);
  iWatch_ = 0;
  Socket_.Close();
}

// ---------------------------------------------------------------------------------------------
// PDW decoder log

std::string PDWLogName(TDateTime dtNow) { return FormatDateTime("yymmdd", dtNow) + ".log"; }

namespace {
// The log whose handled length LastPDWLogFileLength holds (small letters); empty until known.
std::mutex gmPDWCounted;
std::string gsPDWCounted;
std::atomic<tLanPageQueue *> gpPDWQueue{nullptr};

// The road of one PDW page and the day file line with its result.
void HandPDWPage(const std::string &sBlock, bool bFeedQuiet, const std::string &sCallingFunction) {
  int32_t iRC = kPDWNotPrinted;
  if (bFeedQuiet) iRC = HandPageToDispatcher(sBlock, "PDW", sCallingFunction);
  SaveStringToFile(sBlock + " [ServiceMain.ProcessPacket.RC=" + std::to_string(iRC) + "]",
                   "PDWPages-" + FormatDateTime("yyyymmdd", Now()) + ".txt", true, sCallingFunction);
  gVQXSettings.LastPDWLogDateTime = Now();
}
}  // namespace

void SetPDWPageQueue(tLanPageQueue *pQueue) { gpPDWQueue = pQueue; }

void NotePDWLogLength(const std::string &sName, int64_t iLength) {
  std::lock_guard<std::mutex> g(gmPDWCounted);
  gsPDWCounted = LowerCase(sName);
  gVQXSettings.LastPDWLogFileLength = static_cast<int32_t>(iLength);
}

void DirPDWMonitorChange(TDirMonitor & /*Sender*/, TAction Action, const std::string &FileName) {
  tRoutine R("tVQXService.DirPDWMonitorChange");
  try {
    if (Action != TAction::faMODIFIED || LowerCase(FileName) != PDWLogName(Now())) return;
    R.Step(200);
    std::string sFolder = gVQXSettings.Get()->PDWLogPath;
    if (!sFolder.empty() && sFolder.back() != '/') sFolder += '/';
    const std::string sData = FileToBin(sFolder + FileName);
    const auto L = static_cast<int64_t>(sData.size());
    int64_t iLast = gVQXSettings.LastPDWLogFileLength;
    {
      // The length handled of yesterday's log says nothing of today's: a new day's file is
      // read from its start, so the page that opens it is not lost.
      std::lock_guard<std::mutex> g(gmPDWCounted);
      if (!gsPDWCounted.empty() && gsPDWCounted != LowerCase(FileName)) iLast = 0;
    }
    gVQXSettings.LastPDWLogDateTime = Now();
    if (iLast >= L) {
      // The file was cut short: start counting from its length.
      NotePDWLogLength(FileName, L);
      return;
    }
    R.Step(300);
    // Only whole lines are taken; a line still being written waits for its line end.
    const size_t iEnd = sData.rfind('\n');
    if (iEnd == std::string::npos || static_cast<int64_t>(iEnd) < iLast) return;
    const std::string sNew = sData.substr(static_cast<size_t>(iLast), iEnd + 1 - static_cast<size_t>(iLast));
    NotePDWLogLength(FileName, static_cast<int64_t>(iEnd + 1));

    size_t iFrom = 0;
    while (iFrom < sNew.size()) {
      const size_t iLf = sNew.find('\n', iFrom);
      const std::string sLine = Trim(sNew.substr(iFrom, iLf - iFrom));
      iFrom = iLf + 1;
      if (static_cast<int>(sLine.size()) < kPDWShortestTail) continue;
      R.Step(400);
      const std::string sBlock = sLine.substr(kPDWHeaderLength);
      tTaskRec task;
      ParseRawTextToTask(sBlock, R.TraceText(), task);
      if (task.RC.AsInt < 0) continue;
      R.Step(500);
      SaveStringToFile(sBlock + " [ORQLib.ParseRawTextToTask.RC=" + std::to_string(task.RC.AsInt) + "]",
                       kPDWNewDataFile, false, R.TraceText());
      // In the running service the page goes down its road on the page worker, so the main
      // thread (and with it the stop) is not held up; a full or stopped queue leaves it here.
      tLanPageQueue *queue = gpPDWQueue;
      const std::string sTrace = R.TraceText();
      const bool bQuiet = (Now() - gVQXSettings.LastTCPRxDateTime) > kPDWFeedQuietSeconds * kSecond;
      if (!queue || !queue->PushJob(sBlock.size(), [sBlock, bQuiet, sTrace] { HandPDWPage(sBlock, bQuiet, sTrace); }))
        HandPDWPage(sBlock, bQuiet, sTrace);
    }
  } catch (...) {
    // A change that cannot be handled is dropped; the next one tries again.
  }
}

void WatchPDWLog(TDirMonitor &Monitor, const std::string &sFolder) {
  Monitor.SetActive(false);
  if (sFolder.empty()) return;
  Monitor.Directory = sFolder;
  Monitor.WatchSubtree = false;
  Monitor.FilterNotification = {TFil::nfFILE_NAME, TFil::nfSIZE, TFil::nfLAST_WRITE};
  Monitor.FilterAction = {TAction::faMODIFIED};
  Monitor.OnChange = DirPDWMonitorChange;
  Monitor.SetActive(true);
}

// ---------------------------------------------------------------------------------------------
// Data-source day file

std::string DataSourceLine(TDateTime dtNow) {
  const TDateTime dtDay = DateOf(dtNow);
  const auto iSecondOfDay = static_cast<int64_t>(std::floor((dtNow - dtDay) * 86400.0 + 1e-6));
  const int64_t iSlot = std::min<int64_t>(iSecondOfDay / kSlotSeconds, 287);
  const std::string sSlotEnd = FormatDateTime("hh:nn", dtDay + (iSlot + 1) * kSlotSeconds * kSecond);

  const bool bConnected = gVQXSettings.ConnectedToZellicoSever;
  const TDateTime udp = gVQXSettings.LastUDPRxDateTime, pdw = gVQXSettings.LastPDWLogDateTime,
                  serial = gVQXSettings.LastSerialRxDateTime, tcp = gVQXSettings.LastTCPRxDateTime;
  // Compared in whole milliseconds, so a time exactly five minutes old is not recent.
  auto recent = [dtNow](TDateTime t) { return t != 0 && std::llround((dtNow - t) * 86400000.0) < kSlotSeconds * 1000LL; };

  std::string sSource = ",NIL,";
  TDateTime dtTime = dtNow;
  if (bConnected && udp > pdw && udp > serial && recent(udp)) {
    sSource = ",UDP+TCP,";
    dtTime = udp;
  } else if (bConnected && recent(tcp)) {
    sSource = ",TCP,";
    dtTime = tcp;
  } else if (udp > pdw && udp > serial && udp > tcp && recent(udp)) {
    sSource = ",UDP,";
    dtTime = udp;
  } else if (pdw > udp && pdw > serial && pdw > tcp && recent(pdw)) {
    sSource = ",VQX,";
    dtTime = pdw;
  } else if (serial > udp && serial > pdw && serial > tcp && recent(serial)) {
    sSource = ",COM,";
    dtTime = serial;
  }
  return IntToStrDigits(iSlot, 3) + "," + sSlotEnd + sSource + FormatDateTime("hh:nn:ss", dtTime) +
         ",G=" + std::to_string(gVQXSettings.GoingRFAs.load()) + kCRLF;
}

void ConnectionTimerTimer() {
  try {
    const TDateTime dtNow = Now();
    const std::string sLine = DataSourceLine(dtNow);
    SaveStringToFile(sLine, DataSourceFileName(dtNow, ".TXT"), !sLine.starts_with("000,"),
                     "tVQXService.ConnectionTimerTimer");
    SaveDataSourceAsJPG();
  } catch (...) {
    // A tick that fails is lost; the next one writes its own line.
  }
}

platform::TEventLoop::tSourceId StartConnectionTimer(platform::TEventLoop &Loop, int64_t iIntervalMs) {
  return Loop.AddTimer(iIntervalMs, true, ConnectionTimerTimer);
}

}  // namespace vqx
