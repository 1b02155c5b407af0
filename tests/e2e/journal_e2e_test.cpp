// What the service manager's journal gets from the service: its standard error, one line each
// with the priority in front ("<5>"), for the start, the stop and whatever is lost or not
// written, beside the event log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "common/compat.h"
#include "harness.h"
#include "peers.h"
#include "steps.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::WaitFor;

// The service runs with a link planted under its LAN listen file and a decoder that has sent half
// a page when the stop comes: standard error holds the start's line, the refused file, the stop's
// line on the half page and the last line of the stop, each a line of its own behind its
// priority; the event log has the same lines without it.
TEST(DaemonJournal, TheStartTheStopAndWhatIsLostGoToStandardErrorWithTheirPriority) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    e2e::tFaults F;
    const std::string P = folder + "/";
    fs::remove_all(folder);
    e2e::LayProgramFolder(folder);
    fs::remove(P + "Pelvane");
    e2e::tSerialLine serial(folder);
    if (!serial.Ok()) return "no pseudo-terminal pair";
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                           e2e::SettingsText({{"SerialComms", serial.ServiceEnd() + ",57600,N,8,1"},
                                              {"UDPListenPort", std::to_string(e2e::kLanPort)},
                                              {"ProcessZellicoTCPFeed", "False"},
                                              {"WWWHost", "127.0.0.1"},
                                              {"PrintTestPageAtStartup", "False"},
                                              {"EnablePrinting", "False"},
                                              {"ProcessORQUnits", "*"},
                                              {"HomeUnit", "QHB"},
                                              {"DaysOfLogFilesRetained", "7"}}));
    fs::create_symlink(P + "elsewhere.txt", P + "VQXSRVC-UDPListen.txt");
    const e2e::tDay day;

    e2e::tService service;
    e2e::CheckStarted(F, service, folder, {});
    F.Check(e2e::tLanSender().Send(e2e::LanPage(7301, day.Date)), "LAN page not sent");
    F.Check(WaitFor([&] { return e2e::Exists(day.TaskFile(P, 7301)); }, 10000),
            "the LAN page is not filed");
    // Half a page once the service has the line open: it is read on the reader's next turn, or
    // by the stop.
    F.Check(WaitFor([&] { return serial.HeldBy(service.Pid()); }, 10000),
            "the service does not open the serial line");
    F.Check(serial.Write("<CAPCODE=1908019/>\r\n<MSG>HALF"), "decoder write");
    e2e::CheckStopped(F, service);

    const std::string err = service.Output();
    const std::string log = ReadFile(P + e2e::EventLogName());
    std::istringstream lines(err);
    std::string journal;
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 3 && line[0] == '<' && line[2] == '>') journal += line + "\n";
    const auto said = [&](const std::string &sLine, const std::string &sWhat) {
      F.Check(journal.find("\n" + sLine) != std::string::npos || journal.starts_with(sLine),
              sWhat + " is not on standard error as '" + sLine + "...'");
    };
    said("<5>START:v", "the start's line");
    said("<4>xov32.SaveStringToFile: \"" + P + "VQXSRVC-UDPListen.txt\" is a symbolic link",
         "the listen file not written");
    said("<4>STOP:Serial: the start of a page whose end had not come was dropped", "the half page");
    said("<5>tVQXService.ServiceExecute:finally - Service terminated", "the stop's last line");
    // The event log is as it was: its lines have no priority.
    F.Check(log.find(" VQXService STOP:Serial: the start of a page") != std::string::npos,
            "the event log lacks the stop's line: " + log);
    F.Check(log.find("<5>") == std::string::npos && log.find("<4>") == std::string::npos,
            "the event log has priorities");
    return F.Text().empty() ? "" : F.Text() + "--- standard error:\n" + err;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
