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
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "steps.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::tFaults;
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
  testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::LanSettings(true));
  testsupport::WriteFile(P + "ORQ-Settings.xml",
                         "<xml>\r\n <GlobalSettings>\r\n  <DBPath>127.0.0.1/" +
                             std::to_string(dbPort) + ":" + P +
                             "ORQ.FDB</DBPath>\r\n  <DBUserName>SYSDBA</DBUserName>\r\n"
                             "  <DBPassword>secret</DBPassword>\r\n"
                             "  <WWWHost>www.zellico.com.au</WWWHost>\r\n"
                             " </GlobalSettings>\r\n</xml>\r\n");
}

// A run of the service in an outage of every outside host, inside a private network with a
// private print server: the name server swallows every query; the database server and the
// maker's file host take connections and never answer, and so do the map service and the
// QR-code service (on port 80 of the address every name resolves to once names are answered),
// until they are told to come back.
class tOutage {
  const int iMapPort_ = testsupport::FreePort(true);

public:
  tOutage(int ns, int iFirstIncident)
      : Names(ns), Map(iMapPort_), Qr(80), iNextInc_(iFirstIncident) {}
  ~tOutage() {
    for (int fd : {iFiles_, iDb_, iLan_})
      if (fd >= 0) close(fd);
  }

  // Lays the program folder sFolder without the task types (fetched at the start from the hung
  // file host) and starts the service there with ExtraEnv; what could not be made, or "".
  std::string Start(const std::string &sFolder,
                    const std::map<std::string, std::string> &ExtraEnv) {
    const std::string P = sFolder + "/";
    e2e::LayProgramFolder(sFolder);
    fs::remove(P + "TaskTypes.xml");
    iFiles_ = SilentListener(15170);
    const int dbPort = testsupport::FreePort(true);
    iDb_ = SilentListener(dbPort);
    if (iFiles_ < 0 || iDb_ < 0 || !Map.Listening() || !Qr.Listening())
      return "cannot hold the hung hosts' ports";
    WriteSettings(P, dbPort);
    if (!Cupsd.Error().empty()) return "print server: " + Cupsd.Error();
    std::map<std::string, std::string> env = {
        {"CUPS_SERVER", Cupsd.Server()},
        {"VQX_MAP_URL", "http://127.0.0.1:" + std::to_string(iMapPort_)},
        {"VQX_MAP_KEY", "k"}};
    env.insert(ExtraEnv.begin(), ExtraEnv.end());
    const auto tStart = tSteady::now();
    if (!Service.Start(sFolder, {}, env)) return "the service did not start";
    // The LAN input listens while start-up still waits for the missing list.
    if (!WaitFor([] { return UdpPortBound(e2e::kLanPort); }, 5000))
      return "the LAN port was not bound";
    LanBoundMs = MsSince(tStart);
    return "";
  }

  // Sends the first page, which meets each hung host once (the map service's 30 s time limit at
  // most), and waits for its sheet.
  void FirstPage(tFaults &F) {
    Send();
    F.Check(Cupsd.Jobs(1, 60000).size() == 1, "the first page was not printed");
  }

  // Sends the next page and waits for its sheet; a line in F, headed sWhen, when it came later
  // than a second after the page.
  void PageWithinASecond(tFaults &F, const std::string &sWhen) {
    const auto tPage = tSteady::now();
    Send();
    if (Cupsd.Jobs(iSent_, 1000).size() >= iSent_) return;
    const bool bLate = Cupsd.Jobs(iSent_, 60000).size() >= iSent_;
    F.Check(false, sWhen + "page " + std::to_string(iNextInc_ - 1) + ": " +
                       (bLate ? "printed " + std::to_string(MsSince(tPage)) + " ms after the page"
                              : "not printed"));
  }

  size_t Sent() const { return iSent_; }

  // The sheets printed, checked into F: one per page, in the pages' order; then the service's
  // stop, and whether the name server was asked at all.
  std::vector<sheettest::TPrivateCupsd::tJob> CheckSheetsAndStop(tFaults &F) {
    const auto jobs = Cupsd.Jobs(iSent_, 0);
    F.Check(jobs.size() == iSent_,
            std::to_string(jobs.size()) + " sheets of " + std::to_string(iSent_) + " pages");
    const std::string sYmd = vqx::FormatDateTime("yyyymmdd", vqx::Now());
    for (size_t i = 0; i < jobs.size(); ++i) {
      const std::string sTitle = "TASK-" + sYmd + "-S" + std::to_string(iFirstInc() + i);
      F.Check(jobs[i].Title.starts_with(sTitle),
              "job " + std::to_string(i + 1) + " is " + jobs[i].Title);
    }
    e2e::CheckStopped(F, Service);
    F.Check(Names.Asked() > 0, "the name server was never asked");
    return jobs;
  }

  tNameServer Names;
  tHungHttpHost Map, Qr;
  sheettest::TPrivateCupsd Cupsd;
  e2e::tService Service;
  long LanBoundMs = 0;  // from the start until the LAN input listened

private:
  void Send() {
    e2e::SendDatagram(iLan_, "127.0.0.1", e2e::kLanPort, e2e::LanPage(iNextInc_++, sDate_));
    ++iSent_;
  }
  size_t iFirstInc() const { return static_cast<size_t>(iNextInc_) - iSent_; }
  int iFiles_ = -1, iDb_ = -1;
  int iNextInc_;
  size_t iSent_ = 0;
  const std::string sDate_ = vqx::FormatDateTime("dd/mm/yy hh:nn", vqx::Now());
  const int iLan_ = testsupport::BoundUdpReceiver("127.0.0.1", 0);
};

// Runs Body in an outage (tOutage) of a service started with ExtraEnv, once its first page
// (incident iFirstIncident) was sent: the faults found; "SKIP" when the machine cannot make the
// private network and mount namespace.
std::string InOutage(int iFirstIncident, const std::map<std::string, std::string> &ExtraEnv,
                     const std::function<void(tOutage &, tFaults &)> &Body) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  return e2e::InServiceNetwork([&]() -> std::string {
    const int ns = SwallowingNameServer();
    if (ns < 0) return "SKIP";
    tFaults F;
    {
      tOutage outage(ns, iFirstIncident);
      if (const std::string sError = outage.Start(folder, ExtraEnv); !sError.empty()) return sError;
      outage.FirstPage(F);
      Body(outage, F);
    }
    close(ns);
    return F.Text();
  });
}

// The service listens at once, and after the first page, which meets each hung host once, every
// page's sheet is printed within a second of the page.
TEST(OutsideHung, EveryPageAfterTheFirstIsPrintedWithinASecond) {
  const std::string result = InOutage(9301, {}, [](tOutage &outage, tFaults &F) {
    F.Check(
        outage.LanBoundMs <= 2000,
        "the LAN port was bound only " + std::to_string(outage.LanBoundMs) + " ms after the start");
    for (int i = 1; i < 6; ++i) {
      usleep(200000);
      outage.PageWithinASecond(F, "");
    }
    outage.CheckSheetsAndStop(F);
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ(result, "");
}

// The outage played for ten minutes, with the service's check of down hosts shortened from a
// minute to 8 s, so every span below is a minute's or a second's 8/60: pages 65 s and 130 s
// apart and some within the minute. Only the first page meets the hung hosts; every other sheet
// is printed within a second of its page, however long the hosts have been down. Then they come
// back: within a check (a minute) and the few seconds of a name lookup, the sheets have the map
// and the QR code again.
TEST(OutsideHung, ADownHostIsCheckedBesideThePagesAndUsedAgainOnceItAnswers) {
  constexpr int kCheckMs = 8000;
  const auto Scaled = [](double dSeconds) {
    return std::chrono::milliseconds(static_cast<int>(dSeconds * kCheckMs / 60.0));
  };
  const std::string result = InOutage(
      9401, {{"VQX_HOST_CHECK_MS", std::to_string(kCheckMs)}}, [&](tOutage &outage, tFaults &F) {
        // Ten minutes of outage: seconds between the pages.
        for (const double dGap : {65.0, 5.0, 130.0, 30.0, 65.0, 130.0, 5.0, 65.0, 50.0, 65.0}) {
          std::this_thread::sleep_for(Scaled(dGap));
          outage.PageWithinASecond(F, "outage ");
        }
        const size_t iOutageSheets = outage.Sent();
        // The hosts come back.
        outage.Names.Answer();
        outage.Map.ComeBack();
        outage.Qr.ComeBack();
        const auto tBack = tSteady::now();
        std::vector<std::pair<long, size_t>> after;  // ms after the return, sheet number
        for (const double dGap : {5.0, 30.0, 60.0, 65.0}) {
          std::this_thread::sleep_for(Scaled(dGap));
          after.emplace_back(MsSince(tBack), outage.Sent() + 1);
          outage.PageWithinASecond(F, "back ");
        }
        const auto jobs = outage.CheckSheetsAndStop(F);
        // The sheets of the outage have neither picture; those a check and a lookup after the
        // return have both.
        if (jobs.size() == outage.Sent()) {
          const int iWithout = PicturesOn(jobs[iOutageSheets - 1].Pdf);
          for (size_t i = 1; i < iOutageSheets; ++i) {
            const int n = PicturesOn(jobs[i].Pdf);
            F.Check(n == iWithout, "outage sheet " + std::to_string(i + 1) + " has " +
                                       std::to_string(n) + " pictures, not " +
                                       std::to_string(iWithout));
          }
          for (const auto &[iMs, iSheet] : after) {
            const int n = PicturesOn(jobs[iSheet - 1].Pdf);
            F.Check(iMs < kCheckMs + 4000 || n == iWithout + 2,
                    "the sheet of the page " + std::to_string(iMs) +
                        " ms after the hosts came back has " + std::to_string(n) +
                        " pictures, not the map and QR code beside the " +
                        std::to_string(iWithout) + " of the outage");
          }
        }
        F.Check(outage.Map.Answered() > 0, "the map service was not asked again");
        F.Check(outage.Qr.Answered() > 0, "the QR-code service was not asked again");
      });
  if (result == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
