#include "service/feedserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support.h"
#include "tasklib/feedbuffer.h"

namespace {

using namespace std::chrono_literals;
using vqx::tPeerList;

TEST(FeedServerScreening, AddressesAreMatchedAsNetworks) {
  struct {
    const char *Address;
    tPeerList List;
  } cases[] = {
      {"127.0.0.1", tPeerList::White},       {"127.8.9.10", tPeerList::White},
      {"192.168.44.5", tPeerList::White},    {"10.200.1.1", tPeerList::White},
      {"172.16.0.1", tPeerList::White},      {"172.31.255.254", tPeerList::White},
      {"172.32.0.1", tPeerList::Grey},       {"1.120.3.4", tPeerList::White},
      {"1.12.0.4", tPeerList::Grey},         {"1.128.0.1", tPeerList::Grey},
      {"203.54.77.1", tPeerList::White},     {"58.167.1.1", tPeerList::White},
      {"58.168.1.1", tPeerList::Grey},       {"110.145.3.3", tPeerList::White},
      {"45.227.254.7", tPeerList::Black},    {"194.165.17.250", tPeerList::Black},
      {"194.165.18.1", tPeerList::Grey},     {"8.8.8.8", tPeerList::Grey},
      {"::ffff:192.168.1.1", tPeerList::White}, {"::ffff:45.227.254.1", tPeerList::Black},
      {"::1", tPeerList::Grey},              {"", tPeerList::Grey},
      {"127.0.0.1x", tPeerList::Grey},       {"300.0.0.1", tPeerList::Grey},
  };
  for (const auto &c : cases) EXPECT_EQ(vqx::ScreenPeer(c.Address), c.List) << c.Address;
}

// A client of the test: connects from sFrom (when given), may send a hello, reads what comes.
class tClient {
public:
  tClient(int iPort, const std::string &sTo = "127.0.0.1", const std::string &sFrom = "", int iRcvBuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (iRcvBuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &iRcvBuf, sizeof iRcvBuf);
    if (!sFrom.empty()) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      inet_pton(AF_INET, sFrom.c_str(), &a.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_port = htons(static_cast<uint16_t>(iPort));
    inet_pton(AF_INET, sTo.c_str(), &b.sin_addr);
    bConnected_ = connect(fd_, reinterpret_cast<sockaddr *>(&b), sizeof b) == 0;
  }
  ~tClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return bConnected_; }
  void Send(const std::string &s) { [[maybe_unused]] auto n = send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads until sUntil has come (or the peer closed, or iMs passed); everything read so far.
  std::string ReadUntil(const std::string &sUntil, int iMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while ((sUntil.empty() || got_.find(sUntil) == std::string::npos) && !bClosed_ &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        bClosed_ = true;
        break;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  bool Closed() const { return bClosed_; }
  void Clear() { got_.clear(); }
  // Closes at once with a reset, as a machine that vanished.
  void Vanish() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
  bool bConnected_ = false;
  bool bClosed_ = false;
  std::string got_;
};

const std::string kHello = "HOST Name=PEER,Version=1.0.0.1,MachineUpTime=0d 01:02:03\r\n";

std::string Packet(int i) {
  return "PAGE " + std::to_string(i) + " TEXT [C" + IntToStrDigits(i, 5) + "][CapCode=1234567]\r\n";
}

class FeedServer : public ::testing::Test {
protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 10, 3, 14, 10, 5));
    previous_ = platform::SetClock(clock_);
    gGlobalSettings.HostName = "HOST1";
    gGlobalSettings.MakerName = "Zellico";
    gGlobalSettings.SelfName = "VQXSrvc";
    gGlobalSettings.Version = "1.0.0.1";
    vqx::ClearFeedBuffer();
    testsupport::ClearSyslog();
  }
  void TearDown() override {
    server_.Stop();
    platform::SetClock(previous_);
  }
  int Start(int iPollMs = 10, const std::string &sAddress = "127.0.0.1", int iPort = 0) {
    vqx::tFeedServerTiming t;
    t.Port = iPort;
    t.PollMs = iPollMs;
    std::string e;
    EXPECT_TRUE(server_.Start(sAddress, t, e)) << e;
    return server_.Port();
  }
  static std::string Greeting() {
    std::string s = "\033]2;HOST1: Zellico VQXSrvc v1.0.0.1 - VQX Feed (15167)\a";
    for (const char *b : vqx::kFeedBanner) s += "\033[0;96m" + std::string(b) + "\r\n";
    return s + "\r\n\033[0;96mINFO: 14:10:05 You are connected to the VQXSrvc v1.0.0.1 data feed.\r\n";
  }
  static std::string Welcome(const std::string &sAddress) {
    return "\033[0;96mINFO: This connection streams GRN data packets as they are received.\r\n"
           "\033[0;96mINFO: Your IP address is:- " + sAddress + "\r\n";
  }
  static std::string Syslog() {
    std::string s;
    for (const auto &p : testsupport::SyslogLines()) s += std::to_string(p.Rec.ID) + " " + p.Rec.Message + "\n";
    return s;
  }

  vqx::tFeedServer server_;
  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previous_;
};

TEST_F(FeedServer, AGreetedClientGetsTheBufferThenEachNewPacketOnce) {
  vqx::Append_gsVQXFeed4KBuff(Packet(1) + Packet(2));
  const int iPort = Start();
  tClient c(iPort);
  ASSERT_TRUE(c.Connected());
  c.Send(kHello);
  const std::string sHead = Greeting() + Welcome("127.0.0.1");
  EXPECT_EQ(c.ReadUntil(Packet(2)), sHead + Packet(1) + Packet(2));
  // The same packet text again is a new packet and is sent again; nothing is sent twice.
  for (int i : {3, 1, 4}) vqx::Append_gsVQXFeed4KBuff(Packet(i));
  EXPECT_EQ(c.ReadUntil(Packet(4)), sHead + Packet(1) + Packet(2) + Packet(3) + Packet(1) + Packet(4));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(c.ReadUntil("", 50), sHead + Packet(1) + Packet(2) + Packet(3) + Packet(1) + Packet(4));
  EXPECT_NE(Syslog().find("48008 CONNECT:Port=15167 Peer IP=127.0.0.1 LogRec.Trace=100\n"
                          "48008 CONNECT:Port=15167 Peer IP=127.0.0.1 WHITELIST. Bindings=1\n"
                          "28008 CONNECT:\"HOST Name=PEER,Version=1.0.0.1,MachineUpTime=0d 01:02:03\" Peer IP=127.0.0.1 Bindings=1\n"),
            std::string::npos)
      << Syslog();
  EXPECT_EQ(testsupport::ReadFile(testsupport::ProgramFolder() + "D!VQXSrvc-TORQService.TCPServerVQXConnect.txt"),
            "TCP Connected. Now waiting for data\r\n");
}

TEST_F(FeedServer, TheHelloLineIsCheckedWithinItsWindow) {
  const int iPort = Start();
  struct {
    std::string Hello;
    int DelayMs;
    bool Served;
    std::string Log;
  } cases[] = {
      {"", 60, false, "8008 TORQService.TCPServerVQXConnect:78008 Invalid input! Disconnecting. Peer IP=127.0.0.1"},
      {"HOST Name=X,Version=1\r\n", 0, false, "8008 TORQService.TCPServerVQXConnect:78008 Invalid input!"},
      {std::string(201 - 14, 'x') + "MachineUpTime=\r\n", 0, false, "8008 TORQService.TCPServerVQXConnect:500 \"Max line length exceeded.\" Peer IP=127.0.0.1"},
      {std::string(200 - 14, 'x') + "MachineUpTime=\r\n", 0, true, "28008 CONNECT:\"xxx"},
  };
  for (const auto &k : cases) {
    testsupport::ClearSyslog();
    tClient c(iPort);
    if (k.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(k.DelayMs));
    if (!k.Hello.empty()) c.Send(k.Hello);
    const std::string got = c.ReadUntil(k.Served ? "Your IP address is:- 127.0.0.1\r\n" : "\x01", 1000);
    EXPECT_EQ(got, Greeting() + (k.Served ? Welcome("127.0.0.1") : "")) << k.Hello.size();
    EXPECT_EQ(c.Closed(), !k.Served);
    EXPECT_NE(Syslog().find(k.Log), std::string::npos) << Syslog();
  }
}

TEST_F(FeedServer, AClientThatFellBehindGetsWholePacketsAgainWithoutDuplicates) {
  const int iPort = Start(300);  // a slow round, so more than the buffer arrives between two
  tClient c(iPort);
  c.Send(kHello);
  c.ReadUntil("Your IP address");
  c.Clear();
  vqx::Append_gsVQXFeed4KBuff(Packet(1));
  c.ReadUntil(Packet(1));
  for (int i = 2; i <= 120; ++i) vqx::Append_gsVQXFeed4KBuff(Packet(i));  // about 5 KB at once
  const std::string got = c.ReadUntil(Packet(120));
  // Whole packets only, in rising order, each once, ending with the last.
  int iLast = 0, iCount = 0;
  size_t iFrom = 0;
  while (iFrom < got.size()) {
    const size_t iEnd = got.find("\r\n", iFrom);
    ASSERT_NE(iEnd, std::string::npos);
    const std::string sLine = got.substr(iFrom, iEnd + 2 - iFrom);
    const int i = std::atoi(sLine.c_str() + 5);
    EXPECT_EQ(sLine, Packet(i));
    EXPECT_GT(i, iLast);
    iLast = i;
    ++iCount;
    iFrom = iEnd + 2;
  }
  EXPECT_EQ(iLast, 120);
  EXPECT_LT(iCount, 120);  // the oldest had dropped out of the buffer
  EXPECT_GT(iCount, 60);
}

TEST_F(FeedServer, AClientThatVanishesDoesNotHurtTheServer) {
  const int iPort = Start();
  {
    tClient gone(iPort);
    gone.Send(kHello);
    gone.ReadUntil("Your IP address");
    gone.Vanish();
  }
  for (int i = 1; i <= 50; ++i) vqx::Append_gsVQXFeed4KBuff(Packet(i));
  for (int i = 0; i < 100 && server_.Connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.Connections(), 0);
  tClient c(iPort);
  c.Send(kHello);
  EXPECT_NE(c.ReadUntil(Packet(50)).find(Packet(50)), std::string::npos);
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(FeedServer, PeersAreScreenedByTheirSourceAddress) {
  const std::string out = testsupport::InPrivateNetwork([this] {
    if (std::system("ip addr add 192.168.7.9/32 dev lo && ip addr add 203.0.113.5/32 dev lo && "
                    "ip addr add 45.227.254.7/32 dev lo") != 0)
      return std::string("no extra addresses");
    vqx::Append_gsVQXFeed4KBuff(Packet(7));
    Start(10, "0.0.0.0", vqx::kFeedServerPort);
    std::string r;
    for (const char *sFrom : {"192.168.7.9", "203.0.113.5", "45.227.254.7"}) {
      testsupport::ClearSyslog();
      tClient c(vqx::kFeedServerPort, sFrom, sFrom);
      c.Send(kHello);
      const std::string got = c.ReadUntil(Packet(7), 1000);
      r += std::string(sFrom) + ": " + (got == Greeting() + Welcome(sFrom) + Packet(7) ? "served" : got.empty() ? "nothing" : got) +
           (c.Closed() ? " closed" : "") + "\n";
      for (const auto &p : testsupport::SyslogLines())
        if (p.Rec.Message.find("LIST") != std::string::npos) r += std::to_string(p.Rec.ID) + " " + p.Rec.Message + "\n";
    }
    // The server runs in this child process: its threads are joined here, before the child ends.
    server_.Stop();
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(out,
            "192.168.7.9: served\n"
            "48008 CONNECT:Port=15167 Peer IP=192.168.7.9 WHITELIST. Bindings=1\n"
            "203.0.113.5: nothing closed\n"
            "28008 CONNECT:Peer IP=203.0.113.5 GRAYLIST.\n"
            "45.227.254.7: nothing closed\n"
            "18008 TORQService.TCPServerVQXConnect:300 DISCONNECT:Peer IP=45.227.254.7 BLACKLIST.\n");
}

}  // namespace

// A full house of 32 clients, one of which never reads: its stalled stream holds up no other,
// each of the 31 others gets every packet once and in order, and the server takes a new client
// once a place is free.
TEST_F(FeedServer, ThirtyTwoClientsOneNeverReadingTheOthersGetEveryPacket) {
  const int iPort = Start();
  std::vector<std::unique_ptr<tClient>> clients;
  for (int i = 0; i < vqx::kFeedServerMaxClients; ++i) {
    // The first never reads, and takes little: its stream stalls within a few kilobytes.
    clients.push_back(std::make_unique<tClient>(iPort, "127.0.0.1", "", i == 0 ? 2048 : 0));
    ASSERT_TRUE(clients.back()->Connected());
    clients.back()->Send(kHello);
  }
  for (size_t i = 1; i < clients.size(); ++i) {
    clients[i]->ReadUntil("Your IP address");
    clients[i]->Clear();
  }
  ASSERT_EQ(server_.Connections(), vqx::kFeedServerMaxClients);
  // About 100 KB, far more than the stalled client's buffers take, at a pace of a busy decoder
  // whose packets stay well within the feed buffer (about 40 of them) between two rounds of the
  // server: every 20 packets the writer waits until the readers have them, so a machine too busy
  // to run the server for a while cannot make the buffer roll over.
  constexpr int kPackets = 800, kStep = 20;
  std::vector<std::string> got(clients.size());
  std::vector<std::atomic<int>> reached(clients.size());
  std::vector<std::thread> readers;
  for (size_t i = 1; i < clients.size(); ++i)
    readers.emplace_back([&, i] {
      for (int p = kStep; p <= kPackets; p += kStep) {
        got[i] = clients[i]->ReadUntil(Packet(p), 30000);
        if (got[i].find(Packet(p)) == std::string::npos) break;
        reached[i] = p;
      }
    });
  for (int i = 1; i <= kPackets; ++i) {
    vqx::Append_gsVQXFeed4KBuff(Packet(i) + std::string(60, ' ') + "\r\n");
    std::this_thread::sleep_for(2ms);
    if (i % kStep != 0) continue;
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (size_t c = 1; c < clients.size(); ++c)
      while (reached[c].load() < i && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  }
  for (auto &t : readers) t.join();
  for (size_t i = 1; i < clients.size(); ++i) {
    std::string sMissing;
    for (int p = 1; p <= kPackets; ++p)
      if (got[i].find(Packet(p)) == std::string::npos) sMissing += " " + std::to_string(p);
    EXPECT_EQ(sMissing, "") << "client " << i;
  }
  // The stalled client costs at most its own place.
  clients[5].reset();
  for (int i = 0; i < 100 && server_.Connections() >= vqx::kFeedServerMaxClients; ++i)
    std::this_thread::sleep_for(10ms);
  tClient late(iPort);
  late.Send(kHello);
  EXPECT_NE(late.ReadUntil("Your IP address").find("Your IP address"), std::string::npos);
}

namespace {

// The stop: a packet the serial reader passed on just before it reaches the clients before the
// connections close, even when the connections look for new packets only once a second.
TEST_F(FeedServer, AtTheStopThePacketsNotYetSentGoOutBeforeTheConnectionCloses) {
  const int iPort = Start(1000);
  tClient c(iPort);
  ASSERT_TRUE(c.Connected());
  c.Send(kHello);
  const std::string sHead = Greeting() + Welcome("127.0.0.1");
  ASSERT_EQ(c.ReadUntil("Your IP address is:- 127.0.0.1\r\n"), sHead);
  std::this_thread::sleep_for(50ms);
  vqx::Append_gsVQXFeed4KBuff(Packet(7));
  server_.Stop();
  EXPECT_EQ(c.ReadUntil(Packet(7), 2000), sHead + Packet(7));
  c.ReadUntil("", 1000);
  EXPECT_TRUE(c.Closed());
}

}  // namespace
