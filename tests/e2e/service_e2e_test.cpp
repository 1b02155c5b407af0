// The service as its users run it: the built program in a program folder of its own, inside a
// private network namespace, started, fed and stopped by SIGTERM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "harness.h"
#include "steps.h"
#include "support.h"

namespace {

using e2e::EventLogs;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WaitFor;

// Because rfind starts its search at position 0, it can only find sHead at the very start, so this
// holds exactly when s begins with sHead; an empty sHead matches any s.
bool StartsWith(const std::string &s, const std::string &sHead) { return s.rfind(sHead, 0) == 0; }

using e2e::tFaults;

// The inode of the UDP socket bound to iPort in this network namespace; empty when there is none.
std::string UdpSocketInode(int iPort) {
  // Eight bytes fit the colon, four hex digits and the terminator; for example, 15167 becomes
  // ":3B3F", which is how /proc/net/udp ends a local address such as "0100007F:3B3F".
  char sPort[8];
  std::snprintf(sPort, sizeof sPort, ":%04X", iPort);
  std::istringstream in(ReadFile("/proc/net/udp"));
  std::string line;
  // The first line of /proc/net/udp holds the column titles, not a socket.
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sSlot, sLocal, sRemote, sState, sQueues, sTimer, sRetries, sUid, sTimeout, sInode;
    // The fields are split on whitespace. The queue pair and the timer pair are each one token
    // joined by a colon, so the tenth token is the inode.
    fields >> sSlot >> sLocal >> sRemote >> sState >> sQueues >> sTimer >> sRetries >> sUid >>
        sTimeout >> sInode;
    // Only the port suffix is compared, so a socket bound to any IPv4 address on iPort matches.
    // The first matching row wins.
    if (sLocal.ends_with(sPort)) return sInode;
  }
  return "";
}

// Start-up files and texts, the stop by SIGTERM with its end texts, and a second start that keeps
// a user's DummyPage.txt.
TEST(DaemonEndToEnd, StartsWritesItsFilesAndStopsOnSigterm) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    tFaults F;
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    e2e::LayProgramFolder(folder);
    testsupport::WriteFile(folder + "/ChartGoogleTrack-QHB.JPG", "seeded");
    testsupport::WriteFile(folder + "/VQXSrvc-Settings.xml",
                           e2e::SettingsText({{"UDPListenPort", "15167"},
                                              {"ProcessZellicoTCPFeed", "False"},
                                              {"WWWHost", "127.0.0.1"},
                                              {"HomeUnit", "QHB"},
                                              {"EnablePrinting", "False"},
                                              {"DaysOfLogFilesRetained", "7"}}));
    // Port 514 is bound before either start, so datagrams from both runs queue here until they are
    // read after the loop.
    const int syslog = testsupport::BoundUdpReceiver("0.0.0.0", 514);
    // Someone else holds the LAN port: the bind fails and -1 is stored for the next start.
    const int taken = testsupport::BoundUdpReceiver("0.0.0.0", 15167);
    // Any early return other than "SKIP" makes the result non-empty, so the test fails rather than
    // skips.
    if (taken < 0) return "cannot hold port 15167";
    // The feed server's port is taken as well: only the feed server is lost.
    e2e::tTcpServer other;
    if (!other.Listen("0.0.0.0", 15166)) return "cannot hold port 15166";
    const std::map<std::string, std::string> env{{"CUPS_SERVER", folder + "/no-print-server"}};
    const std::string P = folder + "/";

    // Both runs use the same folder. The second run must see what the first left behind: the -1
    // stored after the failed bind, and the edited DummyPage.txt.
    for (int run = 1; run <= 2; ++run) {
      // Removing the file first makes the next wait see this run's heartbeat, not the one the
      // first run left.
      std::filesystem::remove(P + "VQXSRVC-Heartbeat.txt");
      e2e::tService service;
      F.Check(service.Start(folder, {}, env), "start");
      F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 10000), "no heartbeat");
      F.Check(StartsWith(ReadFile(P + "VQXSRVC-Status.txt"), "Service v1.0.0.1 started at "),
              "status text");
      F.Check(ReadFile(P + "VQXSRVC-Version.txt") == "1.0.0.1", "version file");
      F.Check(ReadFile(P + "ReadMe.txt").ends_with("\r\nVersion: 1.0.0.1"), "read-me");
      // In run 1 the file still shows 15167, the port read at start. By run 2 the settings hold
      // the -1 stored after run 1's failed bind.
      F.Check(
          ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt")
              .ends_with(
                  run == 1 ? " Enabled. VQXSrvc-Settings.xml - <UDPListenPort>15167</UDPListenPort>"
                           : " Enabled. VQXSrvc-Settings.xml - <UDPListenPort>-1</UDPListenPort>"),
          "UDP listener status");
      F.Check(ReadFile(P + "VQXSrvc-Settings.xml").find("<UDPListenPort>-1</UDPListenPort>") !=
                  std::string::npos,
              "failed bind not stored");
      F.Check(ReadFile(P + "VQXSRVC-Serial-Heartbeat.txt").ends_with(" SerialComms: Disabled.\r\n"),
              "serial start");
      F.Check(ReadFile(P + "ChartGoogleTrack-QHB.JPG") == "seeded", "chart picture kept");
      // Run 1 writes the test page. The test then overwrites both page files, and run 2 must keep
      // DummyPage.txt as edited but rewrite DummyPage1.txt.
      if (run == 1) {
        F.Check(StartsWith(ReadFile(P + "DummyPage.txt"), "TEST PAGE INC:S9001 "), "test page 1");
        testsupport::WriteFile(P + "DummyPage.txt", "EDITED BY THE UNIT");
        testsupport::WriteFile(P + "DummyPage1.txt", "EDITED");
      } else {
        F.Check(ReadFile(P + "DummyPage.txt") == "EDITED BY THE UNIT", "edited DummyPage.txt kept");
        F.Check(StartsWith(ReadFile(P + "DummyPage1.txt"), "TEST PAGE INC:S9001 "),
                "DummyPage1.txt rewritten");
      }
      long ms = 0;
      // The stop is given up to 15000 ms, and ms receives the time it took, for the failure text.
      const int code = service.Stop(15000, ms);
      F.Check(code == 0,
              "exit code " + std::to_string(code) + " after " + std::to_string(ms) + " ms");
      F.Check(e2e::NoChildLeft(), "a child process was left");
      F.Check(StartsWith(e2e::ReadFileAnyCase(folder, "VQXSRVC-MSG.txt"), "Service stopped at "),
              "stop message");
      F.Check(StartsWith(ReadFile(P + "VQXSRVC-Serial-Heartbeat.txt"),
                         "The VQXSRVC 1.0.0.1 was ended at "),
              "serial end text");
    }
    // The log is read after both runs, so each expected line may come from either run. The install
    // failure comes from starts without a unit.
    const std::string log = EventLogs(folder);
    F.Check(
        log.find(" VQXService INSTALL:Failed! Service needs to be installed") != std::string::npos,
        "first-run install check");
    F.Check(log.find(" VQXService START:User=\"") != std::string::npos, "second-run start line");
    F.Check(
        log.find(" VQXService START:v1.0.0.1 [tVQXService.ServiceStart:100]") != std::string::npos,
        "start line");
    F.Check(
        log.find(" VQXService START:Feed server not started on TCP 15166: ") != std::string::npos,
        "taken feed server port");
    F.Check(log.find(" VQXService START:EnablePrinting=0 (No) [tVQXService.ServiceStart:1010]") !=
                std::string::npos,
            "printing line");
    F.Check(
        log.find(" VQXService EXECUTE:Created DummyPage.tx [tVQXService.ServiceExecute:3900]") !=
            std::string::npos,
        "created test page line");
    const std::string sys = testsupport::ReceiveDatagrams(syslog, 2);
    // The own address is expected at the head of a received syslog datagram, just before "|<".
    F.Check(sys.find(std::string(e2e::kOwnAddress) + "|<") != std::string::npos,
            "no syslog line: " + sys);
    F.Check(
        sys.find("tVQXService.ServiceExecute:finally - Service terminated") != std::string::npos,
        "end syslog line: " + sys);
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// An edited settings file is applied while the service runs: the feed client starts and is
// ended again. The service's own rewrite of the file (no default printer) is no edit. The stop
// does not wait for the feed's long read.
TEST(DaemonEndToEnd, EditedSettingsStartAndEndTheFeed) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    tFaults F;
    e2e::BecomeSubreaper();
    e2e::LayProgramFolder(folder);
    testsupport::WriteFile(folder + "/ChartGoogleTrack-QHB.JPG", "seeded");
    // The port defaults to 15167 for the edits. The first settings pass "0" to start with the LAN
    // listener off.
    auto settings = [](const char *sFeed, const char *sPort = "15167") {
      return e2e::SettingsText({{"UDPListenPort", sPort},
                                {"ProcessZellicoTCPFeed", sFeed},
                                {"WWWHost", "127.0.0.1"},
                                {"EnablePrinting", "True"}});
    };
    const std::string file = folder + "/VQXSrvc-Settings.xml";
    testsupport::WriteFile(file, settings("False", "0"));
    e2e::tTcpServer feed;
    // This is the fake feed server on TCP 15167. The UDP listener later takes the same number on
    // the other protocol, so the two do not clash.
    if (!feed.Listen("127.0.0.1", 15167)) return "cannot listen on 15167";
    e2e::tService service;
    F.Check(service.Start(folder, {}, {{"CUPS_SERVER", folder + "/no-print-server"}}), "start");
    F.Check(WaitFor([&] { return Exists(folder + "/VQXSRVC-Heartbeat.txt"); }, 10000),
            "no heartbeat");
    // EnablePrinting is True in the file, yet the start logs 2 (Disabled) and writes Disabled back
    // into the settings. That rewrite must not be logged as a change.
    F.Check(EventLogs(folder).find("START:EnablePrinting=2 (Disabled)") != std::string::npos,
            "printing disabled");
    F.Check(ReadFile(file).find("<EnablePrinting>Disabled</EnablePrinting>") != std::string::npos,
            "saved");
    // The short 300 ms accept only proves that no connection arrives while the feed is off.
    F.Check(feed.Accept(300) < 0, "a feed connection while the feed is off");
    F.Check(EventLogs(folder).find("changed.") == std::string::npos,
            "own rewrite taken for an edit");

    F.Check(e2e::RewriteInPlace(file, settings("True")), "edit");
    const int fd = feed.Accept(5000);
    F.Check(fd >= 0, "no feed connection after the edit");
    if (fd >= 0) F.Check(!e2e::tTcpServer::ReadUntil(fd, "\n", 3000).empty(), "no hello line");
    // The line follows the settings' application (the feed is started before it is written).
    F.Check(WaitFor(
                [&] {
                  // The change line is polled after the connection is accepted, because it is
                  // written only once the feed has started.
                  return EventLogs(folder).find(" VQXService \"VQXSRVC-SETTINGS.XML\" changed.") !=
                         std::string::npos;
                },
                5000),
            "no change line");

    // The inode is taken while the first edit's listener is up. Comparing it after the second edit
    // shows whether the socket was kept or replaced.
    const std::string sListener = UdpSocketInode(15167);
    F.Check(!sListener.empty(), "no LAN listener after the first edit");
    F.Check(e2e::RewriteInPlace(file, settings("False")), "second edit");
    if (fd >= 0)
      F.Check(e2e::tTcpServer::PeerClosed(fd, 5000), "the feed connection was not ended");
    // The port is the same: the listener was kept, nothing waiting in its buffer was dropped.
    F.Check(UdpSocketInode(15167) == sListener,
            "the second edit closed the LAN listener and opened another");
    // The first edit turned the LAN listener on; with the feed down it takes pages.
    F.Check(WaitFor(
                [&] {
                  return ReadFile(folder + "/VQXSRVC-UDPListen-Heartbeat.txt")
                      .ends_with(
                          " Enabled. VQXSrvc-Settings.xml - <UDPListenPort>15167</UDPListenPort>");
                },
                5000),
            "LAN listener status after the edit");
    // Port 0 lets the kernel choose the sender's port.
    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    // Until the feed client has noted the end of its connection, LAN pages are still dropped.
    F.Check(WaitFor(
                [&] {
                  // The datagram is resent each round, because pages are dropped until the feed
                  // client notes the closed connection. Each send gets 200 ms to appear, and the
                  // whole loop gets 5 s.
                  e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 LAN TEST");
                  return WaitFor(
                      [&] {
                        return ReadFile(folder + "/VQXSRVC-UDPListen.txt")
                                   .find("1908019 LAN TEST [PeerIP=127.0.0.1]") !=
                               std::string::npos;
                      },
                      200);
                },
                5000),
            "the LAN datagram was not taken");

    F.Check(e2e::RewriteInPlace(file, settings("True")), "third edit");
    // The third edit must reconnect. The connection is then left open, so a stop that waited on
    // the feed's read would exceed the 5000 ms limit checked below.
    const int fd2 = feed.Accept(8000);
    F.Check(fd2 >= 0, "no new feed connection");
    long ms = 0;
    const int code = service.Stop(15000, ms);
    F.Check(code == 0, "exit code " + std::to_string(code));
    F.Check(ms < 5000, "the stop took " + std::to_string(ms) + " ms");
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// The installation switches of the built program, and the install check of its next start (with
// the settings file its argument names).
TEST(DaemonEndToEnd, InstallSwitchesAndTheInstallCheck) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  // The units folder is made before entering the private network and is passed to every install
  // and uninstall as --unit-dir.
  const std::string units = testsupport::MakeFolder("units");
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    tFaults F;
    e2e::LayProgramFolder(folder);
    testsupport::WriteFile(folder + "/ChartGoogleTrack-QHB.JPG", "seeded");
    // The settings file named by the first argument.
    testsupport::WriteFile(folder + "/Alt-Settings.xml",
                           e2e::SettingsText({{"UDPListenPort", "0"},
                                              {"ProcessZellicoTCPFeed", "False"},
                                              {"WWWHost", "127.0.0.1"},
                                              {"EnablePrinting", "False"}}));
    // Each case gives the arguments, the expected exit code, and whether the unit file must exist
    // afterwards.
    struct Case {
      std::vector<std::string> Args;
      int Code;
      bool UnitAfter;
    } cases[] = {
        {{"--frobnicate"}, 2, false},
        {{"--install", "--user", "root", "--unit-dir", units}, 1, false},
        {{"--install", "--user", "daemon", "--unit-dir", units}, 0, true},
    };
    // The order matters: the unknown switch and the root install must leave no unit, and only the
    // last case, run as daemon, writes it.
    for (const Case &c : cases) {
      std::string line;
      for (const auto &a : c.Args) line += a + " ";
      F.Check(e2e::RunProgram(folder + "/VQXSrvc", c.Args) == c.Code, "exit code of " + line);
      F.Check(Exists(units + "VQXService.service") == c.UnitAfter, "unit file after " + line);
    }
    // The unit must start this folder's program, with the path quoted and followed by a line end.
    F.Check(ReadFile(units + "VQXService.service").find("ExecStart=\"" + folder + "/VQXSrvc\"\n") !=
                std::string::npos,
            "the unit does not start this program");
    // The tests' stop is the one of the unit the install writes.
    const e2e::tStopSettings written = e2e::StopSettingsOf(ReadFile(units + "VQXService.service")),
                             stop = e2e::StopSettingsOf(e2e::UnitTextFor(folder));
    // The kill mode, kill signal and time-out parsed from the installed unit must equal those of
    // UnitTextFor(folder). Otherwise the tests' stops would not match the real unit's.
    F.Check(written.KillMode == stop.KillMode && written.KillSignal == stop.KillSignal &&
                written.TimeoutMs == stop.TimeoutMs,
            "the tests stop the service otherwise than its unit says");
    e2e::tService service;
    // The argument names the settings file relative to the folder. The log line below must show it
    // resolved to the full path.
    F.Check(
        service.Start(folder, {"Alt-Settings.xml"}, {{"CUPS_SERVER", folder + "/no-print-server"}}),
        "start");
    F.Check(WaitFor([&] { return Exists(folder + "/VQXSRVC-Heartbeat.txt"); }, 10000),
            "no heartbeat");
    long ms = 0;
    F.Check(service.Stop(15000, ms) == 0, "stop");
    F.Check(EventLogs(folder).find(" VQXService START:Loading settings from \"" + folder +
                                   "/Alt-Settings.xml\" [tVQXService.ServiceStart:1000]") !=
                std::string::npos,
            "settings file of the argument");
    // When a settings file is named by argument, the default settings file must not be created.
    F.Check(!Exists(folder + "/VQXSrvc-Settings.xml"), "the default settings file was made");
    // This start comes after the third case left the unit file in place, so the install check must
    // report OK, unlike the first test's "Failed!" line.
    F.Check(EventLogs(folder).find(
                " VQXService INSTALL:OK  v1.0.0.1. [tVQXService.ServiceCreate:500]") !=
                std::string::npos,
            "install check: " + EventLogs(folder));
    // The uninstall must succeed and remove the unit the third case wrote.
    F.Check(e2e::RunProgram(folder + "/VQXSrvc", {"--uninstall", "--unit-dir", units}) == 0,
            "uninstall");
    F.Check(!Exists(units + "VQXService.service"), "unit file after the uninstall");
    return F.Text();
  });
  // Only the literal "SKIP" skips. Any other non-empty text lists the failed checks and fails the
  // EXPECT_EQ below.
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
