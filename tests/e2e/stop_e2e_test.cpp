// The service stopped in the middle of its work as the service manager stops its unit (with the
// KillMode, KillSignal and stop time-out of the unit its install writes), then started again on
// the same program folder: every page ends as it would have without the stop, and none is
// handled twice.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "steps.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Count;
using e2e::EventLogs;
using e2e::Exists;
using e2e::ReadFile;
using e2e::tFaults;
using e2e::WaitFor;

// The numbers n of the lines "<sHead><n><sTail>" of a log, in order.
std::vector<int> Counts(const std::string &sLog, const std::string &sHead,
                        const std::string &sTail) {
  std::vector<int> out;
  const std::regex line(sHead + "(\\d+)" + sTail);
  for (std::sregex_iterator it(sLog.begin(), sLog.end(), line), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1].str()));
  return out;
}

// The counts a stop's or start's line on the runs left gives for iLeft runs: none when there are
// none.
std::vector<int> RunsSaid(size_t iLeft) {
  return iLeft == 0 ? std::vector<int>{} : std::vector<int>{static_cast<int>(iLeft)};
}

std::string Join(const std::vector<int> &Numbers) {
  std::string out;
  for (const int n : Numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out.empty() ? "none" : out;
}

// The incidents of [iFirst, iFirst + iCount) for which bFault holds, as "S7003 S7010-S7012"; empty
// when none.
std::string Which(int iFirst, int iCount, const std::function<bool(int)> &bFault) {
  std::string out;
  for (int inc = iFirst; inc < iFirst + iCount; ++inc) {
    if (!bFault(inc)) continue;
    int last = inc;
    while (last + 1 < iFirst + iCount && bFault(last + 1)) ++last;
    out += (out.empty() ? "S" : " S") + std::to_string(inc) +
           (last > inc ? "-S" + std::to_string(last) : "");
    inc = last;
  }
  return out;
}

// A title or file name of the page's PDF: the stem, with the page's zone when it has one.
bool IsPdfOf(const std::string &sName, const std::string &sStem) {
  return sName == sStem + ".PDF" || (sName.starts_with(sStem + "-") && sName.ends_with(".PDF"));
}

// Starts the service and waits until it is up and its LAN listener takes pages.
bool Started(e2e::tService &Service, const std::string &sFolder,
             const std::map<std::string, std::string> &Env) {
  const std::string P = sFolder + "/";
  for (const char *f : {"VQXSRVC-Heartbeat.txt", "VQXSRVC-UDPListen-Heartbeat.txt"})
    fs::remove(P + f);
  return Service.Start(sFolder, {}, Env) &&
         WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000) &&
         WaitFor(
             [&] {
               return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                      std::string::npos;
             },
             5000);
}

// Waits until Progress() reaches iWant; gives up once it has not moved for iStallMs, or after
// iMaxMs. The last value.
size_t WaitForProgress(const std::function<size_t()> &Progress, size_t iWant, int iStallMs,
                       int iMaxMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto moved = start;
  size_t last = Progress();
  while (last < iWant && Clock::now() - moved < std::chrono::milliseconds(iStallMs) &&
         Clock::now() - start < std::chrono::milliseconds(iMaxMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = Progress();
    if (now != last) moved = Clock::now();
    last = now;
  }
  return last;
}

std::string InNetwork(const std::function<std::string()> &fn) {
  return testsupport::InPrivateNetwork([&]() -> std::string {
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    return fn();
  });
}

// 60 pages on the LAN input back to back and the stop 0.2 s after the last, while most of them
// are still on their way; the next start on the same folder ends them all: each page has its task
// file, its sound PDF from Pelvane and its sheet printed, each exactly once.
TEST(DaemonStop, AStopRightAfterABurstOfLanPagesLosesNoneAndHandlesNoneTwice) {
#ifndef VQX_PELVANE_PROGRAM
  GTEST_SKIP() << "Pelvane is not built";
#endif
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    constexpr int kFirst = 7001, kPages = 60;
    const std::string P = folder + "/";
    fs::remove_all(folder);  // nothing an earlier test left here
    e2e::LayLanFolder(folder, true);
    const e2e::tDay day;
    // The QR pictures of the service's sheet and of Pelvane's, so nothing is fetched.
    const std::string qr = sheettest::Jpeg(40, 40);
    for (int inc = kFirst; inc < kFirst + kPages; ++inc) day.SeedQR(P, inc, qr);
    {
      e2e::tPrintPeers peers;
      if (!peers.Error().empty()) return peers.Error();
      const std::map<std::string, std::string> env = peers.Env();
      const auto taskFiles = [&] {
        size_t n = 0;
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          n += Exists(P + day.Stem(inc) + ".TXT");
        return n;
      };
      const auto done = [&] {
        const std::string log = EventLogs(folder);
        return "task files " + std::to_string(taskFiles()) + ", sheets " +
               std::to_string(peers.Cupsd.Jobs(0, 0).size()) + ", runs saved " +
               std::to_string(Count(log, ".TXT' saved.")) + ", the event log's stop lines: " +
               Join(Counts(log, "STOP:", " page\\(s\\) handed on during the stop\\.")) +
               " page(s) handed on during the stop, " +
               Join(Counts(log, "STOP:", " Pelvane run\\(s\\) left for the next start\\.")) +
               " run(s) left";
      };
      std::string mode, atStop;
      size_t iRunsLeft = 0;  // the pages filed by the stop whose run was not made
      {
        e2e::tService service;
        if (!Started(service, folder, env)) return "first start: " + service.Output();
        mode = service.StopSettings().KillMode;
        const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          F.Check(e2e::SendDatagram(lan, "127.0.0.1", 15167, e2e::LanPage(inc, day.Date)),
                  "page " + std::to_string(inc) + " not sent");
        close(lan);
        usleep(200000);
        long ms = 0;
        const int code = service.Stop(service.StopSettings().TimeoutMs, ms);
        atStop = done();
        // The stop came while pages were still on their way: it handed some on or kept some.
        const std::string stopLog = EventLogs(folder);
        F.Check(!Counts(stopLog, "STOP:", " page\\(s\\) handed on during the stop\\.").empty() ||
                    !Counts(stopLog, "STOP:", " page\\(s\\) not handed on in the stop's time kept")
                         .empty(),
                "the stop had no page to hand on or keep: " + atStop);
        F.Check(code == 0, "the stop (KillMode=" + mode + "): exit code " + std::to_string(code) +
                               " after " + std::to_string(ms) + " ms");
        // The stop names the runs left, the runs of the pages it handed on among them.
        iRunsLeft = taskFiles() - Count(EventLogs(folder), ".TXT' saved.");
        const std::vector<int> said =
            Counts(EventLogs(folder), "STOP:", " Pelvane run\\(s\\) left for the next start");
        F.Check(said == RunsSaid(iRunsLeft), "the stop says " + Join(said) + " run(s) left, " +
                                                 std::to_string(iRunsLeft) + " were left");
      }
      {
        e2e::tService service;
        if (!Started(service, folder, env)) return F.Text() + "second start: " + service.Output();
        // Each page's task file, sheet and run; a service that has lost pages stops moving.
        WaitForProgress(
            [&] {
              return taskFiles() + peers.Cupsd.Jobs(0, 0).size() +
                     Count(EventLogs(folder), ".TXT' saved.");
            },
            3 * kPages, 15000, 120000);
        sleep(1);  // a page handled twice would show by now
        long ms = 0;
        const int code = service.Stop(service.StopSettings().TimeoutMs, ms);
        F.Check(code == 0, "the second stop: exit code " + std::to_string(code));
      }
      const std::vector<int> resumed =
          Counts(EventLogs(folder), "START:", " Pelvane run\\(s\\) left by the last run\\.");
      F.Check(resumed == RunsSaid(iRunsLeft), "the next start says " + Join(resumed) +
                                                  " run(s) left, " + std::to_string(iRunsLeft) +
                                                  " were left");
      const std::string head = "KillMode=" + mode + "; at the stop: " + atStop + "; in the end: ";
      F.Check(taskFiles() == kPages, head + std::to_string(taskFiles()) + " of " +
                                         std::to_string(kPages) + " task files, none for " +
                                         Which(kFirst, kPages, [&](int inc) {
                                           return !Exists(P + day.Stem(inc) + ".TXT");
                                         }));
      const std::string wrongText = Which(kFirst, kPages, [&](int inc) {
        return Exists(P + day.Stem(inc) + ".TXT") &&
               ReadFile(P + day.Stem(inc) + ".TXT") != e2e::LanPage(inc, day.Date);
      });
      F.Check(wrongText.empty(), "task files with another text: " + wrongText);

      std::map<int, std::string> pdfs;
      for (const auto &e : fs::directory_iterator(folder))
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          if (IsPdfOf(e.path().filename().string(), day.Stem(inc))) pdfs[inc] = e.path().string();
      const std::string noPdf = Which(kFirst, kPages, [&](int inc) { return !pdfs.count(inc); });
      F.Check(noPdf.empty(), head + std::to_string(pdfs.size()) + " PDFs, none for " + noPdf);
      const std::string unsound = Which(kFirst, kPages, [&](int inc) {
        return pdfs.count(inc) && sheettest::RunTool({"qpdf", "--check", pdfs[inc]}) != 0;
      });
      F.Check(unsound.empty(), "PDFs that fail qpdf --check: " + unsound);

      const auto jobs = peers.Cupsd.Jobs(0, 0);
      std::map<int, int> printed;
      for (const auto &job : jobs)
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          printed[inc] += IsPdfOf(job.Title, day.Stem(inc));
      F.Check(jobs.size() == kPages, head + std::to_string(jobs.size()) + " sheets printed for " +
                                         std::to_string(kPages) + " pages");
      const std::string notPrinted =
          Which(kFirst, kPages, [&](int inc) { return printed[inc] == 0; });
      F.Check(notPrinted.empty(), "pages without a printed sheet: " + notPrinted);
      const std::string printedTwice =
          Which(kFirst, kPages, [&](int inc) { return printed[inc] > 1; });
      F.Check(printedTwice.empty(), "pages printed more than once: " + printedTwice);

      const std::string log = EventLogs(folder);
      const std::string linesTwice = Which(kFirst, kPages, [&](int inc) {
        return Count(log, " DIN" + std::to_string(inc) + " printed on ") > 1 ||
               Count(log, "'" + day.Stem(inc) + ".TXT' saved.") > 1;
      });
      F.Check(linesTwice.empty(),
              "pages whose sheet or Pelvane run the event log names more than once: " + linesTwice);
      const std::string notSaved = Which(kFirst, kPages, [&](int inc) {
        return Count(log, "'" + day.Stem(inc) + ".TXT' saved.") == 0;
      });
      F.Check(notSaved.empty(), "pages without a saved Pelvane run: " + notSaved);
      F.Check(!Exists(P + "VQXSrvc-PelvaneRuns.txt"),
              "runs are still listed: " + ReadFile(P + "VQXSrvc-PelvaneRuns.txt"));
    }
    // The print server and the services are gone: nothing of theirs is left.
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// The lines of a text.
std::vector<std::string> Lines(const std::string &sText) {
  std::vector<std::string> out;
  std::istringstream in(sText);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// 30 pages while a stand-in Pelvane takes 1 s a run, and the stop 5 s after the last page, with a
// run under way: the stop cuts that run short and leaves it and the waiting ones. The event log's
// STOP and the next START name exactly the runs not made, no "saved" line names a run that was
// not made, and after the next start every page's run has been made exactly once.
TEST(DaemonStop, AStopWhilePelvaneRunsLeavesExactlyTheRunsNotMade) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    constexpr int kFirst = 7101, kPages = 30;
    const std::string P = folder + "/";
    fs::remove_all(folder);  // nothing an earlier test left here
    e2e::LayProgramFolder(folder);
    // Notes each run as it starts and as it ends; the second start's runs are quick.
    testsupport::WriteFile(P + "Pelvane",
                           "#!/bin/sh\necho \"start $1\" >> runs.txt\n"
                           "if [ -e pelvane-quick ]; then sleep 0.05; else sleep 1; fi\n"
                           "echo \"end $1\" >> runs.txt\n");
    chmod((P + "Pelvane").c_str(), 0755);
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::LanSettings(false));
    const e2e::tDay day;
    const std::map<std::string, std::string> env = {{"CUPS_SERVER", P + "no-print-server"}};
    const auto file = [&](int inc) { return day.Stem(inc) + ".TXT"; };
    const auto runs = [&] { return ReadFile(P + "runs.txt"); };
    const auto made = [&](const std::string &sRuns, int inc) {
      return Count(sRuns, "end " + file(inc) + "\n");
    };

    std::string mode, runsAtStop, logAtStop;
    {
      e2e::tService service;
      if (!Started(service, folder, env)) return "first start: " + service.Output();
      mode = service.StopSettings().KillMode;
      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      for (int inc = kFirst; inc < kFirst + kPages; ++inc)
        F.Check(e2e::SendDatagram(lan, "127.0.0.1", 15167, e2e::LanPage(inc, day.Date)),
                "page " + std::to_string(inc) + " not sent");
      close(lan);
      const auto sent = std::chrono::steady_clock::now();
      F.Check(WaitFor(
                  [&] {
                    for (int inc = kFirst; inc < kFirst + kPages; ++inc)
                      if (!Exists(P + file(inc))) return false;
                    return true;
                  },
                  20000),
              "not every page has its task file");
      std::this_thread::sleep_until(sent + std::chrono::seconds(5));
      // The stop comes while a run is under way (between two runs, only for a moment, none is).
      F.Check(WaitFor(
                  [&] {
                    const auto lines = Lines(runs());
                    return !lines.empty() && lines.back().starts_with("start ");
                  },
                  3000),
              "no run under way at the stop");
      long ms = 0;
      const int code = service.Stop(service.StopSettings().TimeoutMs, ms);
      F.Check(code == 0, "the stop (KillMode=" + mode + "): exit code " + std::to_string(code) +
                             " after " + std::to_string(ms) + " ms");
      runsAtStop = runs();
      logAtStop = EventLogs(folder);
    }
    int iMade = 0;
    for (int inc = kFirst; inc < kFirst + kPages; ++inc) iMade += made(runsAtStop, inc) > 0;
    const int iLeft = kPages - iMade;
    const std::string head = "KillMode=" + mode + ", " + std::to_string(iMade) + " of " +
                             std::to_string(kPages) + " runs made before the stop: ";
    F.Check(iMade > 0 && iLeft > 1, head + "the stop did not come while runs were waiting");
    const std::vector<int> stopCounts =
        Counts(logAtStop, "STOP:", " Pelvane run\\(s\\) left for the next start\\.");
    F.Check(stopCounts == std::vector<int>{iLeft}, head + "the stop says " + Join(stopCounts) +
                                                       " run(s) left, " + std::to_string(iLeft) +
                                                       " were left");
    const std::string savedNotMade = Which(kFirst, kPages, [&](int inc) {
      return made(runsAtStop, inc) == 0 && Count(logAtStop, "'" + file(inc) + "' saved.") > 0;
    });
    const std::string cut = Which(kFirst, kPages, [&](int inc) {
      return made(runsAtStop, inc) == 0 && Count(runsAtStop, "start " + file(inc) + "\n") > 0;
    });
    F.Check(savedNotMade.empty(), head + "\"saved\" lines for runs not made: " + savedNotMade +
                                      " (cut short by the stop: " + cut + ")");

    testsupport::WriteFile(P + "pelvane-quick", "");
    {
      e2e::tService service;
      if (!Started(service, folder, env)) return F.Text() + "second start: " + service.Output();
      WaitForProgress([&] { return Count(runs(), "end "); }, kPages, 10000, 60000);
      usleep(300000);  // a run made twice would show by now
      long ms = 0;
      F.Check(service.Stop(service.StopSettings().TimeoutMs, ms) == 0, "the second stop");
    }
    const std::string log = EventLogs(folder);
    const std::vector<int> startCounts =
        Counts(log, "START:", " Pelvane run\\(s\\) left by the last run\\.");
    F.Check(startCounts == std::vector<int>{iLeft}, head + "the next start says " +
                                                        Join(startCounts) + " run(s) left, " +
                                                        std::to_string(iLeft) + " were left");
    const std::string all = runs();
    const std::string never = Which(kFirst, kPages, [&](int inc) { return made(all, inc) == 0; });
    F.Check(never.empty(),
            head + "runs never made: " + never + " (cut short by the stop: " + cut + ")");
    const std::string twice = Which(kFirst, kPages, [&](int inc) { return made(all, inc) > 1; });
    F.Check(twice.empty(), head + "runs made more than once: " + twice);
    F.Check(Count(all, "end ") == kPages, std::to_string(Count(all, "end ")) + " runs made for " +
                                              std::to_string(kPages) + " pages");
    F.Check(!Exists(P + "VQXSrvc-PelvaneRuns.txt"),
            "runs are still listed: " + ReadFile(P + "VQXSrvc-PelvaneRuns.txt"));
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// A TCP port on 127.0.0.1 that takes connections (the system completes them) and never answers
// nor closes them: a hung outside host.
class tHungHost {
public:
  tHungHost() {
    iFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(iFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(iFd_, 64) == 0 &&
        getsockname(iFd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
      iPort_ = ntohs(a.sin_port);
  }
  ~tHungHost() { close(iFd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(iPort_); }
  bool Listening() const { return iPort_ > 0; }

private:
  int iFd_ = -1;
  int iPort_ = 0;
};

// 30 pages while the page in hand waits on an outside peer that never answers, and the stop as
// the manager makes it 2 s after: a map host that takes the connection and never answers, then
// a frozen print server (SIGSTOP). The stop ends well inside the unit's stop time-out (its own
// clock cuts the page in hand short), and after the next start every page has its task file, a
// sound PDF from Pelvane and exactly one printed sheet.
TEST(DaemonStop, AHungMapHostOrFrozenPrintServerNeitherOverrunsTheStopNorLosesAPage) {
#ifndef VQX_PELVANE_PROGRAM
  GTEST_SKIP() << "Pelvane is not built";
#endif
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    constexpr int kPages = 30;
    // The margin the stop leaves under the unit's stop time-out.
    constexpr long kMarginMs = 5000;
    for (const bool bFrozenPrinter : {false, true}) {
      const std::string sCase = bFrozenPrinter ? "frozen print server: " : "hung map host: ";
      const int kFirst = bFrozenPrinter ? 7301 : 7201;
      const std::string P = folder + "/";
      fs::remove_all(folder);
      e2e::LayLanFolder(folder, true);
      const e2e::tDay day;
      const std::string qr = sheettest::Jpeg(40, 40);
      for (int inc = kFirst; inc < kFirst + kPages; ++inc) day.SeedQR(P, inc, qr);
      e2e::tPrintPeers peers;
      if (!peers.Error().empty()) return peers.Error();
      tHungHost hung;
      if (!hung.Listening()) return "no hung host";
      auto env = [&](bool bHung) -> std::map<std::string, std::string> {
        return e2e::PrintingEnv(peers.Cupsd, bHung ? hung.Url() : peers.Map.Url());
      };
      const auto taskFile = [&](int inc) { return P + day.Stem(inc) + ".TXT"; };
      long iStopMs = 0;
      int iTimeoutMs = 0;
      {
        e2e::tService service;
        if (!Started(service, folder, env(!bFrozenPrinter)))
          return sCase + "first start: " + service.Output();
        iTimeoutMs = service.StopSettings().TimeoutMs;
        if (bFrozenPrinter) kill(peers.Cupsd.Pid(), SIGSTOP);
        const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          F.Check(e2e::SendDatagram(lan, "127.0.0.1", 15167, e2e::LanPage(inc, day.Date)),
                  sCase + "page " + std::to_string(inc) + " not sent");
        close(lan);
        // The first page's road reaches the peer that does not answer.
        F.Check(WaitFor([&] { return Exists(taskFile(kFirst)); }, 10000),
                sCase + "the first page has no task file");
        sleep(2);
        const int code = service.Stop(iTimeoutMs, iStopMs);
        F.Check(code == 0 && iStopMs <= iTimeoutMs - kMarginMs,
                sCase + "the stop: exit code " + std::to_string(code) + " after " +
                    std::to_string(iStopMs) + " ms (the unit's limit " +
                    std::to_string(iTimeoutMs) + " ms, less a margin of " +
                    std::to_string(kMarginMs) + " ms)");
      }
      if (bFrozenPrinter) kill(peers.Cupsd.Pid(), SIGCONT);
      const std::string logAtStop = EventLogs(folder);
      {
        // The next start, with the peers answering.
        e2e::tService service;
        if (!Started(service, folder, env(false)))
          return F.Text() + sCase + "second start: " + service.Output();
        WaitForProgress(
            [&] {
              size_t n = peers.Cupsd.Jobs(0, 0).size() + Count(EventLogs(folder), ".TXT' saved.");
              for (int inc = kFirst; inc < kFirst + kPages; ++inc) n += Exists(taskFile(inc));
              return n;
            },
            3 * kPages, 15000, 120000);
        sleep(1);  // a page handled twice would show by now
        long ms = 0;
        F.Check(service.Stop(service.StopSettings().TimeoutMs, ms) == 0, sCase + "second stop");
      }
      const std::string head = sCase + "(the stop took " + std::to_string(iStopMs) + " ms) ";
      const std::string noTask =
          Which(kFirst, kPages, [&](int inc) { return !Exists(taskFile(inc)); });
      F.Check(noTask.empty(), head + "no task file for " + noTask);
      std::map<int, std::string> pdfs;
      for (const auto &e : fs::directory_iterator(folder))
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          if (IsPdfOf(e.path().filename().string(), day.Stem(inc))) pdfs[inc] = e.path().string();
      const std::string noPdf = Which(kFirst, kPages, [&](int inc) { return !pdfs.count(inc); });
      F.Check(noPdf.empty(), head + "no PDF for " + noPdf);
      const std::string unsound = Which(kFirst, kPages, [&](int inc) {
        return pdfs.count(inc) && sheettest::RunTool({"qpdf", "--check", pdfs[inc]}) != 0;
      });
      F.Check(unsound.empty(), head + "PDFs that fail qpdf --check: " + unsound);
      std::map<int, int> printed;
      for (const auto &job : peers.Cupsd.Jobs(0, 0))
        for (int inc = kFirst; inc < kFirst + kPages; ++inc)
          printed[inc] += IsPdfOf(job.Title, day.Stem(inc));
      const std::string notPrinted =
          Which(kFirst, kPages, [&](int inc) { return printed[inc] == 0; });
      F.Check(notPrinted.empty(), head + "pages without a printed sheet: " + notPrinted);
      const std::string twice = Which(kFirst, kPages, [&](int inc) { return printed[inc] > 1; });
      F.Check(twice.empty(), head + "pages printed more than once: " + twice);
      const std::string runsTwice = Which(kFirst, kPages, [&](int inc) {
        return Count(EventLogs(folder), "'" + day.Stem(inc) + ".TXT' saved.") > 1;
      });
      F.Check(runsTwice.empty(), head + "Pelvane runs made more than once: " + runsTwice);
      // The stop's lines count what it did: no page was handed on while the peer hung.
      const std::vector<int> handed =
          Counts(logAtStop, "STOP:", " page\\(s\\) handed on during the stop\\.");
      F.Check(handed.empty(), head + "the stop says " + Join(handed) + " page(s) handed on");
    }
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
