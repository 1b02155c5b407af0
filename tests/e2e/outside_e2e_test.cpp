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

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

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

// The name server of SwallowingNameServer's socket, on a thread of its own: it swallows every
// query until it is told to answer; then it answers each query for an IPv4 address with
// 127.0.0.1.
class tNameServer {
public:
  explicit tNameServer(int iFd) : iFd_(iFd), worker_([this] { Serve(); }) {}
  ~tNameServer() {
    bStop_ = true;
    worker_.join();
  }
  void Answer() { bAnswering_ = true; }
  int Asked() const { return iAsked_; }

private:
  void Serve() {
    while (!bStop_) {
      pollfd p{iFd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(iFd_, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 12) continue;
      ++iAsked_;
      if (!bAnswering_) continue;
      size_t i = 12;  // the question's name, label by label, then its type and class
      while (i < static_cast<size_t>(n) && q[i] != 0) i += q[i] + 1u;
      if (i + 5 > static_cast<size_t>(n)) continue;
      const bool bIPv4 = q[i + 1] == 0 && q[i + 2] == 1;
      std::string r(reinterpret_cast<const char *>(q), i + 5);
      const unsigned char head[] = {0x81, 0x80, 0, 1, 0, static_cast<unsigned char>(bIPv4),
                                    0,    0,    0, 0};
      r.replace(2, sizeof head, reinterpret_cast<const char *>(head), sizeof head);
      const unsigned char answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      if (bIPv4) r.append(reinterpret_cast<const char *>(answer), sizeof answer);
      sendto(iFd_, r.data(), r.size(), 0, reinterpret_cast<const sockaddr *>(&from), len);
    }
  }
  int iFd_;
  std::atomic<bool> bStop_{false}, bAnswering_{false};
  std::atomic<int> iAsked_{0};
  std::thread worker_;
};

// An HTTP host on 127.0.0.1 that takes every connection and never answers, until it is told to
// come back: then it answers every request, those held since included, with a picture.
class tHungHttpHost {
public:
  explicit tHungHttpHost(int iPort)
      : iFd_(SilentListener(iPort)),
        sAnswer_(sheettest::Answer("200 OK", sheettest::Jpeg(40, 40))) {
    if (iFd_ >= 0) worker_ = std::thread([this] { Serve(); });
  }
  ~tHungHttpHost() {
    bStop_ = true;
    if (worker_.joinable()) worker_.join();
    for (int c : held_) close(c);
    if (iFd_ >= 0) close(iFd_);
  }
  bool Listening() const { return iFd_ >= 0; }
  void ComeBack() { bAnswering_ = true; }
  int Answered() const { return iAnswered_; }

private:
  void Serve() {
    while (!bStop_) {
      if (bAnswering_) {
        for (int c : held_) AnswerOn(c);
        held_.clear();
      }
      pollfd p{iFd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(iFd_, nullptr, nullptr);
      if (c < 0) continue;
      if (bAnswering_)
        AnswerOn(c);
      else
        held_.push_back(c);
    }
  }
  void AnswerOn(int c) {
    std::string sRequest;
    char buf[4096];
    for (int i = 0; i < 100 && sRequest.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 20) <= 0) continue;
      const ssize_t k = read(c, buf, sizeof buf);
      if (k <= 0) break;
      sRequest.append(buf, static_cast<size_t>(k));
    }
    if (sRequest.find("\r\n\r\n") != std::string::npos) {
      (void)!write(c, sAnswer_.data(), sAnswer_.size());
      ++iAnswered_;
    }
    close(c);
  }
  int iFd_;
  std::string sAnswer_;
  std::atomic<bool> bStop_{false}, bAnswering_{false};
  std::atomic<int> iAnswered_{0};
  std::vector<int> held_;
  std::thread worker_;
};

// The pictures drawn on a printed sheet (the image objects of its kept document).
int PicturesOn(const std::string &sPdf) {
  const std::string s = e2e::ReadFile(sPdf);
  int n = 0;
  for (const char *sKey : {"/Subtype /Image", "/Subtype/Image"})
    for (size_t at = s.find(sKey); at != std::string::npos; at = s.find(sKey, at + 1)) ++n;
  return n;
}

// The service's settings (LAN input, lists from the maker's host at 127.0.0.1, printing), and
// Pelvane's: its task database behind the server at dbPort, its host (update check, lists) a
// name the name server does not answer at first.
void WriteSettings(const std::string &P, int dbPort) {
  testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                         e2e::SettingsText({{"UDPListenPort", "15167"},
                                            {"ProcessZellicoTCPFeed", "False"},
                                            {"WWWHost", "127.0.0.1"},
                                            {"PrintTestPageAtStartup", "False"},
                                            {"EnablePrinting", "True"},
                                            {"ProcessORQUnits", "*"},
                                            {"HomeUnit", "QHB"}}));
  testsupport::WriteFile(P + "ORQ-Settings.xml",
                         "<xml>\r\n <GlobalSettings>\r\n  <DBPath>127.0.0.1/" +
                             std::to_string(dbPort) + ":" + P +
                             "ORQ.FDB</DBPath>\r\n  <DBUserName>SYSDBA</DBUserName>\r\n"
                             "  <DBPassword>secret</DBPassword>\r\n"
                             "  <WWWHost>www.zellico.com.au</WWWHost>\r\n"
                             " </GlobalSettings>\r\n</xml>\r\n");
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
      WriteSettings(P, dbPort);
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

namespace {

// The outage of every outside host (the name server swallowing every query; the map service, the
// QR-code service, the maker's file host and the database server taking connections and never
// answering) played for ten minutes, with the service's check of down hosts shortened from a
// minute to 8 s, so every span below is a minute's or a second's 8/60: pages 65 s and 130 s
// apart and some within the minute. Only the first page meets the hung hosts; every other sheet
// is printed within a second of its page, however long the hosts have been down. Then they come
// back: within a check (a minute) and the few seconds of a name lookup, the sheets have the map
// and the QR code again.
TEST(OutsideHung, ADownHostIsCheckedBesideThePagesAndUsedAgainOnceItAnswers) {
  constexpr int kCheckMs = 8000;
  const auto Scaled = [](double dSeconds) {
    return static_cast<int>(dSeconds * kCheckMs / 60.0);  // ms of this test
  };
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    const int ns = SwallowingNameServer();
    if (ns < 0) return "SKIP";
    std::ostringstream F;
    {
      tNameServer names(ns);
      const std::string P = folder + "/";
      e2e::LayProgramFolder(folder);
      fs::remove(P + "TaskTypes.xml");
      const int files = SilentListener(15170);
      const int dbPort = testsupport::FreePort(true);
      const int db = SilentListener(dbPort);
      const int mapPort = testsupport::FreePort(true);
      tHungHttpHost map(mapPort);
      tHungHttpHost qr(80);  // the QR-code service's name resolves here once names are answered
      if (files < 0 || db < 0 || !map.Listening() || !qr.Listening())
        return "cannot hold the hung hosts' ports";
      WriteSettings(P, dbPort);
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      const std::string sDate = vqx::FormatDateTime("dd/mm/yy hh:nn", vqx::Now());
      const std::string sYmd = vqx::FormatDateTime("yyyymmdd", vqx::Now());

      e2e::tService service;
      if (!service.Start(folder, {},
                         {{"CUPS_SERVER", cupsd.Server()},
                          {"VQX_MAP_URL", "http://127.0.0.1:" + std::to_string(mapPort)},
                          {"VQX_MAP_KEY", "k"},
                          {"VQX_HOST_CHECK_MS", std::to_string(kCheckMs)}}))
        return "the service did not start";
      if (!WaitFor([] { return UdpPortBound(15167); }, 5000)) return "the LAN port was not bound";

      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      int iInc = 9401;
      size_t iSent = 0;
      // Sends the next page and waits for its sheet; false (with a line in F) when it came later
      // than a second after the page.
      const auto page = [&](const char *sWhen) {
        const auto tPage = tSteady::now();
        e2e::SendDatagram(lan, "127.0.0.1", 15167, Page(iInc++, sDate));
        ++iSent;
        if (cupsd.Jobs(iSent, 1000).size() >= iSent) return true;
        const bool bLate = cupsd.Jobs(iSent, 60000).size() >= iSent;
        F << sWhen << " page " << iInc - 1 << ": "
          << (bLate ? "printed " + std::to_string(MsSince(tPage)) + " ms after the page"
                    : "not printed")
          << "\n";
        return false;
      };
      // The first page meets each hung host once (the map service's 30 s time limit at most).
      e2e::SendDatagram(lan, "127.0.0.1", 15167, Page(iInc++, sDate));
      ++iSent;
      if (cupsd.Jobs(1, 60000).size() != 1) F << "the first page was not printed\n";
      // Ten minutes of outage: seconds between the pages.
      for (const double dGap : {65.0, 5.0, 130.0, 30.0, 65.0, 130.0, 5.0, 65.0, 50.0, 65.0}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(dGap)));
        page("outage");
      }
      const size_t iOutageSheets = iSent;
      // The hosts come back.
      names.Answer();
      map.ComeBack();
      qr.ComeBack();
      const auto tBack = tSteady::now();
      std::vector<std::pair<long, size_t>> after;  // ms after the return, sheet number
      for (const double dGap : {5.0, 30.0, 60.0, 65.0}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(dGap)));
        after.emplace_back(MsSince(tBack), iSent + 1);
        page("back");
      }

      const auto jobs = cupsd.Jobs(iSent, 0);
      if (jobs.size() != iSent) F << jobs.size() << " sheets of " << iSent << " pages\n";
      for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string sTitle =
            "TASK-" + sYmd + "-S" + std::to_string(9401 + static_cast<int>(i));
        if (!jobs[i].Title.starts_with(sTitle))
          F << "job " << i + 1 << " is " << jobs[i].Title << "\n";
      }
      // The sheets of the outage have neither picture; those a check and a lookup after the
      // return have both.
      if (jobs.size() == iSent) {
        const int iWithout = PicturesOn(jobs[iOutageSheets - 1].Pdf);
        for (size_t i = 1; i < iOutageSheets; ++i)
          if (const int n = PicturesOn(jobs[i].Pdf); n != iWithout)
            F << "outage sheet " << i + 1 << " has " << n << " pictures, not " << iWithout << "\n";
        for (const auto &[iMs, iSheet] : after) {
          const int n = PicturesOn(jobs[iSheet - 1].Pdf);
          if (iMs >= kCheckMs + 4000 && n != iWithout + 2)
            F << "the sheet of the page " << iMs << " ms after the hosts came back has " << n
              << " pictures, not the map and QR code beside the " << iWithout << " of the outage\n";
        }
      }
      if (map.Answered() == 0) F << "the map service was not asked again\n";
      if (qr.Answered() == 0) F << "the QR-code service was not asked again\n";
      if (names.Asked() == 0) F << "the name server was never asked\n";
      long ms = 0;
      if (const int code = service.Stop(20000, ms); code != 0)
        F << "stop: exit code " << code << " after " << ms << " ms\n";
      close(lan);
      for (int fd : {files, db}) close(fd);
    }
    close(ns);
    if (!e2e::NoChildLeft()) F << "a child process was left\n";
    return F.str();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
