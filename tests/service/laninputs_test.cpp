#include "service/laninputs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/stopsignal.h"
#include "service/dispatcher.h"
#include "service/pagehandoff.h"
#include "service/settings.h"
#include "support.h"
#include "tasklib/activityimages.h"
#include "tasklib/reflists.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
constexpr double kSec = 1.0 / 86400.0;

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = SteadyClock::now() + limit;
  while (!done() && SteadyClock::now() < end) std::this_thread::sleep_for(1ms);
  return done();
}

void PumpUntil(platform::TEventLoop &loop, const std::function<bool()> &done, std::chrono::milliseconds limit = 2000ms) {
  const auto end = SteadyClock::now() + limit;
  while (!done() && SteadyClock::now() < end) loop.RunOnce(20);
}

// A job that holds the road of a page queue until Release(): pages and lines pushed meanwhile wait
// in the queue.
class tRoadHold {
public:
  // Pushes the job; true once the queue's worker has it in hand (within 5 s).
  bool Hold(vqx::tLanPageQueue &Queue) {
    return Queue.PushJob(1, [&bInHand = bInHand_, released = Released_] {
      bInHand = true;
      released.wait();
    }) && WaitUntil([&] { return bInHand_.load(); });
  }
  void Release() { Release_.set_value(); }

private:
  std::promise<void> Release_;
  std::shared_future<void> Released_ = Release_.get_future().share();
  std::atomic<bool> bInHand_{false};
};

// A page the parser takes (result 0) and one it refuses (no incident number).
std::string GoodPage(int iInc) {
  return "*CFSRES INC:S00" + std::to_string(iInc) +
         " 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TREE ACROSS ROAD QHB20_";
}
const std::string kBadPage = "*CFSRES 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";

class InputsGround : public ::testing::Test {
protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 10, 3, 14, 10, 0));
    previous_ = platform::SetClock(clock_);
    gVQXSettings.Update([](vqx::tVQXSettings &s) {
      s.VQXSrvcSettingsFilePath = testsupport::ProgramFolder() + "VQXSrvc-Settings.xml";
    });
    gVQXSettings.ConnectedToZellicoSever = false;
    for (auto *t : {&gVQXSettings.LastUDPRxDateTime, &gVQXSettings.LastPDWLogDateTime,
                    &gVQXSettings.LastSerialRxDateTime, &gVQXSettings.LastTCPRxDateTime})
      *t = 0;
    gVQXSettings.LastPDWLogFileLength = 0;
    vqx::SetPageDispatchForTests(
        [this](const std::string &sPacket, const std::string &sSource, const std::string &) {
          std::lock_guard<std::mutex> g(mDispatched_);
          Dispatched.push_back(sSource + "|" + sPacket);
          return 0;
        });
  }
  void TearDown() override {
    vqx::SetPageDispatchForTests(nullptr);
    platform::SetClock(previous_);
  }
  std::string File(const std::string &s) { return testsupport::ReadFile(testsupport::ProgramFolder() + s); }
  // The pages dispatched so far, for a test whose pages go on from a queue while it sends more.
  std::vector<std::string> DispatchedNow() {
    std::lock_guard<std::mutex> g(mDispatched_);
    return Dispatched;
  }

  vqx::tVQXSettingsShared &gVQXSettings = vqx::gVQXSettings;
  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previous_;
  std::vector<std::string> Dispatched;
  std::mutex mDispatched_;
};

// ---- LAN datagrams ----

class LanInput : public InputsGround {};

// Sends one datagram from sFrom to sTo:iPort.
bool SendFrom(const std::string &sFrom, const std::string &sTo, int iPort, const std::string &sData) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, sFrom.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, sTo.c_str(), &b.sin_addr);
  const bool ok = sendto(fd, sData.data(), sData.size(), 0, reinterpret_cast<sockaddr *>(&b), sizeof b) ==
                  static_cast<ssize_t>(sData.size());
  close(fd);
  return ok;
}

TEST_F(LanInput, DatagramsFromTheLocalNetworksPrintWhileTheFeedIsDown) {
  const std::string out = testsupport::InPrivateNetwork([this] {
    if (std::system("ip addr add 203.0.113.5/32 dev lo && ip addr add 192.168.7.9/32 dev lo") != 0)
      return std::string("no extra addresses");
    platform::TEventLoop loop;
    vqx::tLanListener lan(loop);
    if (!lan.Activate(15167, "test")) return std::string("cannot listen");
    struct {
      const char *From;
      std::string Data;
      bool Connected;
    } cases[] = {
        {"127.0.0.1", "1234567 PAGE ONE", false},
        {"192.168.7.9", "0000042 PAGE TWO", false},
        {"203.0.113.5", "1234567 FROM OUTSIDE", false},
        {"127.0.0.1", "KEEPALIVE no cap code", false},
        {"127.0.0.1", "0000000 zero", false},
        {"127.0.0.1", "1234567 WHILE FEED UP", true},
    };
    std::string r;
    for (const auto &c : cases) {
      std::remove((testsupport::ProgramFolder() + vqx::kUDPHeartbeatFile).c_str());
      gVQXSettings.ConnectedToZellicoSever = c.Connected;
      gVQXSettings.LastUDPRxDateTime = 0;
      const size_t iBefore = DispatchedNow().size();
      const uint64_t iTaken = lan.Taken();
      const std::string sTo = std::string(c.From) == "127.0.0.1" ? "127.0.0.1" : c.From;
      if (!SendFrom(c.From, sTo, 15167, c.Data)) return r + "cannot send from " + c.From;
      // A taken datagram's lines and page reach the files and the dispatcher from the listener's
      // queue.
      PumpUntil(
          loop, [&] { return lan.Taken() > iTaken && lan.PendingPages() == 0; }, 1000ms);
      r += std::string(c.From) + ": time=" + std::to_string(gVQXSettings.LastUDPRxDateTime != 0) +
           " heartbeat=" + File(vqx::kUDPHeartbeatFile) +
           " dispatched=" + (DispatchedNow().size() > iBefore ? DispatchedNow().back() : "-") +
           "\n";
    }
    return r + "listen=" + File(vqx::kUDPListenFile);
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(out,
            "127.0.0.1: time=1 heartbeat=14:10:00.000 1234567 PAGE ONE [PeerIP=127.0.0.1] dispatched=UDP|1234567 PAGE ONE\n"
            "192.168.7.9: time=1 heartbeat=14:10:00.000 0000042 PAGE TWO [PeerIP=192.168.7.9] dispatched=UDP|0000042 PAGE TWO\n"
            "203.0.113.5: time=0 heartbeat= dispatched=-\n"
            "127.0.0.1: time=1 heartbeat=14:10:00.000 KEEPALIVE no cap code [PeerIP=127.0.0.1] dispatched=-\n"
            "127.0.0.1: time=1 heartbeat=14:10:00.000 0000000 zero [PeerIP=127.0.0.1] dispatched=-\n"
            "127.0.0.1: time=1 heartbeat= dispatched=-\n"
            "listen=14:10:00.000 1234567 PAGE ONE [PeerIP=127.0.0.1]\r\n"
            "14:10:00.000 0000042 PAGE TWO [PeerIP=192.168.7.9]\r\n");
}

TEST_F(LanInput, APortInUseLeavesTheListenerOffAndStoresMinusOne) {
  const int iPort = testsupport::FreePort(false);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  platform::TEventLoop loop;
  vqx::tLanListener lan(loop);
  gVQXSettings.Update([iPort](vqx::tVQXSettings &s) { s.UDPListenPort = iPort; });
  EXPECT_FALSE(lan.Activate(iPort, "test"));
  EXPECT_FALSE(lan.Active());
  EXPECT_EQ(gVQXSettings.Get()->UDPListenPort, -1);
  EXPECT_NE(File("VQXSrvc-Settings.xml").find("<UDPListenPort>-1</UDPListenPort>"), std::string::npos);
  close(fd);
  EXPECT_TRUE(lan.Activate(iPort, "test"));  // free again: it listens
  EXPECT_FALSE(lan.Activate(0, "test"));     // 0: off, nothing stored
  EXPECT_FALSE(lan.Active());
}

// The main thread is held up (nothing runs its loop) while datagrams keep coming, twice what the
// socket's buffer holds: every page among them reaches the dispatcher, in order.
TEST_F(LanInput, PagesSentWhileTheMainThreadIsHeldUpAreAllTaken) {
  const int iPort = testsupport::FreePort(false);
  platform::TEventLoop loop;
  vqx::tLanListener lan(loop);
  ASSERT_TRUE(lan.Activate(iPort, "test"));
  // The system grants twice the buffer asked for, within its limit.
  long iMax = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> iMax;
  const long iBuffer = 2 * std::min<long>(iMax > 0 ? iMax : 212992, vqx::kLanSocketBufferBytes);
  // Noise and pages of one size, so that a page finds no room left by a longer datagram; each
  // costs the buffer about 800 bytes.
  constexpr size_t kSize = 100;
  const std::string noise(kSize, 'N');  // no cap code: no page
  const int iNoise = static_cast<int>(2 * iBuffer / 768);
  constexpr int kPages = 20;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const auto send = [&](const std::string &sData) {
    return sendto(fd, sData.data(), sData.size(), 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(sData.size());
  };
  // Two seconds of datagrams, the pages spread among them.
  std::vector<std::string> expected;
  const auto t0 = SteadyClock::now();
  for (int i = 0; i < iNoise; ++i) {
    ASSERT_TRUE(send(noise));
    if (i % std::max(1, iNoise / kPages) == 0 && expected.size() < kPages) {
      std::string sPage = "1234567 PAGE " + std::to_string(expected.size()) + " ";
      sPage.resize(kSize, '.');
      ASSERT_TRUE(send(sPage));
      expected.push_back("UDP|" + sPage);
    }
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(2000LL * (i + 1) / iNoise));
  }
  close(fd);
  PumpUntil(
      loop, [&] { return DispatchedNow().size() >= expected.size(); }, 10000ms);
  EXPECT_EQ(DispatchedNow(), expected);
}

// A page that comes once the stop has ended the page queue is dropped, and the syslog says why.
TEST_F(LanInput, APageThatComesDuringTheStopIsNamedAsDropped) {
  const int iPort = testsupport::FreePort(false);
  platform::TEventLoop loop;
  vqx::tLanListener lan(loop);
  ASSERT_TRUE(lan.Activate(iPort, "test"));
  lan.StopPages();
  testsupport::ClearSyslog();
  ASSERT_TRUE(SendFrom("127.0.0.1", "127.0.0.1", iPort, "1234567 LATE PAGE"));
  PumpUntil(loop, [&] { return lan.Taken() > 0; });
  std::string sDropped;
  for (const auto &p : testsupport::SyslogLines())
    if (p.Rec.Message.find("Page dropped") != std::string::npos) sDropped += p.Rec.Message;
  EXPECT_EQ(
      sDropped,
      "tVQXService.UDPServerUDPRead:130 Page dropped, the service is stopping: 1234567 LATE PAGE");
  EXPECT_TRUE(DispatchedNow().empty());
}

// A clock whose Now() holds every thread but the one that made it until Open(): a thread of the
// code under test is caught in the middle of its work, where the test wants it.
class tGateClock : public platform::IClock {
public:
  explicit tGateClock(std::shared_ptr<platform::IClock> Inner)
      : Inner_(std::move(Inner)), Owner_(std::this_thread::get_id()) {}
  double Now() override {
    if (std::this_thread::get_id() != Owner_) {
      std::unique_lock<std::mutex> g(m_);
      bHeld_ = !bOpen_;
      cv_.notify_all();
      cv_.wait(g, [this] { return bOpen_; });
    }
    return Inner_->Now();
  }
  int64_t TickMs() override { return Inner_->TickMs(); }
  void SleepMs(int64_t iMs) override { Inner_->SleepMs(iMs); }
  // Waits (at most iMs) until another thread is held; whether one is.
  bool WaitHeld(int iMs) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(iMs), [this] { return bHeld_; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    bOpen_ = true;
    cv_.notify_all();
  }

private:
  std::shared_ptr<platform::IClock> Inner_;
  std::thread::id Owner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool bOpen_ = false, bHeld_ = false;
};

// Waits (at most iMs) until the thread iTid of this process sleeps in a futex wait (a join, a
// lock); whether it does.
bool WaitInFutex(pid_t iTid, int iMs) {
  const std::string sFile = "/proc/self/task/" + std::to_string(iTid) + "/syscall";
  const std::string sFutex = std::to_string(SYS_futex) + " ";
  return WaitUntil([&] { return testsupport::ReadFile(sFile).starts_with(sFutex); },
                   std::chrono::milliseconds(iMs));
}

// The stop comes while the receiver is held in the middle of a turn and more datagrams than a
// turn takes wait in the socket's buffer: the stop reads them all itself once the receiver has
// ended, and every page goes on, in order.
TEST_F(LanInput, DatagramsStillInTheSocketAtTheStopAreReadAndQueued) {
  const int iPort = testsupport::FreePort(false);
  platform::TEventLoop loop;
  vqx::tLanListener lan(loop);
  ASSERT_TRUE(lan.Activate(iPort, "test"));
  auto gate = std::make_shared<tGateClock>(clock_);
  platform::SetClock(gate);
  std::vector<std::string> expected;
  const auto send = [&](int i) {
    expected.push_back("1234567 PAGE " + std::to_string(i));
    return SendFrom("127.0.0.1", "127.0.0.1", iPort, expected.back());
  };
  // The receiver takes the first datagram and is held on it.
  ASSERT_TRUE(send(0));
  ASSERT_TRUE(gate->WaitHeld(10000)) << "the receiver did not take the first datagram";
  // More than the 256 a turn takes, well within the socket's buffer.
  for (int i = 1; i <= 300; ++i) ASSERT_TRUE(send(i));
  std::atomic<pid_t> iStopper{0};
  uint64_t iReadByTheStop = 0;
  std::thread stopper([&] {
    iStopper = static_cast<pid_t>(syscall(SYS_gettid));
    iReadByTheStop = lan.StopTaking();
  });
  // The stop has told the receiver to end and waits for it; then the receiver ends its turn.
  const bool bWaiting = WaitUntil([&] { return iStopper != 0; }) && WaitInFutex(iStopper, 10000);
  gate->Open();
  stopper.join();
  platform::SetClock(clock_);
  EXPECT_TRUE(bWaiting) << "the stop did not wait for the receiver";
  EXPECT_GT(iReadByTheStop, 0u) << "the receiver's turn took every datagram";
  EXPECT_EQ(lan.Taken(), expected.size());
  EXPECT_FALSE(lan.Active());
  WaitUntil([&] { return DispatchedNow().size() >= expected.size(); }, 10000ms);
  std::vector<std::string> want;
  for (const std::string &s : expected) want.push_back("UDP|" + s);
  EXPECT_EQ(DispatchedNow(), want);
}

// While the road is held up, the lines of the input's files take at most half of the queue: the
// rest stays for pages, and the stop counts only the pages left waiting.
TEST_F(LanInput, TheLinesOfAHeldUpQueueLeaveRoomForPages) {
  tRoadHold hold;
  vqx::tLanPageQueue queue;
  ASSERT_TRUE(hold.Hold(queue));
  const auto until = SteadyClock::now() + 5s;
  const size_t kMB = 1 << 20;
  int iLines = 0, iPages = 0;
  while (iLines < 10 && queue.PushLines(kMB, [] {})) ++iLines;
  while (iPages < 10 && queue.Push(std::string(kMB, 'P'))) ++iPages;
  EXPECT_EQ(iLines, static_cast<int>(vqx::kLanQueueMaxBytes / 2 / kMB));
  EXPECT_EQ(iPages, static_cast<int>(vqx::kLanQueueMaxBytes / 2 / kMB));
  EXPECT_FALSE(queue.PushLines(1, [] {}));
  // The stop comes while the road is still held up.
  size_t iLeft = 0;
  std::thread stopper([&] { iLeft = queue.Stop(); });
  while (!queue.Stopped() && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
  hold.Release();
  stopper.join();
  EXPECT_EQ(iLeft, static_cast<size_t>(iPages));
}

// The stop: the queue takes what the inputs still hold, hands pages on until the stop's time is
// spent (the page in hand is finished), does the lines left at once and returns the pages left,
// in order, to be kept; pages taken back from the file of kept pages take turns with the new
// ones, and those left stay in that file.
TEST_F(LanInput, TheStopHandsPagesOnForItsTimeThenReturnsTheRestInOrder) {
  vqx::SetPageDispatchForTests(
      [this](const std::string &sPacket, const std::string &sSource, const std::string &) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> g(mDispatched_);
        Dispatched.push_back(sSource + "|" + sPacket);
        return 0;
      });
  vqx::tLanPageQueue queue;
  std::vector<std::string> pages;
  std::atomic<int> iLines{0}, iFromFile{0};
  for (int i = 0; i < 10; ++i) {
    pages.push_back("1234567 PAGE " + std::to_string(i));
    ASSERT_TRUE(queue.Push(pages.back()));
    if (i == 7) ASSERT_TRUE(queue.PushLines(10, [&iLines] { ++iLines; }));
  }
  constexpr int kFromFile = 8;
  for (int i = 0; i < kFromFile; ++i) ASSERT_TRUE(queue.PushKeptJob([&iFromFile] { ++iFromFile; }));
  queue.BeginStop();
  // Taken at the stop whatever the queue holds.
  ASSERT_TRUE(queue.Push(std::string(vqx::kLanQueueMaxBytes, 'B')));
  const auto t0 = SteadyClock::now();
  const vqx::tLanPageQueue::tFinish finish = queue.Finish(t0 + 350ms);
  EXPECT_LT(SteadyClock::now() - t0, 2s);
  const std::vector<std::string> dispatched = DispatchedNow();
  ASSERT_EQ(dispatched.size() + iFromFile.load(), finish.iHandedOn);
  EXPECT_GE(dispatched.size(), 2u);
  // One page from the file after each new one.
  EXPECT_GE(iFromFile.load() + 1, static_cast<int>(dispatched.size()));
  EXPECT_LE(iFromFile.load(), static_cast<int>(dispatched.size()));
  ASSERT_EQ(dispatched.size() + finish.Left.size(), pages.size() + 1);
  for (size_t i = 0; i < dispatched.size(); ++i) EXPECT_EQ(dispatched[i], "UDP|" + pages[i]);
  for (size_t i = 0; i + 1 < finish.Left.size(); ++i) {
    EXPECT_EQ(finish.Left[i].sSource, "UDP");
    EXPECT_EQ(finish.Left[i].sPage, pages[dispatched.size() + i]);
  }
  EXPECT_EQ(finish.Left.back().sPage.size(), vqx::kLanQueueMaxBytes);
  EXPECT_EQ(iLines.load(), 1);
  EXPECT_EQ(finish.iLeftInFile + iFromFile.load(), static_cast<size_t>(kFromFile));
  EXPECT_GE(finish.iLeftInFile, 1u);
  EXPECT_FALSE(queue.Push("1234567 AFTER THE STOP"));
}

// The stop keeps first: the pages waiting and the one in hand are in the file of kept pages (the
// one in hand marked as on its road) before the stop waits on anything, so a kill then loses
// none. At the stop's deadline the page in hand, waiting on a peer that never answers, has its
// outside requests cut short: its road ends at once, it is marked to be handed on again, and the
// next start hands on all four in order, the cut one as such. No page is counted as handed on.
TEST_F(LanInput, TheStopKeepsItsPagesFirstAndCutsThePageInHandAtItsDeadline) {
  std::atomic<bool> bInHand{false};
  vqx::SetPageDispatchForTests(
      [&](const std::string &sPacket, const std::string &sSource, const std::string &) {
        {
          std::lock_guard<std::mutex> g(mDispatched_);
          Dispatched.push_back(sSource + "|" + sPacket);
        }
        if (sPacket.find("HUNG") == std::string::npos) return 0;
        // A peer that never answers: only the thread's cut ends the wait (bounded here).
        bInHand = true;
        const platform::tStopSignal *cut = platform::ThreadCutSignal();
        const auto until = SteadyClock::now() + 20s;
        while (!(cut && cut->Raised()) && SteadyClock::now() < until)
          std::this_thread::sleep_for(1ms);
        return vqx::kRoadCutShort;
      });
  platform::tStopSignal cut;
  vqx::tLanPageQueue queue;
  queue.SetCutSignal(&cut);
  const std::vector<std::string> pages = {"1234567 HUNG", "1234567 ONE", "1234567 TWO",
                                          "1234567 THREE"};
  for (const std::string &p : pages) ASSERT_TRUE(queue.Push(p));
  ASSERT_TRUE(WaitUntil([&] { return bInHand.load(); }));
  queue.BeginStop();
  const vqx::tKeepResult kept = queue.KeepWaiting();
  EXPECT_EQ(kept.sError, "");
  EXPECT_EQ(kept.iKept, 4u);
  {
    // A kill now: the next start names the page in hand and hands on the three waiting.
    std::vector<vqx::tKeptEntry> entries;
    const vqx::tResumeResult read = vqx::ReadKeptPages(entries);
    ASSERT_EQ(read.CutShort.size(), 1u);
    EXPECT_EQ(read.CutShort[0].sPage, pages[0]);
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i].Page.sPage, pages[i + 1]);
  }
  const auto t0 = SteadyClock::now();
  const vqx::tLanPageQueue::tFinish finish = queue.Finish(t0 + 300ms, 2000ms);
  EXPECT_LT(SteadyClock::now() - t0, 1500ms);
  EXPECT_TRUE(cut.Raised());
  EXPECT_FALSE(finish.bWorkerLeft);
  EXPECT_EQ(finish.iHandedOn, 0u);
  EXPECT_EQ(finish.iCut, 1u);
  EXPECT_EQ(finish.iKeptInFile, 3u);
  EXPECT_TRUE(finish.Left.empty());
  EXPECT_EQ(DispatchedNow(), std::vector<std::string>{"UDP|" + pages[0]});
  std::vector<vqx::tKeptEntry> entries;
  const vqx::tResumeResult read = vqx::ReadKeptPages(entries);
  EXPECT_TRUE(read.CutShort.empty());
  ASSERT_EQ(entries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].Page.sSource, "UDP");
    EXPECT_EQ(entries[i].Page.sPage, pages[i]);
    EXPECT_EQ(entries[i].bCut, i == 0) << i;
  }
}

// A road that does not give way to the cut (a wait of no outside peer) does not hold the stop
// past its time: Finish returns CutWait after the deadline with the worker left running (the
// process ends without it), and its page, marked in the file as on its road, is named at the
// next start rather than handed on twice.
TEST_F(LanInput, AWorkerThatIsNotBackInTheStopsTimeIsLeft) {
  // Never kept: the worker left stays on its page until the process ends, as in the service.
  static std::promise<void> *hold = new std::promise<void>;
  std::shared_future<void> released = hold->get_future().share();
  // Shared with the worker, which outlives the test.
  static std::atomic<bool> bInHand{false};
  vqx::SetPageDispatchForTests(
      [released](const std::string &, const std::string &, const std::string &) {
        bInHand = true;
        released.wait();
        return 0;
      });
  platform::tStopSignal cut;
  // Never destroyed: the worker left running still uses it.
  static vqx::tLanPageQueue *queue = new vqx::tLanPageQueue;
  queue->SetCutSignal(&cut);
  ASSERT_TRUE(queue->Push("1234567 STUCK"));
  ASSERT_TRUE(queue->Push("1234567 WAITING"));
  ASSERT_TRUE(WaitUntil([&] { return bInHand.load(); }));
  queue->BeginStop();
  EXPECT_EQ(queue->KeepWaiting().iKept, 2u);
  const auto t0 = SteadyClock::now();
  const vqx::tLanPageQueue::tFinish finish = queue->Finish(t0 + 100ms, 300ms);
  const auto tTook = SteadyClock::now() - t0;
  EXPECT_GE(tTook, 380ms);
  EXPECT_LT(tTook, 1500ms);
  EXPECT_TRUE(finish.bWorkerLeft);
  EXPECT_EQ(finish.iKeptInFile, 1u);
  std::vector<vqx::tKeptEntry> entries;
  const vqx::tResumeResult read = vqx::ReadKeptPages(entries);
  ASSERT_EQ(read.CutShort.size(), 1u);
  EXPECT_EQ(read.CutShort[0].sPage, "1234567 STUCK");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Page.sPage, "1234567 WAITING");
}

// One sender of 65,000-byte pages: the listen file takes a bounded part of each and a bounded
// amount a day, says so once at the cap, and every page still goes on to the dispatcher.
TEST_F(LanInput, BigDatagramsWriteABoundedListenFile) {
  const int iPort = testsupport::FreePort(false);
  platform::TEventLoop loop;
  vqx::tLanListener lan(loop);
  ASSERT_TRUE(lan.Activate(iPort, "test"));
  const std::string sListen = testsupport::ProgramFolder() + vqx::kUDPListenFile;
  auto datagram = [](int i) {
    std::string s = "1234567 FLOOD " + std::to_string(i) + " ";
    s.resize(65000, static_cast<char>('A' + i % 26));
    return s;
  };
  auto send = [&](int i) {
    const uint64_t iTaken = lan.Taken();
    if (!SendFrom("127.0.0.1", "127.0.0.1", iPort, datagram(i))) return false;
    const auto handled = [&] { return lan.Taken() > iTaken && lan.PendingPages() == 0; };
    const auto end = SteadyClock::now() + 2000ms;
    while (!handled() && SteadyClock::now() < end) loop.RunOnce(1);
    return handled();
  };
  const int iLine =
      static_cast<int>(std::string("14:10:00.000 ").size() + vqx::kUDPListenDatagramMax +
                       std::string(" [PeerIP=127.0.0.1]\r\n").size());
  const int iCount = static_cast<int>(vqx::kUDPListenDayMax / iLine) + 20;
  int iSent = 0;
  for (; iSent < iCount; ++iSent) {
    ASSERT_TRUE(send(iSent)) << iSent;
    // Today's code keeps each datagram whole: stop as soon as the file shows it.
    if (std::filesystem::file_size(sListen) > static_cast<uintmax_t>(vqx::kUDPListenDayMax) + 4096)
      break;
  }
  PumpUntil(
      loop, [&] { return lan.PendingPages() == 0; }, 5000ms);

  const std::string text = File(vqx::kUDPListenFile);
  EXPECT_LE(text.size(), static_cast<size_t>(vqx::kUDPListenDayMax) + 256);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(vqx::kUDPListenDayMax / iLine) + 1);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    ASSERT_EQ(lines[i], "14:10:00.000 " +
                            datagram(static_cast<int>(i)).substr(0, vqx::kUDPListenDatagramMax) +
                            " [PeerIP=127.0.0.1]\r\n")
        << i;
  EXPECT_EQ(lines.back(),
            "14:10:00.000 VQXSRVC-UDPListen.txt has taken " +
                std::to_string((lines.size() - 1) * static_cast<size_t>(iLine)) +
                " bytes today, its most for a day: no more datagrams are written here until "
                "tomorrow (their pages are still taken).\r\n");
  // Every page went on, whole.
  const std::vector<std::string> dispatched = DispatchedNow();
  ASSERT_EQ(dispatched.size(), static_cast<size_t>(iCount));
  EXPECT_EQ(dispatched.back(), "UDP|" + datagram(iCount - 1));

  // The next day the file takes lines again.
  clock_->Set(EncodeDateTime(2024, 10, 4, 0, 0, 5));
  ASSERT_TRUE(send(7));
  EXPECT_TRUE(File(vqx::kUDPListenFile)
                  .ends_with(lines.back() + "00:00:05.000 " +
                             datagram(7).substr(0, vqx::kUDPListenDatagramMax) +
                             " [PeerIP=127.0.0.1]\r\n"));
}

// While the page road is held up and the queue's room for lines is spent, the listen file's lines
// of a flood cannot be queued: they are counted, and the file says so once a day, with the
// count, ahead of the next lines it takes. The pages all go on.
TEST_F(LanInput, ListenLinesAFullQueueCouldNotTakeAreCountedInTheFileOnceADay) {
  const int iPort = testsupport::FreePort(false);
  platform::TEventLoop loop;
  vqx::tLanListener lan(loop);
  ASSERT_TRUE(lan.Activate(iPort, "test"));
  int iSent = 0;
  const auto send = [&](const std::string &sText) {
    ++iSent;
    return SendFrom("127.0.0.1", "127.0.0.1", iPort, "1234567 " + sText) &&
           WaitUntil([&] { return lan.Taken() >= static_cast<uint64_t>(iSent); });
  };
  // A flood of iCount datagrams while the road is held and the lines' half of the queue is full.
  const auto flood = [&](int iCount) {
    tRoadHold hold;
    EXPECT_TRUE(hold.Hold(lan.Pages()));
    EXPECT_TRUE(lan.Pages().PushLines(vqx::kLanQueueMaxBytes / 2, [] {}));
    for (int i = 0; i < iCount; ++i) EXPECT_TRUE(send("FLOOD " + std::to_string(i)));
    hold.Release();
    EXPECT_TRUE(WaitUntil([&] { return lan.PendingPages() == 0; }));
  };
  const std::string sNote =
      "14:10:00.000 VQXSRVC-UDPListen.txt could not take 5 datagram "
      "line(s) today, the first at 14:10:00.000: the page queue was full "
      "(their pages were still taken). This is said once a day.\r\n";
  const std::string sAfter = "14:10:00.000 1234567 AFTER [PeerIP=127.0.0.1]\r\n";
  flood(5);
  ASSERT_TRUE(send("AFTER"));
  ASSERT_TRUE(WaitUntil([&] { return lan.PendingPages() == 0; }));
  EXPECT_EQ(File(vqx::kUDPListenFile), sNote + sAfter);
  // A second flood the same day is counted, not said again.
  flood(3);
  ASSERT_TRUE(send("AFTER"));
  ASSERT_TRUE(WaitUntil([&] { return lan.PendingPages() == 0; }));
  EXPECT_EQ(File(vqx::kUDPListenFile), sNote + sAfter + sAfter);
  EXPECT_EQ(DispatchedNow().size(), 10u);
}

// A restart within the day does not renew the day's cap: the file holds today's lines already.
TEST_F(LanInput, ARestartKeepsTheDaysCap) {
  const std::string sListen = testsupport::ProgramFolder() + vqx::kUDPListenFile;
  auto lastWrite = [](TDateTime dt) {
    // The file's time as the calendar's, whatever the local time zone.
    return std::filesystem::file_time_type::clock::now() +
           std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
               std::chrono::duration<double>((dt - platform::SystemClock().Now()) * 86400.0));
  };
  struct {
    int64_t Size;
    double WrittenDaysAgo;  // before the first line of the run
  } cases[] = {
      {vqx::kUDPListenDayMax + 150, 0.2},  // capped today: nothing more
      {vqx::kUDPListenDayMax - 20, 0.2},   // today's, with no room for a line: the cap line
      {vqx::kUDPListenDayMax + 150, 0.7},  // yesterday's (the day's purge did not run): a line
  };
  std::string r;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case a day of its own, at 14:10: the first line of that day in this run.
    const TDateTime dtNow = EncodeDateTime(2024, 10, 3 + static_cast<int>(i), 14, 10, 0);
    testsupport::WriteFile(sListen, "");
    std::filesystem::resize_file(sListen, static_cast<uintmax_t>(cases[i].Size));
    std::filesystem::last_write_time(sListen, lastWrite(dtNow - cases[i].WrittenDaysAgo));
    const std::string sLine = vqx::UDPListenLineWithinCap("1234567 PAGE", "127.0.0.1", dtNow);
    r += sLine.substr(sLine.empty() ? 0 : 13, 12) + "|";
  }
  EXPECT_EQ(r, "|VQXSRVC-UDPL|1234567 PAGE|");
}

// ---- PDW log ----

class PDWInput : public InputsGround {
protected:
  void SetUp() override {
    InputsGround::SetUp();
    sFolder_ = testsupport::MakeFolder("pdw");
    gVQXSettings.Update([this](vqx::tVQXSettings &s) { s.PDWLogPath = sFolder_; });
    tRC rc;
    LoadSuburbArrayFromXML(std::string(VQX_FIXTURES) + "/tasklib/parser/Suburbs.xml", rc);
    LoadORQUnitsArrayFromXML(std::string(VQX_FIXTURES) + "/tasklib/parser/ORQUnits.xml", rc);
  }
  // Appends to a file of the PDW folder from another process, as the decoder program does.
  void AppendFromDecoder(const std::string &sName, const std::string &sText, bool bTruncate = false) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open((sFolder_ + sName).c_str(), O_WRONLY | O_CREAT | (bTruncate ? O_TRUNC : O_APPEND), 0644);
      const bool ok = fd >= 0 && write(fd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_EQ(st, 0);
  }
  void TearDown() override {
    vqx::SetPDWPageQueue(nullptr);  // ends the PDW reader
    InputsGround::TearDown();
  }
  static std::string Line(const std::string &sPage) {
    std::string h = "03-10-24 14:05:01 POCSAG-1 ALPHA 1234567 ";
    h.resize(vqx::kPDWHeaderLength, ' ');
    return h + sPage + "\r\n";
  }
  // Today's log: a page line, then iHole bytes the decoder never wrote (a hole in the file: no
  // disk is used) ended by a line end. Its size.
  int64_t LogWithAHole(const std::string &sName, int64_t iHole) {
    const std::string sPath = sFolder_ + sName;
    testsupport::WriteFile(sPath, Line(GoodPage(41)));
    std::filesystem::resize_file(sPath,
                                 std::filesystem::file_size(sPath) + static_cast<uintmax_t>(iHole));
    AppendFromDecoder(sName, "\r\n");
    return static_cast<int64_t>(std::filesystem::file_size(sPath));
  }
  // The process's peak resident memory from now on (kB), when the system can reset it.
  static bool ResetPeakMemory() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    const bool ok = fd >= 0 && write(fd, "5", 1) == 1;
    if (fd >= 0) close(fd);
    return ok;
  }
  static int64_t PeakMemoryKB() {
    const std::string status = testsupport::ReadFile("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6);
  }
  std::string sFolder_;
};

TEST_F(PDWInput, WholeNewLinesOfTodaysLogAreTakenOnceEach) {
  platform::TEventLoop loop;
  vqx::TDirMonitor monitor(loop);
  vqx::WatchPDWLog(monitor, sFolder_);
  const std::string sToday = "241003.log";
  int64_t iSize = 0;
  auto append = [&](const std::string &s) {
    AppendFromDecoder(sToday, s);
    iSize += static_cast<int64_t>(s.size());
  };
  auto settle = [&](int64_t iLength, std::chrono::milliseconds limit = 2000ms) {
    PumpUntil(loop, [&] { return gVQXSettings.LastPDWLogFileLength == iLength; }, limit);
    loop.RunOnce(50);
    return gVQXSettings.LastPDWLogFileLength.load();
  };

  // The first change after the start takes the whole file.
  append(Line(GoodPage(41)) + Line(GoodPage(42)));
  EXPECT_EQ(settle(iSize), iSize);
  EXPECT_EQ(Dispatched, (std::vector<std::string>{"PDW|" + GoodPage(41), "PDW|" + GoodPage(42)}));
  EXPECT_EQ(File(vqx::kPDWNewDataFile), GoodPage(42) + " [ORQLib.ParseRawTextToTask.RC=0]");

  // A line written in two parts is taken once, when its line end has come.
  const std::string sSplit = Line(GoodPage(43));
  const int64_t iBefore = iSize;
  AppendFromDecoder(sToday, sSplit.substr(0, 60));
  EXPECT_EQ(settle(iBefore + 60, 300ms), iBefore);  // waits for its line end
  AppendFromDecoder(sToday, sSplit.substr(60));
  iSize += static_cast<int64_t>(sSplit.size());
  EXPECT_EQ(settle(iSize), iSize);

  // Three lines in one write, a short line, a page the parser refuses.
  append(Line(GoodPage(44)) + Line(GoodPage(45)) + "short line\r\n" + Line(kBadPage) + Line(GoodPage(46)));
  EXPECT_EQ(settle(iSize), iSize);

  // A page within a minute of a feed line is logged but not printed.
  gVQXSettings.LastTCPRxDateTime = Now() - 30 * kSec;
  append(Line(GoodPage(47)));
  EXPECT_EQ(settle(iSize), iSize);

  // Another day's file is not looked at.
  AppendFromDecoder("241002.log", Line(GoodPage(48)));
  loop.RunOnce(100);
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), iSize);

  EXPECT_EQ(Dispatched, (std::vector<std::string>{"PDW|" + GoodPage(41), "PDW|" + GoodPage(42), "PDW|" + GoodPage(43),
                                                  "PDW|" + GoodPage(44), "PDW|" + GoodPage(45), "PDW|" + GoodPage(46)}));
  std::string sPages;
  for (int i = 41; i <= 46; ++i) sPages += GoodPage(i) + " [ServiceMain.ProcessPacket.RC=0]";
  sPages += GoodPage(47) + " [ServiceMain.ProcessPacket.RC=-200]";
  EXPECT_EQ(File("pdw/../PDWPages-20241003.txt"), sPages);
  EXPECT_EQ(gVQXSettings.LastPDWLogDateTime.load(), Now());

  // The file starts again shorter (a new day's file): the first change only resets the length,
  // later growth is taken.
  gVQXSettings.LastTCPRxDateTime = 0;
  AppendFromDecoder(sToday, "restart header line\r\n", true);
  EXPECT_EQ(settle(21), 21);
  EXPECT_EQ(Dispatched.size(), 6u);
  AppendFromDecoder(sToday, Line(GoodPage(49)));
  EXPECT_EQ(settle(21 + static_cast<int64_t>(Line(GoodPage(49)).size())), 21 + static_cast<int64_t>(Line(GoodPage(49)).size()));
  ASSERT_EQ(Dispatched.size(), 7u);
  EXPECT_EQ(Dispatched.back(), "PDW|" + GoodPage(49));

  // Midnight: the next day's log opens with a page, shorter than what was handled of today's.
  // It is read from its start.
  clock_->Set(EncodeDateTime(2024, 10, 4, 0, 0, 30));
  AppendFromDecoder("241004.log", Line(GoodPage(50)), true);
  const auto iNew = static_cast<int64_t>(Line(GoodPage(50)).size());
  EXPECT_EQ(settle(iNew), iNew);
  ASSERT_EQ(Dispatched.size(), 8u);
  EXPECT_EQ(Dispatched.back(), "PDW|" + GoodPage(50));
}

// The handled length of a log past 2 GiB (as the service takes it at start): lines after it are
// taken, and only they are read.
TEST_F(PDWInput, ALinePastTwoGiBOfTheDaysLogIsStillTaken) {
  const std::string sToday = "241003.log";
  const int64_t iSize = LogWithAHole(sToday, (int64_t{2} << 30) + 4096);
  ASSERT_GT(iSize, int64_t{1} << 31);
  vqx::NotePDWLogLength(sToday, iSize);
  const bool bPeak = ResetPeakMemory();
  const int64_t iPeakBefore = PeakMemoryKB();
  platform::TEventLoop loop;
  vqx::TDirMonitor monitor(loop);
  vqx::WatchPDWLog(monitor, sFolder_);
  int64_t iLength = iSize;
  for (int i : {42, 43}) {
    AppendFromDecoder(sToday, Line(GoodPage(i)));
    iLength += static_cast<int64_t>(Line(GoodPage(i)).size());
    PumpUntil(
        loop, [&] { return gVQXSettings.LastPDWLogFileLength == iLength; }, 3000ms);
    EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), iLength);
  }
  EXPECT_EQ(Dispatched, (std::vector<std::string>{"PDW|" + GoodPage(42), "PDW|" + GoodPage(43)}));
  if (bPeak) EXPECT_LT(PeakMemoryKB() - iPeakBefore, 64 * 1024);
}

// A log read from its start (the first change after the start of the day's log): it is read
// piece by piece on the reader, the main loop keeps its turns, a LAN page goes through while the
// read goes on, the memory stays bounded, and the stop ends the read at once.
TEST_F(PDWInput, AWholeLogIsReadInPiecesBesideTheMainThread) {
  const std::string sToday = "241003.log";
  const int64_t iSize = LogWithAHole(sToday, int64_t{256} << 20);
  vqx::NotePDWLogLength(sToday, 0);
  vqx::tLanPageQueue queue;
  vqx::SetPDWPageQueue(&queue);
  const bool bPeak = ResetPeakMemory();
  const int64_t iPeakBefore = PeakMemoryKB();
  platform::TEventLoop loop;
  vqx::TDirMonitor monitor(loop);
  vqx::WatchPDWLog(monitor, sFolder_);

  AppendFromDecoder(sToday, Line(GoodPage(42)));
  const int64_t iEnd = iSize + static_cast<int64_t>(Line(GoodPage(42)).size());
  // The main loop's longest turn while the log is read, and where the read was when the LAN
  // page had gone through.
  auto longestTurn = std::chrono::nanoseconds(0);
  int64_t iReadWhenLanPageWent = -1;
  bool bLanPageSent = false;
  const auto limit = SteadyClock::now() + 20s;
  while (gVQXSettings.LastPDWLogFileLength != iEnd && SteadyClock::now() < limit) {
    const auto t0 = SteadyClock::now();
    loop.RunOnce(10);
    longestTurn = std::max(longestTurn, SteadyClock::now() - t0);
    if (!bLanPageSent && gVQXSettings.LastPDWLogFileLength > 0) {
      bLanPageSent = queue.Push("1234567 LAN PAGE");
      const auto until = SteadyClock::now() + 2s;
      while (queue.Pending() != 0 && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
      iReadWhenLanPageWent = gVQXSettings.LastPDWLogFileLength;
    }
  }
  PumpUntil(
      loop, [&] { return queue.Pending() == 0; }, 2000ms);
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), iEnd);
  EXPECT_LT(longestTurn, 400ms);
  EXPECT_TRUE(bLanPageSent);
  EXPECT_GT(iReadWhenLanPageWent, 0);
  EXPECT_LT(iReadWhenLanPageWent, iEnd);
  // The hole is one "line" too long for a page: passed over; the lines around it are taken.
  EXPECT_EQ(Dispatched, (std::vector<std::string>{"PDW|" + GoodPage(41), "UDP|1234567 LAN PAGE",
                                                  "PDW|" + GoodPage(42)}));
  if (bPeak) EXPECT_LT(PeakMemoryKB() - iPeakBefore, 64 * 1024);

  // Read again from the start, and stopped: the read ends at once, short of the end.
  vqx::NotePDWLogLength(sToday, 0);
  AppendFromDecoder(sToday, Line(GoodPage(43)));
  PumpUntil(
      loop, [&] { return gVQXSettings.LastPDWLogFileLength > 0; }, 3000ms);
  const auto t0 = SteadyClock::now();
  queue.Stop();
  vqx::SetPDWPageQueue(nullptr);
  EXPECT_LT(SteadyClock::now() - t0, 500ms);
  EXPECT_LT(gVQXSettings.LastPDWLogFileLength.load(), iEnd);
}

// The stop comes while the reader waits for room in a full queue: the lines it holds and the
// rest of today's log are queued (the queue takes everything at a stop), the handled position
// reaches the log's end, and the pages not handed on are returned in order to be kept.
TEST_F(PDWInput, AtTheStopTheReaderWaitingForRoomQueuesEveryLineOfTheLog) {
  const std::string sToday = "241003.log";
  vqx::NotePDWLogLength(sToday, 0);
  vqx::tLanPageQueue queue;
  vqx::SetPDWPageQueue(&queue);
  tRoadHold hold;
  ASSERT_TRUE(hold.Hold(queue));
  const std::string sFiller(vqx::kLanQueueMaxBytes - 100, 'F');
  ASSERT_TRUE(queue.Push(sFiller));
  platform::TEventLoop loop;
  vqx::TDirMonitor monitor(loop);
  vqx::WatchPDWLog(monitor, sFolder_);
  std::string sLog;
  for (int i : {51, 52, 53}) sLog += Line(GoodPage(i));
  AppendFromDecoder(sToday, sLog);
  // The reader waits for room: nothing is handled.
  PumpUntil(
      loop, [] { return false; }, 300ms);
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), 0);

  queue.BeginStop();
  int64_t iFrom = -1;
  EXPECT_EQ(vqx::FinishPDWReader(sFolder_ + sToday, sToday, iFrom), 0);
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), static_cast<int64_t>(sLog.size()));
  // Changes after the stop are not read.
  AppendFromDecoder(sToday, Line(GoodPage(54)));
  PumpUntil(
      loop, [] { return false; }, 200ms);
  std::thread releaser([&hold] {
    std::this_thread::sleep_for(100ms);
    hold.Release();
  });
  const vqx::tLanPageQueue::tFinish finish = queue.Finish(SteadyClock::now());
  releaser.join();
  std::vector<std::string> left;
  for (const vqx::tKeptPage &p : finish.Left)
    left.push_back(p.sSource + "|" + (p.sPage == sFiller ? "filler" : p.sPage));
  EXPECT_EQ(left, (std::vector<std::string>{"UDP|filler", "PDW|" + GoodPage(51),
                                            "PDW|" + GoodPage(52), "PDW|" + GoodPage(53)}));
  EXPECT_TRUE(DispatchedNow().empty());
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), static_cast<int64_t>(sLog.size()));
}

// The reader waits for room in a full queue when it is stopped: the page it could not queue is
// not counted as handled, so the next read takes it, once, ahead of the lines after it.
TEST_F(PDWInput, ALineWhosePageTheQueueDidNotTakeIsReadAgain) {
  const std::string sToday = "241003.log";
  vqx::NotePDWLogLength(sToday, 0);
  vqx::tLanPageQueue queue;
  vqx::SetPDWPageQueue(&queue);
  tRoadHold hold;
  ASSERT_TRUE(hold.Hold(queue));
  ASSERT_TRUE(queue.Push(std::string(vqx::kLanQueueMaxBytes, 'F')));  // no room left
  platform::TEventLoop loop;
  vqx::TDirMonitor monitor(loop);
  vqx::WatchPDWLog(monitor, sFolder_);
  AppendFromDecoder(sToday, Line(GoodPage(71)));
  // The page's line is written before its push: the reader waits for room from then on.
  PumpUntil(
      loop, [&] { return File(vqx::kPDWNewDataFile).find("S0071") != std::string::npos; }, 10000ms);
  vqx::SetPDWPageQueue(nullptr);  // ends the reader: its push fails
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), 0);
  // The next change is read without the queue: the page left and the new one go on.
  AppendFromDecoder(sToday, Line(GoodPage(72)));
  const auto iEnd = static_cast<int64_t>(Line(GoodPage(71)).size() + Line(GoodPage(72)).size());
  PumpUntil(
      loop, [&] { return gVQXSettings.LastPDWLogFileLength == iEnd; }, 10000ms);
  vqx::WaitForPDWReader();
  EXPECT_EQ(gVQXSettings.LastPDWLogFileLength.load(), iEnd);
  EXPECT_EQ(DispatchedNow(),
            (std::vector<std::string>{"PDW|" + GoodPage(71), "PDW|" + GoodPage(72)}));
  hold.Release();
  queue.Stop();
}

// A kept PDW page goes down the PDW road at the start (its line in the day's PDW page file
// included); a page of another input goes to the dispatcher with its source.
// The stop records where it left today's log; the next start reads on from there only when the
// record is as a stop writes it and names the same file, not shorter, within the time bound.
// Anyone who can write the program folder can write the record, so every other record is
// passed over (the start rule stays), and each is used once: it is gone after the start.
TEST_F(PDWInput, TheStopsPositionIsTakenOnlyWhenItNamesTheSameLogInTime) {
  const std::string sName = vqx::PDWLogName(Now());
  const std::string sLog = sFolder_ + sName;
  AppendFromDecoder(sName, std::string(300, 'L'));
  const std::string sRecord = testsupport::ProgramFolder() + vqx::kPDWPositionFile;
  const TDateTime dtStop = Now();
  vqx::NotePDWLogLength(sName, 120);
  ASSERT_TRUE(vqx::SavePDWPosition(sLog, sName, dtStop));
  const std::string sGood = testsupport::ReadFile(sRecord);
  // The fields of the good record: name, device, inode, length, stop time in ms.
  std::vector<std::string> f;
  std::istringstream in(sGood);
  for (std::string w; in >> w;) f.push_back(w);
  ASSERT_EQ(f.size(), 5u) << sGood;
  const auto rec = [&](const std::string &sInode, const std::string &sLength) {
    return f[0] + " " + f[1] + " " + sInode + " " + sLength + " " + f[4] + "\n";
  };
  const std::string sOtherInode = std::to_string(std::stoull(f[2]) + 1);
  struct {
    const char *What;
    std::string Record;
    double AgeSeconds;
    int64_t Expected;
  } cases[] = {
      {"as the stop wrote it, a minute later", sGood, 60, 120},
      {"as the stop wrote it, eleven minutes later", sGood, 660, -1},
      {"written in the future", sGood, -5, -1},
      {"yesterday's log", "240102.log" + sGood.substr(f[0].size()), 60, -1},
      {"another file under the name", rec(sOtherInode, "120"), 60, -1},
      {"beyond the log's end", rec(f[2], "301"), 60, -1},
      {"at the log's end", rec(f[2], "300"), 60, 300},
      {"a signed length", rec(f[2], "+120"), 60, -1},
      {"a hexadecimal length", rec(f[2], "0x78"), 60, -1},
      {"a field more", sGood.substr(0, sGood.size() - 1) + " 1\n", 60, -1},
      {"no line end", sGood.substr(0, sGood.size() - 1), 60, -1},
      {"a line more", sGood + sGood, 60, -1},
      {"blanks doubled", f[0] + "  " + f[1] + " " + f[2] + " 120 " + f[4] + "\n", 60, -1},
      {"too long to be a record", rec(f[2], std::string(200, '1')), 60, -1},
  };
  for (const auto &c : cases) {
    testsupport::WriteFile(sRecord, c.Record);
    EXPECT_EQ(vqx::TakePDWPosition(sLog, sName, dtStop + c.AgeSeconds * kSec), c.Expected)
        << c.What;
    EXPECT_FALSE(std::filesystem::exists(sRecord)) << c.What << ": the record is left";
  }
  // No record: the start rule.
  EXPECT_EQ(vqx::TakePDWPosition(sLog, sName, dtStop), -1);
  // A link planted under the record's name is not followed, and goes; its target stays.
  const std::string sElsewhere = testsupport::ProgramFolder() + "elsewhere.txt";
  testsupport::WriteFile(sElsewhere, sGood);
  std::filesystem::create_symlink(sElsewhere, sRecord);
  EXPECT_EQ(vqx::TakePDWPosition(sLog, sName, dtStop + 60 * kSec), -1);
  EXPECT_FALSE(std::filesystem::is_symlink(sRecord));
  EXPECT_EQ(testsupport::ReadFile(sElsewhere), sGood);
  // Inside a line too long for a page there is nothing to record.
  AppendFromDecoder(sName, std::string(2 * vqx::kPDWReadPiece, 'X'));
  vqx::SetPDWPageQueue(nullptr);
  vqx::NotePDWLogLength(sName, 300);
  vqx::ReadPDWLogNow(sLog, sName);
  vqx::WaitForPDWReader();
  EXPECT_FALSE(vqx::SavePDWPosition(sLog, sName, dtStop));
}

TEST_F(PDWInput, KeptPagesGoDownTheirInputsRoad) {
  vqx::HandKeptPage({"PDW", GoodPage(61)});
  vqx::HandKeptPage({"TCP", "FEED LINE"});
  EXPECT_EQ(DispatchedNow(), (std::vector<std::string>{"PDW|" + GoodPage(61), "TCP|FEED LINE"}));
  EXPECT_EQ(File("PDWPages-20241003.txt"), GoodPage(61) + " [ServiceMain.ProcessPacket.RC=0]");
}

// ---- Data-source day file ----

class DataSource : public InputsGround {};

TEST_F(DataSource, TheMostRecentSourceNamesTheSlot) {
  const TDateTime now = EncodeDateTime(2024, 10, 3, 10, 17, 30);
  clock_->Set(now);
  gVQXSettings.GoingRFAs = 3;
  auto ago = [now](int s) { return now - s * kSec; };
  struct {
    bool Connected;
    double Udp, Pdw, Serial, Tcp;
    std::string Line;
  } cases[] = {
      {true, ago(10), ago(20), ago(30), ago(40), "123,10:20,UDP+TCP,10:17:20,G=3\r\n"},
      {true, ago(10), ago(5), ago(30), ago(40), "123,10:20,TCP,10:16:50,G=3\r\n"},
      {true, ago(400), 0, 0, ago(299), "123,10:20,TCP,10:12:31,G=3\r\n"},
      {true, 0, 0, 0, ago(300), "123,10:20,NIL,10:17:30,G=3\r\n"},
      {false, ago(10), ago(20), ago(30), ago(5), "123,10:20,NIL,10:17:30,G=3\r\n"},
      {false, ago(10), ago(20), ago(30), ago(40), "123,10:20,UDP,10:17:20,G=3\r\n"},
      {false, ago(20), ago(10), ago(30), ago(40), "123,10:20,VQX,10:17:20,G=3\r\n"},
      {false, ago(20), ago(30), ago(10), ago(40), "123,10:20,COM,10:17:20,G=3\r\n"},
      {false, 0, 0, ago(300), 0, "123,10:20,NIL,10:17:30,G=3\r\n"},
      {false, 0, 0, 0, 0, "123,10:20,NIL,10:17:30,G=3\r\n"},
  };
  for (const auto &c : cases) {
    gVQXSettings.ConnectedToZellicoSever = c.Connected;
    gVQXSettings.LastUDPRxDateTime = c.Udp;
    gVQXSettings.LastPDWLogDateTime = c.Pdw;
    gVQXSettings.LastSerialRxDateTime = c.Serial;
    gVQXSettings.LastTCPRxDateTime = c.Tcp;
    EXPECT_EQ(vqx::DataSourceLine(now), c.Line);
  }
  struct {
    TDateTime When;
    std::string Head;
  } slots[] = {{EncodeDateTime(2024, 10, 3, 0, 0, 0), "000,00:05,"},
               {EncodeDateTime(2024, 10, 3, 0, 4, 59, 999), "000,00:05,"},
               {EncodeDateTime(2024, 10, 3, 0, 5, 0), "001,00:10,"},
               {EncodeDateTime(2024, 10, 3, 10, 15, 0), "123,10:20,"},
               {EncodeDateTime(2024, 10, 3, 23, 59, 59, 999), "287,00:00,"}};
  for (const auto &s : slots) EXPECT_TRUE(vqx::DataSourceLine(s.When).starts_with(s.Head)) << s.Head;
}

TEST_F(DataSource, TheTimerWritesTheDayFileAndItsPictures) {
  const std::string sDayFile = "VQXSRVC-DATASOURCE-20241003.TXT";
  testsupport::WriteFile(testsupport::ProgramFolder() + sDayFile, "old content\r\n");
  clock_->Set(EncodeDateTime(2024, 10, 3, 0, 1, 0));
  platform::TEventLoop loop;
  vqx::StartConnectionTimer(loop, 20);
  PumpUntil(loop, [&] { return File(sDayFile) != "old content\r\n"; });
  EXPECT_EQ(File(sDayFile), "000,00:05,NIL,00:01:00,G=0\r\n");  // slot 000 starts the file afresh
  vqx::ConnectionTimerTimer();
  EXPECT_EQ(File(sDayFile), "000,00:05,NIL,00:01:00,G=0\r\n");  // and again within that slot
  clock_->Set(EncodeDateTime(2024, 10, 3, 0, 6, 0));
  gVQXSettings.LastSerialRxDateTime = Now() - 2 * kSec;
  vqx::ConnectionTimerTimer();
  EXPECT_EQ(File(sDayFile), "000,00:05,NIL,00:01:00,G=0\r\n001,00:10,COM,00:05:58,G=0\r\n");
  const auto strip = platform::DecodeJpeg(File("VQXSRVC-DATASOURCE-20241003.JPG"));
  EXPECT_EQ(strip.Width, vqx::kStripWidth);
  EXPECT_TRUE(platform::PathExists("VQXSRVC-GOING.JPG"));
}

}  // namespace
