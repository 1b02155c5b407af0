#include "service/serviceinstall.h"

#include <cctype>
#include <cstdlib>

#include "common/files.h"
#include "common/xov32.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/useraccount.h"
#include "service/servicetexts.h"
#include "tasklib/sheetimages.h"

namespace vqx {

namespace {

// Unit files expand "%" specifiers everywhere.
std::string EscapeSpecifiers(const std::string &s) { return StringReplace(s, "%", "%%", true); }

// A command-line word of ExecStart: quoted, with "\" and quote escaped and "$" kept literal.
std::string ExecWord(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '$') out += '$';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string FolderOf(const std::string &sPath) {
  const size_t slash = sPath.rfind('/');
  return slash == std::string::npos ? std::string(".") : sPath.substr(0, slash == 0 ? 1 : slash);
}

// Control characters would end a unit line early.
bool FitsOnALine(const std::string &s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return false;
  return true;
}

bool ValidAccountName(const std::string &s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return false;
  return s[0] != '-';
}

std::string UnitDirOf(const tInstallOptions &Options) {
  std::string dir = Options.UnitDir.empty() ? kDefaultUnitDir : Options.UnitDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string ProgramOf(const tInstallOptions &Options) {
  return Options.Program.empty() ? platform::ExecutablePath() : Options.Program;
}

// The account that asked for the install: the one behind sudo, else the running one.
std::string InstallingAccount() {
  const char *sudo = std::getenv("SUDO_USER");
  if (sudo && *sudo) return sudo;
  return GetUserName();
}

bool Systemctl(const std::vector<std::string> &Args, std::string &sOut) {
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  platform::tChildOptions opt;
  opt.DeadlineMs = 60000;
  const platform::tChildResult r = platform::RunChild(argv, opt);
  std::string line = "systemctl";
  for (const std::string &a : Args) line += " " + a;
  sOut += line + (r.Started && r.ExitCode == 0 ? ": done\n" : ": failed " + r.Output + "\n");
  return r.Started && r.ExitCode == 0;
}

// The service manager reads units from here only when it runs and the folder is its own.
bool ManagerReads(const std::string &sUnitDir) {
  return platform::ServiceManagerRuns() && sUnitDir == kDefaultUnitDir;
}

const std::string &RegistryKey() {
  static const std::string key = ServiceRegistryKey(kServiceName);
  return key;
}

}  // namespace

std::string UnitExecStartLine(const std::string &sProgram) {
  return "ExecStart=" + ExecWord(sProgram);
}

std::string UnitFileText(const std::string &sProgram, const std::string &sUser) {
  const std::string folder = EscapeSpecifiers(FolderOf(sProgram));
  std::string s;
  s += "[Unit]\n";
  s += std::string("Description=") + kServiceDisplayName + "\n";
  s += "After=network-online.target cups.service\n";
  s += "Wants=network-online.target\n";
  s += "\n[Service]\n";
  s += "Type=simple\n";
  s += "User=" + sUser + "\n";
  s += "WorkingDirectory=" + folder + "\n";
  s += UnitExecStartLine(sProgram) + "\n";
  s += "EnvironmentFile=-" + folder + "/" + kEnvironmentFileName + "\n";
  s += "Restart=on-failure\n";
  s += "KillSignal=SIGTERM\n";
  s += "TimeoutStopSec=" + IntToStr(kStopTimeoutSeconds) + "\n";
  s += "\n[Install]\n";
  s += "WantedBy=multi-user.target\n";
  return s;
}

int InstallService(const tInstallOptions &Options, std::string &sOut) {
  tRoutine R("ServiceInstall.InstallService");
  const std::string program = ProgramOf(Options);
  const std::string user = Options.User.empty() ? InstallingAccount() : Options.User;
  const std::string dir = UnitDirOf(Options);
  unsigned uid = 0;
  if (!ValidAccountName(user) || !platform::LookupAccount(user, uid)) {
    sOut += "No account \"" + user + "\" on this machine; give one with --user NAME.\n";
    return 1;
  }
  if (uid == 0) {
    sOut += "The service runs without full rights: give an ordinary account with --user NAME.\n";
    return 1;
  }
  if (program.empty() || program[0] != '/' || !FitsOnALine(program) || !FitsOnALine(dir)) {
    sOut += "The program path \"" + program + "\" cannot be named in a unit file.\n";
    return 1;
  }
  R.Step(200);
  const std::string unit = dir + "/" + kUnitFileName;
  if (!platform::IsDirectory(dir) ||
      !platform::WriteFileAtomic(unit, UnitFileText(program, user), 0644)) {
    sOut += "Could not write " + unit + ".\n";
    return 1;
  }
  sOut += "Wrote " + unit + " (runs " + program + " as " + user + ").\n";

  R.Step(300);
  // The installation values file is the account's own: it may hold keys.
  const std::string folder = FolderOf(program) + "/";
  const std::string env = folder + kEnvironmentFileName;
  if (!platform::PathExists(env))
    platform::WriteFileAtomic(
        env,
        std::string("# Installation values of the VQX service, one NAME=value a line:\n"
                    "# the static-map service (scheme, host and port) and its key.\n#") +
            kMapUrlVariable + "=\n#" + kMapKeyVariable + "=\n",
        0600);
  if (IsElevated()) platform::HandFileToAccount(env, user);

  R.Step(400);
  const std::string described = std::string(kServiceMakerName) + " v" + gGlobalSettings.Version +
                                " installed at " + FormatDateTime(kRegistryTimeFormat, Now());
  const bool bRegistry = SetServiceRegistry(described) &&
                         platform::RegistryWriteValue(RegistryKey(), kRegistryUnitFile, unit, true);
  if (!bRegistry) {
    sOut += "Could not write the registry store " + platform::RegistryFile() + ".\n";
    return 1;
  }
  if (IsElevated()) platform::HandFileToAccount(platform::RegistryFile(), user);
  sOut += "The account " + user + " must be able to write " + folder + ".\n";

  R.Step(500);
  if (!platform::ServiceManagerRuns()) {
    sOut += "systemd does not run on this machine: the unit was not reloaded or enabled.\n";
    return 0;
  }
  if (!ManagerReads(dir)) {
    sOut += std::string("The unit is not in ") + kDefaultUnitDir +
            ": it was not reloaded or enabled.\n";
    return 0;
  }
  const bool ok = Systemctl({"daemon-reload"}, sOut) && Systemctl({"enable", kUnitFileName}, sOut);
  if (ok) sOut += std::string("Start it with: systemctl start ") + kServiceName + "\n";
  return ok ? 0 : 1;
}

int UninstallService(const tInstallOptions &Options, std::string &sOut) {
  tRoutine R("ServiceInstall.UninstallService");
  const std::string dir = UnitDirOf(Options);
  const std::string unit = dir + "/" + kUnitFileName;
  const bool bManager = ManagerReads(dir);
  if (bManager) {
    Systemctl({"stop", kUnitFileName}, sOut);
    Systemctl({"disable", kUnitFileName}, sOut);
  } else if (!platform::ServiceManagerRuns()) {
    sOut += "systemd does not run on this machine: nothing to stop or disable.\n";
  }
  R.Step(200);
  if (platform::PathExists(unit)) {
    if (!platform::DeleteFileCI(unit)) {
      sOut += "Could not remove " + unit + ".\n";
      return 1;
    }
    sOut += "Removed " + unit + ".\n";
  } else {
    sOut += "No " + unit + " to remove.\n";
  }
  if (bManager) Systemctl({"daemon-reload"}, sOut);
  std::string recorded;
  if (platform::RegistryReadValue(RegistryKey(), kRegistryUnitFile, recorded) && recorded == unit)
    platform::RegistryWriteValue(RegistryKey(), kRegistryUnitFile, "");
  return 0;
}

bool ServiceInstalled(const std::string &sProgram) {
  std::string unit;
  if (!platform::RegistryReadValue(RegistryKey(), kRegistryUnitFile, unit) || unit.empty())
    return false;
  std::string text;
  if (!platform::ReadWholeFile(unit, text)) return false;
  const std::string want = UnitExecStartLine(sProgram);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, end - at, want) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace vqx
