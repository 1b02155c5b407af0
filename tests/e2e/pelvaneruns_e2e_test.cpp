// What the service says of Pelvane's runs, with the real Pelvane: a run is "saved" only when
// Pelvane made what it was asked; a run that failed is said with how it ended; a run that failed
// for want of room is made again once there is room, and each run then once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../tasklib/printsheet_helpers.h"
#include "harness.h"
#include "steps.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Count;
using e2e::Exists;
using e2e::FillUp;
using e2e::InServiceNetwork;
using e2e::LanPage;
using e2e::ReadFile;
using e2e::SmallDiskOn;
using e2e::tDay;
using e2e::tFaults;
using e2e::tLanSender;
using e2e::WaitFor;

#ifdef VQX_PELVANE_PROGRAM

std::string EventLog(const std::string &sFolder) {
  return e2e::ReadFileAnyCase(sFolder, e2e::EventLogName());
}

// The program folder sFolder for a service on the LAN input that prints nothing, with the real
// Pelvane behind a gate: a run waits while the file "hold" is there, then the real program takes
// its process (its number in pelvane.pid).
void LayGatedFolder(const std::string &sFolder) {
  e2e::LayLanFolder(sFolder, false);
  const std::string P = sFolder + "/";
  fs::rename(P + "Pelvane", P + "Pelvane.real");
  e2e::StandInPelvane(P,
                      "echo $$ > pelvane.pid\ni=0\n"
                      "while [ -e hold ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "exec ./Pelvane.real \"$@\"\n");
}

// The child process of iParent whose program is named sName; -1 when there is none.
pid_t ChildNamed(pid_t iParent, const std::string &sName) {
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, the last ")" ends it.
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    int ppid = -1;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == iParent && stat.substr(open + 1, close - open - 1) == sName) return std::stoi(pid);
  }
  return -1;
}

// The syslog lines received on fd so far, added to sAll.
void TakeSyslog(int fd, std::string &sAll) {
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) sAll.append(buf, n) += "\n";
}

// A folder stands under the name of the PDF a page's run makes: Pelvane cannot make it, and the
// service says so with Pelvane's exit status instead of calling it saved, and does not make it
// again; the next page's run is saved.
TEST(DaemonPelvaneRuns, APdfNameTakenByAFolderIsNotSavedAndTheLogSaysHowTheRunEnded) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayLanFolder(folder, false);
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    for (int inc : {7401, 7402}) day.SeedQR(P, inc, qr);
    fs::create_directories(day.PdfFile(P, 7401));
    testsupport::WriteFile(day.PdfFile(P, 7401) + "/kept", "x");
    e2e::tService service;
    e2e::CheckStarted(F, service, folder, {{"CUPS_SERVER", folder + "/no-print-server"}});
    tLanSender lan;
    lan.Send(LanPage(7401, day.Date));
    F.Check(WaitFor([&] { return Exists(day.TaskFile(P, 7401)); }, 30000), "no task file");
    lan.Send(LanPage(7402, day.Date));
    const std::string saved2 = "'" + day.Stem(7402) + ".TXT' saved.";
    F.Check(WaitFor([&] { return EventLog(folder).find(saved2) != std::string::npos; }, 30000),
            "the next page's run was not saved");
    e2e::CheckStopped(F, service);
    const std::string log = EventLog(folder);
    F.Check(log.find("'" + day.Stem(7401) + ".TXT' saved.") == std::string::npos,
            "the run that made no PDF is called saved:\n" + log);
    F.Check(Count(log, " PRINT:'" + day.Stem(7401) +
                           ".TXT' not saved: Pelvane ended with exit status 1. "
                           "[ServiceMain.PrintPacket:8200]") == 1,
            "not one line naming the failure:\n" + log);
    F.Check(fs::is_directory(day.PdfFile(P, 7401)), "the folder under the PDF's name is gone");
    F.Check(Exists(day.PdfFile(P, 7402)), "no PDF for the next page");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// Pelvane is killed by hand (SIGTERM) outside any stop, while it waits for the maker's host to
// send it a reference list: the run is not called saved; the log says which signal ended it, and
// the run is not made again.
TEST(DaemonPelvaneRuns, APelvaneKilledByHandIsNotSaved) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayLanFolder(folder, false);
    testsupport::WriteFile(P + "ORQ-Settings.xml",
                           "<xml>\r\n <GlobalSettings>\r\n  <DBPath></DBPath>\r\n  "
                           "<WWWHost>127.0.0.1</WWWHost>\r\n </GlobalSettings>\r\n</xml>\r\n");
    // The maker's host takes the request for a list and never answers.
    e2e::tTcpServer silent;
    if (!silent.Listen("127.0.0.1", 15170)) return "no listener on the reference-file port";
    const tDay day;
    day.SeedQR(P, 7501, sheettest::Jpeg(40, 40));
    e2e::tService service;
    e2e::CheckStarted(F, service, folder, {{"CUPS_SERVER", folder + "/no-print-server"}});
    // The service has its lists; Pelvane fetches the one that is gone at each run.
    fs::remove(P + "TaskTypes.xml");
    tLanSender lan;
    lan.Send(LanPage(7501, day.Date));
    F.Check(silent.Accept(30000) >= 0, "Pelvane did not ask for the list");
    const pid_t pid = ChildNamed(service.Pid(), "Pelvane");
    F.Check(pid > 0 && kill(pid, SIGTERM) == 0, "no Pelvane to kill");
    const std::string said = " PRINT:'" + day.Stem(7501) +
                             ".TXT' not saved: Pelvane was ended by SIGTERM. "
                             "[ServiceMain.PrintPacket:8200]";
    F.Check(WaitFor([&] { return EventLog(folder).find(said) != std::string::npos; }, 20000),
            "no line saying how the run ended");
    e2e::CheckStopped(F, service);
    const std::string log = EventLog(folder);
    F.Check(log.find("'" + day.Stem(7501) + ".TXT' saved.") == std::string::npos,
            "the killed run is called saved:\n" + log);
    F.Check(Count(log, "'" + day.Stem(7501) + ".TXT' not saved") == 1,
            "not one line for the killed run:\n" + log);
    F.Check(!Exists(P + "VQXSrvc-PelvaneRuns.txt"), "the killed run is left listed");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// Three pages' runs are listed, then the disk fills before Pelvane makes them: the first run
// fails for want of room and nothing is called saved; once there is room again every run is made,
// each once, in order.
TEST(DaemonPelvaneRuns, RunsThatFoundTheDiskFullAreEachMadeOnceWhenRoomReturns) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    if (!SmallDiskOn(folder, fs::file_size(VQX_SRVC_PROGRAM) + fs::file_size(VQX_PELVANE_PROGRAM) +
                                 (4 << 20)))
      return "SKIP";
    LayGatedFolder(folder);
    testsupport::WriteFile(P + "hold", "");
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    const int incs[] = {7601, 7602, 7603};
    for (int inc : incs) day.SeedQR(P, inc, qr);
    const int syslog = e2e::SyslogReceiver(16 << 20);
    e2e::tService service;
    e2e::CheckStarted(F, service, folder, {{"CUPS_SERVER", folder + "/no-print-server"}});
    tLanSender lan;
    for (int inc : incs) {
      lan.Send(LanPage(inc, day.Date));
      F.Check(WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 30000),
              "no task file for " + std::to_string(inc));
    }
    // The runs are listed (the first one waits at the gate); now the disk fills.
    FillUp(P + "filler.bin");
    fs::remove(P + "hold");
    const std::string tried = "TASK-" + day.Ymd + "-S7601.TXT not saved; try 1 of 5";
    std::string sys;
    F.Check(WaitFor(
                [&] {
                  TakeSyslog(syslog, sys);
                  return sys.find(tried) != std::string::npos;
                },
                30000),
            "the run on the full disk was not said to be tried again:\n" + sys);
    F.Check(sys.find("Pelvane ended with exit status 75") != std::string::npos,
            "not Pelvane's status for a cause that passes");
    F.Check(sys.find(".TXT' saved.") == std::string::npos, "a run called saved on a full disk");
    for (int inc : incs) F.Check(!Exists(day.PdfFile(P, inc)), "a PDF on a full disk");

    fs::remove(P + "filler.bin");
    const auto allSaved = [&] {
      const std::string log = EventLog(folder);
      for (int inc : incs)
        if (log.find("'" + day.Stem(inc) + ".TXT' saved.") == std::string::npos) return false;
      return true;
    };
    F.Check(WaitFor(allSaved, 60000),
            "not every run was made once room returned:\n" + EventLog(folder));
    e2e::CheckStopped(F, service);
    TakeSyslog(syslog, sys);
    close(syslog);
    for (int inc : incs) {
      const std::string name = day.Stem(inc) + ".TXT";
      F.Check(Exists(day.PdfFile(P, inc)), "no PDF for " + name);
      F.Check(Count(sys, "Running Pelvane " + name) == (inc == 7601 ? 2u : 1u),
              "runs of " + name + ": " + std::to_string(Count(sys, "Running Pelvane " + name)));
      F.Check(Count(EventLog(folder), "'" + name + "' saved.") == 1, name + " not saved once");
    }
    F.Check(!Exists(P + "VQXSrvc-PelvaneRuns.txt"), "runs left in the list");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private mount or network namespace on this machine";
  EXPECT_EQ(result, "");
}

#endif  // VQX_PELVANE_PROGRAM

}  // namespace
