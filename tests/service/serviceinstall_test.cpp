// Installing the service as a system unit into a folder of the test's own, the install check,
// names planted where the install changes files as root, program folders a unit cannot name,
// and the service manager's own verdicts on the unit (its checker and its sandbox rating) when
// its analyser is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/files.h"
#include "common/helpers.h"
#include "platform/childprocess.h"
#include "platform/registry.h"
#include "platform/useraccount.h"
#include "service/serviceinstall.h"
#include "support.h"

using namespace vqx;
using testsupport::ProgramFolder;
using testsupport::ReadFile;

namespace {

bool HaveAnalyser() { return access("/usr/bin/systemd-analyze", X_OK) == 0; }

vqx::platform::tChildResult Analyse(const std::vector<std::string> &Args) {
  vqx::platform::tChildOptions opt;
  opt.DeadlineMs = 30000;
  opt.CutAtNul = false;
  std::vector<std::string> argv = {"systemd-analyze"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return vqx::platform::RunChild(argv, opt);
}

struct tStat {
  bool Exists = false;
  uid_t Uid = 0;
  gid_t Gid = 0;
  unsigned Mode = 0;
};

tStat StatOf(const std::string &sPath) {
  struct stat st {};
  if (lstat(sPath.c_str(), &st) != 0) return {};
  return {true, st.st_uid, st.st_gid, st.st_mode & 07777};
}

class DaemonInstall : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.DisplayName = "ORQ VQX service";
    gGlobalSettings.Version = "1.2.3.4";
    std::error_code ec;
    std::filesystem::remove(ProgramFolder() + "VQX-Registry.ini", ec);
    std::filesystem::remove(ProgramFolder() + "VQXSrvc.env", ec);
    units_ = testsupport::MakeFolder("units");
    program_ = ProgramFolder() + "VQX Srvc%1";
    testsupport::WriteFile(program_, "#!/bin/sh\nexit 0\n");
    chmod(program_.c_str(), 0755);
  }
  tInstallOptions Options(const std::string &sUser = "daemon") const {
    return tInstallOptions{sUser, units_, program_};
  }
  std::string Unit() const { return units_ + "VQXService.service"; }
  std::string units_, program_;
};

TEST_F(DaemonInstall, WritesTheUnitAndRecordsTheInstallation) {
  EXPECT_FALSE(ServiceInstalled(program_));
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  const std::string folder = ProgramFolder().substr(0, ProgramFolder().size() - 1);
  const std::string env = units_ + "VQXService/VQXSrvc.env";
  const std::string unit = ReadFile(Unit());
  EXPECT_EQ(unit.substr(0, unit.find("\n\n# The sandbox")),
            "[Unit]\n"
            "Description=VQX Service\n"
            "After=network-online.target cups.service\n"
            "Wants=network-online.target\n"
            "\n[Service]\n"
            "Type=simple\n"
            "User=daemon\n"
            "WorkingDirectory=" +
                folder +
                "\n"
                "ExecStart=\"" +
                folder +
                "/VQX Srvc%%1\"\n"
                "EnvironmentFile=-" +
                env +
                "\n"
                "CacheDirectory=VQXService\n"
                "Environment=XDG_CACHE_HOME=%C/VQXService\n"
                "Restart=on-failure\n"
                "KillMode=mixed\n"
                "KillSignal=SIGTERM\n"
                "TimeoutStopSec=20");
  EXPECT_NE(unit.find("\nReadWritePaths=\"" + folder + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
  EXPECT_TRUE(ServiceInstalled(program_));
  EXPECT_FALSE(ServiceInstalled(ProgramFolder() + "Other"));
  std::string description;
  EXPECT_TRUE(vqx::platform::RegistryReadValue(ServiceRegistryKey("VQXService"), "Description",
                                               description));
  EXPECT_EQ(description.rfind("Zellico v1.2.3.4 installed at ", 0), 0u);
  // The installation values may hold keys and are read by the service manager as root: a file
  // of root's in a folder of root's beside the unit, readable by the account's group, nothing
  // beside the program.
  EXPECT_NE(ReadFile(env).find("#VQX_MAP_KEY=\n"), std::string::npos);
  EXPECT_FALSE(StatOf(ProgramFolder() + "VQXSrvc.env").Exists);
  EXPECT_EQ(StatOf(env).Mode, 0640u);
  EXPECT_EQ(StatOf(units_ + "VQXService").Mode, 0755u);
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  if (geteuid() == 0) {
    EXPECT_EQ(StatOf(env).Uid, 0u);
    EXPECT_EQ(StatOf(env).Gid, gid);
    EXPECT_EQ(StatOf(units_ + "VQXService").Uid, 0u);
    // The registry store is the service's to write.
    EXPECT_EQ(StatOf(ProgramFolder() + "VQX-Registry.ini").Uid, uid);
  }
  if (access("/run/systemd/system", F_OK) != 0) {
    EXPECT_NE(out.find("systemd does not run"), std::string::npos);
  }
  // A second install keeps the values put in meanwhile.
  testsupport::WriteFile(env, "VQX_MAP_KEY=kept\n");
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  EXPECT_EQ(ReadFile(env), "VQX_MAP_KEY=kept\n");

  out.clear();
  ASSERT_EQ(UninstallService(Options(), out), 0) << out;
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(ServiceInstalled(program_));
  // The values stay, and the uninstall says how to remove them.
  EXPECT_EQ(ReadFile(env), "VQX_MAP_KEY=kept\n");
  EXPECT_NE(out.find("The installation values in " + env + " were kept (as root: rm -r " + units_ +
                     "VQXService)"),
            std::string::npos)
      << out;
}

// Values an earlier install kept beside the program move beside the unit when they are the
// account's own file; a link there is not read.
TEST_F(DaemonInstall, CarriesOverTheAccountsOwnValuesOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another account";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  const std::string secrets = testsupport::MakeFolder("secrets");
  testsupport::WriteFile(secrets + "root-only", "VQX_MAP_KEY=root-secret\n");
  chmod((secrets + "root-only").c_str(), 0600);
  const std::string old = ProgramFolder() + "VQXSrvc.env";
  const std::string env = units_ + "VQXService/VQXSrvc.env";

  testsupport::WriteFile(old, "VQX_MAP_KEY=accounts-own\n");
  ASSERT_EQ(chown(old.c_str(), uid, gid), 0);
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  EXPECT_EQ(ReadFile(env), "VQX_MAP_KEY=accounts-own\n");
  EXPECT_NE(out.find("no longer read"), std::string::npos) << out;

  std::filesystem::remove_all(units_ + "VQXService");
  std::filesystem::remove(old);
  std::filesystem::create_symlink(secrets + "root-only", old);
  out.clear();
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  EXPECT_EQ(ReadFile(env).find("root-secret"), std::string::npos);
  EXPECT_NE(out.find(old + " is a symbolic link"), std::string::npos) << out;
  EXPECT_EQ(StatOf(secrets + "root-only").Uid, 0u);
  EXPECT_EQ(StatOf(secrets + "root-only").Mode, 0600u);
}

// Links (and other kinds of file) planted where the install changes files as root: the install
// refuses before it changes anything, and the file the link points at keeps its owner, mode and
// content.
TEST_F(DaemonInstall, RefusesPlantedLinksAndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the fault is root handing a file to an account";
  const std::string secrets = testsupport::MakeFolder("secrets");
  const std::string target = secrets + "root-only";
  const std::string store = ProgramFolder() + "VQX-Registry.ini";
  const std::string envFolder = units_ + "VQXService";
  const std::string env = envFolder + "/VQXSrvc.env";
  struct Case {
    const char *What;
    std::string Planted;  // the name that is planted
    std::function<void()> Plant;
    std::string Why;
  } cases[] = {
      {"a link as the registry store", store,
       [&] { std::filesystem::create_symlink(target, store); }, store + " is a symbolic link"},
      {"a second name of a root file as the registry store", store,
       [&] { std::filesystem::create_hard_link(target, store); },
       store + " has more than one name"},
      {"a pipe as the registry store", store, [&] { mkfifo(store.c_str(), 0666); },
       store + " is not a regular file"},
      {"a link as the values folder", envFolder,
       [&] { std::filesystem::create_directory_symlink(secrets, envFolder); },
       envFolder + " is a symbolic link"},
      {"a link as the values file", env,
       [&] {
         std::filesystem::create_directory(envFolder);
         std::filesystem::create_symlink(target, env);
       },
       env + " is a symbolic link"},
      {"a link as the unit", Unit(), [&] { std::filesystem::create_symlink(target, Unit()); },
       Unit() + " is a symbolic link"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::error_code ec;
    std::filesystem::remove(store, ec);
    std::filesystem::remove_all(units_, ec);
    std::filesystem::create_directory(units_);
    testsupport::WriteFile(target, "root:secret\n");
    chmod(target.c_str(), 0600);
    c.Plant();
    std::string out;
    EXPECT_EQ(InstallService(Options(), out), 1) << out;
    EXPECT_NE(out.find("Refused: " + c.Why), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was changed"), std::string::npos) << out;
    const tStat after = StatOf(target);
    EXPECT_EQ(after.Uid, 0u);
    EXPECT_EQ(after.Gid, 0u);
    EXPECT_EQ(after.Mode, 0600u);
    EXPECT_EQ(ReadFile(target), "root:secret\n");
    // Nothing else was made or changed either.
    EXPECT_EQ(StatOf(store).Exists, c.Planted == store);
    EXPECT_EQ(StatOf(Unit()).Exists, c.Planted == Unit());
    EXPECT_EQ(StatOf(env).Exists, c.Planted == env);
  }
  // The uninstall reads and writes the registry store too.
  std::error_code ec;
  std::filesystem::remove(store, ec);
  std::filesystem::remove_all(units_, ec);
  std::filesystem::create_directory(units_);
  std::filesystem::create_symlink(target, store);
  std::string out;
  EXPECT_EQ(UninstallService(Options(), out), 1) << out;
  EXPECT_NE(out.find("Refused: " + store + " is a symbolic link"), std::string::npos) << out;
  EXPECT_EQ(StatOf(target).Uid, 0u);
  EXPECT_EQ(ReadFile(target), "root:secret\n");
}

// The account swaps a folder on the way to the program folder for a link to a folder of root's
// while installs run: no install writes there, whether it goes on or refuses.
TEST_F(DaemonInstall, FollowsNoLinkAnywhereInThePathUnderASwapRace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the fault is root writing a root-only file";
  const std::string base = testsupport::MakeFolder("race");
  const std::string prog = base + "a/prog/";
  const std::string secret = base + "secret/prog/";
  std::filesystem::create_directories(prog);
  std::filesystem::create_directories(secret);
  for (const std::string &folder : {prog, secret}) {
    testsupport::WriteFile(folder + "VQXSrvc", "#!/bin/sh\nexit 0\n");
    chmod((folder + "VQXSrvc").c_str(), 0755);
  }
  const std::string target = secret + "VQX-Registry.ini";
  testsupport::WriteFile(target, "[root]\nsecret=1\n");
  chmod(target.c_str(), 0600);
  std::filesystem::create_directory_symlink(base + "secret", base + "b");
  vqx::platform::SetRegistryFile(prog + "VQX-Registry.ini");

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = base + "a", b = base + "b";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stop && std::chrono::steady_clock::now() < until && swaps < 50000000) {
      if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (1 + swaps % 20)));
    }
  });
  tInstallOptions o = Options();
  o.Program = prog + "VQXSrvc";
  int done = 0;
  for (int i = 0; i < 100; ++i) {
    std::string out;
    if (InstallService(o, out) == 0) ++done;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  const tStat after = StatOf(target);
  EXPECT_EQ(after.Uid, 0u);
  EXPECT_EQ(after.Mode, 0600u);
  EXPECT_EQ(ReadFile(target), "[root]\nsecret=1\n");
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(secret))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"VQX-Registry.ini", "VQXSrvc"}));
  EXPECT_EQ(StatOf(secret + "VQXSrvc").Mode, 0755u);
  EXPECT_EQ(StatOf(base + "secret/prog").Mode, 0755u);
  std::printf("%d of 100 installs went on, %d swaps\n", done, swaps.load());
}

// Names planted where the install's temporary files would go cost it nothing: they are drawn
// afresh.
TEST_F(DaemonInstall, PlantedTemporaryNamesCostNothing) {
  const std::string store = ProgramFolder() + "VQX-Registry.ini";
  for (int i = 1; i <= 5000; ++i) {
    const std::string name = ProgramFolder() + ".~VQX-Registry.ini." + std::to_string(getpid()) +
                             "-" + std::to_string(i) + ".part";
    std::ofstream(name) << "planted";
  }
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  EXPECT_TRUE(ServiceInstalled(program_));
  EXPECT_EQ(StatOf(store).Mode, 0644u);
}

// A full disk part-way through the install: what it had made is taken back.
TEST_F(DaemonInstall, AFullDiskLeavesNothingMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  // A program folder on a file system of its own, full before the install writes the store.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  const std::string full = testsupport::MakeFolder("full");
  ASSERT_EQ(mount("vqxfull", full.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
      << std::strerror(errno);
  tInstallOptions o = Options();
  o.Program = full + "VQXSrvc";
  testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
  chmod(o.Program.c_str(), 0755);
  vqx::platform::SetRegistryFile(full + "VQX-Registry.ini");
  {
    std::ofstream filler(full + "filler");
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
  }
  std::filesystem::remove_all(units_);
  std::filesystem::create_directory(units_);
  std::string out;
  EXPECT_EQ(InstallService(o, out), 1) << out;
  EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  EXPECT_NE(out.find("taken back"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_empty(units_)) << out;
  EXPECT_FALSE(StatOf(full + "VQX-Registry.ini").Exists);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(full))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"VQXSrvc", "filler"}));
  umount(full.c_str());
}

// A unit folder (or values folder, or values file) another account can write: the install
// refuses, and a values file the account made there and keeps open is not handed to root.
TEST_F(DaemonInstall, RefusesAUnitFolderTheAccountCanWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another account";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  const std::string folder = units_ + "VQXService";
  const std::string env = folder + "/VQXSrvc.env";
  struct Case {
    const char *What;
    std::function<void()> Make;
    std::string Why;
  } cases[] = {
      {"the account's unit folder", [&] { ASSERT_EQ(chown(units_.c_str(), uid, gid), 0); },
       units_.substr(0, units_.size() - 1)},
      {"a unit folder anyone can write", [&] { chmod(units_.c_str(), 0777); },
       units_.substr(0, units_.size() - 1)},
      {"the account's values folder", [&] { ASSERT_EQ(chown(folder.c_str(), uid, gid), 0); },
       folder},
      {"the account's values file in root's values folder", [] {}, env},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove_all(units_);
    std::filesystem::create_directories(folder);
    testsupport::WriteFile(env, "VQX_MAP_URL=http://account.example\n");
    ASSERT_EQ(chown(env.c_str(), uid, gid), 0);
    c.Make();
    const int kept = open(env.c_str(), O_RDWR);
    ASSERT_GE(kept, 0);
    std::string out;
    EXPECT_EQ(InstallService(Options(), out), 1) << out;
    EXPECT_NE(out.find("Refused: " + c.Why), std::string::npos) << out;
    EXPECT_NE(out.find("another account than root"), std::string::npos) << out;
    struct stat st {};
    ASSERT_EQ(fstat(kept, &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    close(kept);
    EXPECT_FALSE(StatOf(Unit()).Exists);
    EXPECT_FALSE(StatOf(ProgramFolder() + "VQX-Registry.ini").Exists);
  }
}

// Root runs no program another account could have written or could replace: the install and
// the uninstall refuse it and say what to do.
TEST_F(DaemonInstall, RefusesAProgramAnotherAccountCouldChange) {
  if (geteuid() != 0) GTEST_SKIP() << "the check is made when running as root";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  struct Case {
    const char *What;
    unsigned FolderMode;
    uid_t FolderUid, ProgramUid;
    unsigned ProgramMode;
    std::string Why;  // empty: installed
  } cases[] = {
      {"the account's program", 0755, 0, uid, 0755, "/VQXSrvc can be changed by another account"},
      {"a program anyone can write", 0755, 0, 0, 0757,
       "/VQXSrvc can be changed by another account"},
      {"in the account's folder", 0755, uid, 0, 0755, "where another account than root can"},
      {"in a folder anyone can write", 0777, 0, 0, 0755, "where another account than root can"},
      {"the account's Pelvane beside it", 0755, 0, 0, 0755, "/Pelvane can be changed by another"},
      {"root's program in a sticky folder", 01777, 0, 0, 0755, ""},
      {"root's program in root's folder", 0755, 0, 0, 0755, ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::error_code ec;
    std::filesystem::remove(ProgramFolder() + "VQX-Registry.ini", ec);
    std::filesystem::remove_all(units_, ec);
    std::filesystem::create_directory(units_);
    const std::string folder = testsupport::MakeFolder("prog" + std::to_string(++n));
    tInstallOptions o = Options();
    o.Program = folder + "VQXSrvc";
    testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chown(o.Program.c_str(), c.ProgramUid, 0), 0);
    chmod(o.Program.c_str(), c.ProgramMode);
    ASSERT_EQ(chown(folder.c_str(), c.FolderUid, 0), 0);
    chmod(folder.c_str(), c.FolderMode);
    if (c.Why.find("Pelvane") != std::string::npos) {
      testsupport::WriteFile(folder + "Pelvane", "#!/bin/sh\nexit 0\n");
      ASSERT_EQ(chown((folder + "Pelvane").c_str(), uid, gid), 0);
    }
    std::string out;
    const int rc = InstallService(o, out);
    if (c.Why.empty()) {
      EXPECT_EQ(rc, 0) << out;
      continue;
    }
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("Refused to run as root: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.Why), std::string::npos) << out;
    EXPECT_NE(out.find("install -o root"), std::string::npos) << out;
    EXPECT_FALSE(StatOf(Unit()).Exists);
    EXPECT_FALSE(StatOf(ProgramFolder() + "VQX-Registry.ini").Exists);
    EXPECT_EQ(StatOf(o.Program).Uid, c.ProgramUid);
    if (StatOf(folder + "Pelvane").Exists) EXPECT_EQ(StatOf(folder + "Pelvane").Uid, uid);
    out.clear();
    EXPECT_EQ(UninstallService(o, out), 1) << out;
    EXPECT_NE(out.find(c.Why), std::string::npos) << out;
  }
}

// After the install the account cannot replace, rename or change the programs, and still
// writes and replaces its own files in the program folder: root's files there that the service
// writes became its own (in any case of their names), and root's other files kept their owner
// and mode.
TEST_F(DaemonInstall, TheAccountKeepsItsFilesButNotThePrograms) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  const std::string folder = ProgramFolder();
  const std::string pelvane = folder + "Pelvane";
  testsupport::WriteFile(pelvane, "#!/bin/sh\nexit 0\n");
  chmod(pelvane.c_str(), 0700);
  const std::string suburbs = folder + "Suburbs.xml", settings = folder + "VQXSRVC-SETTINGS.XML";
  const std::string secret = folder + "site-secret.conf", notes = folder + "site-notes.txt";
  // More of the service's files, of its kinds of names: logs, reports, task files, journals.
  std::vector<std::string> own;
  for (const char *name :
       {"E!VQXService-20240210132205123.xml", "VQXSRVC-EventLog-Mon.txt", "VQXSrvc-PelvaneRuns.txt",
        "VQXSrvc-KeptPages.txt", "TASK-20240210-S0001.PDF", "task-20240210-c0002-Edit-Head.JS",
        "QR-20240210-INC0001.jpg", "VQXSRVC-Heartbeat.txt", "ORQ.FDB", "ORQ-Settings.xml",
        "PDWPages-20240210.txt"}) {
    own.push_back(folder + name);
    testsupport::WriteFile(own.back(), "the service's\n");
  }
  testsupport::WriteFile(suburbs, "<suburbs/>\n");
  testsupport::WriteFile(settings, "<settings/>\n");
  testsupport::WriteFile(secret, "password=root-only\n");
  chmod(secret.c_str(), 0600);
  testsupport::WriteFile(notes, "root's notes\n");
  chmod(notes.c_str(), 0640);
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  own.push_back(suburbs);
  own.push_back(settings);
  for (const std::string &p : own) {
    EXPECT_EQ(StatOf(p).Uid, uid) << p;
    EXPECT_EQ(StatOf(p).Gid, gid) << p;
  }
  const tStat kept[] = {StatOf(secret), StatOf(notes)};
  EXPECT_EQ(kept[0].Uid, 0u);
  EXPECT_EQ(kept[0].Gid, 0u);
  EXPECT_EQ(kept[0].Mode, 0600u);
  EXPECT_EQ(kept[1].Uid, 0u);
  EXPECT_EQ(kept[1].Mode, 0640u);
  const tStat f = StatOf(folder.substr(0, folder.size() - 1));
  EXPECT_EQ(f.Uid, 0u);
  EXPECT_EQ(f.Gid, gid);
  EXPECT_EQ(f.Mode, 01775u);
  for (const std::string &p : {program_, pelvane}) {
    EXPECT_EQ(StatOf(p).Uid, 0u) << p;
    EXPECT_EQ(StatOf(p).Gid, 0u) << p;
    EXPECT_EQ(StatOf(p).Mode, 0755u) << p;
  }

  // What the account can do there, tried by a process of its own; each failed hope sets a bit.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
    int bad = 0;
    const std::string own = folder + "own.txt", temp = folder + "own.txt.part";
    const std::string fake = folder + "fake";
    auto put = [](const std::string &p, const char *text) {
      const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
      if (fd < 0) return false;
      const bool ok = write(fd, text, std::strlen(text)) > 0;
      return close(fd) == 0 && ok;
    };
    if (!put(own, "one") || !put(temp, "two") || rename(temp.c_str(), own.c_str()) != 0) bad |= 1;
    if (!put(temp, "three") || rename(temp.c_str(), suburbs.c_str()) != 0) bad |= 2;
    if (!put(temp, "four") || rename(temp.c_str(), settings.c_str()) != 0) bad |= 2;
    // Root's other files stay out of its reach.
    if (open(secret.c_str(), O_RDONLY) >= 0 || open(notes.c_str(), O_WRONLY) >= 0) bad |= 64;
    if (!put(temp, "five") || rename(temp.c_str(), secret.c_str()) == 0) bad |= 64;
    unlink(temp.c_str());
    if (!put(fake, "#!/bin/sh\n")) bad |= 4;
    for (const std::string &p : {program_, pelvane}) {
      if (rename(fake.c_str(), p.c_str()) == 0) bad |= 8;
      if (rename(p.c_str(), (folder + "moved").c_str()) == 0) bad |= 16;
      if (unlink(p.c_str()) == 0) bad |= 32;
      if (open(p.c_str(), O_WRONLY) >= 0) bad |= 64;
      if (chmod(p.c_str(), 0777) == 0) bad |= 128;
    }
    if (chmod(folder.c_str(), 0777) == 0) bad |= 64;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(folder + "own.txt"), "two");
  EXPECT_EQ(ReadFile(suburbs), "three");
  EXPECT_EQ(ReadFile(settings), "four");
  EXPECT_EQ(ReadFile(secret), "password=root-only\n");
  EXPECT_EQ(ReadFile(program_), "#!/bin/sh\nexit 0\n");
  // The programs can be run by the account (the service starts Pelvane).
  EXPECT_EQ(StatOf(pelvane).Mode & 0005u, 0005u);
}

// The account puts a Pelvane of its own into the program folder (its group may write there
// since an earlier install) while an install runs: while the unit checker runs (a stand-in that
// waits for it) and, raced, a little after the checker started. It never becomes root's: the
// install refuses it as it refuses any program another account could change, or leaves it the
// account's.
TEST_F(DaemonInstall, APelvanePlantedDuringTheInstallStaysTheAccounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  chmod(ProgramFolder().c_str(), 0755);
  const std::string base = testsupport::MakeFolder("plant");
  const std::string prog = base + "prog/", signals = base + "signals/", bin = base + "bin/";
  for (const std::string &f : {prog, signals, bin}) std::filesystem::create_directory(f);
  ASSERT_EQ(chown(prog.c_str(), 0, gid), 0);
  chmod(prog.c_str(), 01775);
  ASSERT_EQ(chown(signals.c_str(), uid, gid), 0);
  tInstallOptions o = Options();
  o.Program = prog + "VQXSrvc";
  testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
  chmod(o.Program.c_str(), 0755);
  const std::string pelvane = prog + "Pelvane", started = signals + "started";
  // The checker stand-in says it started, and in the rounds that ask for it waits (at most 10 s)
  // for the account's Pelvane.
  testsupport::WriteFile(bin + "systemd-analyze",
                         "#!/bin/sh\n: > '" + started + "'\n[ -e '" + signals +
                             "wait' ] || exit 0\ni=0\nwhile [ ! -e '" + pelvane +
                             "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n");
  chmod((bin + "systemd-analyze").c_str(), 0755);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + path).c_str(), 1);

  // The account: in each round it waits for the checker to start, waits a little longer each
  // round (0 to 3 ms), plants its Pelvane and takes the start mark away. 60 s at most.
  constexpr int kRounds = 40, kWaitingRounds = 4;
  const pid_t account = fork();
  ASSERT_GE(account, 0);
  if (account == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < kRounds; ++round) {
      while (access(started.c_str(), F_OK) != 0)
        if (std::chrono::steady_clock::now() > until)
          _exit(3);
        else
          usleep(100);
      usleep(300 * (round % 11));
      const int fd = open(pelvane.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
      if (fd < 0 || write(fd, "#!/bin/sh\n", 10) != 10 || close(fd) != 0) _exit(4);
      unlink(started.c_str());
    }
    _exit(0);
  }
  int refused = 0, wentOn = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ec;
    std::filesystem::remove(pelvane, ec);
    std::filesystem::remove_all(units_, ec);
    std::filesystem::create_directory(units_);
    if (round < kWaitingRounds)
      testsupport::WriteFile(signals + "wait", "");
    else
      std::filesystem::remove(signals + "wait", ec);
    std::string out;
    const int rc = InstallService(o, out);
    // The account's round is over when its Pelvane is there and the start mark gone.
    for (int i = 0; i < 5000 && (access(started.c_str(), F_OK) == 0 || !StatOf(pelvane).Exists);
         ++i)
      usleep(1000);
    const tStat planted = StatOf(pelvane);
    ASSERT_TRUE(planted.Exists) << out;
    EXPECT_EQ(planted.Uid, uid) << out;
    EXPECT_EQ(planted.Gid, gid) << out;
    EXPECT_EQ(planted.Mode, 0755u) << out;
    EXPECT_EQ(StatOf(o.Program).Uid, 0u);
    if (rc == 0) {
      ++wentOn;
      continue;
    }
    ++refused;
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("Refused to run as root: " + pelvane +
                       " can be changed by another account than root (owner " +
                       std::to_string(uid) + ", group " + std::to_string(gid) + ", mode 0755)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("install -o root"), std::string::npos) << out;
    EXPECT_FALSE(StatOf(Unit()).Exists) << out;
    if (round < kWaitingRounds) {
      EXPECT_NE(out.find("was taken back"), std::string::npos) << out;
    }
  }
  setenv("PATH", path.c_str(), 1);
  int status = 0;
  ASSERT_EQ(waitpid(account, &status, 0), account);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The rounds whose checker waited for the account's Pelvane all refused.
  EXPECT_GE(refused, kWaitingRounds);
  std::printf("%d of %d installs refused the account's Pelvane, %d went on before it came\n",
              refused, kRounds, wentOn);
}

// A program folder that is not the programs' own is refused as root before anything is
// changed: one that holds another program, the unit's folder, folders of the system and folders
// in them, a folder under /var/lib that holds another package's files. A folder of its own under
// /opt, /srv, /usr/local and /var/lib is taken. The folders of the system are file systems of
// the test's own laid over them in a mount namespace of its own.
TEST_F(DaemonInstall, RefusesAFolderThatIsNotTheProgramsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "the check is made when running as root";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  struct Case {
    const char *What;
    std::string Folder;  // the program folder, without its trailing "/"
    std::string Mount;   // where a private file system is laid (empty: none)
    unsigned Mode;       // the program folder's mode before the install
    std::string Why;     // empty: the install goes on
  } cases[] = {
      {"another program beside it", ProgramFolder() + "site", "", 0755,
       ProgramFolder() + "site holds other programs than VQXSrvc and Pelvane (site-tool of root)"},
      {"the unit folder", units_.substr(0, units_.size() - 1), "", 0755,
       units_.substr(0, units_.size() - 1) + " holds the unit or its installation values"},
      {"/usr/local/bin", "/usr/local/bin", "/usr/local/bin", 01777,
       "/usr/local/bin is a folder of the system"},
      {"/tmp", "/tmp", "/tmp", 01777, "/tmp is a folder of the system"},
      {"/etc/cron.d", "/etc/cron.d", "/etc/cron.d", 0755,
       "/etc/cron.d lies in /etc, a folder of the system"},
      {"/etc/profile.d", "/etc/profile.d", "/etc/profile.d", 0755,
       "/etc/profile.d lies in /etc, a folder of the system"},
      {"a package's folder under /var/lib", "/var/lib/pkgstate", "/var/lib", 0755,
       "/var/lib/pkgstate holds files that are not the service's (status)"},
      {"/opt/vqx", "/opt/vqx", "/opt", 0755, ""},
      {"/srv/vqx", "/srv/vqx", "/srv", 0755, ""},
      {"/usr/local/vqx", "/usr/local/vqx", "/usr/local", 0755, ""},
      {"/var/lib/vqx", "/var/lib/vqx", "/var/lib", 0755, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    const std::string seen = testsupport::RunInChild([&]() -> std::string {
      if (!c.Mount.empty()) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
          return "no mount namespace: " + std::string(std::strerror(errno));
        if (mount("vqxsystem", c.Mount.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
          return "no file system over " + c.Mount + ": " + std::strerror(errno);
      }
      std::filesystem::create_directories(c.Folder);
      const std::string units = c.Mount.empty() ? units_ : c.Mount + "/units/";
      std::filesystem::create_directories(units);
      vqx::platform::SetRegistryFile(c.Folder + "/VQX-Registry.ini");
      tInstallOptions o{"daemon", units, c.Folder + "/VQXSrvc"};
      testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
      chmod(o.Program.c_str(), 0755);
      if (c.Folder.ends_with("site")) {
        testsupport::WriteFile(c.Folder + "/site-tool", "#!/bin/sh\nexit 0\n");
        chmod((c.Folder + "/site-tool").c_str(), 0750);
      }
      if (c.Folder.ends_with("pkgstate")) testsupport::WriteFile(c.Folder + "/status", "ok\n");
      // The service's own files do not make a folder under /var/lib another package's.
      if (c.Folder == "/var/lib/vqx") testsupport::WriteFile(c.Folder + "/Suburbs.xml", "<s/>\n");
      chmod(c.Folder.c_str(), c.Mode);
      std::string out;
      const int rc = InstallService(o, out);
      const tStat folder = StatOf(c.Folder);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", folder.Mode);
      return "rc=" + std::to_string(rc) + " mode=" + mode + " group=" + std::to_string(folder.Gid) +
             " unit=" + (StatOf(units + "VQXService.service").Exists ? "yes" : "no") +
             " store=" + (StatOf(c.Folder + "/VQX-Registry.ini").Exists ? "yes" : "no") + " tool=" +
             (c.Folder.ends_with("site") ? std::to_string(StatOf(c.Folder + "/site-tool").Mode)
                                         : "-") +
             "\n" + out;
    });
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", c.Mode);
    if (c.Why.empty()) {
      EXPECT_EQ(
          seen.rfind("rc=0 mode=1775 group=" + std::to_string(gid) + " unit=yes store=yes", 0), 0u)
          << seen;
      EXPECT_EQ(seen.find("Refused"), std::string::npos) << seen;
      continue;
    }
    EXPECT_EQ(seen.rfind(std::string("rc=1 mode=") + mode + " group=0 unit=no store=no", 0), 0u)
        << seen;
    EXPECT_NE(seen.find("Refused: " + c.Why), std::string::npos) << seen;
    EXPECT_NE(seen.find("the install would let the service's account write it; nothing was "
                        "changed."),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("in a folder of their own"), std::string::npos) << seen;
  }
}

// Where the rule of the system's folders draws its lines.
TEST(DaemonInstallRule, FoldersOfTheSystem) {
  const struct {
    const char *Folder;
    const char *Why;  // empty: a program folder may lie there
  } cases[] = {
      {"/opt/vqx", ""},
      {"/opt/site/vqx", ""},
      {"/srv/vqx", ""},
      {"/home/ops/vqx", ""},
      {"/tmp/vqx", ""},
      {"/var/tmp/vqx", ""},
      {"/usr/local/vqx", ""},
      {"/usr/local/vqx/bin", ""},
      {"/var/lib/vqx", ""},
      {"/var/opt/vqx", ""},
      {"/opt", "/opt is a folder of the system"},
      {"/usr/local", "/usr/local is a folder of the system"},
      {"/var/lib", "/var/lib is a folder of the system"},
      {"/etc", "/etc is a folder of the system"},
      {"/etc/cron.d", "/etc/cron.d lies in /etc, a folder of the system"},
      {"/etc/systemd/system/vqx", "/etc/systemd/system/vqx lies in /etc, a folder of the system"},
      {"/usr/local/sbin", "/usr/local/sbin is a folder of the system"},
      {"/usr/local/lib/vqx", "/usr/local/lib/vqx lies in /usr/local/lib, a folder of the system"},
      {"/usr/local/share/vqx",
       "/usr/local/share/vqx lies in /usr/local/share, a folder of the system"},
      {"/usr/share/vqx", "/usr/share/vqx lies in /usr, a folder of the system"},
      {"/usr/localvqx", "/usr/localvqx lies in /usr, a folder of the system"},
      {"/var/lib/dpkg/vqx", "/var/lib/dpkg/vqx lies in /var/lib/dpkg, a folder of /var/lib that"},
      {"/var/opt/pkg/vqx", "/var/opt/pkg/vqx lies in /var/opt/pkg, a folder of /var/opt that"},
      {"/var/log/vqx", "/var/log/vqx lies in /var, a folder of the system"},
      {"/var/spool/cron", "/var/spool/cron lies in /var, a folder of the system"},
      {"/boot/vqx", "/boot/vqx lies in /boot, a folder of the system"},
      {"/run/vqx", "/run/vqx lies in /run, a folder of the system"},
      {"/dev/shm/vqx", "/dev/shm/vqx lies in /dev, a folder of the system"},
      {"/proc", "/proc is a folder of the system"},
      {"/sys/fs/vqx", "/sys/fs/vqx lies in /sys, a folder of the system"},
      {"/lib/vqx", "/lib/vqx lies in /lib, a folder of the system"},
  };
  for (const auto &c : cases) {
    const std::string why = SystemFolderProblem(c.Folder);
    if (*c.Why == 0)
      EXPECT_EQ(why, "") << c.Folder;
    else
      EXPECT_EQ(why.rfind(c.Why, 0), 0u) << c.Folder << ": " << why;
  }
}

// The service's account plants a program in the folder its group may write since an earlier
// install: every later install is refused, and the refusal names the file, its owner, and that
// removing it lets the install go on. Removed, the install goes on.
TEST_F(DaemonInstall, NamesTheProgramTheAccountPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  chmod(ProgramFolder().c_str(), 0755);
  const std::string folder = testsupport::MakeFolder("planted") + "prog";
  std::filesystem::create_directory(folder);
  tInstallOptions o = Options();
  o.Program = folder + "/VQXSrvc";
  testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
  chmod(o.Program.c_str(), 0755);
  std::string out;
  ASSERT_EQ(InstallService(o, out), 0) << out;
  std::filesystem::remove(Unit());
  ASSERT_EQ(StatOf(folder).Mode, 01775u);

  // The account's own file, made by a process of its own.
  const std::string notes = folder + "/notes.sh";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = open(notes.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    _exit(fd >= 0 && write(fd, "#!/bin/sh\n", 10) == 10 && close(fd) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  out.clear();
  EXPECT_EQ(InstallService(o, out), 1) << out;
  EXPECT_NE(out.find("Refused: " + folder +
                     " holds other programs than VQXSrvc and Pelvane (notes.sh of daemon)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("The service's account daemon put notes.sh there"), std::string::npos) << out;
  EXPECT_NE(out.find("Remove it as root (rm -- '" + notes + "') and the install can go on."),
            std::string::npos)
      << out;
  // The folder is the programs' own: no advice to find another.
  EXPECT_EQ(out.find("in a folder of their own"), std::string::npos) << out;
  EXPECT_EQ(out.find("would let the service's account write it"), std::string::npos) << out;
  EXPECT_FALSE(StatOf(Unit()).Exists) << out;
  const tStat planted = StatOf(notes);
  EXPECT_EQ(planted.Uid, uid);
  EXPECT_EQ(planted.Mode, 0755u);

  std::filesystem::remove(notes);
  out.clear();
  EXPECT_EQ(InstallService(o, out), 0) << out;
}

// The uninstall walks as the install does: a unit folder or values folder it would refuse to
// install into (a link the account made to a folder of root's, a folder the account can write)
// refuses the uninstall, and the unit there stays as it was.
TEST_F(DaemonInstall, TheUninstallRefusesWhatTheInstallRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the fault is root removing root's unit";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  const std::string secret = testsupport::MakeFolder("root-units");
  chmod(secret.c_str(), 0700);
  const std::string link = ProgramFolder() + "account-units";
  const std::string values = units_ + "VQXService";
  // The programs in a folder of their own, which the install gives the account's group.
  tInstallOptions o = Options();
  o.Program = testsupport::MakeFolder("programs") + "VQXSrvc";
  testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
  chmod(o.Program.c_str(), 0755);
  struct Case {
    const char *What;
    std::string UnitDir;  // the --unit-dir given
    std::function<void()> Make;
    std::string Why;
  } cases[] = {
      {"a link to a folder of root's as the unit folder", link,
       [&] {
         std::filesystem::create_directory_symlink(secret, link);
         ASSERT_EQ(lchown(link.c_str(), uid, gid), 0);
       },
       link + " is a symbolic link"},
      {"a link to a folder of root's as the values folder", units_,
       [&] {
         std::filesystem::remove_all(values);
         std::filesystem::create_directory_symlink(secret, values);
         ASSERT_EQ(lchown(values.c_str(), uid, gid), 0);
       },
       values + " is a symbolic link"},
      {"a unit folder the account can write", units_,
       [&] { ASSERT_EQ(chown(units_.c_str(), uid, gid), 0); },
       units_.substr(0, units_.size() - 1) + " can be changed by another account than root"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::remove_all(units_, ec);
    std::filesystem::create_directory(units_);
    std::filesystem::remove(ProgramFolder() + "VQX-Registry.ini", ec);
    // Root's unit in root's folder, and an install into the test's unit folder.
    testsupport::WriteFile(secret + "VQXService.service", "[Unit]\nDescription=root's own\n");
    o.UnitDir = units_;
    std::string out;
    ASSERT_EQ(InstallService(o, out), 0) << out;
    c.Make();
    const std::string unit = c.UnitDir + "/" + kUnitFileName;
    const std::string before = ReadFile(unit);
    ASSERT_NE(before, "");
    o.UnitDir = c.UnitDir;
    out.clear();
    EXPECT_EQ(InstallService(o, out), 1) << out;
    EXPECT_NE(out.find("Refused: " + c.Why), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(UninstallService(o, out), 1) << out;
    EXPECT_NE(out.find("Refused: " + c.Why), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was changed"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(unit), before) << out;
    EXPECT_EQ(ReadFile(secret + "VQXService.service"), "[Unit]\nDescription=root's own\n");
    EXPECT_EQ(StatOf(secret + "VQXService.service").Uid, 0u);
    EXPECT_TRUE(ServiceInstalled(o.Program));
  }
}

TEST_F(DaemonInstall, RefusesWhatCannotRunAsAnOrdinaryAccount) {
  struct Case {
    std::string User, Program, Why;
  } cases[] = {
      {"root", "", "without full rights"},
      {"no-such-account-here", "", "No account"},
      {"daemon\nUser=root", "", "No account"},
      {"daemon", "relative/VQXSrvc", "not an absolute path"},
      {"daemon", "/tmp/a\nExecStartPre=/bin/evil", "control character"},
  };
  for (const Case &c : cases) {
    tInstallOptions o = Options(c.User);
    if (!c.Program.empty()) o.Program = c.Program;
    std::string out;
    EXPECT_EQ(InstallService(o, out), 1) << c.User;
    EXPECT_NE(out.find(c.Why), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(Unit())) << c.User;
  }
}

// Program folders with names the unit syntax treats specially: refused when a unit cannot hold
// them, else written so that the service manager finds the program (its checker looks for it).
TEST_F(DaemonInstall, ProgramFoldersWithSpecialNames) {
  struct Case {
    std::string Folder;  // under the test's program folder
    std::string Why;     // empty: installed
  } cases[] = {
      {"ends\\", "backslash"},
      {"back\\slash", "backslash"},
      {"single'quote", "quote"},
      {"double\"quote", "quote"},
      {"ends ", "ends in a blank"},
      {"line\nbreak", "control character"},
      {"tab\there", "control character"},
      {"not-utf8-\xff", "not UTF-8"},
      {"a/../b", "plain form"},
      {"spaces and $HOME and %i", ""},
      {"semi;colon", ""},
      {"caf\xc3\xa9", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Folder);
    std::error_code ec;
    std::filesystem::remove_all(units_, ec);
    std::filesystem::create_directory(units_);
    std::filesystem::remove(ProgramFolder() + "VQX-Registry.ini", ec);
    const std::string folder = ProgramFolder() + c.Folder;
    std::filesystem::create_directories(ProgramFolder() + "a");
    std::filesystem::create_directories(folder, ec);
    tInstallOptions o = Options();
    o.Program = folder + "/VQXSrvc";
    testsupport::WriteFile(o.Program, "#!/bin/sh\nexit 0\n");
    chmod(o.Program.c_str(), 0755);
    std::string out;
    const int rc = InstallService(o, out);
    if (!c.Why.empty()) {
      EXPECT_EQ(rc, 1) << out;
      EXPECT_NE(out.find("cannot be named in a unit file: "), std::string::npos) << out;
      EXPECT_NE(out.find(c.Why), std::string::npos) << out;
      EXPECT_FALSE(std::filesystem::exists(Unit()));
      EXPECT_FALSE(ServiceInstalled(o.Program));
      continue;
    }
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(ServiceInstalled(o.Program));
    if (!HaveAnalyser()) continue;
    const vqx::platform::tChildResult r = Analyse({"verify", "--man=no", Unit()});
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("VQXService.service"), std::string::npos) << r.Output;
  }
}

// A unit the service manager's checker faults is not installed, and the install says so.
TEST_F(DaemonInstall, TheCheckersVerdictStopsTheInstall) {
  if (!HaveAnalyser()) GTEST_SKIP() << "systemd-analyze is not installed";
  std::string out;
  // The checker warns that the shared "nobody" account is not safe to run a service under.
  EXPECT_EQ(InstallService(Options("nobody"), out), 1) << out;
  EXPECT_NE(out.find("The service manager would refuse the unit"), std::string::npos) << out;
  EXPECT_NE(out.find("nobody"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(std::filesystem::exists(units_ + "VQXService"));
  EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "VQX-Registry.ini"));
  // A unit the checker accepts has no word from it.
  out.clear();
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  const vqx::platform::tChildResult r = Analyse({"verify", "--man=no", Unit()});
  ASSERT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("VQXService.service:"), std::string::npos) << r.Output;
}

// The font library, run as the account with the environment the unit gives and the home folder
// read-only, finds a cache folder it can write (the folder the service manager makes for the
// unit's CacheDirectory=) for fonts the system's cache does not hold.
TEST_F(DaemonInstall, TheFontCacheHasAWritableFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  if (access("/usr/bin/fc-match", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "fc-match or setpriv is not installed";
  const std::string font = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << "no Liberation font";
  unsigned uid = 0, gid = 0;
  ASSERT_TRUE(vqx::platform::LookupAccount("daemon", uid, gid));
  chmod(ProgramFolder().c_str(), 0755);
  // A font folder the system's cache does not hold, and the service manager's cache root.
  const std::string fonts = testsupport::MakeFolder("fonts");
  std::filesystem::copy_file(font, fonts + "Sans.ttf");
  const std::string conf = ProgramFolder() + "fonts.conf";
  testsupport::WriteFile(conf,
                         "<?xml version=\"1.0\"?>\n<fontconfig><include>/etc/fonts/fonts.conf"
                         "</include><dir>" +
                             fonts + "</dir></fontconfig>\n");
  chmod(conf.c_str(), 0644);
  const std::string cacheRoot = testsupport::MakeFolder("cache");
  const std::string home = testsupport::MakeFolder("home");

  std::vector<std::string> argv = {"setpriv",
                                   "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(gid),
                                   "--clear-groups",
                                   "env",
                                   "-i",
                                   "HOME=" + home,
                                   "FONTCONFIG_FILE=" + conf};
  const std::string unit = UnitFileText(program_, "daemon", "/nowhere/VQXSrvc.env");
  for (const std::string &line : SplitLines(unit)) {
    if (line.rfind("CacheDirectory=", 0) == 0) {
      const std::string made = cacheRoot + line.substr(15);
      std::filesystem::create_directories(made);
      ASSERT_EQ(chown(made.c_str(), uid, gid), 0);
    }
    if (line.rfind("Environment=", 0) == 0)
      argv.push_back(
          StringReplace(line.substr(12), "%C", cacheRoot.substr(0, cacheRoot.size() - 1), true));
  }
  argv.push_back("fc-match");
  argv.push_back("Liberation Sans");
  vqx::platform::tChildOptions opt;
  opt.DeadlineMs = 60000;
  const vqx::platform::tChildResult r = vqx::platform::RunChild(argv, opt);
  ASSERT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("No writable cache directories"), std::string::npos) << r.Output;
  bool cached = false;
  for (const auto &e : std::filesystem::recursive_directory_iterator(cacheRoot))
    cached = cached || e.path().filename().string().find(".cache-") != std::string::npos;
  EXPECT_TRUE(cached) << "no font cache was written under " << cacheRoot;
}

// The service manager's rating of the unit's sandbox, for the unit the install writes (its
// program folder under the temporary folder) and for one in a usual place; the sandbox keeps the
// sockets the service uses and the devices it opens.
TEST_F(DaemonInstall, TheUnitIsSandboxed) {
  if (!HaveAnalyser()) GTEST_SKIP() << "systemd-analyze is not installed";
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  const std::string usual = testsupport::MakeFolder("usual") + "VQXService.service";
  testsupport::WriteFile(usual, UnitFileText("/opt/vqx/VQXSrvc", "daemon",
                                             "/etc/systemd/system/VQXService/VQXSrvc.env"));
  for (const std::string &unit : {Unit(), usual}) {
    SCOPED_TRACE(unit);
    const vqx::platform::tChildResult r = Analyse({"security", "--offline=true", unit});
    ASSERT_TRUE(r.Started);
    const std::string mark = "Overall exposure level for VQXService.service: ";
    const size_t at = r.Output.find(mark);
    ASSERT_NE(at, std::string::npos) << r.Output;
    const double exposure = std::strtod(r.Output.c_str() + at + mark.size(), nullptr);
    EXPECT_GT(exposure, 0.0) << r.Output;
    EXPECT_LE(exposure, 5.0) << r.Output.substr(at);

    const vqx::platform::tChildResult j =
        Analyse({"security", "--offline=true", "--json=short", unit});
    ASSERT_TRUE(j.Started);
    for (const char *kept :
         {"PrivateNetwork=", "RestrictAddressFamilies=~AF_(INET|INET6)",
          "RestrictAddressFamilies=~AF_UNIX", "RestrictAddressFamilies=~AF_NETLINK",
          "PrivateDevices=", "DeviceAllow="}) {
      const size_t name = j.Output.find(std::string("\"name\":\"") + kept + "\"");
      ASSERT_NE(name, std::string::npos) << kept;
      const size_t open = j.Output.rfind('{', name);
      const std::string entry = j.Output.substr(open, j.Output.find('}', name) - open);
      EXPECT_NE(entry.find("\"set\":false"), std::string::npos) << entry;
    }
  }
}

}  // namespace
