// Installing the service as a system unit into a folder of the test's own, the install check,
// and the service manager's own verdict on the unit when its checker is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

class DaemonInstall : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.DisplayName = "ORQ VQX service";
    gGlobalSettings.Version = "1.2.3.4";
    units_ = testsupport::MakeFolder("units");
    program_ = ProgramFolder() + "VQX Srvc%1";
    testsupport::WriteFile(program_, "#!/bin/sh\nexit 0\n");
    chmod(program_.c_str(), 0755);
  }
  tInstallOptions Options(const std::string &sUser = "daemon") const {
    return tInstallOptions{sUser, units_, program_};
  }
  std::string units_, program_;
};

TEST_F(DaemonInstall, WritesTheUnitAndRecordsTheInstallation) {
  EXPECT_FALSE(ServiceInstalled(program_));
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  const std::string folder = ProgramFolder().substr(0, ProgramFolder().size() - 1);
  EXPECT_EQ(ReadFile(units_ + "VQXService.service"),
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
                folder +
                "/VQXSrvc.env\n"
                "Restart=on-failure\n"
                "KillSignal=SIGTERM\n"
                "TimeoutStopSec=20\n"
                "\n[Install]\n"
                "WantedBy=multi-user.target\n");
  EXPECT_TRUE(ServiceInstalled(program_));
  EXPECT_FALSE(ServiceInstalled(ProgramFolder() + "Other"));
  std::string description;
  EXPECT_TRUE(vqx::platform::RegistryReadValue(ServiceRegistryKey("VQXService"), "Description",
                                               description));
  EXPECT_EQ(description.rfind("Zellico v1.2.3.4 installed at ", 0), 0u);
  // The installation values may hold keys: readable by their owner only.
  struct stat st {};
  ASSERT_EQ(stat((ProgramFolder() + "VQXSrvc.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (access("/run/systemd/system", F_OK) != 0) {
    EXPECT_NE(out.find("systemd does not run"), std::string::npos);
  }

  ASSERT_EQ(UninstallService(Options(), out), 0) << out;
  EXPECT_FALSE(std::filesystem::exists(units_ + "VQXService.service"));
  EXPECT_FALSE(ServiceInstalled(program_));
}

TEST_F(DaemonInstall, RefusesWhatCannotRunAsAnOrdinaryAccount) {
  struct Case {
    std::string User, Program, Why;
  } cases[] = {
      {"root", "", "without full rights"},
      {"no-such-account-here", "", "No account"},
      {"daemon\nUser=root", "", "No account"},
      {"daemon", "relative/VQXSrvc", "cannot be named"},
      {"daemon", "/tmp/a\nExecStartPre=/bin/evil", "cannot be named"},
  };
  for (const Case &c : cases) {
    tInstallOptions o = Options(c.User);
    if (!c.Program.empty()) o.Program = c.Program;
    std::string out;
    EXPECT_EQ(InstallService(o, out), 1) << c.User;
    EXPECT_NE(out.find(c.Why), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(units_ + "VQXService.service")) << c.User;
  }
}

TEST_F(DaemonInstall, TheServiceManagerAcceptsTheUnit) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  std::string out;
  ASSERT_EQ(InstallService(Options(), out), 0) << out;
  vqx::platform::tChildOptions opt;
  opt.DeadlineMs = 30000;
  const vqx::platform::tChildResult r = vqx::platform::RunChild(
      {"systemd-analyze", "verify", "--man=no", units_ + "VQXService.service"}, opt);
  ASSERT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("VQXService.service:"), std::string::npos) << r.Output;
}

}  // namespace
