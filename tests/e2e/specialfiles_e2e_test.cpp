// The built service with FIFOs planted under the names of files it opens in its program folder
// (its logs, a debug trace, the reference lists, its settings), inside a private network with a
// private print server: nothing waits on them, the inputs are bound, pages are printed, a stop
// is quick, and one syslog line per name says what was refused.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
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
using e2e::ReadFile;
using e2e::WaitFor;

using e2e::tFaults;

// How many syslog lines say that sPath was refused as no plain file.
int RefusalLines(const std::string &sSyslog, const std::string &sPath) {
  int n = 0;
  const std::string said = "\"" + sPath + "\" is no plain file";
  for (size_t at = sSyslog.find(said); at != std::string::npos; at = sSyslog.find(said, at + 1))
    ++n;
  return n;
}

// FIFOs in the program folder P under Names (any file there before is removed); false when one
// cannot be made.
bool PlantFifos(const std::string &P, const std::vector<std::string> &Names) {
  for (const std::string &name : Names) {
    fs::remove(P + name);
    if (mkfifo((P + name).c_str(), 0644) != 0) return false;
  }
  return true;
}

// One run of the service with FIFOs planted under names it opens.
struct tRun {
  const char *Run;
  std::vector<std::string> Fifos;       // planted before the start
  std::vector<std::string> LaterFifos;  // planted once it runs
  std::vector<std::string> Replaced;    // saved whole in the FIFO's place
};

// What a run left of each name planted, checked into F: the FIFO still there, or the file saved
// whole in its place (a list fetched from the maker's host); one syslog line of sSyslog named it.
void CheckPlanted(tFaults &F, const tRun &Run, const std::string &P, const std::string &sSyslog,
                  const std::vector<std::string> &Fetched) {
  const std::string R = std::string(Run.Run) + ": ";
  std::vector<std::string> planted = Run.Fifos;
  planted.insert(planted.end(), Run.LaterFifos.begin(), Run.LaterFifos.end());
  for (const std::string &name : planted) {
    const bool bReplaced =
        std::find(Run.Replaced.begin(), Run.Replaced.end(), name) != Run.Replaced.end();
    const auto kind = fs::symlink_status(P + name).type();
    F.Check(kind == (bReplaced ? fs::file_type::regular : fs::file_type::fifo),
            R + name + (bReplaced ? " was not replaced" : " is no longer a FIFO"));
    if (bReplaced && name != "VQXSrvc-Settings.xml")
      F.Check(std::find(Fetched.begin(), Fetched.end(), name) != Fetched.end(),
              R + name + " was not fetched");
    const int said = RefusalLines(sSyslog, P + name);
    F.Check(said == 1, R + name + ": said " + std::to_string(said) + " times in the syslog");
  }
}

// FIFOs under the day's event log, the page parser's debug trace and the three reference lists
// before the start, and under the LAN listen log (which the start clears) once it runs; then (a
// second run) under the settings file. The lists and the settings are taken for missing files:
// the lists are fetched from the maker's host and the settings made from the defaults, each
// saved whole in the FIFO's place. The LAN port is bound, a page sent is printed (in the second
// run once the settings are edited in place), and SIGTERM ends the service at once. Every wait
// is bounded, so a service held up by a FIFO fails the test.
TEST(DaemonSpecialFiles, FifosUnderTheNamesItOpensHoldNothingUp) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    const e2e::tDay day;
    const std::vector<std::string> lists = {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"};
    const std::string eventLog = e2e::EventLogName();
    const tRun runs[] = {
        {"logs, trace and lists",
         {eventLog, "D!VQXService-ORQLib.ParseRawTextToGRNPage.txt", lists[0], lists[1], lists[2]},
         {"VQXSRVC-UDPListen.txt"},
         lists},
        {"settings", {"VQXSrvc-Settings.xml"}, {}, {"VQXSrvc-Settings.xml"}},
    };
    int inc = 9100;
    for (const tRun &run : runs) {
      ++inc;
      const std::string R = std::string(run.Run) + ": ";
      fs::remove_all(folder);
      e2e::LayLanFolder(folder, true);
      day.SeedQR(P, inc, sheettest::Jpeg(40, 40));
      if (!PlantFifos(P, run.Fifos)) return "cannot plant the FIFOs of " + R;
      e2e::tListServer maker;
      if (!maker.Ok()) return "no reference-file server";
      e2e::tPrintPeers peers;
      if (!peers.Error().empty()) return peers.Error();
      const int syslog = e2e::SyslogReceiver(4 << 20);
      e2e::tService service;
      e2e::CheckStarted(F, service, folder, peers.Env(), R);
      if (!PlantFifos(P, run.LaterFifos)) return "cannot plant the later FIFOs of " + R;
      if (run.Fifos.front() == "VQXSrvc-Settings.xml") {
        // The defaults took the FIFO's place; the units to print are then edited in.
        F.Check(fs::is_regular_file(fs::symlink_status(P + "VQXSrvc-Settings.xml")),
                R + "the settings file was not made");
        e2e::RewriteInPlace(P + "VQXSrvc-Settings.xml", e2e::LanSettings(true));
        F.Check(WaitFor(
                    [&] {
                      return ReadFile(P + eventLog).find("\"VQXSRVC-SETTINGS.XML\" changed.") !=
                             std::string::npos;
                    },
                    10000),
                R + "the edited settings were not applied");
      }
      e2e::tLanSender().Send(e2e::LanPage(inc, day.Date));
      F.Check(peers.Cupsd.Jobs(1, 30000).size() == 1, R + "the page was not printed");
      F.Check(WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 10000), R + "no task file");
      e2e::CheckStopped(F, service, R, 10000);
      CheckPlanted(F, run, P, testsupport::ReceiveDatagrams(syslog, 100000), maker.Asked());
      close(syslog);
    }
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
