// The service's other page sources: LAN page datagrams (used only while the paging feed is down;
// read on a thread of their own), the PDW decoder's daily log (used when the feed has been silent
// for a minute; its change events come on the main thread, the log is read on a worker of its
// own), and the five-minute data-source line that records which source was active.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/compat.h"
#include "platform/eventloop.h"
#include "platform/sockets.h"
#include "platform/stopsignal.h"
#include "service/dirmonitor.h"
#include "service/keptpages.h"

namespace vqx {

inline constexpr const char *kUDPHeartbeatFile = "VQXSRVC-UDPListen-Heartbeat.txt";
inline constexpr const char *kUDPListenFile = "VQXSRVC-UDPListen.txt";
inline constexpr const char *kPDWNewDataFile = "pdwnewdata3.txt";
// The day's file of the PDW pages and their results: this, the date (yyyymmdd), then the suffix.
inline constexpr const char *kPDWPagesFilePrefix = "PDWPages-";
inline constexpr const char *kPDWPagesFileSuffix = ".txt";
inline constexpr int kPDWHeaderLength = 47;      // header of each PDW log line
inline constexpr int kPDWShortestTail = 49;      // shorter new text is not parsed
inline constexpr int kPDWFeedQuietSeconds = 60;  // a PDW page prints only after the feed was this quiet
inline constexpr int32_t kPDWNotPrinted = -200;
inline constexpr int kSlotSeconds = 300;
inline constexpr int64_t kConnectionTimerMs = 300000;

// ---- LAN page datagrams ----

// Pages the LAN queue holds at most (bytes of page text); a page beyond it is dropped and reported.
inline constexpr size_t kLanQueueMaxBytes = 4 << 20;
// The listen file takes at most this much of one datagram's text (a page is a few hundred
// bytes; a long feed page with its report items stays well below it) ...
inline constexpr size_t kUDPListenDatagramMax = 4096;
// ... and at most this many bytes a day (about 40 times a record day's pages in full). Past
// it the file gets one line saying so and no other until the next day; the pages still go on.
inline constexpr int64_t kUDPListenDayMax = 16 << 20;
// The receive buffer the LAN socket asks for (the system may grant less).
inline constexpr int kLanSocketBufferBytes = 4 << 20;
// The most datagrams the stop reads off the socket (what its receive buffer can hold, twice:
// a sender that goes on sending does not hold the stop up).
inline constexpr uint64_t kLanStopDatagramsMax = 2 * (2 * kLanSocketBufferBytes) / 256;

// What one read turn of the listener gathered from its datagrams: the heartbeat line of the
// last, the lines for the listen file and the pages. Written and queued once per turn, so a
// flood costs one file write per turn instead of two per datagram.
struct tLanBatch {
  std::string sHeartbeat;
  std::string sListen;
  std::vector<std::string> Pages;
};

// One datagram from sPeer (dotted IPv4): the UDP server's read event. Its lines are written and
// a page handed to the dispatcher at once, or, with a batch, gathered there.
void UDP_RXUDPRead(const std::string &sData, const std::string &sPeer, tLanBatch *pBatch = nullptr);
// The listen file's text for one datagram's line made at dtNow: the line itself (its datagram
// text cut to kUDPListenDatagramMax) while the day's kUDPListenDayMax has room, the line that
// says the day's cap is reached once a day when it has not, else nothing. Counts what it gives,
// from what the file took earlier the same day (a run before a restart).
std::string UDPListenLineWithinCap(const std::string &sData, const std::string &sPeer,
                                   TDateTime dtNow);
// The listen file's lines of a turn that the page queue could not take (it was full): iLines of
// them are counted for the day (bNoteDropped: the note of UDPListenDroppedNote was among them,
// so it is still to be written).
void UDPListenLinesDropped(int64_t iLines, bool bNoteDropped);
// Once a day, after lines were dropped: the listen file's line that says how many so far (later
// ones that day are counted, not said); else nothing.
std::string UDPListenDroppedNote(TDateTime dtNow);

// The pages of the main thread's inputs (LAN datagrams, PDW log lines) on their way to the
// dispatcher: the inputs only queue them, so a burst is taken off the socket at once (none is
// lost to a full socket buffer) and the main loop, which also takes the stop, is never held up by
// a page's road. A worker thread hands them on one by one in the order they came; the pages
// taken back from the file of kept pages at a start wait in a lane of their own and take turns
// with the new ones (one of each while both wait), so a new page never waits behind them all.
// At a stop the inputs put the pages they still hold in it too (BeginStop); the pages waiting
// are written to the file of kept pages at once (KeepWaiting) and marked there as they go, so
// what the stop's time does not hand on is on the disk already; the worker's outside requests are
// cut short at the stop's deadline (Finish).
class tLanPageQueue {
public:
  tLanPageQueue() = default;
  ~tLanPageQueue() { Stop(); }
  tLanPageQueue(const tLanPageQueue &) = delete;
  tLanPageQueue &operator=(const tLanPageQueue &) = delete;
  // The signal that cuts the worker's outside requests short (a tOutsideRequestStop on its
  // thread); Finish raises it at its deadline. Set before the first page.
  void SetCutSignal(platform::tStopSignal *pCut) { pCut_ = pCut; }
  // Queues one LAN page; false (the page dropped) when kLanQueueMaxBytes are waiting or the
  // queue is stopped.
  bool Push(const std::string &sPage);
  // Queues the road of a page of iBytes as Job; false (nothing queued) as for Push. Kept, when it
  // names a source, is the page as the stop keeps it when its road has not begun by the end of
  // the stop's time (a job without one is run then).
  bool PushJob(size_t iBytes, std::function<void()> Job, tKeptPage Kept = {});
  // Queues other work of iBytes that goes with the pages (their lines in the input's files);
  // false (nothing queued) when half of kLanQueueMaxBytes is waiting, so the other half is kept
  // for pages, or the queue is stopped.
  bool PushLines(size_t iBytes, std::function<void()> Job);
  // As PushJob, but while the queue is full it waits for room (for an input that can wait: its
  // pages stay in its file meanwhile) until GiveUp says so or the queue is stopped.
  bool PushJobWaiting(size_t iBytes, std::function<void()> Job, const std::function<bool()> &GiveUp,
                      tKeptPage Kept = {});
  // Queues the road of a page taken back from the file of kept pages at a start (Job marks it
  // there as it goes) in the kept pages' lane; while kKeptLaneMax wait there it waits for room.
  // False (nothing queued) once the stop has begun: a page whose road has not begun stays in
  // that file.
  bool PushKeptJob(std::function<void()> Job);
  static constexpr size_t kKeptLaneMax = 16;
  // The stop's first step: the inputs put in what they still hold, so from now on the queue takes
  // every page and line whatever it holds (none waits for room), until Finish.
  void BeginStop();
  // Once the inputs have put in what they hold: the pages waiting, and the one in hand, are
  // appended to the file of kept pages (the one in hand marked as taken), each marked there as
  // its road goes from now on. What the keeping did (an error: the pages stay in the queue only).
  tKeepResult KeepWaiting();
  // What Finish did: the pages whose road ended since BeginStop, those left that are in the file
  // of kept pages already (kept there at the stop, or taken back at the start), those left that
  // are to be kept still (KeepWaiting failed; bCut for a page whose road was cut short), the
  // roads cut short, and whether the worker could not be got back.
  struct tFinish {
    size_t iHandedOn = 0;
    size_t iKeptInFile = 0;
    std::map<std::string, size_t> KeptSources;  // ... by source
    size_t iLeftInFile = 0;
    std::vector<tKeptPage> Left;
    size_t iCut = 0;
    bool bWorkerLeft = false;
  };
  // The stop's last step: hands the pages on until none is left or Deadline has passed; then
  // raises the cut signal, so the page in hand gives up its outside requests, and waits at most
  // CutWait more for it. The worker is ended, or, when it is not back then, left to the end of
  // the process (its page's marks are in the file). The lines and the jobs without a kept form
  // still waiting are then done at once, in order.
  tFinish Finish(std::chrono::steady_clock::time_point Deadline,
                 std::chrono::milliseconds CutWait = std::chrono::milliseconds(2000));
  // Ends the worker once the page in hand is done; the pages still waiting are not handed on.
  // Their number (other work left is not counted).
  size_t Stop();
  // Pages and other work waiting or in hand.
  size_t Pending();
  bool Stopped();
  // On the worker, after a page's road: whether the page is to be handed on again at the next
  // start (its road was cut short, or ended unfinished once the stop had begun).
  bool RoadToHandOnAgain();

private:
  void Work();
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable cvRoom_;  // a page was taken (or the queue stopped or is stopping)
  std::condition_variable cvIdle_;  // a job was done
  bool Queue(size_t iBytes, std::function<void()> Job, bool bPage, size_t iLimit, tKeptPage Kept);
  void StartWorker();
  struct tJob {
    size_t iBytes;
    std::function<void()> Run;
    bool bPage;
    tKeptPage Kept;
    bool bInFile;      // a page of the file of kept pages, marked there by its job
    int64_t iSeq = 0;  // its number in the file of kept pages when the stop has kept it
  };
  std::deque<tJob> Pages_;
  std::deque<tJob> Kept_;  // the kept pages' lane
  bool bKeptTurn_ = false;
  size_t iBytes_ = 0;
  size_t iInHand_ = 0;
  tKeptPage InHand_;          // the page in hand, as it would be kept
  bool bInHandKeep_ = false;  // ... when it has a kept form and is no page of the file yet
  int64_t iInHandSeq_ = 0;    // its number in the file once KeepWaiting kept it
  bool bStop_ = false;
  bool bStopping_ = false;          // BeginStop was called
  size_t iHandedAtStop_ = 0;        // roads ended since then
  size_t iCutAtStop_ = 0;           // roads cut short
  std::vector<tKeptPage> CutLeft_;  // cut short and in no file
  platform::tStopSignal *pCut_ = nullptr;
  std::thread Worker_;
};

// The LAN listener (UDP_RX): a UDP socket on 0.0.0.0 read by a receiver thread of its own, which
// only takes the datagrams off the socket and queues their lines and pages (the lines are written
// on the page worker), so neither a busy main thread nor a slow disk leaves datagrams to overflow
// the socket's buffer. When no thread can be had, the socket is read on the event loop.
class tLanListener {
public:
  explicit tLanListener(platform::TEventLoop &Loop) : Loop_(Loop) {}
  ~tLanListener() { Deactivate(); }
  tLanListener(const tLanListener &) = delete;
  tLanListener &operator=(const tLanListener &) = delete;
  // Binds iPort (no address reuse) and starts reading. A port above 0 that cannot be bound
  // leaves the listener off, stores -1 in UDPListenPort and saves the settings file; a port of
  // 0 or less leaves it off. True when it listens.
  bool Activate(int32_t iPort, const std::string &sCallingFunction);
  // Ends the reading (the receiver thread first) and closes the socket.
  void Deactivate();
  bool Active() const { return Socket_.Fd() >= 0; }
  int Port() const { return Socket_.Port(); }
  // The pages taken and not yet handed on are dropped, the one in hand finished.
  size_t StopPages() { return Pages_.Stop(); }
  // The stop of the input: no datagram is taken from now on but those already in the socket's
  // receive buffer, which are read and queued (at most kLanStopDatagramsMax); then the socket is
  // closed. The number of datagrams read.
  uint64_t StopTaking();
  // Pages and their lines' writes waiting or in hand.
  size_t PendingPages() { return Pages_.Pending(); }
  // Datagrams taken off the socket so far, each counted once its page and lines are queued.
  uint64_t Taken() const { return iTaken_.load(); }
  tLanPageQueue &Pages() { return Pages_; }

private:
  // Takes what waits on the socket (a bounded number of datagrams) and queues it; their number.
  uint64_t ReadTurn();
  // Ends the receiver thread (or the watch on Loop_).
  void StopReceiver();
  platform::TEventLoop &Loop_;
  tLanPageQueue Pages_;
  platform::tUdpSocket Socket_;
  std::unique_ptr<platform::TEventLoop> ReceiverLoop_;  // the receiver thread's
  std::thread Receiver_;
  platform::TEventLoop::tSourceId iWatch_ = 0;  // on Loop_, when reading there
  std::atomic<uint64_t> iTaken_{0};
};

// ---- PDW decoder log ----

// The PDW log is read from its handled position in pieces of this size, so a log of any size
// costs no more memory than one piece; a "line" longer than a piece (no page is) is skipped.
inline constexpr size_t kPDWReadPiece = 1 << 20;

// Today's PDW log name: "yymmdd.log".
std::string PDWLogName(TDateTime dtNow);
// Records that iLength bytes of the PDW log sName are handled (LastPDWLogFileLength); a change
// of another log (the next day's) is then read from its start.
void NotePDWLogLength(const std::string &sName, int64_t iLength);
// The change event of DirPDWMonitor. It only wakes the PDW reader: a worker of its own reads
// today's log from the handled position on, in pieces of kPDWReadPiece, takes its whole new lines
// as pages and moves the handled position past them, so the main thread never waits for a read.
// A log found shorter than the handled position (cut short or replaced) only sets the handled
// position to its length; what it grows by later is read.
void DirPDWMonitorChange(TDirMonitor &Sender, TAction Action, const std::string &FileName);
// The queue the running service hands PDW pages to (null: they are handled where they are read,
// on the PDW reader). The reader waits for room in a full queue, and ends its read when the
// queue is stopped. Setting it first ends the PDW reader's work in hand (it starts again at the
// next change).
void SetPDWPageQueue(tLanPageQueue *pQueue);
// Ends the PDW reader's work in hand and its thread (it starts again at the next change).
void StopPDWReader();
// The most of today's log the stop reads beyond what was read before it.
inline constexpr int64_t kPDWStopReadMax = 4 * static_cast<int64_t>(kLanQueueMaxBytes);
// The stop of the PDW input: today's log at sPath (named sName) is read once more to its present
// end (at most kPDWStopReadMax more; the queue takes every page at a stop) and the reader ends;
// no change is read from then on, until SetPDWPageQueue. Returns the bytes of the log left unread
// and where they begin (iFrom); 0 when all was read.
int64_t FinishPDWReader(const std::string &sPath, const std::string &sName, int64_t &iFrom);

// Where the last stop left today's PDW log: "<log name> <device> <inode> <handled length>
// <stop time in ms>", one line. A restart is no outage: a start that finds the same file (the
// same device and inode, not shorter) within kPDWPositionMaxAgeSeconds of the stop reads on
// from there, so the lines written meanwhile are not lost; any other start reads today's log
// from its end.
inline constexpr const char *kPDWPositionFile = "VQXSrvc-PDWPosition.txt";
inline constexpr int kPDWPositionMaxAgeSeconds = 600;
// The stop: records the handled length of the log at sPath (named sName) when it lies between
// two lines of that log; false when nothing was recorded.
bool SavePDWPosition(const std::string &sPath, const std::string &sName, TDateTime dtNow);
// The start: the handled length the last stop recorded for the log at sPath (named sName), or -1
// when the record is missing, unreadable, of another file or day, older than the bound, or larger
// than the file. The record is used once: it is removed (and not used when it cannot be).
int64_t TakePDWPosition(const std::string &sPath, const std::string &sName, TDateTime dtNow);
// Reads the PDW log at sPath (named sName) from its handled position on, as a change would.
void ReadPDWLogNow(const std::string &sPath, const std::string &sName);
// A page kept at a stop, handed on at the next start down its input's road: a PDW page as the
// PDW reader hands it on (its line in the day's PDW page file included), another to the
// dispatcher with its source. bRunListed: a page whose road a stop cut short (PrintPacket).
void HandKeptPage(const tKeptPage &Page, bool bRunListed = false);
// Returns once the PDW reader has read every change it was told of (for tests).
void WaitForPDWReader();
// Points Monitor at sFolder for modifications of its files, with DirPDWMonitorChange as handler,
// and switches it on; an empty folder leaves it off. Raises what activation raises.
void WatchPDWLog(TDirMonitor &Monitor, const std::string &sFolder);

// ---- Data-source day file ----

// The day file's line for dtNow from the receive times in gVQXSettings.
std::string DataSourceLine(TDateTime dtNow);
// The timer event: appends the line (slot 000 starts the file afresh) and redraws the
// feed-activity pictures.
void ConnectionTimerTimer();
// Adds ConnectionTimerTimer to the loop as a repeating timer; its id.
platform::TEventLoop::tSourceId StartConnectionTimer(platform::TEventLoop &Loop, int64_t iIntervalMs = kConnectionTimerMs);

}  // namespace vqx
