// Every outside service hung at once: a name server that swallows every query, a database
// server, a map service and the maker's file host that take connections and never answer, and a
// QR-code service and status host whose names resolve nowhere. The built service listens at
// once, and after the first page, which meets each hung host once, every page's sheet is printed
// within a second of the page.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::WaitFor;
using tSteady = std::chrono::steady_clock;

long MsSince(tSteady::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tSteady::now() - t0).count());
}

// A TCP listener that lets connections complete in its queue and never reads or answers.
int SilentListener(int iPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when a UDP socket of this network is bound to iPort (any address).
bool UdpPortBound(int iPort) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X ", iPort);
  return e2e::ReadFile("/proc/self/net/udp").find(hex) != std::string::npos;
}

// This process's own mount namespace with resolv.conf naming a name server on 127.0.0.53 that
// waits 2 x 5 s per query, as a real resolver would; the name server's socket, which reads
// nothing and answers nothing, or -1.
int SwallowingNameServer() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return -1;
  const std::string conf = testsupport::MakeFolder("dns") + "resolv.conf";
  testsupport::WriteFile(conf, "nameserver 127.0.0.53\noptions timeout:5 attempts:2\n");
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return -1;
  return testsupport::BoundUdpReceiver("127.0.0.53", 53);
}

std::string Page(int iInc, const std::string &sDate) {
  return "1908019 *CFSRES INC:S" + std::to_string(iInc) + " " + sDate +
         " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
}

TEST(OutsideHung, EveryPageAfterTheFirstIsPrintedWithinASecond) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    const int ns = SwallowingNameServer();
    if (ns < 0) return "SKIP";
    std::ostringstream F;
    {
      const std::string P = folder + "/";
      e2e::LayProgramFolder(folder);
      // A list missing at start is fetched from the maker's file host, which never answers.
      fs::remove(P + "TaskTypes.xml");
      const int files = SilentListener(15170);
      const int dbPort = testsupport::FreePort(true);
      const int db = SilentListener(dbPort);
      const int mapPort = testsupport::FreePort(true);
      const int map = SilentListener(mapPort);
      if (files < 0 || db < 0 || map < 0) return "cannot hold the hung hosts' ports";
      testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                             e2e::SettingsText({{"UDPListenPort", "15167"},
                                                {"ProcessZellicoTCPFeed", "False"},
                                                {"WWWHost", "127.0.0.1"},
                                                {"PrintTestPageAtStartup", "False"},
                                                {"EnablePrinting", "True"},
                                                {"ProcessORQUnits", "*"},
                                                {"HomeUnit", "QHB"}}));
      // Pelvane's task database behind the server that never answers; its host (update check,
      // lists) a name that the name server swallows.
      testsupport::WriteFile(P + "ORQ-Settings.xml",
                             "<xml>\r\n <GlobalSettings>\r\n  <DBPath>127.0.0.1/" +
                                 std::to_string(dbPort) + ":" + P +
                                 "ORQ.FDB</DBPath>\r\n  <DBUserName>SYSDBA</DBUserName>\r\n"
                                 "  <DBPassword>secret</DBPassword>\r\n"
                                 "  <WWWHost>www.zellico.com.au</WWWHost>\r\n"
                                 " </GlobalSettings>\r\n</xml>\r\n");
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      const std::string sDate = vqx::FormatDateTime("dd/mm/yy hh:nn", vqx::Now());
      const std::string sYmd = vqx::FormatDateTime("yyyymmdd", vqx::Now());

      e2e::tService service;
      const auto tStart = tSteady::now();
      if (!service.Start(folder, {},
                         {{"CUPS_SERVER", cupsd.Server()},
                          {"VQX_MAP_URL", "http://127.0.0.1:" + std::to_string(mapPort)},
                          {"VQX_MAP_KEY", "k"}}))
        return "the service did not start";
      // The LAN input listens while start-up still waits for the missing list.
      if (!WaitFor([] { return UdpPortBound(15167); }, 5000))
        F << "the LAN port was not bound\n";
      else if (const long ms = MsSince(tStart); ms > 2000)
        F << "the LAN port was bound only " << ms << " ms after the start\n";

      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      constexpr int kFirst = 9301, kPages = 6;
      // The first page meets each hung host once (the map service's 30 s time limit at most).
      e2e::SendDatagram(lan, "127.0.0.1", 15167, Page(kFirst, sDate));
      if (cupsd.Jobs(1, 60000).size() != 1) F << "the first page was not printed\n";
      for (int i = 1; i < kPages; ++i) {
        usleep(200000);
        const auto tPage = tSteady::now();
        e2e::SendDatagram(lan, "127.0.0.1", 15167, Page(kFirst + i, sDate));
        const size_t iWant = static_cast<size_t>(i) + 1;
        if (cupsd.Jobs(iWant, 1000).size() >= iWant) continue;
        const bool bLate = cupsd.Jobs(iWant, 60000).size() >= iWant;
        F << "page " << kFirst + i << ": "
          << (bLate ? "printed " + std::to_string(MsSince(tPage)) + " ms after the page"
                    : "not printed")
          << "\n";
      }
      const auto jobs = cupsd.Jobs(kPages, 0);
      for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string sTitle =
            "TASK-" + sYmd + "-S" + std::to_string(kFirst + static_cast<int>(i));
        if (!jobs[i].Title.starts_with(sTitle))
          F << "job " << i + 1 << " is " << jobs[i].Title << "\n";
      }
      long ms = 0;
      if (const int code = service.Stop(20000, ms); code != 0)
        F << "stop: exit code " << code << " after " << ms << " ms\n";
      close(lan);
      for (int fd : {files, db, map}) close(fd);
      if (testsupport::ReceiveDatagrams(ns, 1).empty()) F << "the name server was never asked\n";
    }
    close(ns);
    if (!e2e::NoChildLeft()) F << "a child process was left\n";
    return F.str();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
