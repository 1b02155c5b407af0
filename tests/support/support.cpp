/*
 * Sets up the shared test environment: main creates a temporary program folder under /tmp, and a
 * gtest listener resets a fake platform environment before each test. ResetEnv installs a fresh
 * FakeEnv rooted at that folder, clears remembered host failures and collects every syslog record
 * into a mutex-guarded list that tests read and clear. Other helpers read and write files, run a
 * function in a forked child and return its text, optionally inside a private network namespace,
 * and bind, receive or pick ports on loopback.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/outside.h"
#include "platform/beeper.h"
#include "platform/fs.h"
#include "platform/posix.h"
#include "platform/registry.h"

using namespace vqx;

namespace testsupport {

namespace {
// gMutex guards gSyslog, because the syslog observer may run on any thread that logs while a test
// reads the list.
std::mutex gMutex;
std::vector<tPosted> gSyslog;
std::string gFolder;
std::unique_ptr<platform::FakeEnv> gEnv;

// Lays the ground again before every test.
class tResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { ResetEnv(); }
};

struct Ground {
  void Lay() {
    char tmpl[] = "/tmp/vqxtest-XXXXXX";
    // mkdtemp replaces the X's with a unique name; no test can run without this folder, so a
    // failure aborts.
    char *dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    gFolder = std::string(dir) + "/";
    ResetEnv();
    ::testing::UnitTest::GetInstance()->listeners().Append(new tResetBeforeEachTest);
  }
  ~Ground() {
    // Setting VQX_KEEP_TEST_FOLDER keeps the folder after the run so its contents can be
    // inspected.
    if (!std::getenv("VQX_KEEP_TEST_FOLDER")) {
      std::error_code ec;
      std::filesystem::remove_all(gFolder, ec);
    }
  }
};
}  // namespace

std::string ProgramFolder() { return gFolder; }

platform::FakeEnv &Env() { return *gEnv; }

void ResetEnv() {
  auto fresh = std::make_unique<platform::FakeEnv>(gFolder);
  // The new environment is installed before gEnv takes it, so the old one is destroyed only after
  // it has been replaced.
  fresh->Install();
  gEnv = std::move(fresh);
  platform::SetRegistryFile("");
  // No outside host or host name is remembered as failed from an earlier test.
  ForgetOutsideHostFailures();
  platform::ForgetHostAddresses();
  // Every syslog record and its formatted line are appended under the lock for SyslogLines to
  // return.
  SetSyslogObserver([](const tSyslogRec &rec, const std::string &line) {
    std::lock_guard<std::mutex> g(gMutex);
    gSyslog.push_back({rec, line});
  });
  ClearSyslog();
}

std::string MakeFolder(const std::string &sName) {
  std::string p = gFolder + sName + "/";
  // Anything already at this name is removed first, so the folder starts out empty.
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

std::string ReadFile(const std::string &sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string &sPath, const std::string &sData) {
  // Binary mode writes the text as given, so a "\r\n" in it stays as those two bytes.
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out << sData;
}

std::vector<std::pair<int, int>> Beeps() { return Env().Beeper().Tones(); }
void InstallRecordingBeeper() {
  Env().Beeper().SetAction(nullptr);
  platform::ModifyEnv([](platform::Env &e) { e.Beeper = Env().Faces().Beeper; });
}

void ClearBeeps() { Env().Beeper().Clear(); }

std::vector<tPosted> SyslogLines() {
  std::lock_guard<std::mutex> g(gMutex);
  // Returns a copy, so the caller can go through it without holding the lock.
  return gSyslog;
}
void ClearSyslog() {
  std::lock_guard<std::mutex> g(gMutex);
  gSyslog.clear();
}

std::string RunInChild(const std::function<std::string()> &fn) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    const std::string out = fn();
    [[maybe_unused]] auto n = write(p[1], out.data(), out.size());
    // _exit skips static destructors, so the child never runs Ground's destructor and never
    // removes the shared folder.
    _exit(0);
  }
  // The parent closes its write end so that the read below sees end of file once the child exits.
  close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return out + "\n(the child was lost)";
  // A child that did not come back through _exit(0) never finished fn: its text (often empty,
  // i.e. "all well") must not pass for a result.
  if (WIFSIGNALED(status))
    return out + "\n(the child was killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return out + "\n(the child exited with " + std::to_string(WEXITSTATUS(status)) + ")";
  return out;
}

namespace {
// Enters a private network namespace (as an unprivileged user when needed) with "lo" up.
bool EnterPrivateNetwork() {
  // A new network namespace is tried on its own first; if that fails, a new user namespace is
  // added and this process's uid and gid are mapped to root inside it.
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    auto put = [](const char *path, const std::string &text) {
      const int fd = open(path, O_WRONLY);
      if (fd < 0) return;
      [[maybe_unused]] auto n = write(fd, text.data(), text.size());
      close(fd);
    };
    // Writing "deny" to setgroups must come before an unprivileged process writes gid_map.
    put("/proc/self/setgroups", "deny");
    put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the loopback interface flags and sets them again with IFF_UP added; either ioctl failing
  // makes the result false.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}
}  // namespace

std::string InPrivateNetwork(const std::function<std::string()> &fn) {
  // Returns "SKIP" from the child when the private network cannot be entered, so the caller can
  // tell this apart from fn's own result.
  return RunInChild([&fn] { return EnterPrivateNetwork() ? fn() : std::string("SKIP"); });
}

int BoundUdpReceiver(const char *sAddress, int iPort) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, sAddress, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReceiveDatagrams(int fd, int iExpected) {
  std::string got;
  // Up to iExpected + 1 reads: each of the expected datagrams gets up to 2 s, and one more wait of
  // 200 ms catches an extra datagram; for iExpected = 2 that is at most three reads.
  for (int i = 0; i < iExpected + 1; ++i) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, i < iExpected ? 2000 : 200) <= 0) break;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) break;
    char a[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, a, sizeof a);
    // Each datagram becomes one line, "sender address|payload".
    got += std::string(a) + "|" + std::string(buf, static_cast<size_t>(n)) + "\n";
  }
  return got;
}

int FreePort(bool bTcp) {
  int fd = socket(AF_INET, bTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reports and
  // which is returned after the socket is closed.
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace testsupport

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A static Ground removes the folder in its destructor when the program exits; Lay runs after
  // InitGoogleTest so the listener can be appended to the initialized UnitTest.
  static testsupport::Ground ground;
  ground.Lay();
  return RUN_ALL_TESTS();
}
