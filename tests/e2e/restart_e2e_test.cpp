// A restart of the service (a stop as the service manager makes it, then a start on the same
// program folder) is no outage: the PDW decoder's log is read on from where the stop left it,
// and the serial line opens again while its far end stays open.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/compat.h"
#include "harness.h"
#include "peers.h"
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

// The incidents of [iFirst, iFirst + iCount) for which bFault holds, as "S7103 S7110"; empty when
// none.
std::string Which(int iFirst, int iCount, const std::function<bool(int)> &bFault) {
  std::string out;
  for (int inc = iFirst; inc < iFirst + iCount; ++inc)
    if (bFault(inc)) out += (out.empty() ? "S" : " S") + std::to_string(inc);
  return out;
}

// The settings of a service that prints nothing and takes every unit's pages, with its inputs as
// Inputs says.
std::string QuietSettings(std::vector<std::pair<std::string, std::string>> Inputs) {
  Inputs.insert(Inputs.end(), {{"PrintTestPageAtStartup", "False"},
                               {"EnablePrinting", "False"},
                               {"ProcessORQUnits", "*"},
                               {"HomeUnit", "QHB"},
                               {"DaysOfLogFilesRetained", "7"}});
  return e2e::SettingsText(Inputs);
}

// The stop as the service manager makes it, with the unit's stop time-out: the exit code.
int StopAsManager(e2e::tService &Service) {
  long ms = 0;
  return Service.Stop(Service.StopSettings().TimeoutMs, ms);
}

// The heartbeat of a start in sFolder, the ones of an earlier run removed first.
bool StartedWithHeartbeat(e2e::tService &Service, const std::string &sFolder) {
  fs::remove(sFolder + "/VQXSRVC-Heartbeat.txt");
  return Service.Start(sFolder) && e2e::Heartbeat(sFolder + "/");
}

// The decoder appends 60 pages to today's PDW log, 20 ms apart, and the service is stopped and
// started again after the 20th, while the log goes on growing: every page is filed once (the
// day's PDW page file names each exactly once).
TEST(DaemonRestart, PdwLinesWrittenWhileTheServiceRestartsAreAllFiledOnce) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    tFaults F;
    constexpr int kFirst = 7101, kPages = 60, kStopAfter = 20;
    const std::string P = folder + "/";
    fs::remove_all(folder);  // nothing an earlier test left here
    e2e::LayProgramFolder(folder);
    fs::remove(P + "Pelvane");  // the task files are what is counted here
    fs::create_directories(P + "pdw");
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                           QuietSettings({{"UDPListenPort", "0"},
                                          {"ProcessZellicoTCPFeed", "False"},
                                          {"WWWHost", "127.0.0.1"},
                                          {"PDWLogPath", P + "pdw"}}));
    const e2e::tDay day;
    const auto filed = [&](int inc) { return Exists(P + day.Stem(inc) + ".TXT"); };
    const auto taskFiles = [&] {
      size_t n = 0;
      for (int inc = kFirst; inc < kFirst + kPages; ++inc) n += filed(inc);
      return n;
    };

    std::atomic<int> written{0};
    std::thread decoder;
    {
      e2e::tService service;
      if (!StartedWithHeartbeat(service, folder)) return "first start: " + service.Output();
      // The reader follows the log from the first line on.
      e2e::AppendPdwLine(P + "pdw", e2e::PageText("S" + std::to_string(kFirst), day.Date));
      written = 1;
      F.Check(WaitFor([&] { return filed(kFirst); }, 10000), "the first PDW page is not filed");
      decoder = std::thread([&] {
        for (int inc = kFirst + 1; inc < kFirst + kPages; ++inc) {
          e2e::AppendPdwLine(P + "pdw", e2e::PageText("S" + std::to_string(inc), day.Date));
          ++written;
          usleep(20000);
        }
      });
      WaitFor([&] { return written >= kStopAfter; }, 10000);
      const int code = StopAsManager(service);
      F.Check(code == 0, "the stop: exit code " + std::to_string(code));
      F.Check(written < kPages, "the log had stopped growing before the service stopped");
    }
    {
      e2e::tService service;
      if (!StartedWithHeartbeat(service, folder)) {
        decoder.join();
        return F.Text() + "second start: " + service.Output();
      }
      decoder.join();
      WaitFor([&] { return taskFiles() == kPages; }, 20000);
      const int code = StopAsManager(service);
      F.Check(code == 0, "the second stop: exit code " + std::to_string(code));
    }
    F.Check(taskFiles() == kPages, std::to_string(taskFiles()) + " of " + std::to_string(kPages) +
                                       " pages filed, none for " +
                                       Which(kFirst, kPages, [&](int inc) { return !filed(inc); }));
    const std::string pages = ReadFile(P + "PDWPages-" + day.Ymd + ".txt");
    const std::string twice = Which(kFirst, kPages, [&](int inc) {
      return Count(pages, "INC:S" + std::to_string(inc) + " ") > 1;
    });
    F.Check(twice.empty(), "pages handled more than once: " + twice);
    if (!F.Text().empty()) return F.Text() + "--- event log:\n" + EventLogs(folder);
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// The decoder's line is a pseudo-terminal whose far end stays open (a decoder bridged through a
// relay). The service is stopped and started again: the page the decoder sends after the start
// is filed. The service runs without the administrator's right to open a line another program
// claimed, as under its own account.
TEST(DaemonRestart, TheSerialLineOpensAgainAfterARestart) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0)
      return "the administrator's right cannot be dropped";
    fs::remove_all(folder);  // nothing an earlier test left here
    e2e::LayProgramFolder(folder);
    fs::remove(P + "Pelvane");
    const std::string taskTypes = ReadFile(P + "TaskTypes.xml");
    e2e::tSerialLine serial(folder);
    if (!serial.Ok()) return "no pseudo-terminal pair";
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                           QuietSettings({{"SerialComms", serial.ServiceEnd() + ",57600,N,8,1"},
                                          {"ProcessZellicoTCPFeed", "True"},
                                          {"WWWHost", "127.0.0.1"},
                                          {"UDPListenPort", "0"}}));
    const e2e::tDay day;
    // One run: the service's serial page goes out on UDP, and the maker relays it back over the
    // feed, so it is filed.
    const auto run = [&](int iInc, const std::string &sWhat) {
      e2e::tFakeMaker maker(taskTypes);
      if (!maker.Ok() || !maker.ListenUdp()) {
        F.Check(false, sWhat + ": the fake maker cannot listen");
        return;
      }
      e2e::tService service;
      if (!StartedWithHeartbeat(service, folder)) {
        F.Check(false, sWhat + ": no start: " + service.Output());
        return;
      }
      F.Check(WaitFor([&] { return maker.Connected(); }, 10000),
              sWhat + ": the feed is not connected");
      const std::string page = e2e::PageText("S" + std::to_string(iInc), day.Date);
      // The decoder repeats the page until it is filed: the line may open a moment after the
      // heartbeat.
      int turn = 0;
      const bool bFiled = WaitFor(
          [&] {
            if (turn++ % 50 == 0)
              serial.Write("<CAPCODE=1908019/>\r\n<MSG>" + page + "</MSG>\r\n</PAGE>\r\n");
            return Exists(P + day.Stem(iInc) + ".TXT");
          },
          15000);
      F.Check(bFiled, sWhat + ": the serial page is not filed");
      F.Check(StopAsManager(service) == 0, sWhat + ": the stop");
    };
    run(7201, "before the restart");
    run(7202, "after the restart");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
