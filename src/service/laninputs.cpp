#include "service/laninputs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/files.h"
#include "common/helpers.h"
#include "common/outside.h"
#include "common/xov32.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "service/pagehandoff.h"
#include "service/settings.h"
#include "tasklib/activityimages.h"
#include "tasklib/parser.h"

namespace vqx {

namespace {

const std::string kCRLF = "\r\n";
constexpr double kSecond = 1.0 / 86400.0;

void PostInputSyslog(int32_t iID, const std::string &sText, int32_t iJournal = 0) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Message = sText;
  rec.Journal = iJournal;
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
      PostInputSyslog(
          28007,
          R.TraceText() + " Datagram from outside the local network dropped. Peer IP=" + sPeer);
      return;
    }
    R.Step(110);
    gVQXSettings.LastUDPRxDateTime = Now();
    if (gVQXSettings.ConnectedToZellicoSever) return;
    R.Step(120);
    const std::string sHeartbeat =
        FormatDateTime("HH:MM:SS.ZZZ", Now()) + " " + sData + " [PeerIP=" + sPeer + "]";
    if (pBatch)
      pBatch->sHeartbeat = sHeartbeat;
    else
      SaveStringToFile(sHeartbeat, kUDPHeartbeatFile, false, R.TraceText());
    if (StrToIntDef(Copy(sData, 1, 7), 0) <= 0) return;
    R.Step(130);
    const std::string sListen = UDPListenLineWithinCap(sData, sPeer, Now());
    if (pBatch)
      pBatch->sListen += sListen;
    else if (!sListen.empty())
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

namespace {
// What the listen file has taken today, and whether its cap line is written.
std::mutex gmListenDay;
TDateTime gdtListenDay = 0;
int64_t giListenBytes = 0;
bool gbListenCapNoted = false;
// The day's lines the page queue did not take, when the first was, and whether that is said.
int64_t giListenDropped = 0;
TDateTime gdtListenFirstDropped = 0;
bool gbListenDropsNoted = false;
}  // namespace

void UDPListenLinesDropped(int64_t iLines, bool bNoteDropped) {
  std::lock_guard<std::mutex> g(gmListenDay);
  if (giListenDropped == 0) gdtListenFirstDropped = Now();
  giListenDropped += iLines;
  if (bNoteDropped) gbListenDropsNoted = false;
}

std::string UDPListenDroppedNote(TDateTime dtNow) {
  std::lock_guard<std::mutex> g(gmListenDay);
  if (giListenDropped == 0 || gbListenDropsNoted) return {};
  gbListenDropsNoted = true;
  return FormatDateTime("hh:nn:ss.zzz", dtNow) + " " + kUDPListenFile + " could not take " +
         std::to_string(giListenDropped) + " datagram line(s) today, the first at " +
         FormatDateTime("hh:nn:ss.zzz", gdtListenFirstDropped) +
         ": the page queue was full (their pages were still taken). This is said once a day." +
         kCRLF;
}

std::string UDPListenLineWithinCap(const std::string &sData, const std::string &sPeer,
                                   TDateTime dtNow) {
  std::string sLine = FormatDateTime("hh:nn:ss.zzz", dtNow) + " " +
                      sData.substr(0, kUDPListenDatagramMax) + " [PeerIP=" + sPeer + "]" + kCRLF;
  std::lock_guard<std::mutex> g(gmListenDay);
  if (DateOf(dtNow) != gdtListenDay) {
    gdtListenDay = DateOf(dtNow);
    giListenBytes = 0;
    gbListenCapNoted = false;
    giListenDropped = 0;
    gbListenDropsNoted = false;
    // The day's first turn empties the file; what it holds from today was written by an earlier
    // run of today and counts, so a restart does not renew the day's cap. Only the cap's own
    // line takes the file past the cap.
    platform::tFileInfo info;
    if (platform::Files()->Stat(platform::ResolvePath(kUDPListenFile), info, false) &&
        info.IsRegular && DateOf(info.Modified) == gdtListenDay) {
      giListenBytes = info.Size;
      gbListenCapNoted = info.Size > kUDPListenDayMax;
    }
  }
  if (giListenBytes + static_cast<int64_t>(sLine.size()) <= kUDPListenDayMax) {
    giListenBytes += static_cast<int64_t>(sLine.size());
    return sLine;
  }
  if (gbListenCapNoted) return {};
  gbListenCapNoted = true;
  return FormatDateTime("hh:nn:ss.zzz", dtNow) + " " + kUDPListenFile + " has taken " +
         std::to_string(giListenBytes) +
         " bytes today, its most for a day: no more datagrams are written here until tomorrow "
         "(their pages are still taken)." +
         kCRLF;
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
  // Room for a burst of pages while the receiver waits for its turn on a busy machine.
  Socket_.SetReceiveBuffer(kLanSocketBufferBytes);
  try {
    ReceiverLoop_ = std::make_unique<platform::TEventLoop>();
    ReceiverLoop_->WatchReadable(Socket_.Fd(), [this] { ReadTurn(); });
    Receiver_ = std::thread([loop = ReceiverLoop_.get()] {
      for (;;) {
        try {
          loop->Run();
          return;
        } catch (...) {
          // A turn's fault ends only that turn.
        }
      }
    });
  } catch (const std::system_error &) {
    ReceiverLoop_.reset();
    iWatch_ = Loop_.WatchReadable(Socket_.Fd(), [this] { ReadTurn(); });
  }
  return true;
}

uint64_t tLanListener::ReadTurn() {
  // Everything that is waiting, a bounded number per turn so other events get their turn.
  std::string sData, sPeer;
  tLanBatch batch;
  uint64_t iRead = 0;
  for (; iRead < 256 && Socket_.Receive(sData, sPeer, 0); ++iRead)
    UDP_RXUDPRead(sData, sPeer, &batch);
  // The turn's lines are written on the page worker, ahead of its pages: no read waits on a disk.
  if (!batch.sHeartbeat.empty() || !batch.sListen.empty()) {
    int64_t iLines = 0;
    for (size_t at = 0; (at = batch.sListen.find(kCRLF, at)) != std::string::npos; at += 2)
      ++iLines;
    const std::string sNote = UDPListenDroppedNote(Now());
    batch.sListen.insert(0, sNote);
    const size_t iBytes = batch.sHeartbeat.size() + batch.sListen.size();
    const bool bTaken = Pages_.PushLines(
        iBytes, [sHeartbeat = std::move(batch.sHeartbeat), sListen = std::move(batch.sListen)] {
          try {
            if (!sHeartbeat.empty())
              SaveStringToFile(sHeartbeat, kUDPHeartbeatFile, false,
                               "tVQXService.UDPServerUDPRead:120");
            if (!sListen.empty())
              SaveStringToFile(sListen, kUDPListenFile, true, "tVQXService.UDPServerUDPRead:130");
          } catch (...) {
            // The pages go on even when their lines cannot be written.
          }
        });
    if (!bTaken) UDPListenLinesDropped(iLines, !sNote.empty());
  }
  for (const std::string &sPage : batch.Pages)
    if (!Pages_.Push(sPage))
      PostInputSyslog(28007,
                      "tVQXService.UDPServerUDPRead:130 Page dropped, " +
                          (Pages_.Stopped() ? std::string("the service is stopping: ")
                                            : std::to_string(kLanQueueMaxBytes) +
                                                  " bytes of pages are waiting: ") +
                          sPage,
                      kJournalError);
  iTaken_ += iRead;
  return iRead;
}

bool tLanPageQueue::Push(const std::string &sPage) {
  return PushJob(
      sPage.size(),
      [sPage] { HandPageToDispatcher(sPage, "UDP", "tVQXService.UDPServerUDPRead:130"); },
      tKeptPage{"UDP", sPage});
}

bool tLanPageQueue::PushJob(size_t iBytes, std::function<void()> Job, tKeptPage Kept) {
  return Queue(iBytes, std::move(Job), true, kLanQueueMaxBytes, std::move(Kept));
}

bool tLanPageQueue::PushLines(size_t iBytes, std::function<void()> Job) {
  return Queue(iBytes, std::move(Job), false, kLanQueueMaxBytes / 2, {});
}

void tLanPageQueue::StartWorker() {
  if (!Worker_.joinable()) Worker_ = std::thread([this] { Work(); });
}

bool tLanPageQueue::PushKeptJob(std::function<void()> Job) {
  std::unique_lock<std::mutex> g(m_);
  cvRoom_.wait(g, [this] { return bStop_ || bStopping_ || Kept_.size() < kKeptLaneMax; });
  if (bStop_ || bStopping_) return false;
  StartWorker();
  Kept_.push_back({0, std::move(Job), true, {}, true});
  cv_.notify_one();
  return true;
}

bool tLanPageQueue::Queue(size_t iBytes, std::function<void()> Job, bool bPage, size_t iLimit,
                          tKeptPage Kept) {
  std::lock_guard<std::mutex> g(m_);
  // At the stop what the inputs still hold is all taken: it is handed on or kept.
  if (bStop_ || (!bStopping_ && iBytes_ + iBytes > iLimit)) return false;
  StartWorker();
  Pages_.push_back({iBytes, std::move(Job), bPage, std::move(Kept), false});
  iBytes_ += iBytes;
  cv_.notify_one();
  return true;
}

bool tLanPageQueue::PushJobWaiting(size_t iBytes, std::function<void()> Job,
                                   const std::function<bool()> &GiveUp, tKeptPage Kept) {
  std::unique_lock<std::mutex> g(m_);
  // A page larger than the whole queue waits only for an empty queue.
  const size_t iRoom = std::min(iBytes, kLanQueueMaxBytes);
  while (!bStop_ && !bStopping_ && iBytes_ + iRoom > kLanQueueMaxBytes) {
    if (GiveUp && GiveUp()) return false;
    cvRoom_.wait_for(g, std::chrono::milliseconds(50));
  }
  if (bStop_) return false;
  StartWorker();
  Pages_.push_back({iBytes, std::move(Job), true, std::move(Kept), false});
  iBytes_ += iBytes;
  cv_.notify_one();
  return true;
}

void tLanPageQueue::BeginStop() {
  std::lock_guard<std::mutex> g(m_);
  bStopping_ = true;
  iHandedAtStop_ = 0;
  iCutAtStop_ = 0;
  cvRoom_.notify_all();
}

tKeepResult tLanPageQueue::KeepWaiting() {
  std::lock_guard<std::mutex> g(m_);
  std::vector<tKeptPage> pages;
  std::vector<tJob *> jobs;
  if (iInHand_ > 0 && bInHandKeep_ && iInHandSeq_ == 0) {
    pages.push_back(InHand_);
    jobs.push_back(nullptr);
  }
  for (tJob &job : Pages_)
    if (job.bPage && !job.bInFile && job.iSeq == 0 && !job.Kept.sSource.empty()) {
      pages.push_back(job.Kept);
      jobs.push_back(&job);
    }
  std::vector<int64_t> seqs;
  const tKeepResult result = KeepPages(pages, kKeptPagesFile, &seqs);
  if (!result.sError.empty() || seqs.size() != jobs.size()) return result;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i]) {
      jobs[i]->iSeq = seqs[i];
      continue;
    }
    // The page in hand is on its road already: marked so, its end is marked by the worker.
    iInHandSeq_ = seqs[i];
    MarkKeptPage(seqs[i], "TAKEN");
  }
  return result;
}

tLanPageQueue::tFinish tLanPageQueue::Finish(std::chrono::steady_clock::time_point Deadline,
                                             std::chrono::milliseconds CutWait) {
  std::deque<tJob> left;
  tFinish result;
  bool bBack = true;
  {
    std::unique_lock<std::mutex> g(m_);
    bStopping_ = true;
    const bool bAllDone = cvIdle_.wait_until(g, Deadline, [this] {
      return bStop_ || (Pages_.empty() && Kept_.empty() && iInHand_ == 0);
    });
    bStop_ = true;
    left.swap(Pages_);
    result.iLeftInFile = Kept_.size();
    Kept_.clear();
    iBytes_ = 0;
    cv_.notify_all();
    cvRoom_.notify_all();
    // The page in hand gives up its outside requests now; its road ends soon after.
    if (!bAllDone && iInHand_ > 0 && pCut_) pCut_->Raise();
    bBack = cvIdle_.wait_until(g, std::max(Deadline, std::chrono::steady_clock::now()) + CutWait,
                               [this] { return iInHand_ == 0; });
  }
  if (bBack) {
    if (Worker_.joinable()) Worker_.join();
  } else if (Worker_.joinable()) {
    // Its page is in the file of kept pages, marked as taken; the process ends without it.
    Worker_.detach();
    result.bWorkerLeft = true;
  }
  for (tJob &job : left) {
    if (job.bInFile) {
      ++result.iLeftInFile;
      continue;
    }
    if (job.iSeq > 0) {
      ++result.iKeptInFile;
      ++result.KeptSources[job.Kept.sSource];
      continue;
    }
    if (job.bPage && !job.Kept.sSource.empty()) {
      result.Left.push_back(std::move(job.Kept));
      continue;
    }
    // Lines of the input's files, and work that has no kept form: done now, in their order.
    try {
      job.Run();
    } catch (...) {
    }
  }
  std::lock_guard<std::mutex> g(m_);
  for (tKeptPage &page : CutLeft_) {
    page.bCut = true;
    result.Left.push_back(std::move(page));
  }
  CutLeft_.clear();
  result.iHandedOn = iHandedAtStop_;
  result.iCut = iCutAtStop_;
  return result;
}

bool tLanPageQueue::Stopped() {
  std::lock_guard<std::mutex> g(m_);
  return bStop_;
}

namespace {
// The worker's answer for the road in hand, once given (-1: not asked yet): the job and the
// worker must count the same road alike, whenever the stop begins.
thread_local int giRoadToHandOnAgain = -1;
}  // namespace

bool tLanPageQueue::RoadToHandOnAgain() {
  if (giRoadToHandOnAgain < 0) {
    bool bAgain = RoadWasCut();
    if (!bAgain && RoadUnfinished()) {
      std::lock_guard<std::mutex> g(m_);
      bAgain = bStopping_;
    }
    giRoadToHandOnAgain = bAgain ? 1 : 0;
  }
  return giRoadToHandOnAgain == 1;
}

void tLanPageQueue::Work() {
  // The stop's cut gives the outside requests of the page in hand up.
  std::unique_ptr<tOutsideRequestStop> cut;
  if (pCut_) cut = std::make_unique<tOutsideRequestStop>(*pCut_);
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    cv_.wait(g, [this] { return bStop_ || !Pages_.empty() || !Kept_.empty(); });
    if (bStop_) return;
    // New and kept pages take turns while both wait.
    const bool bKept = !Kept_.empty() && (Pages_.empty() || bKeptTurn_);
    std::deque<tJob> &from = bKept ? Kept_ : Pages_;
    bKeptTurn_ = !bKept;
    tJob job = std::move(from.front());
    from.pop_front();
    iBytes_ -= job.iBytes;
    iInHand_ = 1;
    bInHandKeep_ = job.bPage && !job.bInFile && !job.Kept.sSource.empty();
    InHand_ = bInHandKeep_ ? job.Kept : tKeptPage{};
    iInHandSeq_ = job.iSeq;
    cvRoom_.notify_all();
    g.unlock();
    if (job.iSeq > 0) MarkKeptPage(job.iSeq, "TAKEN");
    ResetRoadCut();
    giRoadToHandOnAgain = -1;
    try {
      job.Run();
    } catch (...) {
      // The dispatcher reports its own faults; the next page goes on.
    }
    const bool bCut = RoadToHandOnAgain();
    // The page in hand is taken from the stop's keeping and its number read in one step: a
    // keeping in between would mark it taken with no end mark to follow.
    g.lock();
    const int64_t iSeq = iInHandSeq_;
    const bool bKeep = bInHandKeep_;
    tKeptPage page = std::move(InHand_);
    bInHandKeep_ = false;
    g.unlock();
    if (iSeq > 0) MarkKeptPage(iSeq, bCut ? "CUT" : "DONE");
    g.lock();
    if (bCut && iSeq == 0 && bKeep) CutLeft_.push_back(std::move(page));
    iInHand_ = 0;
    iInHandSeq_ = 0;
    if (bStopping_ && job.bPage) ++(bCut ? iCutAtStop_ : iHandedAtStop_);
    cvIdle_.notify_all();
  }
}

size_t tLanPageQueue::Stop() {
  size_t iLeft;
  {
    std::lock_guard<std::mutex> g(m_);
    bStop_ = true;
    iLeft = static_cast<size_t>(
        std::count_if(Pages_.begin(), Pages_.end(), [](const tJob &j) { return j.bPage; }));
    Pages_.clear();
    Kept_.clear();
    iBytes_ = 0;
    cv_.notify_all();
    cvRoom_.notify_all();
    cvIdle_.notify_all();
  }
  if (Worker_.joinable()) Worker_.join();
  return iLeft;
}

size_t tLanPageQueue::Pending() {
  std::lock_guard<std::mutex> g(m_);
  return Pages_.size() + Kept_.size() + iInHand_;
}

void tLanListener::StopReceiver() {
  if (ReceiverLoop_) {
    ReceiverLoop_->Stop();
    if (Receiver_.joinable()) Receiver_.join();
    ReceiverLoop_.reset();
  }
  if (iWatch_ != 0) Loop_.RemoveWatch(iWatch_);
  iWatch_ = 0;
}

void tLanListener::Deactivate() {
  StopReceiver();
  Socket_.Close();
}

uint64_t tLanListener::StopTaking() {
  StopReceiver();
  uint64_t iRead = 0;
  if (Socket_.Fd() >= 0) {
    // The datagrams the system took before now wait in the socket's buffer: read on this thread
    // until none is left (or the bound, against a sender that never stops).
    while (iRead < kLanStopDatagramsMax) {
      const uint64_t n = ReadTurn();
      if (n == 0) break;
      iRead += n;
    }
  }
  Socket_.Close();
  return iRead;
}

// ---------------------------------------------------------------------------------------------
// PDW decoder log

std::string PDWLogName(TDateTime dtNow) { return FormatDateTime("yymmdd", dtNow) + ".log"; }

namespace {
// The log whose handled length LastPDWLogFileLength holds (small letters; empty until known),
// whether the handled position lies inside a line too long to be a page (its rest is skipped),
// and a count of the notes from outside the reader (a read in hand does not store over them).
std::mutex gmPDWCounted;
std::string gsPDWCounted;
bool gbPDWInLongLine = false;
uint64_t giPDWNotes = 0;
std::atomic<tLanPageQueue *> gpPDWQueue{nullptr};
// Where reads end while the service stops (-1: no stop).
std::atomic<int64_t> giPDWStopReadEnd{-1};

// The road of one PDW page and the day file line with its result.
void HandPDWPage(const std::string &sBlock, bool bFeedQuiet, const std::string &sCallingFunction,
                 bool bRunListed = false) {
  int32_t iRC = kPDWNotPrinted;
  if (bFeedQuiet) iRC = HandPageToDispatcher(sBlock, "PDW", sCallingFunction, bRunListed);
  SaveStringToFile(sBlock + " [ServiceMain.ProcessPacket.RC=" + std::to_string(iRC) + "]",
                   kPDWPagesFilePrefix + FormatDateTime("yyyymmdd", Now()) + kPDWPagesFileSuffix,
                   true, sCallingFunction);
  gVQXSettings.LastPDWLogDateTime = Now();
}

// The PDW reader: a worker that reads today's log after each change, off the main thread.
class tPDWReader {
public:
  // A change of the log at sPath (named sName): read it (once more, when a read is in hand).
  void Changed(const std::string &sPath, const std::string &sName) {
    std::lock_guard<std::mutex> g(m_);
    if (bClosed_) return;
    sPath_ = sPath;
    sName_ = sName;
    bPending_ = true;
    StartWorker();
    cv_.notify_all();
  }
  // Ends the read in hand (between two lines) and the worker.
  void Stop() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> g(m_);
      if (pStop_) *pStop_ = true;
      pStop_.reset();
      bPending_ = false;
      cv_.notify_all();
      cvIdle_.notify_all();
      worker = std::move(Worker_);
    }
    if (worker.joinable()) worker.join();
  }
  // Returns once no change waits to be read and no read is in hand.
  void WaitIdle() {
    std::unique_lock<std::mutex> g(m_);
    cvIdle_.wait(g, [this] { return !bPending_ && !bBusy_; });
  }
  // At the stop: the log at sPath is read once more (at most kPDWStopReadMax beyond where it was
  // read to), then the worker ends and no change is read until Reopen.
  void Finish(const std::string &sPath, const std::string &sName) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (bClosed_) return;
      if (!sPath.empty()) {
        // Every read from now on (the one in hand too) ends kPDWStopReadMax beyond this.
        {
          std::lock_guard<std::mutex> c(gmPDWCounted);
          giPDWStopReadEnd = gVQXSettings.LastPDWLogFileLength.load() + kPDWStopReadMax;
        }
        sPath_ = sPath;
        sName_ = sName;
        bPending_ = true;
        StartWorker();
        cv_.notify_all();
      }
    }
    WaitIdle();
    {
      std::lock_guard<std::mutex> g(m_);
      bClosed_ = true;
    }
    Stop();
  }
  void Reopen() {
    std::lock_guard<std::mutex> g(m_);
    bClosed_ = false;
    giPDWStopReadEnd = -1;
  }

private:
  // With m_ held: a worker when none runs. Each worker has its own stop flag, so one being ended
  // never takes up work again.
  void StartWorker() {
    if (Worker_.joinable()) return;
    auto pStop = std::make_shared<std::atomic<bool>>(false);
    pStop_ = pStop;
    Worker_ = std::thread([this, pStop] { Work(*pStop); });
  }
  void Work(const std::atomic<bool> &bStop) {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [&] { return bStop || bPending_; });
      if (bStop) return;
      bPending_ = false;
      bBusy_ = true;
      const std::string sPath = sPath_, sName = sName_;
      g.unlock();
      try {
        ReadLog(sPath, sName, bStop);
      } catch (...) {
        // A change that cannot be handled is dropped; the next one tries again.
      }
      g.lock();
      bBusy_ = false;
      cvIdle_.notify_all();
    }
  }

  // False when the read should end: the reader or the service's page queue is stopping.
  static bool GoOn(const std::atomic<bool> &bStop) {
    tLanPageQueue *queue = gpPDWQueue;
    return !bStop && !(queue && queue->Stopped());
  }

  // Reads the new whole lines of the log from the handled position on, piece by piece.
  // During the stop a read ends at giPDWStopReadEnd.
  static void ReadLog(const std::string &sPath, const std::string &sName,
                      const std::atomic<bool> &bStop) {
    tRoutine R("tVQXService.DirPDWMonitorChange");
    R.Step(200);
    gVQXSettings.LastPDWLogDateTime = Now();
    std::string sPiece;
    while (GoOn(bStop)) {
      int64_t iLast;
      bool bInLongLine;
      uint64_t iNotes;
      {
        // The length handled of yesterday's log says nothing of today's: a new day's file is
        // read from its start, so the page that opens it is not lost.
        std::lock_guard<std::mutex> g(gmPDWCounted);
        const bool bSameLog = gsPDWCounted.empty() || gsPDWCounted == LowerCase(sName);
        iLast = bSameLog ? gVQXSettings.LastPDWLogFileLength.load() : 0;
        bInLongLine = bSameLog && gbPDWInLongLine;
        iNotes = giPDWNotes;
      }
      const int64_t iStopEnd = giPDWStopReadEnd.load();
      if (iStopEnd >= 0 && iLast >= iStopEnd) return;
      int64_t iSize = 0;
      if (!platform::Files()->ReadRange(sPath, iLast, kPDWReadPiece, sPiece, iSize)) return;
      if (iLast > iSize) {
        // The file was cut short (or replaced by a shorter one): count from its length.
        Store(sName, iSize, false, iNotes);
        return;
      }
      R.Step(300);
      // Only whole lines are taken; a line still being written waits for its line end.
      const size_t iEnd = sPiece.rfind('\n');
      if (iEnd == std::string::npos) {
        // A piece without a line end: the rest of a line that is still being written, or,
        // when the piece is full, part of a line too long for a page, which is passed over.
        if (sPiece.size() < kPDWReadPiece) return;
        Store(sName, iLast + static_cast<int64_t>(sPiece.size()), true, iNotes);
        continue;
      }
      size_t iFrom = 0;
      if (bInLongLine) iFrom = sPiece.find('\n') + 1;  // the end of the long line
      while (iFrom <= iEnd && GoOn(bStop)) {
        const size_t iLf = sPiece.find('\n', iFrom);
        // A page the queue did not take (the read ends) is not passed: it is read again.
        if (!TakeLine(Trim(sPiece.substr(iFrom, iLf - iFrom)), R, bStop)) break;
        iFrom = iLf + 1;
      }
      Store(sName, iLast + static_cast<int64_t>(iFrom), false, iNotes);
      if (iFrom <= iEnd) return;
      if (iEnd + 1 == sPiece.size() && sPiece.size() < kPDWReadPiece) return;  // all read
    }
  }

  // Moves the handled position, unless it was set from outside since the read took it.
  static void Store(const std::string &sName, int64_t iLength, bool bInLongLine, uint64_t iNotes) {
    std::lock_guard<std::mutex> g(gmPDWCounted);
    if (giPDWNotes != iNotes) return;
    gsPDWCounted = LowerCase(sName);
    gbPDWInLongLine = bInLongLine;
    gVQXSettings.LastPDWLogFileLength = iLength;
  }

  // One whole line of the log: its page, when it holds one, goes down its road. False when the
  // page queue did not take its page.
  static bool TakeLine(const std::string &sLine, tRoutine &R, const std::atomic<bool> &bStop) {
    if (static_cast<int>(sLine.size()) < kPDWShortestTail) return true;
    R.Step(400);
    const std::string sBlock = sLine.substr(kPDWHeaderLength);
    tTaskRec task;
    ParseRawTextToTask(sBlock, R.TraceText(), task);
    if (task.RC.AsInt < 0) return true;
    R.Step(500);
    SaveStringToFile(
        sBlock + " [ORQLib.ParseRawTextToTask.RC=" + std::to_string(task.RC.AsInt) + "]",
        kPDWNewDataFile, false, R.TraceText());
    // In the running service the page goes down its road on the page worker, behind and beside
    // the LAN pages; the reader waits while that queue is full (the log keeps the lines).
    tLanPageQueue *queue = gpPDWQueue;
    const std::string sTrace = R.TraceText();
    const bool bQuiet = (Now() - gVQXSettings.LastTCPRxDateTime) > kPDWFeedQuietSeconds * kSecond;
    if (!queue) {
      HandPDWPage(sBlock, bQuiet, sTrace);
      return true;
    }
    // A page to be printed is kept at a stop that leaves no time for it; one the feed carries
    // (not printed here) only writes its line, at once.
    return queue->PushJobWaiting(
        sBlock.size(), [sBlock, bQuiet, sTrace] { HandPDWPage(sBlock, bQuiet, sTrace); },
        [&bStop] { return bStop.load(); }, bQuiet ? tKeptPage{"PDW", sBlock} : tKeptPage{});
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable cvIdle_;
  bool bPending_ = false;
  bool bBusy_ = false;                        // a read is in hand
  bool bClosed_ = false;                      // the stop has read the log for the last time
  std::shared_ptr<std::atomic<bool>> pStop_;  // the running worker's
  std::string sPath_, sName_;
  std::thread Worker_;
};

// One for the process, never destroyed (a change may come in as the program ends).
tPDWReader &PDWReader() {
  static tPDWReader *p = new tPDWReader;
  return *p;
}
}  // namespace

void SetPDWPageQueue(tLanPageQueue *pQueue) {
  PDWReader().Stop();
  gpPDWQueue = pQueue;
  PDWReader().Reopen();
}

int64_t FinishPDWReader(const std::string &sPath, const std::string &sName, int64_t &iFrom) {
  PDWReader().Finish(sPath, sName);
  iFrom = 0;
  if (sPath.empty()) return 0;
  platform::tFileInfo info;
  if (!platform::Files()->Stat(sPath, info) || !info.IsRegular) return 0;
  std::lock_guard<std::mutex> g(gmPDWCounted);
  if (!gsPDWCounted.empty() && gsPDWCounted != LowerCase(sName)) return 0;
  iFrom = gVQXSettings.LastPDWLogFileLength.load();
  return std::max<int64_t>(info.Size - iFrom, 0);
}

bool SavePDWPosition(const std::string &sPath, const std::string &sName, TDateTime dtNow) {
  if (sPath.empty()) return false;
  platform::tFileInfo info;
  if (!platform::Files()->Stat(sPath, info) || !info.IsRegular) return false;
  int64_t iHandled;
  {
    std::lock_guard<std::mutex> g(gmPDWCounted);
    // Inside a line too long for a page there is no place to read on from.
    if (gsPDWCounted != LowerCase(sName) || gbPDWInLongLine) return false;
    iHandled = gVQXSettings.LastPDWLogFileLength.load();
  }
  if (iHandled < 0 || iHandled > info.Size) return false;
  const std::string sLine = LowerCase(sName) + " " + std::to_string(info.Device) + " " +
                            std::to_string(info.Inode) + " " + std::to_string(iHandled) + " " +
                            std::to_string(std::llround(dtNow * 86400000.0)) + "\n";
  return platform::WriteFileAtomic(kPDWPositionFile, sLine);
}

int64_t TakePDWPosition(const std::string &sPath, const std::string &sName, TDateTime dtNow) {
  // Anyone who can write the program folder can write the record: it is read a few bytes at
  // most and taken only when every field is as a stop writes it.
  const std::string sRecord = platform::ResolvePath(kPDWPositionFile);
  platform::tFileInfo info;
  if (!platform::Files()->Stat(sRecord, info, false)) return -1;
  std::string sText;
  int64_t iRecordSize = 0;
  const bool bRead = info.IsRegular &&
                     platform::Files()->ReadRange(sRecord, 0, 128, sText, iRecordSize) &&
                     iRecordSize < 128;
  if (!platform::Files()->DeleteFile(sRecord) || !bRead) return -1;
  if (sText.empty() || sText.back() != '\n') return -1;
  sText.pop_back();
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    const size_t space = sText.find(' ', at);
    fields.push_back(sText.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  int64_t iDevice, iInode, iHandled, iStopMs;
  if (fields.size() != 5 || fields[0] != LowerCase(sName) || !ParseDigits(fields[1], iDevice) ||
      !ParseDigits(fields[2], iInode) || !ParseDigits(fields[3], iHandled) ||
      !ParseDigits(fields[4], iStopMs))
    return -1;
  const int64_t iAgeMs = std::llround(dtNow * 86400000.0) - iStopMs;
  if (iAgeMs < -1000 || iAgeMs > kPDWPositionMaxAgeSeconds * 1000LL) return -1;
  platform::tFileInfo log;
  if (!platform::Files()->Stat(sPath, log) || !log.IsRegular ||
      log.Device != static_cast<uint64_t>(iDevice) || log.Inode != static_cast<uint64_t>(iInode) ||
      log.Size < iHandled)
    return -1;
  return iHandled;
}

void ReadPDWLogNow(const std::string &sPath, const std::string &sName) {
  PDWReader().Changed(sPath, sName);
}

void HandKeptPage(const tKeptPage &Page, bool bRunListed) {
  const std::string sTrace = "tVQXService.ServiceStart:1506";
  if (Page.sSource == "PDW")
    HandPDWPage(Page.sPage, true, sTrace, bRunListed);
  else
    HandPageToDispatcher(Page.sPage, Page.sSource, sTrace, bRunListed);
}

void StopPDWReader() { PDWReader().Stop(); }

void WaitForPDWReader() { PDWReader().WaitIdle(); }

void NotePDWLogLength(const std::string &sName, int64_t iLength) {
  std::lock_guard<std::mutex> g(gmPDWCounted);
  gsPDWCounted = LowerCase(sName);
  gbPDWInLongLine = false;
  ++giPDWNotes;
  gVQXSettings.LastPDWLogFileLength = iLength;
}

void DirPDWMonitorChange(TDirMonitor & /*Sender*/, TAction Action, const std::string &FileName) {
  try {
    if (Action != TAction::faMODIFIED || LowerCase(FileName) != PDWLogName(Now())) return;
    std::string sFolder = gVQXSettings.Get()->PDWLogPath;
    if (!sFolder.empty() && sFolder.back() != '/') sFolder += '/';
    PDWReader().Changed(sFolder + FileName, FileName);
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
