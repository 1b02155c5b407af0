#include "service/feedclient.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "service/dispatcher.h"
#include "service/eventlog.h"
#include "service/pagehandoff.h"
#include "service/settings.h"
#include "support.h"
#include "tasklib/orqsettings.h"

namespace {

using namespace std::chrono_literals;
using vqx::platform::tReadStatus;
using vqx::platform::tTcpListener;
using vqx::platform::tTcpStream;
using SteadyClock = std::chrono::steady_clock;

TEST(FeedLine, CleaningAndGoingCount) {
  struct {
    std::string Line, Clean;
    int32_t Going;
  } cases[] = {
      {"\033[0;92m12:34:56.789 PAGE G=12", "PAGE G=12", 12},
      {"\033[0;97mA\033[0;97mB", "A~[0;97mB", -1},   // only the first of each code goes
      {"PAGE\tX\xE9 G=12 more", "PAGE~X~ G=12 more", 0},  // "12 mo" is no number
      {"12.34 first word stays", "12.34 first word stays", -1},
      {"ab:cd.ef rest", "rest", -1},
      {"no-space-at-all:12.3", "no-space-at-all:12.3", -1},
      {"x G=abcde", "x G=abcde", 0},
      {"x G=00042", "x G=00042", 42},
  };
  for (const auto &c : cases) {
    const std::string s = vqx::CleanFeedLine(c.Line);
    EXPECT_EQ(s, c.Clean) << c.Line;
    EXPECT_EQ(vqx::GoingCountOfLine(s), c.Going) << c.Line;
  }
}

// A feed of the test on loopback: serves each connection with a script of its own.
class tFakeFeed {
public:
  using tScript = std::function<void(tTcpStream &, const std::string &sHello)>;
  explicit tFakeFeed(const std::string &sAddress, tScript Script, int iPort = 0) : Script_(std::move(Script)) {
    std::string sError;
    bListening_ = Listener_.Listen(sAddress, iPort, sError);
    Thread_ = std::thread([this] {
      while (!Stop_.Raised()) {
        auto conn = Listener_.Accept(100, &Stop_);
        if (!conn) continue;
        std::string sHello;
        conn->ReadLine(sHello, 1000, 2000, &Stop_);
        {
          std::lock_guard<std::mutex> g(m_);
          Hellos_.push_back(sHello);
        }
        Script_(*conn, sHello);
      }
    });
  }
  ~tFakeFeed() {
    Stop_.Raise();
    Thread_.join();
  }
  int Port() const { return Listener_.Port(); }
  bool Listening() const { return bListening_; }
  std::vector<std::string> Hellos() {
    std::lock_guard<std::mutex> g(m_);
    return Hellos_;
  }
  const vqx::platform::tStopSignal &Stop() const { return Stop_; }

private:
  tScript Script_;
  tTcpListener Listener_;
  bool bListening_ = false;
  vqx::platform::tStopSignal Stop_;
  std::mutex m_;
  std::vector<std::string> Hellos_;
  std::thread Thread_;
};

// Reads until the client closes (or 5 s pass); true when it closed.
bool UntilClientCloses(tTcpStream &conn, const vqx::platform::tStopSignal &stop) {
  std::string s;
  for (int i = 0; i < 50; ++i) {
    const auto r = conn.ReadLine(s, 100000, 100, &stop);
    if (r == tReadStatus::Closed || r == tReadStatus::Error) return true;
    if (r == tReadStatus::Stopped) return false;
  }
  return false;
}

class FeedClient : public ::testing::Test {
protected:
  void SetUp() override {
    vqx::platform::IgnoreSigPipe();
    gGlobalSettings.HostName = "H";
    gGlobalSettings.Version = "1.0.0.1";
    vqx::gVQXSettings.Update([](vqx::tVQXSettings &s) {
      s.VQXSrvcSettingsFilePath = testsupport::ProgramFolder() + "VQXSrvc-Settings.xml";
    });
    SetHosts("127.0.0.1", "127.0.0.1");
    vqx::SetPageDispatchForTests([this](const std::string &sPacket, const std::string &sSource, const std::string &) {
      std::lock_guard<std::mutex> g(m_);
      Dispatched_.push_back(sSource + "|" + sPacket + "|" + testsupport::ReadFile(testsupport::ProgramFolder() + vqx::kConnectionStatusFile).substr(0, 17));
      return 0;
    });
  }
  void TearDown() override { vqx::SetPageDispatchForTests(nullptr); }
  static void SetHosts(const std::string &sHost, const std::string &sAlt) {
    gORQSettings.Update([&](tORQSettings &s) {
      s.WWWHost = sHost;
      s.WWWHostAlt = sAlt;
    });
  }
  vqx::tFeedClientTiming Timing(int iPort) const {
    vqx::tFeedClientTiming t;
    t.Port = iPort;
    t.ConnectTimeoutMs = 1000;
    t.ReadTimeoutMs = 2000;
    t.SilenceMs = 2000;
    t.SilenceExtraMaxMs = 0;
    t.PauseMs = 50;
    t.PauseMaxMs = 400;
    return t;
  }
  std::vector<std::string> Dispatched() {
    std::lock_guard<std::mutex> g(m_);
    return Dispatched_;
  }
  // Runs the main loop's part for the feed: a new feed thread whenever none runs, for iMs.
  // Runs the main loop's feed start for iMs, or until bDone says so (checked every turn).
  void MainLoopFor(int iMs, const vqx::tFeedClientTiming &timing,
                   const std::function<bool()> &bDone = nullptr) {
    vqx::platform::tStopSignal stop;
    std::vector<std::thread> threads;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(iMs);
    while (SteadyClock::now() < end && !(bDone && bDone())) {
      if (!vqx::gbiTCPZellicoFeedThreadRunning.exchange(true))
        threads.emplace_back([&stop, timing] { vqx::ZellicoTCPFeedThread(stop, timing); });
      std::this_thread::sleep_for(10ms);
    }
    stop.Raise();
    for (auto &t : threads) t.join();
  }

  std::mutex m_;
  std::vector<std::string> Dispatched_;
};

TEST_F(FeedClient, ASessionAnnouncesItselfAndHandsCleanLinesOn) {
  tFakeFeed feed("127.0.0.1", [](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll("\033[0;92m09:15:02.123 @@ALERT F123 STRUCT C1 12 SMITH ST G=12\r\n\r\n", e);
    conn.WriteAll("keep alive\n", e);
    std::this_thread::sleep_for(100ms);
    conn.Close();
  });
  ASSERT_TRUE(feed.Listening());
  EXPECT_TRUE(vqx::RunFeedConnection(Timing(feed.Port()), vqx::platform::tStopSignal{}));

  ASSERT_EQ(feed.Hellos().size(), 1u);
  EXPECT_TRUE(feed.Hellos()[0].starts_with("HOST Name=H,Version=1.0.0.1,MachineUpTime=")) << feed.Hellos()[0];
  EXPECT_GT(feed.Hellos()[0].size(), std::string("HOST Name=H,Version=1.0.0.1,MachineUpTime=").size());
  EXPECT_EQ(Dispatched(), (std::vector<std::string>{"TCP|@@ALERT F123 STRUCT C1 12 SMITH ST G=12|Zellico Connected",
                                                    "TCP|keep alive|Zellico Connected"}));
  EXPECT_EQ(vqx::gVQXSettings.GoingRFAs.load(), 12);
  EXPECT_FALSE(vqx::gVQXSettings.ConnectedToZellicoSever.load());
  const std::string d = testsupport::ProgramFolder();
  EXPECT_EQ(testsupport::ReadFile(d + vqx::kFeedHeartbeatFile), "keep alive");
  EXPECT_TRUE(testsupport::ReadFile(d + vqx::kConnectionStatusFile).starts_with("Zellico Disconnected at "));
  EXPECT_EQ(testsupport::ReadFile(d + "VQXSRVC-TCP15167-" + FormatDateTime("ddd", Now()) + ".txt"),
            "\033[0;92m09:15:02.123 @@ALERT F123 STRUCT C1 12 SMITH ST G=12\r\nkeep alive\r\n");
}

TEST_F(FeedClient, LinesMoveTheSilenceDeadlineEmptyLinesAndSilentReadsDoNot) {
  // Non-empty lines every 100 ms for 800 ms, then only empty lines: the client leaves about
  // 300 ms (the silence limit) after the last non-empty line.
  std::atomic<int64_t> iGapMs{-1};
  tFakeFeed feed("127.0.0.1", [&iGapMs](tTcpStream &conn, const std::string &) {
    std::string e;
    for (int i = 0; i < 8; ++i) {
      conn.WriteAll("line " + std::to_string(i) + "\r\n", e);
      std::this_thread::sleep_for(100ms);
    }
    const auto last = SteadyClock::now();
    for (int i = 0; i < 60 && conn.WriteAll("\r\n", e); ++i) std::this_thread::sleep_for(50ms);
    iGapMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - last).count();
  });
  auto timing = Timing(feed.Port());
  timing.SilenceMs = 300;
  EXPECT_TRUE(vqx::RunFeedConnection(timing, vqx::platform::tStopSignal{}));
  EXPECT_EQ(Dispatched().size(), 8u);
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(iGapMs.load(), 250);
  EXPECT_LE(iGapMs.load(), 1500);

  // A feed that says nothing: the read time-out ends the connection although the silence
  // deadline is far away.
  tFakeFeed mute("127.0.0.1", [](tTcpStream &conn, const std::string &) { UntilClientCloses(conn, vqx::platform::tStopSignal{}); });
  timing = Timing(mute.Port());
  timing.ReadTimeoutMs = 200;
  timing.SilenceMs = 10000;
  const auto start = SteadyClock::now();
  EXPECT_FALSE(vqx::RunFeedConnection(timing, vqx::platform::tStopSignal{}));
  EXPECT_LT(SteadyClock::now() - start, 2s);
}

TEST_F(FeedClient, APageSlowerThanTheSilenceLimitLosesNoLineThatCameMeanwhile) {
  // The first page's dispatch takes longer than the silence limit; the two lines the feed sent
  // meanwhile are still read and handed on before the connection ends.
  tFakeFeed feed("127.0.0.1", [](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll("slow page\r\nsecond\r\nthird\r\n", e);
    UntilClientCloses(conn, vqx::platform::tStopSignal{});
  });
  ASSERT_TRUE(feed.Listening());
  std::vector<std::string> seen;
  vqx::SetPageDispatchForTests([&seen](const std::string &sPacket, const std::string &, const std::string &) {
    if (seen.empty()) std::this_thread::sleep_for(500ms);
    seen.push_back(sPacket);
    return 0;
  });
  auto timing = Timing(feed.Port());
  timing.SilenceMs = 300;
  vqx::RunFeedConnection(timing, vqx::platform::tStopSignal{});
  EXPECT_EQ(seen, (std::vector<std::string>{"slow page", "second", "third"}));
}

TEST_F(FeedClient, ADroppedConnectionIsFollowedByANewOneWithANewHello) {
  tFakeFeed feed("127.0.0.1", [](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll("page\r\n", e);
    conn.Close();
  });
  MainLoopFor(5000, Timing(feed.Port()), [&feed] { return feed.Hellos().size() >= 2; });
  const auto hellos = feed.Hellos();
  ASSERT_GE(hellos.size(), 2u);
  for (const auto &h : hellos) EXPECT_TRUE(h.starts_with("HOST Name=H,Version=1.0.0.1,MachineUpTime=")) << h;
  EXPECT_FALSE(vqx::gbiTCPZellicoFeedThreadRunning.load());
}

// The feed ends a connection normally after a page and sends its next page 300 ms later to
// whoever is connected then: it keeps no page for a client that is away. The client reconnects at
// once after a connection that brought lines, so it gets that page; a feed that accepts and
// brings nothing is still backed off from.
TEST_F(FeedClient, AConnectionThatBroughtLinesIsFollowedAtOnceOneThatBroughtNoneIsBackedOffFrom) {
  std::mutex m;
  std::vector<SteadyClock::time_point> accepted, ended;
  tFakeFeed feed("127.0.0.1", [&](tTcpStream &conn, const std::string &) {
    std::unique_lock<std::mutex> g(m);
    accepted.push_back(SteadyClock::now());
    std::string e;
    if (ended.empty()) {
      conn.WriteAll("PAGE ONE\r\n", e);
    } else {
      const auto tNextPage = ended.front() + 300ms;
      g.unlock();
      if (SteadyClock::now() <= tNextPage) {
        std::this_thread::sleep_until(tNextPage);
        conn.WriteAll("PAGE TWO\r\n", e);
      }
      g.lock();
    }
    conn.Close();
    ended.push_back(SteadyClock::now());
  });
  ASSERT_TRUE(feed.Listening());
  auto timing = Timing(feed.Port());
  timing.PauseMs = 1000;
  timing.PauseMaxMs = 4000;
  MainLoopFor(4000, timing, [this] { return Dispatched().size() >= 2; });
  const auto got = Dispatched();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("TCP|PAGE ONE|")) << got[0];
  EXPECT_TRUE(got[1].starts_with("TCP|PAGE TWO|")) << got[1];
  {
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(accepted.size(), 2u);
    EXPECT_LT(accepted[1] - ended[0], 250ms);
  }

  // Accepted, then closed without a line, five times over: the pauses grow (200, 400, 800 ms), a
  // handful of connections in 2 s rather than one a turn of the main loop.
  std::atomic<int> iConnections{0};
  tFakeFeed mute("127.0.0.1", [&iConnections](tTcpStream &conn, const std::string &) {
    ++iConnections;
    conn.Close();
  });
  timing = Timing(mute.Port());
  timing.PauseMs = 200;
  timing.PauseMaxMs = 800;
  MainLoopFor(2000, timing);
  EXPECT_GE(iConnections.load(), 2);
  EXPECT_LE(iConnections.load(), 6);
}

TEST_F(FeedClient, TheAlternateHostServesWhenTheFirstRefusesAndIsSaved) {
  tFakeFeed feed("127.0.0.2", [](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll("hello from alt\r\n", e);
    conn.Close();
  });
  ASSERT_TRUE(feed.Listening());
  SetHosts("127.0.0.1", "127.0.0.2");
  EXPECT_TRUE(vqx::RunFeedConnection(Timing(feed.Port()), vqx::platform::tStopSignal{}));
  EXPECT_EQ(gORQSettings.Get()->WWWHostActive, "127.0.0.2");
  const std::string sFile = testsupport::ProgramFolder() + "VQXSrvc-Settings.xml";
  EXPECT_NE(testsupport::ReadFile(sFile).find("<WWWHostActive>127.0.0.2</WWWHostActive>"), std::string::npos);

  // A connection whose host is already the active one does not write the settings file.
  std::remove(sFile.c_str());
  SetHosts("127.0.0.2", "127.0.0.2");
  EXPECT_TRUE(vqx::RunFeedConnection(Timing(feed.Port()), vqx::platform::tStopSignal{}));
  EXPECT_EQ(gORQSettings.Get()->WWWHostActive, "127.0.0.2");
  EXPECT_FALSE(platform::PathExists(sFile));
  EXPECT_EQ(Dispatched().size(), 2u);

  // No alternate host and the host refuses: it is tried alone, and a round on the active host
  // writes nothing (the file is left to its editor however long the host stays away).
  const int iRefused = testsupport::FreePort(true);
  SetHosts("127.0.0.1", "");
  vqx::RunFeedConnection(Timing(iRefused), vqx::platform::tStopSignal{});
  EXPECT_EQ(gORQSettings.Get()->WWWHostActive, "127.0.0.1");
  std::remove(sFile.c_str());
  vqx::RunFeedConnection(Timing(iRefused), vqx::platform::tStopSignal{});
  EXPECT_EQ(gORQSettings.Get()->WWWHostActive, "127.0.0.1");
  EXPECT_FALSE(platform::PathExists(sFile));
}

TEST_F(FeedClient, RefusingHostsAreTriedThreeTimesPerRoundWithGrowingPauses) {
  const int iPort = testsupport::FreePort(true);  // nothing listens there
  testsupport::ClearSyslog();
  MainLoopFor(1500, Timing(iPort));
  int iFailed = 0;
  for (const auto &p : testsupport::SyslogLines())
    if (p.Rec.Message.find(" Connect failed. Host=127.0.0.1") != std::string::npos) ++iFailed;
  // Pauses of 50, 100, 200, 400, 400 ms: about five rounds in 1.5 s (without the back-off there
  // would be about twenty-five).
  EXPECT_EQ(iFailed % 3, 0) << iFailed;
  EXPECT_GE(iFailed / 3, 3);
  EXPECT_LE(iFailed / 3, 8);
  EXPECT_TRUE(testsupport::ReadFile(testsupport::ProgramFolder() + vqx::kConnectionStatusFile)
                  .starts_with("Zellico Disconnected at "));
}

// The feed host refuses for a while, then takes connections again: the client backs off while it
// refuses (no storm of connects), connects soon after it is back, and the page sent then arrives.
TEST_F(FeedClient, AHostThatRefusesThenAcceptsIsReconnectedWithoutAStorm) {
  const int iPort = testsupport::FreePort(true);
  testsupport::ClearSyslog();
  std::unique_ptr<tFakeFeed> feed;
  std::atomic<bool> bUp{false};
  const auto start = SteadyClock::now();
  std::thread later([&] {
    std::this_thread::sleep_for(1200ms);
    feed = std::make_unique<tFakeFeed>("127.0.0.1", [](tTcpStream &conn, const std::string &) {
      std::string e;
      conn.WriteAll("BACK AGAIN\r\n", e);
      conn.Close();
    }, iPort);
    bUp = true;
  });
  MainLoopFor(6000, Timing(iPort), [&] { return bUp && !Dispatched().empty(); });
  const auto took = SteadyClock::now() - start;
  later.join();
  ASSERT_TRUE(feed && feed->Listening());
  int iFailed = 0;
  for (const auto &p : testsupport::SyslogLines())
    if (p.Rec.Message.find(" Connect failed. Host=127.0.0.1") != std::string::npos) ++iFailed;
  // Pauses of 50, 100, 200, 400 ms while it refused: a handful of rounds of three, not dozens.
  EXPECT_GE(iFailed, 3);
  EXPECT_LE(iFailed, 8 * 3);
  EXPECT_GE(feed->Hellos().size(), 1u);
  ASSERT_FALSE(Dispatched().empty());
  EXPECT_NE(Dispatched().front().find("BACK AGAIN"), std::string::npos) << Dispatched().front();
  // Back within a pause or two of the host's return.
  EXPECT_LT(took, 3000ms);
}

}  // namespace

namespace {

// Without a receiver of the test, feed lines go to the real dispatcher: the client records the
// dispatcher's own result for the line.
TEST_F(FeedClient, LinesGoToThePageDispatcher) {
  vqx::SetPageDispatchForTests(nullptr);
  tFakeFeed feed("127.0.0.1", [](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll("KEEPALIVE 12:00\r\n", e);
    conn.Close();
  });
  EXPECT_TRUE(vqx::RunFeedConnection(Timing(feed.Port()), vqx::platform::tStopSignal{}));
  const int32_t iRC = vqx::PrintPacket("KEEPALIVE 12:00", "TCP", "test");
  const std::string sTrace =
      testsupport::ReadFile(testsupport::ProgramFolder() + DebugTraceFileName(vqx::kFeedThreadName));
  EXPECT_NE(sTrace.find("PrintPacket RC=" + std::to_string(iRC) + "\r\n"), std::string::npos) << sTrace;
}

}  // namespace

namespace {

TEST_F(FeedClient, AnOverlongLineIsDroppedWholeAndTheNextOneTaken) {
  tFakeFeed feed("127.0.0.1", [](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll(std::string(300, 'x') + " G=77\r\nnext line G=5\r\n", e);
    conn.Close();
  });
  auto timing = Timing(feed.Port());
  timing.MaxLineLength = 100;
  EXPECT_TRUE(vqx::RunFeedConnection(timing, vqx::platform::tStopSignal{}));
  EXPECT_EQ(Dispatched(), (std::vector<std::string>{"TCP|next line G=5|Zellico Connected"}));
  EXPECT_EQ(vqx::gVQXSettings.GoingRFAs.load(), 5);
}

TEST_F(FeedClient, SwitchingTheFeedOffClosesTheRunningConnection) {
  tFakeFeed feed("127.0.0.1", [](tTcpStream &conn, const std::string &) {
    std::string e;
    for (int i = 0; i < 200 && conn.WriteAll("line\r\n", e); ++i) std::this_thread::sleep_for(20ms);
  });
  vqx::platform::tStopSignal stop;
  std::atomic<bool> bEnded{false};
  std::thread t([&] {
    vqx::RunFeedConnection(Timing(feed.Port()), stop);
    bEnded = true;
  });
  for (int i = 0; i < 100 && Dispatched().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(vqx::gVQXSettings.ConnectedToZellicoSever.load());
  const auto start = SteadyClock::now();
  vqx::DisconnectZellicoTCP();
  for (int i = 0; i < 100 && !bEnded; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(bEnded.load());
  EXPECT_LT(SteadyClock::now() - start, 500ms);
  stop.Raise();
  t.join();
  EXPECT_FALSE(vqx::gVQXSettings.ConnectedToZellicoSever.load());
}

}  // namespace

namespace {

// The stop comes while a page is on its road and twenty more whole lines and the start of one
// more have come: the page in hand is finished, the whole lines go to the stop's page queue in
// order, and the start of a line is named in the event log.
TEST_F(FeedClient, AtTheStopTheWholeLinesThatCameAreHandedOnAndAPartLineIsNamed) {
  std::string sLines;
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    sLines += "FEED PAGE " + std::to_string(i) + "\r\n";
    if (i > 1) expected.push_back("TCP|FEED PAGE " + std::to_string(i));
  }
  tFakeFeed feed("127.0.0.1", [&sLines](tTcpStream &conn, const std::string &) {
    std::string e;
    conn.WriteAll(sLines + "FEED PAGE 21 WITHOUT ITS EN", e);
    UntilClientCloses(conn, vqx::platform::tStopSignal{});
  });
  std::atomic<bool> bInHand{false};
  vqx::SetPageDispatchForTests(
      [&](const std::string &sPacket, const std::string &sSource, const std::string &) {
        bInHand = true;
        std::this_thread::sleep_for(300ms);
        std::lock_guard<std::mutex> g(m_);
        Dispatched_.push_back(sSource + "|" + sPacket);
        return 0;
      });
  std::vector<std::string> atStop;
  vqx::SetStopPageSink([&](const std::string &sPacket, const std::string &sSource, bool) {
    std::lock_guard<std::mutex> g(m_);
    atStop.push_back(sSource + "|" + sPacket);
    return true;
  });
  vqx::platform::tStopSignal stop;
  std::thread t([&] { vqx::RunFeedConnection(Timing(feed.Port()), stop); });
  for (int i = 0; i < 500 && !bInHand; ++i) std::this_thread::sleep_for(10ms);
  // The rest has reached this machine while the page is on its road.
  std::this_thread::sleep_for(100ms);
  stop.Raise();
  t.join();
  vqx::SetStopPageSink(nullptr);
  EXPECT_EQ(Dispatched(), std::vector<std::string>{"TCP|FEED PAGE 1"});
  EXPECT_EQ(atStop, expected);
  const std::string log =
      testsupport::ReadFile(testsupport::ProgramFolder() + EventLogFileName(Now()));
  EXPECT_NE(log.find(vqx::kFeedStopPartLineText), std::string::npos) << log;
}

}  // namespace
