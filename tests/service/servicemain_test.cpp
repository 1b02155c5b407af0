// The service thread's main loop under a fixed clock: heartbeat on the first turn and once a
// minute, the day change at midnight with its event line, the stop asked for from outside.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/useraccount.h"
#include "service/eventlog.h"
#include "service/servicemain.h"
#include "service/settings.h"
#include "support.h"

using namespace vqx;
using testsupport::ProgramFolder;
using testsupport::ReadFile;

namespace {

// Each case runs in a private network: event lines with the status datagram go to the maker's host.
TEST(DaemonMainLoop, HeartbeatDayChangeAndStopUnderAFixedClock) {
  const std::string result = testsupport::InPrivateNetwork([]() -> std::string {
    std::string faults;
    auto check = [&](bool bOk, const char *sWhat) {
      if (!bOk) faults += std::string(sWhat) + "\n";
    };
    const std::string P = ProgramFolder();
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.Log.DaysOfLogFilesRetained = 7;
    // Friday 4 October 2024, a second before midnight.
    auto clock =
        std::make_shared<vqx::platform::FakeClock>(EncodeDateTime(2024, 10, 4, 23, 59, 59));
    vqx::platform::SetClock(clock);
    for (const char *name : {"VQXSRVC-Serial-Sat.txt", "VQXSRVC-EventLog-Sat.txt",
                             "VQXSRVC-TCP15167-Sat.txt", "Task-20240901-S0001.txt"}) {
      testsupport::WriteFile(P + name, "old");
      // Last written a week before.
      std::filesystem::last_write_time(
          P + name, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{
                        std::chrono::year{2024} / 9 / 28}}));
    }

    vqx::platform::TEventLoop loop;
    tVQXService service(loop, {});
    check(service.MainLoopTurn(), "first turn ended the loop");
    check(ReadFile(P + "VQXSRVC-Heartbeat.txt") == "04/10/24 23:59:59.000", "first heartbeat");
    check(!std::filesystem::exists(P + "Task-20240901-S0001.txt"), "first turn purges");
    check(std::filesystem::exists(P + "VQXSRVC-Serial-Sat.txt"), "first turn keeps the serial log");

    clock->AdvanceMs(30000);  // Saturday 00:00:29
    check(service.MainLoopTurn(), "second turn ended the loop");
    check(ReadFile(P + "VQXSRVC-Heartbeat.txt") == "04/10/24 23:59:59.000",
          "heartbeat before the minute");
    check(!std::filesystem::exists(P + "VQXSRVC-Serial-Sat.txt"),
          "serial weekday log kept at midnight");
    check(!std::filesystem::exists(P + "VQXSRVC-TCP15167-Sat.txt"),
          "feed weekday log kept at midnight");
    const std::string log = ReadFile(P + EventLogFileName(Now()));
    check(log.find(" VQXService New day. [tVQXService.ServiceExecute:8200]") != std::string::npos,
          "new day line");
    check(log.find("old") == std::string::npos, "last week's event log kept");

    clock->AdvanceMs(31000);  // a minute after the first heartbeat
    check(service.MainLoopTurn(), "third turn ended the loop");
    check(ReadFile(P + "VQXSRVC-Heartbeat.txt") == "05/10/24 00:01:00.000", "minute heartbeat");
    const std::string later = ReadFile(P + EventLogFileName(Now()));
    check(later.find("New day.") == later.rfind("New day."), "a second new day");

    service.RequestStop();
    check(!service.MainLoopTurn(), "the stop did not end the loop");
    check(service.Terminated(), "not terminated");
    check(ReadFile(P + "VQXSRVC-MSG.txt") == "Service stopped at 00:01:00 05/10/24",
          "stop message");
    return faults;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// Only an in-place change of the settings file is applied, once per save; other files, debug
// traces, the heartbeat and a settings file replaced by rename are not.
TEST(DaemonMainLoop, OnlyAModifiedSettingsFileIsReloaded) {
  const std::string result = testsupport::InPrivateNetwork([]() -> std::string {
    std::string faults;
    const std::string P = ProgramFolder();
    gGlobalSettings.SelfName = "VQXService";
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                           "<xml>\r\n<UDPListenPort>0</UDPListenPort>\r\n"
                           "<ProcessZellicoTCPFeed>False</ProcessZellicoTCPFeed>\r\n</xml>\r\n");
    gVQXSettings.Update(
        [&](tVQXSettings &s) { s.VQXSrvcSettingsFilePath = P + "VQXSrvc-Settings.xml"; });
    vqx::platform::TEventLoop loop;
    tVQXService service(loop, {});
    struct Case {
      TAction Action;
      const char *Name;
      bool Reloads;
    } cases[] = {
        {TAction::faMODIFIED, "Other.txt", false},
        {TAction::faMODIFIED, "D!VQXSrvc-Settings.xml", false},
        {TAction::faMODIFIED, "VQXSRVC-Heartbeat.txt", false},
        {TAction::faRENAMED_NEW_NAME, "VQXSrvc-Settings.xml", false},
        {TAction::faADDED, "VQXSrvc-Settings.xml", false},
        {TAction::faMODIFIED, "vqxsrvc-settings.XML", true},
    };
    for (const Case &c : cases) {
      std::filesystem::remove(P + kServiceUDPListenHeartbeatFile);
      const std::string before = ReadFile(P + EventLogFileName(Now()));
      service.DirMonitorChange(c.Action, c.Name);
      service.DirMonitorChange(c.Action, c.Name);  // a second write of the same save
      for (int i = 0; i < 20; ++i) loop.RunOnce(20);
      const std::string after = ReadFile(P + EventLogFileName(Now()));
      const size_t first = after.find("\"VQXSRVC-SETTINGS.XML\" changed.", before.size());
      const bool reloaded = after.size() > before.size() && first != std::string::npos;
      if (reloaded && after.rfind("\"VQXSRVC-SETTINGS.XML\" changed.") != first)
        faults += std::string(c.Name) + " reloaded twice for one save\n";
      if (reloaded != c.Reloads)
        faults += std::string(c.Name) + (c.Reloads ? " not reloaded\n" : " reloaded\n");
      if (c.Reloads &&
          !ReadFile(P + kServiceUDPListenHeartbeatFile)
               .ends_with(" Disabled. VQXSrvc-Settings.xml - <UDPListenPort>0</UDPListenPort>"))
        faults += "LAN listener status not written\n";
    }
    return faults;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
