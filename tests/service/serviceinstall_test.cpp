// Installing the service as a system unit into a folder of the test's own, the install check,
// names planted where the install changes files as root, program folders a unit cannot name,
// and the service manager's own verdicts on the unit (its checker and its sandbox rating) when
// its analyser is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/files.h"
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
                "Restart=on-failure\n"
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

  ASSERT_EQ(UninstallService(Options(), out), 0) << out;
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(ServiceInstalled(program_));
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
