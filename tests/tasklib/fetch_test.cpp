/*
 * Drives the reference-file fetch client against loopback sockets: a scripted one-connection
 * server, a listener whose queue is full, a refused port and a host that never answers. Each test
 * points the fetch settings at its own port, calls GetFileFromZellico, and checks the return code,
 * the request line sent and the files left in the program folder. Before each test the fixture
 * empties that folder and sets short read and deadline times, so files from one test cannot reach
 * the next. The last test follows a host marked down after a read time-out, through
 * CheckDownOutsideHosts, until a check gets an answer.
 */
#include "tasklib/fetch.h"

#include "common/outside.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/datagram.h"
#include "support.h"
#include "tasklib/orqsettings.h"
#include "tasklib/reflists.h"

using namespace vqx;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tSteady = std::chrono::steady_clock;

// The maker's file server as the client meets it: a loopback listener that takes one
// connection, reads the request line and answers with what the test scripts.
class tFileServer {
public:
  using tAnswer = std::function<void(int fd)>;

  // The zeroed address leaves the port at 0, so the kernel picks a free one. getsockname reads
  // that port back before Serve starts, which makes Port() valid as soon as the constructor
  // returns.
  explicit tFileServer(tAnswer Answer) : answer_(std::move(Answer)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Join comes before close because Serve may still be polling listen_ for up to 5 s, and the
  // scripted answer runs on that thread.
  ~tFileServer() {
    thread_.join();
    close(listen_);
  }

  int Port() const { return port_; }
  // The lock is needed because Serve writes request_ on the server thread while the test reads it
  // on its own.
  std::string Request() {
    std::lock_guard<std::mutex> g(m_);
    return request_;
  }

  // Keeps the connection open, sending nothing, until the client closes it (at most 5 s).
  static void HoldUntilClosed(int fd) {
    const auto until = tSteady::now() + 5s;
    char c;
    while (tSteady::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Polling in 50 ms steps lets the loop check the 5 s bound. A readable socket whose recv
      // returns 0 or less means the client has closed or failed.
      if (poll(&p, 1, 50) > 0 && recv(fd, &c, 1, 0) <= 0) return;
    }
  }
  static bool Send(int fd, const std::string &s) {
    // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. A short or failed send
    // returns false, which is what ends the trickling loop.
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }

private:
  void Serve() {
    pollfd p{listen_, POLLIN, 0};
    // Without a connection within 5 s, the answer never runs and the destructor can still join.
    if (poll(&p, 1, 5000) <= 0) return;
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    std::string line;
    const auto until = tSteady::now() + 5s;
    char c;
    // Reading one byte at a time consumes nothing past the request line. The line keeps its CR LF,
    // which is why the tests compare against "...\r\n".
    while (tSteady::now() < until && line.find('\n') == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 50) > 0 && recv(fd, &c, 1, 0) == 1) line += c;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      request_ = line;
    }
    answer_(fd);
    close(fd);
  }

  tAnswer answer_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::string request_;
};

const std::string kSuburbList =
    "<Suburbs>\n<Suburb>\n<Name>ALPHAVILLE</Name>\n<PCode>5001</PCode>\n</Suburb>\n</Suburbs>\n";

class Fetch : public ::testing::Test {
protected:
  void SetUp() override {
    // Empties the shared program folder so each test's Files() sees only what its own fetch wrote.
    for (const auto &e : fs::directory_iterator(testsupport::ProgramFolder())) fs::remove_all(e);
    gGlobalSettings.SelfName = "VQXService";
    gORQSettings.Update([](tORQSettings &s) { s.WWWHost = "127.0.0.1"; });
    tFetchSettings f;
    f.ReadTimeoutMs = 2000;
    f.DeadlineMs = 4000;
    SetFetchSettings(f);
  }
  // Read-modify-write keeps the time-outs set in SetUp and changes only the port.
  void UsePort(int iPort) {
    tFetchSettings f = FetchSettings();
    f.Port = iPort;
    SetFetchSettings(f);
  }
  static std::string Folder() { return testsupport::ProgramFolder(); }
  static std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(Folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Fetch, TheMakersFilePortIsTheDefault) {
  EXPECT_EQ(kReferenceFilePort, 15170);
  EXPECT_EQ(tFetchSettings{}.Port, 15170);
  EXPECT_EQ(tFetchSettings{}.ConnectTimeoutMs, 1000);
}

TEST_F(Fetch, StoresTheLinesBetweenStartAndEndMarks) {
  tFileServer server([](int fd) { tFileServer::Send(fd, "x\n<SOF>\na\nb\n<EOF>\n"); });
  UsePort(server.Port());
  tRC rc;
  // The lines before <SOF> are dropped, and the stored lines get CR LF ends.
  GetFileFromZellico("Extra.txt", "test:100", rc);
  EXPECT_EQ(rc.AsInt, 0);
  EXPECT_EQ(rc.AsStr, "OK");
  EXPECT_EQ(server.Request(), "Extra.txt\r\n");
  EXPECT_EQ(testsupport::ReadFile(Folder() + "Extra.txt"), "a\r\nb\r\n");
}

TEST_F(Fetch, AFetchedListReplacesTheOldFileWhateverItsSpelling) {
  testsupport::WriteFile(Folder() + "SUBURBS.XML", "old");
  tFileServer server([](int fd) {
    // Marks inside longer lines, CR LF line ends, and a later "<SOF>" that is content.
    tFileServer::Send(fd, "HELLO\r\n-- <SOF> --\r\n" +
                              std::string("<Suburb>\r\n<Name>A</Name>\r\n") +
                              "</Suburb>\r\n<SOF>\r\n-- <EOF> --\r\nafter\r\n");
  });
  UsePort(server.Port());
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  EXPECT_EQ(rc.AsInt, 0);
  // The file is asked for as "Suburbs.xml", yet the existing upper-case file is overwritten under
  // its own spelling and no second file appears.
  EXPECT_EQ(Files(), std::vector<std::string>{"SUBURBS.XML"});
  EXPECT_EQ(testsupport::ReadFile(Folder() + "SUBURBS.XML"),
            "<Suburb>\r\n<Name>A</Name>\r\n</Suburb>\r\n<SOF>\r\n");
}

// What the host may do wrong, and what the client makes of it: never "OK", never a file.
TEST_F(Fetch, AnAnswerThatIsNotAWholeListWritesNothing) {
  const struct {
    const char *Name;
    std::string Answer;
    int32_t AsInt;
    const char *AsStr;
  } cases[] = {
      {"no start mark", "Not here\nbye\n", -23, "No data"},
      {"closed before the end mark", "<SOF>\n" + kSuburbList, -23, "No data"},
      {"nothing at all", "", -23, "No data"},
      {"no record of its kind", "<SOF>\n<Suburbs>\n</Suburbs>\n<EOF>\n", -24, "Data ignored"},
      {"empty list", "<SOF>\n<EOF>\n", -24, "Data ignored"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::WriteFile(Folder() + "Suburbs.xml", "old list");
    tFileServer server([&](int fd) { tFileServer::Send(fd, c.Answer); });
    UsePort(server.Port());
    tRC rc;
    GetFileFromZellico("Suburbs.xml", "test:100", rc);
    EXPECT_EQ(rc.AsInt, c.AsInt);
    EXPECT_EQ(rc.AsStr, c.AsStr);
    // Every failing case leaves the old file as it was.
    EXPECT_EQ(testsupport::ReadFile(Folder() + "Suburbs.xml"), "old list");
    EXPECT_EQ(Files(), std::vector<std::string>{"Suburbs.xml"});
  }
}

TEST_F(Fetch, ARefusedConnectionFailsToConnect) {
  // No listener is on this port, so the connect is refused at once and the error text names the
  // host and port.
  const int port = testsupport::FreePort(true);
  UsePort(port);
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  EXPECT_EQ(rc.AsInt, -10);
  EXPECT_EQ(rc.AsStr, "Failed to connect to 127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(Files().empty());
}

// A host that takes no new connection (its queue is full) is given up after the connect time-out.
TEST_F(Fetch, AHostThatDoesNotAnswerIsGivenUpAfterTheConnectTimeOut) {
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // A backlog of 0 plus three non-blocking connects fill the queue, so the client's connect is
  // never taken and only ConnectTimeoutMs ends it.
  ASSERT_EQ(listen(lfd, 0), 0);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    connect(fillers.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
  tFetchSettings f = FetchSettings();
  f.Port = ntohs(a.sin_port);
  f.ConnectTimeoutMs = 300;
  SetFetchSettings(f);
  const auto t0 = tSteady::now();
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  const auto took = tSteady::now() - t0;
  EXPECT_EQ(rc.AsInt, -10);
  // The lower bound proves the client waited out the 300 ms, and the upper bound proves it did not
  // wait for some longer limit.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  for (int fd : fillers) close(fd);
  close(lfd);
  EXPECT_TRUE(Files().empty());
}

TEST_F(Fetch, NoHostNoFetch) {
  // With no host configured, the fetch fails with -2 before any socket is opened.
  gORQSettings.Update([](tORQSettings &s) { s.WWWHost.clear(); });
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  EXPECT_EQ(rc.AsInt, -2);
  EXPECT_TRUE(Files().empty());
}

TEST_F(Fetch, AServerThatFallsSilentIsLeftAfterTheReadTimeOut) {
  tFileServer server([](int fd) {
    // The start mark and a list arrive, but the end mark never does. The silence that follows is
    // ended by the 300 ms read time-out, giving -10060.
    tFileServer::Send(fd, "<SOF>\n" + kSuburbList);
    tFileServer::HoldUntilClosed(fd);
  });
  tFetchSettings f = FetchSettings();
  f.Port = server.Port();
  f.ReadTimeoutMs = 300;
  SetFetchSettings(f);
  const auto t0 = tSteady::now();
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  const auto took = tSteady::now() - t0;
  EXPECT_EQ(rc.AsInt, -10060);
  EXPECT_EQ(rc.AsStr, "Connection timeout");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(Files().empty());
}

TEST_F(Fetch, AServerThatTricklesForeverIsLeftAtTheDeadline) {
  tFileServer server([](int fd) {
    tFileServer::Send(fd, "<SOF>\n");
    const auto until = tSteady::now() + 5s;
    // A line every 50 ms keeps each read well inside the 1000 ms read time-out, so only the 700 ms
    // overall deadline can stop the client.
    while (tSteady::now() < until && tFileServer::Send(fd, "<Suburb><Name>X</Name></Suburb>\n"))
      std::this_thread::sleep_for(50ms);
  });
  tFetchSettings f = FetchSettings();
  f.Port = server.Port();
  f.ReadTimeoutMs = 1000;
  f.DeadlineMs = 700;
  SetFetchSettings(f);
  const auto t0 = tSteady::now();
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  const auto took = tSteady::now() - t0;
  EXPECT_EQ(rc.AsInt, -10060);
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(Files().empty());
}

TEST_F(Fetch, AnOversizedAnswerIsRefused) {
  tFileServer server([](int fd) {
    std::string body = "<SOF>\n";
    // 200 records far exceed MaxBytes = 1000. HoldUntilClosed makes sure it is the client's size
    // limit, not the server closing, that ends the read.
    for (int i = 0; i < 200; ++i)
      body += "<Suburb>\n<Name>N" + std::to_string(i) + "</Name>\n</Suburb>\n";
    tFileServer::Send(fd, body + "<EOF>\n");
    tFileServer::HoldUntilClosed(fd);
  });
  tFetchSettings f = FetchSettings();
  f.Port = server.Port();
  f.MaxBytes = 1000;
  SetFetchSettings(f);
  tRC rc;
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  EXPECT_EQ(rc.AsInt, -24);
  EXPECT_TRUE(Files().empty());
}

TEST_F(Fetch, TheUnitLoaderFetchesItsMissingFileAndLoadsIt) {
  tFileServer server([](int fd) {
    tFileServer::Send(fd,
                      "<SOF>\n<ORQUnits>\n<ORQUnit>\n<UnitCode>QHB</UnitCode>\n</ORQUnit>\n"
                      "<ORQUnit>\n<UnitCode>PZD</UnitCode>\n</ORQUnit>\n</ORQUnits>\n<EOF>\n");
  });
  UsePort(server.Port());
  // Reset leaves the unit list empty, so the loader must fetch its missing file. It asks under the
  // spelling "ORQUnits.xml" and stores it under that name, then loads two units, the second being
  // PZD.
  gORQUnits.Reset();
  tRC rc;
  LoadORQUnitsArrayFromXML("ORQUnits.XML", rc);
  EXPECT_EQ(server.Request(), "ORQUnits.xml\r\n");
  EXPECT_EQ(rc.AsInt, 2);
  EXPECT_EQ(rc.AsStr, "Count");
  EXPECT_EQ(gORQUnits.Get()->at(1).UnitCode, "PZD");
  EXPECT_EQ(Files(), std::vector<std::string>{"ORQUnits.xml"});
}

}  // namespace

namespace {

// A host that takes connections into its queue and never answers; counts the connections made.
class tSilentHost {
public:
  // The backlog of 64 lets many connections queue without ever being accepted or answered.
  tSilentHost() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 64) != 0)
      throw std::runtime_error("cannot listen");
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~tSilentHost() {
    for (int c : taken_) close(c);
    close(fd_);
  }
  int Port() const { return port_; }
  // Takes the next connection within 5 s on a thread of its own and answers it with sLine.
  std::thread AnswerNext(const std::string &sLine) {
    return std::thread([this, sLine] {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      const int c = accept(fd_, nullptr, nullptr);
      // The counter is incremented before the write, so the test can read it once the thread is
      // joined.
      ++iAnswered;
      (void)!write(c, sLine.data(), sLine.size());
      close(c);
    });
  }
  std::atomic<int> iAnswered{0};
  // The connections made since the last call (they stay open, unanswered).
  int Asked() {
    int n = 0;
    // A poll time-out of 0 takes only the connections already queued. They are kept open in
    // taken_, so the client sees neither an answer nor a close.
    for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) > 0; ++n)
      taken_.push_back(accept(fd_, nullptr, nullptr));
    return n;
  }

private:
  int fd_ = -1, port_ = 0;
  std::vector<int> taken_;
};

}  // namespace

// The maker's host takes the connection and never answers: the first missing list waits out its
// read time-out; the host is down, and the lists asked for later, even minutes later (of the Env's
// clock), fail at once without asking it, with one syslog line. Only its check asks it once due
// (the file asked for again), and the lists ask it again once the check gets an answer.
TEST_F(Fetch, AHostThatTimedOutIsDownUntilItsCheckGetsAnAnswer) {
  tSilentHost host;
  tFetchSettings f = FetchSettings();
  f.Port = host.Port();
  f.ReadTimeoutMs = 300;
  SetFetchSettings(f);
  tRC rc;
  // This first fetch connects, waits out the 300 ms read time-out and leaves the host marked down.
  GetFileFromZellico("ORQUnits.xml", "test:100", rc);
  EXPECT_EQ(rc.AsInt, -10060);
  EXPECT_EQ(host.Asked(), 1);

  testsupport::ClearSyslog();
  const auto t0 = tSteady::now();
  for (const char *name : {"Suburbs.xml", "TaskTypes.xml", "Suburbs.xml"}) {
    GetFileFromZellico(name, "test:100", rc);
    EXPECT_EQ(rc.AsInt, -10) << name;
    EXPECT_EQ(rc.AsStr, "Failed to connect to 127.0.0.1:" + std::to_string(host.Port())) << name;
    // Moving the Env's clock by twice the check interval shows that time passing alone does not
    // bring the host back.
    testsupport::Env().Clock().AdvanceMs(2 * platform::HostCheckIntervalMs());
  }
  // Under 100 ms for three fetches shows that none of them waited on a socket.
  EXPECT_LT(tSteady::now() - t0, 100ms);
  EXPECT_EQ(host.Asked(), 0);
  const auto lines = testsupport::SyslogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].Rec.Message.find("127.0.0.1:" + std::to_string(host.Port()) + " not asked"),
            std::string::npos)
      << lines[0].Rec.Message;

  // Its check, unanswered, keeps it down.
  CheckDownOutsideHosts();
  EXPECT_EQ(host.Asked(), 1);
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  EXPECT_EQ(rc.AsInt, -10);
  EXPECT_EQ(host.Asked(), 0);

  // The next check gets a line: the host is up and the next list asks it.
  testsupport::Env().Clock().AdvanceMs(platform::HostCheckIntervalMs() + 1000);
  // The answering thread is started before the check, so the check's connection gets a line and
  // marks the host up.
  std::thread answer = host.AnswerNext("<SOF>\r\n");
  CheckDownOutsideHosts();
  answer.join();
  EXPECT_EQ(host.iAnswered, 1);
  GetFileFromZellico("Suburbs.xml", "test:100", rc);
  // With the host up again, the list connects; the host stays silent, so the fetch ends with the
  // read time-out.
  EXPECT_EQ(rc.AsInt, -10060);
  EXPECT_EQ(host.Asked(), 1);
  EXPECT_TRUE(Files().empty());
}
