/*
 * Exercises the code that reaches outside the process: commands run through GetDosOutput (as a
 * shell line or as an argument vector), UDP unicast from each configured local address, and
 * QR-code images fetched over HTTP by GenerateQRCode. Helpers read /proc to count open
 * descriptors, find this process's children and read their state, so tests can show that no
 * descriptor, child or zombie is left behind. tWebServer, bare listening sockets and a python3
 * service play the QR-code host, which each test sets with SetQRCodeHost and TearDown clears.
 * Tests needing a private network namespace run their body through InPrivateNetwork and skip when
 * it returns "SKIP".
 */
#include "common/outside.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/files.h"
#include "platform/clock.h"
#include "platform/datagram.h"
#include "platform/netif.h"
#include "support.h"

using namespace vqx;

using testsupport::ProgramFolder;
using testsupport::ReadFile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The iterator's own descriptor is counted too, but it is counted on every call, so the difference
// between two counts shows only descriptors opened and not closed in between.
int OpenFdCount() {
  int n = 0;
  for ([[maybe_unused]] auto &e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

bool HasChildren() {
  errno = 0;
  // waitpid(-1, WNOHANG) fails with ECHILD only when the process has no children at all. A running
  // child gives 0. A zombie child is reaped by this very call and still makes the answer true.
  return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// True when the process no longer runs (gone, or dead and waiting for its parent to reap it).
bool NotRunning(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The stat line reads "pid (name) state ...". The name may itself hold ')', so the last ')' is
  // searched, and the state letter sits two characters after it. An unreadable file means the
  // process is gone.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The fixture gives the program a fixed self name and clears ExceptionFileName before each test.
class Outside : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.ExceptionFileName = "";
    // These are removed from this process's environment, which the commands run here inherit, so
    // the caller's proxy or wget settings cannot reach them.
    for (const char *v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "WGETRC"})
      unsetenv(v);
  }
  // Clears the host the QR tests point at a loopback server, so no later test asks a port that has
  // since closed.
  void TearDown() override { SetQRCodeHost(""); }
  // Lists the names in the program folder that begin with "E!", where the exception reports these
  // tests count are written.
  static std::vector<std::string> ReportFiles() {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(ProgramFolder()))
      if (e.path().filename().string().rfind("E!", 0) == 0) out.push_back(e.path().filename());
    return out;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command output

TEST_F(Outside, CommandOutputThroughTheShell) {
  // The space in the name shows the working folder reaches the shell whole. MakeFolder's path ends
  // in '/', which pwd does not print, hence the substr in the expected case.
  const std::string folder = testsupport::MakeFolder("work dir");
  struct tCase {
    const char *Command;
    std::string Output;
  };
  const std::vector<tCase> cases = {
      {"echo hello", "hello\n"},
      {"echo err 1>&2", "err\n"},
      {"echo out; echo err 1>&2", "out\nerr\n"},
      {"printf 'ab\\000cd'", "ab"},  // a read keeps only what comes before its first zero byte
      {"pwd", folder.substr(0, folder.size() - 1) + "\n"},
      {"true", ""},
      {"exit 3", ""},
      {"head -c 1000 /dev/zero | tr '\\0' x", std::string(1000, 'x')},  // many reads, joined
  };
  // Taken before any command runs and compared at the end, to show every pipe was closed.
  const int fds = OpenFdCount();
  for (const tCase &c : cases) {
    SCOPED_TRACE(c.Command);
    // Seeded with text so the empty expectations ("true", "exit 3") prove the output is replaced
    // and not left as it was.
    std::string out = "stale";
    GetDosOutput(c.Command, true, folder, out);
    EXPECT_EQ(c.Output, out);
  }
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(fds, OpenFdCount());
}

TEST_F(Outside, ArgumentVectorIsNotInterpretedByAShell) {
  std::string out;
  // printf reuses its format for each argument, giving "arg|" for each one. A shell would have run
  // the touch, started ls after ';' and expanded '*'. The exact text and the absent file show no
  // shell read these arguments.
  GetDosOutput(std::vector<std::string>{"printf", "%s|", "a b", "$(touch pwned)", "'q';ls", "*"}, true,
               ProgramFolder(), out);
  EXPECT_EQ("a b|$(touch pwned)|'q';ls|*|", out);
  EXPECT_FALSE(fs::exists(ProgramFolder() + "pwned"));
}

// The commands the programs run (Pelvane for each page, through the shell or not) get the
// program's environment but not the map key.
TEST_F(Outside, CommandsAreNotGivenTheMapKey) {
  // Both variables are set in this process's environment. `env` must print the ordinary one under
  // either way of running a command, while neither the key's name nor its value may appear.
  setenv(kMapKeyVariable, "SECRET-KEY-123", 1);
  setenv("VQX_MAP_URL", "http://127.0.0.1:9", 1);
  ASSERT_EQ(MapKey(), "SECRET-KEY-123");
  std::string viaShell, viaVector;
  GetDosOutput("env", true, "", viaShell);
  GetDosOutput(std::vector<std::string>{"env"}, true, "", viaVector);
  unsetenv(kMapKeyVariable);
  unsetenv("VQX_MAP_URL");
  for (const std::string &out : {viaShell, viaVector}) {
    // A newline is put in front so the first line of the output can match the "\n...\n" pattern
    // like any other line.
    EXPECT_NE(("\n" + out).find("\nVQX_MAP_URL=http://127.0.0.1:9\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("SECRET-KEY-123"), std::string::npos) << out;
    EXPECT_EQ(out.find(kMapKeyVariable), std::string::npos) << out;
  }
}

TEST_F(Outside, CommandThatCannotStartGivesNoOutput) {
  std::string out = "stale";
  // A working folder that does not exist, an unknown program and an empty vector each give "" in
  // place of the seed, and leave no child behind.
  GetDosOutput("echo x", true, ProgramFolder() + "no-such-folder", out);
  EXPECT_EQ("", out);
  GetDosOutput(std::vector<std::string>{"no-such-program-anywhere"}, true, "", out);
  EXPECT_EQ("", out);
  GetDosOutput(std::vector<std::string>{}, true, "", out);
  EXPECT_EQ("", out);
  EXPECT_FALSE(HasChildren());
}

TEST_F(Outside, CommandPastTheDeadlineIsEndedOnTime) {
  const int fds = OpenFdCount();
  std::string out;
  const auto start = Clock::now();
  // The shell starts a child of its own that holds the output open: both must end.
  GetDosOutput("sleep 30 & echo $!; wait", true, ProgramFolder(), out, 400);
  const auto took = Clock::now() - start;
  // The deadline is 400 ms. The bounds leave 50 ms of slack below it and plenty above it for a
  // loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_FALSE(HasChildren());  // reaped: no zombie of ours
  EXPECT_EQ(fds, OpenFdCount());
  // The shell printed the background sleep's pid first. That process must stop running, or be left
  // only as a zombie, within 100 polls of 20 ms (two seconds) after the call returns.
  const pid_t sleeper = static_cast<pid_t>(std::atoi(out.c_str()));
  ASSERT_GT(sleeper, 0) << out;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = NotRunning(sleeper);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);

  // A child that closes its output but keeps running is ended at the deadline too.
  const auto start2 = Clock::now();
  // "exec >/dev/null 2>&1" makes the shell drop the pipe, so the reader sees end of file at once.
  // Only the 300 ms deadline can end the 30 s sleep, and the "early" line must still be returned.
  GetDosOutput("echo early; exec >/dev/null 2>&1; sleep 30", true, "", out, 300);
  EXPECT_EQ("early\n", out);
  EXPECT_LT(Clock::now() - start2, std::chrono::milliseconds(2500));
  EXPECT_FALSE(HasChildren());
}

TEST_F(Outside, ConcurrentCommandsGetOnlyTheirOwnOutput) {
  const int fds = OpenFdCount();
  // A slow command runs beside them: had its pipe leaked into the others, they would wait for it.
  std::thread slow([] {
    std::string out;
    GetDosOutput("sleep 3", true, "", out);
  });
  std::string outputs[4];
  Clock::duration took[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &outputs, &took] {
      const auto start = Clock::now();
      // Each of the four threads prints 1500 lines tagged with its index, e.g. "T2-0" to
      // "T2-1499", so a line lost or sent to the wrong output shows in the comparison.
      GetDosOutput("i=0; while [ $i -lt 1500 ]; do echo T" + std::to_string(t) + "-$i; i=$((i+1)); done",
                   true, "", outputs[t]);
      took[t] = Clock::now() - start;
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    std::string expected;
    for (int i = 0; i < 1500; ++i) expected += "T" + std::to_string(t) + "-" + std::to_string(i) + "\n";
    EXPECT_EQ(expected, outputs[t]) << "thread " << t;
    // The bound is well under the 3 s of the slow command, so a thread that had to wait for the
    // slow command's pipe would fail it.
    EXPECT_LT(took[t], std::chrono::milliseconds(2500)) << "thread " << t;
  }
  // The slow command is joined last, so its three seconds overlap all four commands.
  slow.join();
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(fds, OpenFdCount());
}

namespace {

// The processes whose parent is this process.
std::vector<pid_t> ChildPids() {
  std::vector<pid_t> out;
  for (auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    // After the last ')' the stat line holds the state letter and then the parent pid, which
    // sscanf reads in that order. A line it cannot read is skipped.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
      out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return out;
}

std::string LinkOf(const std::string &sPath) {
  std::error_code ec;
  // With an error_code, a path that is no link gives an empty string and does not throw.
  return fs::read_symlink(sPath, ec).string();
}

}  // namespace

TEST_F(Outside, ChildrenHoldOnlyTheirOwnStandardStreams) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([] {
      std::string out;
      GetDosOutput("exec sleep 1", true, "", out);
    });
  std::vector<pid_t> children;
  // Polls for up to 100 × 20 ms until all three children exist.
  for (int i = 0; i < 100 && children.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    children = ChildPids();
  }
  // The extra wait lets each child finish exec, so its descriptor table is the one the command
  // actually keeps.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let each exec complete
  ASSERT_EQ(3u, children.size());
  std::set<std::string> pipes;
  for (pid_t pid : children) {
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    std::set<std::string> fds;
    for (auto &e : fs::directory_iterator(fdDir)) fds.insert(e.path().filename());
    // There must be exactly descriptors 0, 1 and 2. Any other descriptor of this process leaking
    // into a child would show up here.
    EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), fds) << "child " << pid;
    EXPECT_EQ("/dev/null", LinkOf(fdDir + "0"));
    // Standard output and standard error share one pipe, and standard input is /dev/null.
    EXPECT_EQ(LinkOf(fdDir + "1"), LinkOf(fdDir + "2"));
    EXPECT_EQ(0u, LinkOf(fdDir + "1").rfind("pipe:", 0));
    pipes.insert(LinkOf(fdDir + "1"));
  }
  // Three distinct pipe names: no child writes into another's output.
  EXPECT_EQ(3u, pipes.size());  // a pipe of its own each
  for (auto &t : threads) t.join();
  EXPECT_FALSE(HasChildren());
}

// ---------------------------------------------------------------------------------------------
// Unicast

TEST_F(Outside, UnicastFromEveryLocalAddress) {
  const int port = testsupport::FreePort(false);
  const int fd = testsupport::BoundUdpReceiver("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  testsupport::Env().Net().SetAddresses({"127.0.0.1", "127.0.0.2"});
  // Port 0 returns 0 and sends nothing: the receive of two datagrams below gets only the ones sent
  // to the real port.
  EXPECT_EQ(0, UnicastUDPPacket("<PAGE>x</PAGE>", "127.0.0.1", 0));
  EXPECT_EQ(0, UnicastUDPPacket("<PAGE>x</PAGE>", "127.0.0.1", port));
  EXPECT_EQ("127.0.0.1|<PAGE>x</PAGE>\n127.0.0.2|<PAGE>x</PAGE>\n", testsupport::ReceiveDatagrams(fd, 2));
  // The host name is resolved, and one datagram again leaves from each local address.
  EXPECT_EQ(0, UnicastUDPPacket("by name", "localhost", port));
  EXPECT_EQ("127.0.0.1|by name\n127.0.0.2|by name\n", testsupport::ReceiveDatagrams(fd, 2));
  close(fd);
  // None of these sends wrote an exception report.
  EXPECT_TRUE(ReportFiles().empty());
}

TEST_F(Outside, UnicastFailureIsReportedUnlessTheNetworkIsUnreachable) {
  // An address the machine does not have cannot be bound: -2 and a report.
  testsupport::Env().Net().SetAddresses({"192.0.2.77"});
  EXPECT_EQ(-2, UnicastUDPPacket("x", "127.0.0.1", 9));
  // The failure wrote exactly one report file into the program folder.
  EXPECT_EQ(1u, ReportFiles().size());

  // The report count taken inside still sees the report written above, so "reports=1" means the
  // unreachable send added none.
  const std::string out = testsupport::InPrivateNetwork([this] {
    std::string r;
    testsupport::Env().Net().SetAddresses({"127.0.0.1", "127.0.0.2"});
    // An empty host goes to the broadcast target, with broadcasting allowed.
    testsupport::Env().Net().SetBroadcastTarget("255.255.255.255");
    const int fd = testsupport::BoundUdpReceiver("0.0.0.0", 15167);
    r += "rc=" + std::to_string(UnicastUDPPacket("page", "", 15167)) + "\n";
    r += testsupport::ReceiveDatagrams(fd, 2);
    close(fd);
    // Only "lo" exists here: any other network is unreachable, which is not reported.
    testsupport::Env().Net().SetAddresses({"127.0.0.1"});
    // -2 is still returned for the unreachable network; only the report is left out.
    r += "unreachable=" + std::to_string(UnicastUDPPacket("x", "10.9.8.7", 15167)) + "\n";
    r += "reports=" + std::to_string(ReportFiles().size()) + "\n";
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ("rc=0\n127.0.0.1|page\n127.0.0.2|page\nunreachable=-2\nreports=1\n", out);
}

// ---------------------------------------------------------------------------------------------
// QR-code images, from a loopback web server

namespace {

// A small HTTP server on 127.0.0.1 that answers every request with handler(target).
class tWebServer {
public:
  struct tAnswer {
    int Status;
    std::string Body;
  };
  // Binds port 0 on loopback so the system picks a free port, reads that port back with
  // getsockname, then serves on its own thread until the destructor runs.
  explicit tWebServer(std::function<tAnswer(const std::string &)> handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  // The serving thread polls with a 50 ms timeout, so it sees stop_ within about that time. The
  // listening socket is closed only after the thread has ended.
  ~tWebServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy under the lock, because the serving thread appends while tests read.
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> g(m_);
    return targets_;
  }

private:
  void Serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      // The short timeout keeps the loop checking stop_ even when no client comes.
      if (poll(&pfd, 1, 50) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      const auto until = Clock::now() + std::chrono::seconds(2);
      // Reads until the blank line that ends the headers, 64 KiB, or 2 s, whichever comes first. A
      // closed or failed read stops it early.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
             Clock::now() < until) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // The target is the text between the first two spaces of the request line, e.g. "GET
      // /x?data=a HTTP/1.1" gives "/x?data=a". Without two spaces it is "".
      const size_t sp1 = request.find(' ');
      const size_t sp2 = request.find(' ', sp1 + 1);
      const std::string target =
          sp1 == std::string::npos || sp2 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        std::lock_guard<std::mutex> g(m_);
        targets_.push_back(target);
      }
      // The handler runs outside the lock. Its target was already recorded, so failed fetches are
      // counted too.
      const tAnswer answer = handler_(target);
      // Every answer claims image/jpeg whatever its status or body, so the client has to judge by
      // status and content. "Connection: close" and the close below end each exchange after one
      // reply.
      const std::string reply = "HTTP/1.1 " + std::to_string(answer.Status) + " X\r\nContent-Type: image/jpeg\r\n" +
                                "Content-Length: " + std::to_string(answer.Body.size()) +
                                "\r\nConnection: close\r\n\r\n" + answer.Body;
      // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in the test
      // process.
      [[maybe_unused]] auto n = send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  std::function<tAnswer(const std::string &)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

// The body served for a good request. Tests compare the saved file with it byte for byte.
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(300, 'q') + "\xFF\xD9";

// Serves a JPEG, except: "404" in the data gives Not Found, "html" a web page, "empty" no body.
tWebServer::tAnswer QRService(const std::string &sTarget) {
  // Matched anywhere in the target, so passing "404" as the QR text is enough to get this answer.
  if (sTarget.find("404") != std::string::npos) return {404, "<html>not found</html>"};
  if (sTarget.find("html") != std::string::npos) return {200, "<html>an error page</html>"};
  if (sTarget.find("empty") != std::string::npos) return {200, ""};
  return {200, kJPEG};
}

// Lists the names in a folder that begin with ".~". Tests expect none to remain after any fetch,
// good or failed.
std::vector<std::string> PartFiles(const std::string &sFolder) {
  std::vector<std::string> out;
  for (auto &e : fs::directory_iterator(sFolder))
    if (e.path().filename().string().rfind(".~", 0) == 0) out.push_back(e.path().filename());
  return out;
}

}  // namespace

TEST_F(Outside, QRCodeFetchedOnceThenTakenFromTheFolder) {
  tWebServer server(QRService);
  SetQRCodeHost(server.Host());
  std::string full;
  // The text goes out percent-encoded, so "TASK S0001 & more" gives "TASK%20S0001%20%26%20more". A
  // size of 0 becomes the 150x150 default.
  GenerateQRCode("TASK S0001 & more", 0, full, "QR-S0001.JPG");
  EXPECT_EQ(ProgramFolder() + "QR-S0001.JPG", full);
  EXPECT_EQ(kJPEG, ReadFile(full));
  ASSERT_EQ(1u, server.Targets().size());
  EXPECT_EQ("/v1/create-qr-code/?data=TASK%20S0001%20%26%20more&size=150x150&format=jpg",
            server.Targets()[0]);

  full.clear();
  GenerateQRCode("TASK S0001 & more", 0, full, "qr-s0001.jpg");  // the file is there, any case
  // The name as stored, in its own case, is returned, and the server sees no second request.
  EXPECT_EQ(ProgramFolder() + "QR-S0001.JPG", full);
  EXPECT_EQ(1u, server.Targets().size());
  EXPECT_TRUE(PartFiles(ProgramFolder()).empty());
}

TEST_F(Outside, QRCodeSizeNameAndAbsolutePath) {
  tWebServer server(QRService);
  SetQRCodeHost(server.Host());
  // The Env's clock is fixed so that the name made for an empty file name can be predicted: "QR-"
  // plus fourteen digits of time down to the second, then ".JPG".
  testsupport::Env().Clock().Set(EncodeDateTime(2024, 2, 10, 13, 22, 5), 0);
  std::string full;
  // Size 300 is asked as 300x300.
  GenerateQRCode("a", 300, full, "");
  EXPECT_EQ(ProgramFolder() + "QR-20240210132205.JPG", full);
  const std::string other = testsupport::MakeFolder("elsewhere");
  // An absolute path is used as given and not joined to the program folder.
  GenerateQRCode("b", 0, full, other + "qr.jpg");
  EXPECT_EQ(other + "qr.jpg", full);
  EXPECT_EQ(kJPEG, ReadFile(other + "qr.jpg"));
  const auto targets = server.Targets();
  ASSERT_EQ(2u, targets.size());
  EXPECT_EQ("/v1/create-qr-code/?data=a&size=300x300&format=jpg", targets[0]);
  EXPECT_EQ("/v1/create-qr-code/?data=b&size=150x150&format=jpg", targets[1]);
}

TEST_F(Outside, FailedQRCodeFetchLeavesNothing) {
  tWebServer server(QRService);
  SetQRCodeHost(server.Host());
  // Each text makes QRService answer badly: a 404, an HTML body with status 200, and an empty body
  // with status 200. Each must clear full, save nothing and leave no part file.
  for (const char *text : {"404", "html", "empty"}) {
    SCOPED_TRACE(text);
    std::string full = "old value";
    GenerateQRCode(text, 0, full, "QR-FAIL.JPG");
    EXPECT_EQ("", full);
    EXPECT_FALSE(fs::exists(ProgramFolder() + "QR-FAIL.JPG"));
  }
  // Each failure still made exactly one request.
  EXPECT_EQ(3u, server.Targets().size());
  EXPECT_TRUE(PartFiles(ProgramFolder()).empty());

  // No server at all: quickly empty.
  SetQRCodeHost("127.0.0.1:" + std::to_string(testsupport::FreePort(true)));
  std::string full = "old value";
  const auto start = Clock::now();
  GenerateQRCode("x", 0, full, "QR-NONE.JPG");
  EXPECT_EQ("", full);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(PartFiles(ProgramFolder()).empty());
  EXPECT_FALSE(HasChildren());

  // A service that takes the connection and never answers holds the sheet up only briefly.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a));
  ASSERT_EQ(0, listen(silent, 8));  // connections complete in the backlog, nothing is read
  ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len));
  SetQRCodeHost("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  const auto quiet = Clock::now();
  GenerateQRCode("x", 0, full, "QR-SILENT.JPG");
  EXPECT_EQ("", full);
  // The fetch against a silent service is bounded by kQRCodeTotalTimeoutMs, plus one second of
  // slack.
  EXPECT_LE(Clock::now() - quiet, std::chrono::milliseconds(vqx::kQRCodeTotalTimeoutMs + 1000));
  EXPECT_FALSE(fs::exists(ProgramFolder() + "QR-SILENT.JPG"));
  EXPECT_TRUE(PartFiles(ProgramFolder()).empty());
  EXPECT_FALSE(HasChildren());
  // Closed only after the fetch. Any connection still waiting in the backlog goes with it.
  close(silent);
}

TEST_F(Outside, AnOversizedQRCodeAnswerIsCutOffWhileItDownloads) {
  // A service that would stream 64 MB of "image": the download stops soon after the cap, and
  // nothing of it reaches the folder.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a));
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  ASSERT_EQ(0, listen(listener, 4));
  // 64 MiB is declared in Content-Length and streamed, far past the cap.
  constexpr int64_t kAnswer = 64ll * 1024 * 1024;
  std::atomic<int64_t> sent{0};
  std::thread server([&] {
    pollfd p{listener, POLLIN, 0};
    // Waits up to 10 s for the one connection the fetch makes.
    if (poll(&p, 1, 10000) <= 0) return;
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string request;
    char buf[4096];
    const auto until = Clock::now() + std::chrono::seconds(5);
    // Reads the request until the end of its headers or for 5 s.
    while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(kAnswer) + "\r\nConnection: close\r\n\r\n";
    send(c, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk(64 * 1024, 'q');
    // The first three bytes of each chunk are set to the first three of kJPEG, so the body starts
    // the same way as a real answer.
    chunk.replace(0, 3, "\xFF\xD8\xFF");
    // Sends until all 64 MiB have gone, send fails because the client closed, or 35 s have passed
    // since reading began.
    while (sent < kAnswer && Clock::now() < until + std::chrono::seconds(30)) {
      const ssize_t n = send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the client has gone
      sent += n;
    }
    close(c);
  });
  SetQRCodeHost("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  std::string full = "old value";
  const auto start = Clock::now();
  GenerateQRCode("big", 0, full, "QR-BIG.JPG");
  const auto took = Clock::now() - start;
  // Joined before the checks so that `sent` is final. The thread ends once the client drops the
  // connection.
  server.join();
  close(listener);
  EXPECT_EQ("", full);
  EXPECT_FALSE(fs::exists(ProgramFolder() + "QR-BIG.JPG"));
  EXPECT_TRUE(PartFiles(ProgramFolder()).empty());
  // The service got past the cap but not beyond a quarter of 64 MiB (16 MiB), so the download was
  // cut off near the cap and not at its end.
  EXPECT_GT(sent.load(), kQRCodeMaxBytes) << "the service sent more than the cap";
  EXPECT_LT(sent.load(), kAnswer / 4) << "the download went on past the cap";
  EXPECT_LT(took, std::chrono::seconds(10));
}

namespace {

// A QR-code service as any standard HTTP server is: Python's http.server, which takes the request
// line as Latin-1 and decodes the query with urllib, answering with a JPEG QR code of the decoded
// "data" made by the qrcode library. Runs until destroyed.
class tPythonQRService {
public:
  // Writes the script into the program folder, starts python3 with its standard output on a pipe,
  // and reads the first line, which is the port the server bound. Port() stays 0 if the pipe,
  // fork, exec or read fails, or if no byte comes within a 10 s poll.
  tPythonQRService() {
    const std::string script = ProgramFolder() + "qrservice.py";
    testsupport::WriteFile(
        script,
        "import http.server, io, urllib.parse, qrcode\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)\n"
        "        out = io.BytesIO()\n"
        "        qrcode.make(q['data'][0]).get_image().convert('RGB').save(out, 'JPEG')\n"
        "        self.send_response(200)\n"
        "        self.send_header('Content-Type', 'image/jpeg')\n"
        "        self.end_headers()\n"
        "        self.wfile.write(out.getvalue())\n"
        "    def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n");
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only standard output goes to the pipe. The script prints the port with flush=True, so the
      // line arrives while the server keeps running.
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char *>(nullptr));
      // _exit(127) when exec fails, so the forked copy of the test process never runs on.
      _exit(127);
    }
    // Closing the parent's write end lets the read see end of file if the child dies before
    // printing.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~tPythonQRService() {
    if (pid_ > 0) {
      // SIGKILL ends serve_forever at once, and waitpid reaps the child so no zombie outlives the
      // service.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The bytes zbarimg reads from the QR code of a picture file (as they are, no character set
// guessed).
std::string ReadQRCode(const std::string &sFile) {
  std::string out;
  // zbarimg prints the decoded payload raw, without a symbol-type prefix. The file name is wrapped
  // in single quotes for the shell, and standard error is discarded.
  FILE *p = popen(("zbarimg --quiet --raw -Sbinary '" + sFile + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

// The text goes out percent-encoded, so a standard server reads back the very text, whatever its
// bytes: the QR code made from it holds it.
TEST_F(Outside, QRCodeTextReachesAStandardServerAsItIs) {
  tPythonQRService service;
  ASSERT_GT(service.Port(), 0) << "python3 with the qrcode library did not start";
  SetQRCodeHost("127.0.0.1:" + std::to_string(service.Port()));
  // Non-ASCII letters in three scripts, reserved URL characters and quotes. Each must come back
  // from the picture's QR code unchanged.
  const std::string texts[] = {
      "Grüße aus der Hauptstraße 12",
      "1+1=2 & 50% ?ID=7#top ~a_b.c-d /x;y:z <q> \"w\" 'v'",
      "Ελληνικά, русский, 日本語",
  };
  int i = 0;
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    std::string full;
    // Each text gets a name of its own, QR-TEXT1.JPG to QR-TEXT3.JPG, so no fetch is skipped
    // because a file is already there.
    const std::string name = "QR-TEXT" + std::to_string(++i) + ".JPG";
    GenerateQRCode(text, 0, full, name);
    ASSERT_EQ(ProgramFolder() + name, full);
    EXPECT_EQ(text, ReadQRCode(full));
  }
}

// Only A–Z, a–z, 0–9 and "-._~" stay as they are. Every other byte becomes %XX in upper-case hex,
// e.g. "ü" (bytes C3 BC in UTF-8) becomes %C3%BC. The explicit length 21 keeps the zero byte: 7
// bytes of "Grüße", 10 of " +&=?#%/:,", then \r, \n, \0 and \xFF.
TEST(OutsideText, PercentEncodedTextKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ("AZaz09-._~", PercentEncodedText("AZaz09-._~"));
  EXPECT_EQ("Gr%C3%BC%C3%9Fe%20%2B%26%3D%3F%23%25%2F%3A%2C%0D%0A%00%FF",
            PercentEncodedText(std::string("Grüße +&=?#%/:,\r\n\0\xFF", 21)));
}

// A QR-code service that takes the connection and never answers holds up the first sheet only:
// it is down, and no later sheet asks it, even minutes later (of the Env's clock), with one
// syslog line; only its check asks it, once it is due, and the sheets use it again once the
// check gets an answer.
TEST_F(Outside, AQRServiceThatTimesOutIsDownUntilItsCheckGetsAnAnswer) {
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a));
  // Nothing is ever accepted here unless a test does it, so each connection the code under test
  // opens waits in the backlog.
  ASSERT_EQ(0, listen(silent, 64));
  ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len));
  SetQRCodeHost("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  // The connections the service was asked for (each one waits in its backlog).
  const auto asked = [&] {
    int n = 0;
    for (pollfd p{silent, POLLIN, 0}; poll(&p, 1, 0) > 0; ++n)
      close(accept(silent, nullptr, nullptr));
    return n;
  };
  // Takes the next connection within 5 s and answers it with sAnswer (then closes it).
  std::atomic<int> iTaken{0};
  // Starts a thread that accepts the next connection within 5 s, reads the request for up to 2 s,
  // writes sAnswer unless it is empty, and closes. iTaken counts the accepted connections. sAnswer
  // is captured by value because the thread outlives the call.
  const auto answerNext = [&](const std::string &sAnswer) {
    return std::thread([&, sAnswer] {
      pollfd p{silent, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      const int c = accept(silent, nullptr, nullptr);
      ++iTaken;
      char buf[4096];
      pollfd r{c, POLLIN, 0};
      if (poll(&r, 1, 2000) > 0) (void)!read(c, buf, sizeof buf);
      if (!sAnswer.empty()) (void)!write(c, sAnswer.data(), sAnswer.size());
      close(c);
    });
  };
  std::string full = "old";
  // The first fetch waits out its timeout on the silent service, and that marks the host down.
  GenerateQRCode("first", 0, full, "QR-1.JPG");
  EXPECT_EQ("", full);
  EXPECT_EQ(1, asked());

  testsupport::ClearSyslog();
  const auto t0 = Clock::now();
  for (int i = 2; i <= 6; ++i) {
    // Before the fourth fetch the Env's clock jumps five check intervals. The host stays down
    // anyway, because only its check can bring it back.
    if (i == 4) testsupport::Env().Clock().AdvanceMs(5 * platform::HostCheckIntervalMs());
    full = "old";
    GenerateQRCode("next", 0, full, "QR-" + std::to_string(i) + ".JPG");
    EXPECT_EQ("", full);
  }
  // All five fetches return without connecting. 200 ms for all of them is far below a single
  // timeout.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(0, asked());
  const auto lines = testsupport::SyslogLines();
  // One syslog line covers all five refused fetches.
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].Rec.Message.find("not asked: it is down"));

  // The check asks it; a connection closed without an answer keeps it down.
  std::thread closer = answerNext("");
  CheckDownOutsideHosts();
  closer.join();
  EXPECT_EQ(1, iTaken);
  CheckDownOutsideHosts();  // not due again yet
  EXPECT_EQ(0, asked());
  // A fetch while the host is down still makes no connection.
  GenerateQRCode("still down", 0, full, "QR-7.JPG");
  EXPECT_EQ(0, asked());

  // The next check, an interval later, gets an answer: the host is up and asked again.
  testsupport::Env().Clock().AdvanceMs(platform::HostCheckIntervalMs() + 1000);
  // Any HTTP answer counts, even a 404 with no body.
  std::thread answerer = answerNext("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  CheckDownOutsideHosts();
  answerer.join();
  EXPECT_EQ(2, iTaken);
  std::thread again = answerNext("");
  // The next fetch connects again, as the third accepted connection. Its empty answer fails the
  // fetch, but only the connection is checked.
  GenerateQRCode("again", 0, full, "QR-8.JPG");
  again.join();
  EXPECT_EQ(3, iTaken);
  bool bBackLogged = false;
  for (const auto &line : testsupport::SyslogLines())
    bBackLogged = bBackLogged || line.Rec.Message.find("answers again") != std::string::npos;
  EXPECT_TRUE(bBackLogged);
  close(silent);
}
