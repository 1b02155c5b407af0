// scripts/run as a developer uses it: one page typed on its standard input comes out as a task
// file and a printed sheet (beside the start-up test page), and Ctrl-C stops it all cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/compat.h"
#include "harness.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WaitFor;

TEST(DaemonRunScript, OnePageOnStandardInputIsFiledAndPrintedAndCtrlCStopsIt) {
  const std::string run = testsupport::ProgramFolder() + "run";
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    close(in[1]);
    const std::string log = testsupport::ProgramFolder() + "run-output.log";
    FILE *out = freopen(log.c_str(), "w", stdout);
    if (out) dup2(fileno(stdout), 2);
    setenv("VQX_RUN_DIR", run.c_str(), 1);
    setenv("VQX_BUILD_DIR", VQX_BUILD_DIR, 1);
    e2e::UseLeakSuppressions();
    execl("/bin/bash", "bash", VQX_SOURCE_DIR "/scripts/run", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  setpgid(pid, pid);
  const std::string P = run + "/prog/";
  const std::string ymd = FormatDateTime("yyyymmdd", Now());
  EXPECT_TRUE(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 60000))
      << ReadFile(testsupport::ProgramFolder() + "run-output.log");
  const std::string page = "1908019 *CFSRES INC:S0777 " + FormatDateTime("dd/mm/yy hh:nn", Now()) +
                           " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
  const std::string line = page + "\n";
  ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));

  EXPECT_TRUE(WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S0777.TXT"); }, 20000));
  EXPECT_EQ(ReadFile(P + "TASK-" + ymd + "-S0777.TXT"), page);
  EXPECT_TRUE(WaitFor([&] { return Exists(run + "/printed/job-2.pdf"); }, 20000));
  EXPECT_TRUE(ReadFile(run + "/printed/job-1.title").starts_with("TASK-" + ymd + "-S9001"));
  EXPECT_TRUE(ReadFile(run + "/printed/job-2.title").starts_with("TASK-" + ymd + "-S0777"));
  // The task database is served by a private server that Pelvane reaches on loopback.
  EXPECT_TRUE(Exists(P + "ORQ.FDB"));
  EXPECT_NE(ReadFile(P + "ORQ-Settings.xml").find("<DBPath>127.0.0.1/"), std::string::npos)
      << ReadFile(P + "ORQ-Settings.xml");
  const int dbServer = std::atoi(ReadFile(run + "/fbserver/firebird.pid").c_str());
  EXPECT_GT(dbServer, 0);
#ifdef VQX_PELVANE_PROGRAM
  EXPECT_TRUE(WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S0777.PDF"); }, 20000));
  for (const auto &entry : fs::directory_iterator(P)) {  // no exception report: the database answered
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("E!") || name.starts_with("e!")) << name << ": " << ReadFile(entry.path().string());
  }
#endif

  kill(-pid, SIGINT);  // Ctrl-C reaches the whole foreground group
  int status = -1;
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(in[1]);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << ReadFile(testsupport::ProgramFolder() + "run-output.log");
  EXPECT_TRUE(e2e::ReadFileAnyCase(P, "VQXSRVC-MSG.txt").starts_with("Service stopped at "));
  // Nothing of the run is left: no process of its group, and the database server has ended.
  EXPECT_TRUE(WaitFor([&] { return kill(-pid, 0) != 0; }, 5000));
  if (dbServer > 0) {
    EXPECT_NE(0, kill(dbServer, 0)) << "the database server still runs";
  }
}

}  // namespace
