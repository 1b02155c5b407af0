// The built service with FIFOs planted under the names of files it opens in its program folder
// (its logs, a debug trace, the reference lists, its settings), inside a private network with a
// private print server: nothing waits on them, the inputs are bound, pages are printed, a stop
// is quick, and one syslog line per name says what was refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WaitFor;

using e2e::tFaults;

std::string Settings(const std::string &sProcessORQUnits) {
  return e2e::SettingsText({{"UDPListenPort", "15167"},
                            {"ProcessZellicoTCPFeed", "False"},
                            {"WWWHost", "127.0.0.1"},
                            {"PrintTestPageAtStartup", "False"},
                            {"EnablePrinting", "True"},
                            {"ProcessORQUnits", sProcessORQUnits},
                            {"HomeUnit", "QHB"},
                            {"DaysOfLogFilesRetained", "7"}});
}

std::string Page(int iInc, const std::string &sDate) {
  return "1908019 *CFSRES INC:S" + std::to_string(iInc) + " " + sDate +
         " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
}

// The maker's reference-file server on TCP 15170: each list asked for, from the sample lists,
// for as long as it lives.
class tListServer {
public:
  tListServer() {
    bOk_ = Server_.Listen("127.0.0.1", 15170);
    Thread_ = std::thread([this] {
      while (!bStop_) {
        const int fd = Server_.Accept(50);
        if (fd < 0) continue;
        std::string name = e2e::tTcpServer::ReadUntil(fd, ".xml", 2000);
        name.erase(name.find_last_not_of(" \r\n") + 1);
        name.erase(0, name.find_last_of(" \r\n/") + 1);
        const std::string list =
            e2e::ReadFileAnyCase(std::string(VQX_FIXTURES) + "/tasklib/parser/", name);
        e2e::tTcpServer::Send(fd, "<SOF>\r\n" + list + "<EOF>\r\n");
        shutdown(fd, SHUT_WR);
        std::lock_guard<std::mutex> g(m_);
        Asked_.push_back(name);
      }
    });
  }
  ~tListServer() {
    bStop_ = true;
    Thread_.join();
  }
  bool Ok() const { return bOk_; }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(m_);
    return Asked_;
  }

private:
  e2e::tTcpServer Server_;
  bool bOk_ = false;
  std::atomic<bool> bStop_{false};
  std::mutex m_;
  std::vector<std::string> Asked_;
  std::thread Thread_;
};

// How many syslog lines say that sPath was refused as no plain file.
int RefusalLines(const std::string &sSyslog, const std::string &sPath) {
  int n = 0;
  const std::string said = "\"" + sPath + "\" is no plain file";
  for (size_t at = sSyslog.find(said); at != std::string::npos; at = sSyslog.find(said, at + 1))
    ++n;
  return n;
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
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    tFaults F;
    const std::string P = folder + "/";
    const vqx::TDateTime now = vqx::Now();
    const std::string date = vqx::FormatDateTime("dd/mm/yy hh:nn", now);
    const std::string ymd = vqx::FormatDateTime("yyyymmdd", now);
    const std::vector<std::string> lists = {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"};
    const std::string eventLog = "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", now) + ".txt";
    const struct {
      const char *Run;
      std::vector<std::string> Fifos;       // planted before the start
      std::vector<std::string> LaterFifos;  // planted once it runs
      std::vector<std::string> Replaced;    // saved whole in the FIFO's place
    } runs[] = {
        {"logs, trace and lists",
         {eventLog, "D!VQXService-ORQLib.ParseRawTextToGRNPage.txt", lists[0], lists[1], lists[2]},
         {"VQXSRVC-UDPListen.txt"},
         lists},
        {"settings", {"VQXSrvc-Settings.xml"}, {}, {"VQXSrvc-Settings.xml"}},
    };
    int inc = 9100;
    for (const auto &run : runs) {
      ++inc;
      const std::string R = std::string(run.Run) + ": ";
      fs::remove_all(folder);
      e2e::LayProgramFolder(folder);
      testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
      const std::string qr = sheettest::Jpeg(40, 40);
      testsupport::WriteFile(P + "QR-" + ymd + "-INC" + std::to_string(inc) + ".jpg", qr);
      testsupport::WriteFile(P + "QR-" + ymd + "-S" + std::to_string(inc) + ".JPG", qr);
      const bool bSettingsFifo = run.Fifos.front() == "VQXSrvc-Settings.xml";
      if (!bSettingsFifo) testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings("*"));
      for (const std::string &name : run.Fifos) {
        fs::remove(P + name);
        if (mkfifo((P + name).c_str(), 0644) != 0) return "cannot plant a FIFO at " + name;
      }
      tListServer maker;
      if (!maker.Ok()) return "no reference-file server";
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      const int syslog = testsupport::BoundUdpReceiver("0.0.0.0", 514);
      const int rcvbuf = 4 << 20;
      setsockopt(syslog, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
      e2e::tService service;
      F.Check(
          service.Start(
              folder, {},
              {{"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}}),
          R + "start");
      F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000),
              R + "no heartbeat");
      F.Check(WaitFor(
                  [&] {
                    return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                           std::string::npos;
                  },
                  10000),
              R + "the LAN port was not bound");
      for (const std::string &name : run.LaterFifos) {
        fs::remove(P + name);
        if (mkfifo((P + name).c_str(), 0644) != 0) return "cannot plant a FIFO at " + name;
      }
      if (bSettingsFifo) {
        // The defaults took the FIFO's place; the units to print are then edited in.
        F.Check(fs::is_regular_file(fs::symlink_status(P + "VQXSrvc-Settings.xml")),
                R + "the settings file was not made");
        e2e::RewriteInPlace(P + "VQXSrvc-Settings.xml", Settings("*"));
        F.Check(WaitFor(
                    [&] {
                      return ReadFile(P + eventLog).find("\"VQXSRVC-SETTINGS.XML\" changed.") !=
                             std::string::npos;
                    },
                    10000),
                R + "the edited settings were not applied");
      }
      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      e2e::SendDatagram(lan, "127.0.0.1", 15167, Page(inc, date));
      close(lan);
      F.Check(cupsd.Jobs(1, 30000).size() == 1, R + "the page was not printed");
      F.Check(
          WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S" + std::to_string(inc) + ".TXT"); },
                  10000),
          R + "no task file");
      long ms = 0;
      const int code = service.Stop(20000, ms);
      F.Check(code == 0 && ms < 10000, R + "stop: exit code " + std::to_string(code) + " after " +
                                           std::to_string(ms) + " ms");
      // Each FIFO is still there, or replaced by the file saved whole; one syslog line named it.
      const std::string sys = testsupport::ReceiveDatagrams(syslog, 100000);
      close(syslog);
      std::vector<std::string> planted = run.Fifos;
      planted.insert(planted.end(), run.LaterFifos.begin(), run.LaterFifos.end());
      for (const std::string &name : planted) {
        const bool bReplaced =
            std::find(run.Replaced.begin(), run.Replaced.end(), name) != run.Replaced.end();
        const auto kind = fs::symlink_status(P + name).type();
        F.Check(kind == (bReplaced ? fs::file_type::regular : fs::file_type::fifo),
                R + name + (bReplaced ? " was not replaced" : " is no longer a FIFO"));
        if (bReplaced && name != "VQXSrvc-Settings.xml") {
          const auto asked = maker.Asked();
          F.Check(std::find(asked.begin(), asked.end(), name) != asked.end(),
                  R + name + " was not fetched");
        }
        const int said = RefusalLines(sys, P + name);
        F.Check(said == 1, R + name + ": said " + std::to_string(said) + " times in the syslog");
      }
    }
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
