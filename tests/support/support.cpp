#include "support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/beeper.h"
#include "platform/fs.h"
#include "platform/netif.h"

namespace testsupport {

namespace {
std::mutex gMutex;
std::vector<std::pair<int, int>> gBeeps;
std::vector<tPosted> gSyslog;
std::string gFolder;

struct Ground {
  void Lay() {
    char tmpl[] = "/tmp/vqxtest-XXXXXX";
    char *dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    gFolder = std::string(dir) + "/";
    platform::SetProgramFolder(gFolder);
    gGlobalSettings.Path = gFolder;
    platform::SetLocalAddressProvider([] { return std::vector<std::string>{}; });
    platform::SetBroadcastTarget("127.255.255.255");
    InstallRecordingBeeper();
    SetSyslogObserver([](const tSyslogRec &rec, const std::string &line) {
      std::lock_guard<std::mutex> g(gMutex);
      gSyslog.push_back({rec, line});
    });
  }
  ~Ground() {
    if (!std::getenv("VQX_KEEP_TEST_FOLDER")) {
      std::error_code ec;
      std::filesystem::remove_all(gFolder, ec);
    }
  }
};
}  // namespace

std::string ProgramFolder() { return gFolder; }

std::string MakeFolder(const std::string &sName) {
  std::string p = gFolder + sName + "/";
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
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out << sData;
}

std::vector<std::pair<int, int>> Beeps() {
  std::lock_guard<std::mutex> g(gMutex);
  return gBeeps;
}
void InstallRecordingBeeper() {
  platform::SetBeeper([](int hz, int ms) {
    std::lock_guard<std::mutex> g(gMutex);
    gBeeps.emplace_back(hz, ms);
  });
}

void ClearBeeps() {
  std::lock_guard<std::mutex> g(gMutex);
  gBeeps.clear();
}

std::vector<tPosted> SyslogLines() {
  std::lock_guard<std::mutex> g(gMutex);
  return gSyslog;
}
void ClearSyslog() {
  std::lock_guard<std::mutex> g(gMutex);
  gSyslog.clear();
}

int FreePort(bool bTcp) {
  int fd = socket(AF_INET, bTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace testsupport

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  static testsupport::Ground ground;
  ground.Lay();
  return RUN_ALL_TESTS();
}
