// The installed service under a real service manager: systemd_e2e.sh boots a machine of its own
// (systemd as PID 1 in systemd-nspawn, over an overlay of / kept in memory, on a private network
// of loopback only), installs the built programs there as the README says, with a print queue
// that keeps every sheet, and drives the unit with systemctl. Each of its checks is one
// expectation here, then the host is checked to be as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "harness.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// What each check of the script shows a user, in the order the script makes them.
struct tCheck {
  const char *Name;
  const char *What;
};
constexpr tCheck kChecks[] = {
    {"print-queue", "the machine's print queue is the default printer"},
    {"install", "the README's install steps install and enable the unit"},
    {"start", "systemctl start runs the service, listening on UDP 15167"},
    {"runs-as-account", "the service runs as the account it was installed for"},
    {"pages", "LAN pages are filed (task file and Pelvane's PDF) and printed"},
    {"stop", "systemctl stop right after a burst of LAN pages stops the service"},
    {"journal", "journalctl -u VQXService shows the STOP lines of that stop"},
    {"nothing-lost-over-stop",
     "after the next systemctl start, every page of that burst is filed, printed, and its "
     "Pelvane run made once"},
    {"restart-after-kill", "the service manager restarts the service after kill -9"},
    {"page-after-kill", "a page after that restart is filed and printed"},
    {"reinstall-restarts", "an install over the running service restarts it"},
    {"page-after-reinstall", "a page after the reinstall is filed and printed"},
    {"stop-hung-map-host",
     "systemctl stop 2 s after 30 pages while the map host never answers ends inside the unit's "
     "stop time-out with 5 s to spare, and after the next start every page is filed, printed "
     "once and its Pelvane run made once"},
    {"stop-frozen-print-server",
     "the same with a frozen print server (SIGSTOP to cupsd, SIGCONT after the stop)"},
    {"uninstall", "--uninstall stops, disables and removes the unit and its cache folder"},
};

// Runs the script in a process group of its own, its output in sLog; at most iLimitS seconds,
// then SIGTERM (the script halts the machine and cleans up) and, 40 s later, SIGKILL. Its exit
// code, or -1 when it was ended.
int RunScript(const std::vector<std::string> &Args, const std::string &sLog, int iLimitS) {
  std::vector<char *> argv;
  for (const std::string &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int fd = open(sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  int status = 0;
  if (!e2e::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, iLimitS * 1000)) {
    kill(-pid, SIGTERM);
    if (!e2e::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 40000)) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process whose command line names sName (the machine's systemd-nspawn), or 0.
pid_t ProcessNaming(const std::string &sName) {
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = e2e::ReadFile(e.path().string() + "/cmdline");
    for (char &c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(sName) != std::string::npos) return std::stoi(pid);
  }
  return 0;
}

std::string Tail(const std::string &s, size_t iBytes) {
  return s.size() <= iBytes ? s : s.substr(s.size() - iBytes);
}

TEST(InstalledUnitEndToEnd, RunsUnderSystemdThroughStopsKillsAndReinstalls) {
#ifndef VQX_PELVANE_PROGRAM
  GTEST_SKIP() << "Pelvane is not built";
#else
  if (geteuid() != 0) GTEST_SKIP() << "the machine is booted as root";
  const std::string out = testsupport::MakeFolder("machine");
  const bool bHadUnit = fs::exists("/etc/systemd/system/VQXService.service");
  const bool bHadOpt = fs::exists("/opt/vqx");
  const std::string log = out + "/script.log";
  std::vector<std::string> args = {"/bin/bash",
                                   VQX_SOURCE_DIR "/tests/e2e/systemd_e2e.sh",
                                   out,
                                   VQX_SRVC_PROGRAM,
                                   VQX_PELVANE_PROGRAM,
                                   VQX_FIXTURES "/tasklib/parser",
                                   VQX_SOURCE_DIR "/tests/cups/sheetcopy"};
#ifdef __SANITIZE_ADDRESS__
  // The leak check needs ptrace, which the unit's sandbox refuses; memory errors are still
  // caught.
  args.push_back("ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0");
#endif
  const int code = RunScript(args, log, 280);
  if (code == 77) GTEST_SKIP() << e2e::ReadFile(log);
  // The machine's log is in the test's folder, which is removed at its end unless
  // VQX_KEEP_TEST_FOLDER is set: its end goes with a failure.
  const std::string sMachineLog = "\nThe end of the machine's log (" + out + "/machine.log):\n" +
                                  Tail(e2e::ReadFile(out + "/machine.log"), 2500);
  EXPECT_EQ(code, 0) << "the machine did not boot or the script did not end: " << e2e::ReadFile(log)
                     << sMachineLog;

  std::map<std::string, std::pair<bool, std::string> > results;
  std::istringstream lines(e2e::ReadFile(out + "/results.txt"));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':'), blank = line.find(' ');
    if (colon == std::string::npos || blank == std::string::npos || blank > colon) continue;
    results[line.substr(blank + 1, colon - blank - 1)] = {line.starts_with("ok "),
                                                          line.substr(colon + 2)};
  }
  for (const tCheck &c : kChecks) {
    const auto it = results.find(c.Name);
    if (it == results.end()) {
      ADD_FAILURE() << c.What << ": not checked (the run ended before)";
      continue;
    }
    EXPECT_TRUE(it->second.first) << c.What << "; seen: " << it->second.second;
  }
#ifdef __SANITIZE_ADDRESS__
  EXPECT_TRUE(results["sanitizer"].first)
      << "the programs ran under the unit clean; seen: " << results["sanitizer"].second;
#endif
  if (HasFailure()) std::cerr << sMachineLog << "\n";

  // The host is as it was: the run's folder, control groups and machine are gone, and nothing
  // was installed on it.
  std::istringstream run(e2e::ReadFile(out + "/run.txt"));
  for (std::string kind, path; run >> kind >> path;) {
    if (kind == "machine")
      EXPECT_EQ(ProcessNaming(path), 0) << "a process of the machine " << path << " is left";
    else
      EXPECT_FALSE(fs::exists(path)) << "the run's " << kind << " " << path << " is left";
  }
  EXPECT_EQ(fs::exists("/etc/systemd/system/VQXService.service"), bHadUnit)
      << "the host's units were changed";
  EXPECT_EQ(fs::exists("/opt/vqx"), bHadOpt) << "the host's /opt was changed";
#endif
}

}  // namespace
