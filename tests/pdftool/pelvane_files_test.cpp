// The files the built program writes in its folder, against links planted there by another
// account: the program runs inside a private network namespace (its update check reaches
// nothing), its settings point every host at loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Waits for the child at most 30 s; false (the child killed and reaped) when it did not end.
bool EndedWithin30s(pid_t pid, int &status) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The version file is never written through a link under its own name, nor under
// "<name>.tmp<process id>", a temporary name another account could foretell. Links wait under
// both names before the program starts (its process id is known once it is forked, before it
// runs).
TEST(PelvaneFiles, TheVersionFileIsNeverWrittenThroughAPlantedLink) {
  const std::string folder = testsupport::MakeFolder("prog");
  const std::string outside =
      testsupport::ProgramFolder().substr(0, testsupport::ProgramFolder().size() - 1) + "-outside/";
  fs::create_directories(outside);
  const std::string target = outside + "owned-by-another.txt";
  fs::copy_file(VQX_PELVANE, folder + "Pelvane", fs::copy_options::overwrite_existing);
  testsupport::WriteFile(folder + "ORQ-Settings.xml",
                         "<xml>\r\n <GlobalSettings>\r\n  <WWWHost>127.0.0.1</WWWHost>\r\n "
                         "</GlobalSettings>\r\n</xml>\r\n");
  testsupport::WriteFile(target, "untouched");

  const std::string out = testsupport::InPrivateNetwork([&]() -> std::string {
    int go[2];
    if (pipe(go) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c = 0;
      if (read(go[0], &c, 1) != 1) _exit(111);
      std::string prog = folder + "Pelvane";
      std::string env0 = "PELVANE_UPDATE_TIMEOUT_MS=500";
      char *argv[] = {prog.data(), nullptr};
      char *envp[] = {env0.data(), nullptr};
      freopen("/dev/null", "w", stdout);
      execve(argv[0], argv, envp);
      _exit(112);
    }
    close(go[0]);
    fs::create_symlink(target, folder + "Pelvane-VERSION.TXT.tmp" + std::to_string(pid));
    fs::create_symlink(target, folder + "Pelvane-VERSION.TXT");
    [[maybe_unused]] const ssize_t n = write(go[1], "g", 1);
    close(go[1]);
    int status = 0;
    if (!EndedWithin30s(pid, status)) return "hung";
    std::string r = "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    r += " target=" + testsupport::ReadFile(target);
    r += " version-file=" +
         std::string(fs::is_symlink(folder + "Pelvane-VERSION.TXT") ? "link" : "file") + ":" +
         testsupport::ReadFile(folder + "Pelvane-VERSION.TXT");
    r += " planted-temp=" +
         std::string(fs::is_symlink(folder + "Pelvane-VERSION.TXT.tmp" + std::to_string(pid))
                         ? "link"
                         : "gone");
    return r;
  });
  fs::remove_all(outside);
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(out, "exit=0 target=untouched version-file=file:2024.1.15.728 planted-temp=link");
}

// FIFOs under its settings and one of the page files it is given: neither holds the program up
// (a run that has not ended within the bound fails), each stays a FIFO, and the other page file
// still gets its PDF; the FIFO's page is not made, which the exit status says.
TEST(PelvaneFiles, FifosUnderTheNamesItReadsHoldItUpNowhere) {
  const std::string folder = testsupport::MakeFolder("prog");
  fs::copy_file(VQX_PELVANE, folder + "Pelvane", fs::copy_options::overwrite_existing);
  testsupport::WriteFile(folder + "TASK-20241003-S0042.TXT",
                         "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE "
                         "MAP:ADL 45 B6,==LIMB QHB20_");
  for (const char *list : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"})
    fs::copy_file(std::string(VQX_FIXTURES) + "/tasklib/parser/" + list, folder + list);
  const std::vector<std::string> fifos = {"ORQ-Settings.xml", "TASK-20241003-S0041.TXT"};
  for (const std::string &name : fifos) ASSERT_EQ(mkfifo((folder + name).c_str(), 0644), 0) << name;

  const std::string out = testsupport::InPrivateNetwork([&]() -> std::string {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(111);
      std::string prog = folder + "Pelvane", pages = "TASK-*.TXT";
      std::string env0 = "PELVANE_UPDATE_TIMEOUT_MS=500";
      char *argv[] = {prog.data(), pages.data(), nullptr};
      char *envp[] = {env0.data(), nullptr};
      freopen("/dev/null", "w", stdout);
      execve(argv[0], argv, envp);
      _exit(112);
    }
    int status = 0;
    if (!EndedWithin30s(pid, status)) return "hung";
    std::string r = "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    for (const std::string &name : fifos)
      if (!fs::is_fifo(fs::symlink_status(folder + name))) r += " " + name + " is no FIFO";
    bool bPdf = false;
    for (const auto &e : fs::directory_iterator(folder))
      bPdf |= e.path().filename().string().starts_with("TASK-20241003-S0042") &&
              e.path().extension() == ".PDF";
    r += bPdf ? " PDF" : " no PDF";
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(out, "exit=1 PDF");
}

}  // namespace
