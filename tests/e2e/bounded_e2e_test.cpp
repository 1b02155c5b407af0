// The built service against what would make it hold more than it should, inside a private
// network with a private print server: gigantic (sparse) files under the names of the files it
// reads whole, and more local addresses than it may have descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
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

using e2e::kLanPort;

// True when a UDP socket of this network is bound to iPort (any address).
bool UdpPortBound(int iPort) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", iPort);
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
  }
  return false;
}

// A sparse file of iBytes under sPath (no disk blocks, nothing to read but zeros).
bool PlantSparse(const std::string &sPath, off_t iBytes) {
  fs::remove(sPath);
  const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, iBytes) == 0;
  close(fd);
  return ok;
}

long Ms(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

// The program folder laid out with the pictures a sheet uses (so no page asks an outside host).
void LayFolder(const std::string &sFolder, const std::string &sYmd, int iInc) {
  fs::remove_all(sFolder);
  e2e::LayProgramFolder(sFolder);
  const std::string P = sFolder + "/";
  testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
  const std::string qr = sheettest::Jpeg(40, 40);
  testsupport::WriteFile(P + "QR-" + sYmd + "-INC" + std::to_string(iInc) + ".jpg", qr);
  testsupport::WriteFile(P + "QR-" + sYmd + "-S" + std::to_string(iInc) + ".JPG", qr);
}

// A 4 GB sparse file under each reference list's name (one run) and under the settings file's
// name (another run). Each is refused unread, said once in the syslog, and taken as a file that
// cannot be read: the lists are fetched from the maker's host, the settings made from the
// defaults, each saved whole in its place. The LAN port is bound within 3 s of the start (goal
// 1 s, about 0.05 s here; the bound leaves room for a loaded machine and the sanitizer build),
// the service's peak memory stays under 100 MB (150 MB in the sanitizer build, whose own
// shadow and quarantine come on top), a page is taken, and SIGTERM ends the service within 5 s.
// The service that read such files whole bound its port after seconds, held gigabytes and took
// many seconds to stop.
TEST(DaemonBoundedReads, GiganticFilesUnderTheNamesItReadsAreRefusedUnread) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    const vqx::TDateTime now = vqx::Now();
    const std::string date = vqx::FormatDateTime("dd/mm/yy hh:nn", now);
    const std::string ymd = vqx::FormatDateTime("yyyymmdd", now);
    const std::vector<std::string> lists = {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"};
    const off_t kGigantic = off_t{4} << 30;
#if defined(__SANITIZE_ADDRESS__)
    const long kPeakKbMax = 150 * 1024;
#else
    const long kPeakKbMax = 100 * 1024;
#endif
    const struct {
      const char *Run;
      std::vector<std::string> Planted;
    } runs[] = {{"lists", lists}, {"settings", {"VQXSrvc-Settings.xml"}}};
    int inc = 9300;
    for (const auto &run : runs) {
      ++inc;
      const std::string R = std::string(run.Run) + ": ";
      LayFolder(folder, ymd, inc);
      const bool bSettings = run.Planted.front() == "VQXSrvc-Settings.xml";
      if (!bSettings) testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::LanSettings(true));
      for (const std::string &name : run.Planted)
        if (!PlantSparse(P + name, kGigantic)) return "cannot plant a sparse file at " + name;
      e2e::tListServer maker;
      if (!maker.Ok()) return "no reference-file server";
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      const int syslog = testsupport::BoundUdpReceiver("0.0.0.0", 514);
      const int rcvbuf = 4 << 20;
      setsockopt(syslog, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);

      e2e::tService service;
      const auto t0 = std::chrono::steady_clock::now();
      F.Check(service.Start(folder, {}, e2e::PrintingEnv(cupsd, map.Url())), R + "start");
      const bool bBound = WaitFor([] { return UdpPortBound(kLanPort); }, 3000);
      const long iBoundMs = Ms(t0);
      std::fprintf(stderr, "%sLAN port bound after %ld ms\n", R.c_str(), iBoundMs);
      F.Check(bBound, R + "the LAN port was not bound within 3 s");
      if (bBound) {
        if (bSettings) {
          // The defaults took the file's place.
          F.Check(WaitFor([&] { return fs::file_size(P + "VQXSrvc-Settings.xml") < 65536; }, 5000),
                  R + "the settings file was not made anew");
        } else {
          // The lists are fetched and saved whole in place of the gigantic files.
          F.Check(WaitFor(
                      [&] {
                        for (const std::string &name : lists)
                          if (fs::file_size(P + name) >= kGigantic) return false;
                        return true;
                      },
                      10000),
                  R + "the lists were not fetched anew");
        }
        // A page is taken: its task file is written, and (but for the default settings, which
        // print no unit's pages) its sheet printed.
        const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
        e2e::SendDatagram(lan, "127.0.0.1", kLanPort, e2e::LanPage(inc, date));
        close(lan);
        F.Check(
            WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S" + std::to_string(inc) + ".TXT"); },
                    10000),
            R + "no task file");
        if (!bSettings) F.Check(cupsd.Jobs(1, 30000).size() == 1, R + "the page was not printed");
      }
      const long iPeakKb = e2e::StatusKb(service.Pid(), "VmHWM");
      std::fprintf(stderr, "%speak memory %ld kB\n", R.c_str(), iPeakKb);
      F.Check(iPeakKb > 0 && iPeakKb < kPeakKbMax,
              R + "peak memory " + std::to_string(iPeakKb) + " kB");
      long ms = 0;
      const int code = service.Stop(5000, ms);
      F.Check(code == 0 && ms < 5000, R + "stop: exit code " + std::to_string(code) + " after " +
                                          std::to_string(ms) + " ms");
      const std::string sys = testsupport::ReceiveDatagrams(syslog, 100000);
      close(syslog);
      for (const std::string &name : run.Planted) {
        const std::string said = "\"" + P + name + "\" is larger than";
        const size_t n = e2e::Count(sys, said);
        F.Check(n == 1, R + name + ": said " + std::to_string(n) + " times in the syslog");
        if (!bSettings) {
          const auto asked = maker.Asked();
          F.Check(std::find(asked.begin(), asked.end(), name) != asked.end(),
                  R + name + " was not fetched");
        }
      }
    }
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// 1100 local addresses and a limit of 1024 descriptors: every syslog line goes out from each of
// the addresses, yet five pages sent one after another each get their task file and their
// printed sheet (the service that kept a socket per address ran out of descriptors, and pages
// were lost without a trace).
TEST(DaemonBoundedDescriptors, MoreLocalAddressesThanDescriptorsLoseNoPage) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    // 1100 more addresses on the network's own interface.
    {
      const std::string batch = folder + "-addresses.txt";
      std::ofstream out(batch);
      for (int i = 0; i < 1100; ++i)
        out << "addr add 10.98." << i / 250 << "." << 1 + i % 250 << "/32 dev vqx0\n";
      out.close();
      if (std::system(("ip -batch " + batch + " >/dev/null 2>&1").c_str()) != 0)
        return "cannot add the addresses";
    }
    tFaults F;
    const std::string P = folder + "/";
    const vqx::TDateTime now = vqx::Now();
    const std::string date = vqx::FormatDateTime("dd/mm/yy hh:nn", now);
    const std::string ymd = vqx::FormatDateTime("yyyymmdd", now);
    const std::string eventLog = "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", now) + ".txt";
    const int kPages = 5;
    const int kFirst = 9401;
    LayFolder(folder, ymd, kFirst);
    for (int i = 1; i < kPages; ++i) {
      const std::string qr = sheettest::Jpeg(40, 40);
      testsupport::WriteFile(P + "QR-" + ymd + "-INC" + std::to_string(kFirst + i) + ".jpg", qr);
    }
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::LanSettings(true));
    {
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      // The syslog lines' sources, taken off as they come.
      const int syslog = testsupport::BoundUdpReceiver("0.0.0.0", 514);
      const int rcvbuf = 8 << 20;
      setsockopt(syslog, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
      std::atomic<bool> bListening{true};
      std::set<uint32_t> sources;
      std::thread listener([&] {
        while (bListening) {
          pollfd pfd{syslog, POLLIN, 0};
          if (poll(&pfd, 1, 100) <= 0) continue;
          char buf[2048];
          sockaddr_in from{};
          socklen_t len = sizeof from;
          if (recvfrom(syslog, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) > 0)
            sources.insert(from.sin_addr.s_addr);
        }
      });
      // The service (and, from here on, this test) may have 1024 descriptors, and no more.
      const rlimit limit{1024, 1024};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot set the descriptor limit";
      e2e::tService service;
      F.Check(service.Start(folder, {}, e2e::PrintingEnv(cupsd, map.Url())), "start");
      F.Check(WaitFor([] { return UdpPortBound(kLanPort); }, 20000), "the LAN port was not bound");
      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      std::vector<std::string> missing;
      for (int i = 0; i < kPages; ++i) {
        const int inc = kFirst + i;
        e2e::SendDatagram(lan, "127.0.0.1", kLanPort, e2e::LanPage(inc, date));
        // One page at a time, as a unit's pager brings them: each has its file before the next.
        const std::string task = P + "TASK-" + ymd + "-S" + std::to_string(inc) + ".TXT";
        if (!WaitFor([&] { return Exists(task); }, 15000)) missing.push_back(std::to_string(inc));
      }
      close(lan);
      F.Check(missing.empty(), "no task file for " + std::to_string(missing.size()) + " of " +
                                   std::to_string(kPages) + " pages");
      const size_t iJobs = cupsd.Jobs(kPages, 30000).size();
      F.Check(iJobs == kPages,
              std::to_string(iJobs) + " of " + std::to_string(kPages) + " sheets printed");
      // Each page's lines are in the event log (its "printed on" line follows its sheet).
      int iPrinted = 0;
      WaitFor(
          [&] {
            const std::string log = e2e::ReadFile(P + eventLog);
            iPrinted = static_cast<int>(e2e::Count(log, " printed on '"));
            return iPrinted >= kPages;
          },
          10000);
      F.Check(iPrinted == kPages,
              std::to_string(iPrinted) + " pages said printed in the event log");
      long ms = 0;
      const int code = service.Stop(20000, ms);
      F.Check(code == 0, "stop: exit code " + std::to_string(code));
      bListening = false;
      listener.join();
      close(syslog);
      // From the network's own address and each of the 1100.
      F.Check(sources.size() == 1101,
              "syslog lines came from " + std::to_string(sources.size()) + " addresses");
    }
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// A file of kept pages as a stop writes it: one entry per page, its number the byte it begins at
// plus one.
class tKeptFileWriter {
public:
  explicit tKeptFileWriter(const std::string &sPath)
      : Out_(sPath, std::ios::binary | std::ios::trunc) {}
  void Page(const std::string &sPage) {
    const std::string head =
        "PAGE " + std::to_string(iAt_ + 1) + " UDP " + std::to_string(sPage.size()) + "\n";
    Out_ << head << sPage << "\n";
    iAt_ += static_cast<long>(head.size() + sPage.size() + 1);
  }
  bool Close() {
    Out_.close();
    return !Out_.fail();
  }

private:
  std::ofstream Out_;
  long iAt_ = 0;
};

// The kept pages a stop left: 20,000 of them (a stop during a flood), 40 real pages among pages
// the road drops at once. The LAN port is bound and a new page filed within 1 s of the start and
// of its sending (3 s in the sanitizer build), as kept pages take turns with new ones; every kept
// real page's Pelvane run is then made exactly once, and the file goes once all are handed on.
// The service that read every kept page before it bound its port and handed them all on ahead of
// new pages filed the new page minutes late.
TEST(DaemonKeptPages, ManyKeptPagesHoldNeitherTheStartNorANewPageUp) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    const e2e::tDay day;
#if defined(__SANITIZE_ADDRESS__)
    const int kQuickMs = 3000;
#else
    const int kQuickMs = 1000;
#endif
    constexpr int kKept = 20000, kEvery = 500, kNew = 9901;
    LayFolder(folder, day.Ymd, kNew);
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::LanSettings(false));
    // Each run of Pelvane noted once.
    e2e::StandInPelvane(P, "echo \"$1\" >> runs.txt\n");
    std::vector<int> real;
    {
      tKeptFileWriter kept(P + "VQXSrvc-KeptPages.txt");
      for (int i = 0; i < kKept; ++i) {
        if (i % kEvery == 0) {
          real.push_back(9001 + i / kEvery);
          kept.Page(e2e::LanPage(real.back(), day.Date));
        } else {
          kept.Page("1908019 INFO: KEPT FILLER " + std::to_string(i));
        }
      }
      if (!kept.Close()) return "cannot write the kept pages";
    }
    e2e::tService service;
    const auto t0 = std::chrono::steady_clock::now();
    F.Check(service.Start(folder, {}, {{"CUPS_SERVER", P + "no-print-server"}}), "start");
    const bool bBound = WaitFor([] { return UdpPortBound(kLanPort); }, 10000);
    const long iBoundMs = Ms(t0);
    F.Check(bBound && iBoundMs <= kQuickMs,
            "the LAN port bound after " + std::to_string(iBoundMs) + " ms");
    // The new page comes once kept pages are being handed on.
    F.Check(WaitFor([&] { return Exists(day.TaskFile(P, real[0])); }, 10000),
            "the first kept page was not handed on");
    // The kept pages handed on so far: their DONE marks (-1 once the file is gone).
    const auto handedOn = [&] {
      if (!Exists(P + "VQXSrvc-KeptPages.txt")) return -1;
      const std::string kept = e2e::ReadFile(P + "VQXSrvc-KeptPages.txt");
      int n = 0;
      for (size_t at = kept.find("\nDONE "); at != std::string::npos;
           at = kept.find("\nDONE ", at + 1))
        ++n;
      return n;
    };
    e2e::tLanSender lan;
    const int iBefore = handedOn();
    const auto tSent = std::chrono::steady_clock::now();
    F.Check(lan.Send(e2e::LanPage(kNew, day.Date)), "the new page was not sent");
    const bool bFiled = WaitFor([&] { return Exists(day.TaskFile(P, kNew)); }, 30000);
    const long iFiledMs = Ms(tSent);
    const int iAfter = handedOn();
    F.Check(bFiled && iFiledMs <= kQuickMs, "the new page " + std::string(bFiled ? "" : "not ") +
                                                "filed after " + std::to_string(iFiledMs) + " ms");
    // It took its turn beside the kept pages, not behind those still waiting (the few handed on
    // meanwhile are those of the time the page took to be read and seen filed here).
    F.Check(iBefore >= 0 && iAfter >= 0 && iAfter - iBefore <= (kKept - iBefore) / 4,
            "kept pages handed on before the new page was filed: " + std::to_string(iBefore) +
                " when it was sent, " + std::to_string(iAfter) + " when it was filed (-1: all)");
    // Every kept page is handed on, then the file goes.
    F.Check(WaitFor([&] { return !Exists(P + "VQXSrvc-KeptPages.txt"); }, 240000),
            "the kept pages were not all handed on in 240 s");
    const std::string runs = e2e::ReadFile(P + "runs.txt");
    std::string wrong;
    for (const int inc : real) {
      const std::string name = day.Stem(inc) + ".TXT\n";
      const size_t n = e2e::Count(runs, name);
      if (n != 1) wrong += " S" + std::to_string(inc) + " (" + std::to_string(n) + ")";
    }
    F.Check(wrong.empty(), "kept pages whose run was not made exactly once:" + wrong);
    long ms = 0;
    F.Check(service.Stop(service.StopSettings().TimeoutMs, ms) == 0, "the stop");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// A file of kept pages beyond what any stop keeps: a 4 GB sparse one, and one of 4 million tiny
// pages. The start sets it aside whole (renamed, not read, named in the event log): the LAN port
// is bound within 1 s (3 s in the sanitizer build), peak memory stays under 100 MB (150 MB
// there), a new page is filed within 5 s, and SIGTERM ends the service within the unit's stop
// time-out, its page lost nowhere. The service that read such a file whole held gigabytes and
// did not bind its port in 20 s.
TEST(DaemonKeptPages, AKeptPagesFileBeyondWhatAStopKeepsIsSetAsideUnread) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    const e2e::tDay day;
#if defined(__SANITIZE_ADDRESS__)
    const long kPeakKbMax = 150 * 1024;
    const int kBoundMs = 3000;
#else
    const long kPeakKbMax = 100 * 1024;
    const int kBoundMs = 1000;
#endif
    const struct {
      const char *Name;
      std::function<bool(const std::string &)> Plant;
    } cases[] = {
        {"4 GB sparse",
         [](const std::string &sPath) { return PlantSparse(sPath, off_t{4} << 30); }},
        {"4 million tiny pages",
         [](const std::string &sPath) {
           tKeptFileWriter kept(sPath);
           for (int i = 0; i < 4000000; ++i) kept.Page("1908019 X" + std::to_string(i));
           return kept.Close();
         }},
    };
    int inc = 9950;
    for (const auto &c : cases) {
      const std::string R = std::string(c.Name) + ": ";
      ++inc;
      LayFolder(folder, day.Ymd, inc);
      testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::LanSettings(false));
      if (!c.Plant(P + "VQXSrvc-KeptPages.txt")) return R + "cannot plant the file";
      const auto planted = fs::file_size(P + "VQXSrvc-KeptPages.txt");
      e2e::tService service;
      const auto t0 = std::chrono::steady_clock::now();
      F.Check(service.Start(folder, {}, {{"CUPS_SERVER", P + "no-print-server"}}), R + "start");
      const bool bBound = WaitFor([] { return UdpPortBound(kLanPort); }, 20000);
      const long iBoundMs = Ms(t0);
      F.Check(bBound && iBoundMs <= kBoundMs,
              R + "the LAN port bound after " + std::to_string(iBoundMs) + " ms");
      e2e::tLanSender lan;
      const auto tSent = std::chrono::steady_clock::now();
      F.Check(lan.Send(e2e::LanPage(inc, day.Date)), R + "the page was not sent");
      const bool bFiled = WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 5000);
      F.Check(bFiled,
              R + "the new page was not filed within 5 s (" + std::to_string(Ms(tSent)) + " ms)");
      const long iPeakKb = e2e::StatusKb(service.Pid(), "VmHWM");
      F.Check(iPeakKb > 0 && iPeakKb < kPeakKbMax,
              R + "peak memory " + std::to_string(iPeakKb) + " kB");
      long ms = 0;
      const int code = service.Stop(service.StopSettings().TimeoutMs, ms);
      F.Check(code == 0 && ms < service.StopSettings().TimeoutMs,
              R + "the stop: exit code " + std::to_string(code) + " after " + std::to_string(ms) +
                  " ms");
      // Set aside whole under a name of its own, and said so.
      std::string setAside;
      for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("VQXSrvc-KeptPages-SetAside-"))
          setAside = e.path().filename().string();
      F.Check(
          !setAside.empty() && fs::file_size(P + setAside) == planted,
          R + "the file was not set aside whole: " +
              (setAside.empty() ? "none"
                                : setAside + " of " + std::to_string(fs::file_size(P + setAside))));
      const std::string log = e2e::ReadFile(P + e2e::EventLogName());
      F.Check(!setAside.empty() &&
                  log.find("set aside whole, unread, as \"" + setAside + "\"") != std::string::npos,
              R + "the event log does not name the file set aside");
      F.Check(!Exists(P + "VQXSrvc-KeptPages.txt"), R + "a file of kept pages is left");
    }
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
