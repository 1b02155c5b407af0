#include "service/serviceinstall.h"

#include <cctype>
#include <cstdlib>
#include <functional>

#include "common/files.h"
#include "common/outside.h"
#include "common/xov32.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "platform/guardedfiles.h"
#include "platform/registry.h"
#include "platform/useraccount.h"
#include "service/servicetexts.h"
#include "tasklib/sheetimages.h"

namespace vqx {

namespace {

// The registry store is read whole; a bigger file is not one the programs wrote.
constexpr size_t kStoreCap = 1 << 20;

// Unit files expand "%" specifiers everywhere.
std::string EscapeSpecifiers(const std::string &s) { return StringReplace(s, "%", "%%", true); }

// A quoted word of a setting that takes a list of paths: "\" and quote escaped.
std::string QuotedWord(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The program word of ExecStart: quoted for the blanks in it. The service manager expands no
// variable in a program's name, and takes no quote or backslash there (UnitPathProblem).
std::string ExecWord(const std::string &s) { return "\"" + EscapeSpecifiers(s) + "\""; }

std::string FolderOf(const std::string &sPath) {
  const size_t slash = sPath.rfind('/');
  return slash == std::string::npos ? std::string(".") : sPath.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string &sPath) {
  const size_t slash = sPath.rfind('/');
  return slash == std::string::npos ? sPath : sPath.substr(slash + 1);
}

bool IsUnder(const std::string &sPath, const std::string &sFolder) {
  return sPath == sFolder || sPath.rfind(sFolder + "/", 0) == 0;
}

// Well-formed UTF-8: no stray, overlong or surrogate sequences, nothing past U+10FFFF.
bool ValidUtf8(const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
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
  opt.WithoutVariables = {kMapKeyVariable};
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

std::string Refused(const std::string &sWhy) {
  return "Refused: " + sWhy + "; nothing was changed.\n";
}

// Asks the service manager's checker about the unit text, written under the unit's name in a
// private folder. False with its verdict in sVerdict when it refuses the unit; bChecked false
// when the checker is not installed.
bool VerifyUnit(const std::string &sText, bool &bChecked, std::string &sVerdict) {
  bChecked = false;
  platform::tPrivateFolder folder;
  const std::string unit = folder.Path() + "/" + kUnitFileName;
  if (folder.Path().empty() || !platform::WriteFileAtomic(unit, sText, 0644)) {
    sVerdict = "could not write the unit to check it";
    return false;
  }
  platform::tChildOptions opt;
  opt.DeadlineMs = 30000;
  opt.CutAtNul = false;
  opt.WithoutVariables = {kMapKeyVariable};
  const platform::tChildResult r =
      platform::RunChild({"systemd-analyze", "verify", "--man=no", unit}, opt);
  if (!r.Started) return true;
  bChecked = true;
  sVerdict = r.Output;
  if (r.TimedOut) sVerdict += "(systemd-analyze did not answer within 30 s)\n";
  // A warning about a setting names the unit and is as good as a refusal: the setting would not
  // take effect.
  return !r.TimedOut && r.ExitCode == 0 && r.Output.find(kUnitFileName) == std::string::npos;
}

// Changes the registry store with Change. The store lies in the program folder, which the
// service's account may write: it is read and replaced only through the guarded calls (never
// through a link planted there) and changed in a private copy between the two. The new store
// goes to Owner; it is not written again when Change left it as it was.
bool ChangeRegistryStore(const std::function<bool()> &Change, const platform::tFileOwner &Owner,
                         std::string &sWhy) {
  const std::string store = platform::RegistryFile();
  std::string before;
  platform::tGuardedInfo info;
  if (!platform::ReadGuarded(store, kStoreCap, before, info, sWhy)) return false;
  platform::tPrivateFolder copy;
  const std::string file = copy.Path() + "/" + NameOf(store);
  if (copy.Path().empty() || (info.Exists && !platform::WriteFileAtomic(file, before, 0600))) {
    sWhy = "could not make a private copy of the registry store " + store;
    return false;
  }
  platform::SetRegistryFile(file);
  bool ok = false;
  try {
    ok = Change();
  } catch (...) {
  }
  platform::SetRegistryFile(store);
  std::string after;
  if (!ok || !platform::ReadWholeFile(file, after)) {
    sWhy = "could not write the registry store " + store;
    return false;
  }
  if (info.Exists && after == before) return true;
  return platform::ReplaceGuarded(store, after, 0644, Owner, sWhy);
}

std::string EnvironmentTemplate() {
  return std::string(
             "# Installation values of the VQX service, one NAME=value a line:\n"
             "# the static-map service (scheme, host and port) and its key.\n#") +
         kMapUrlVariable + "=\n#" + kMapKeyVariable + "=\n";
}

}  // namespace

std::string EnvironmentFilePath(const std::string &sUnitDir) {
  std::string dir = sUnitDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return (dir == "/" ? std::string() : dir) + "/" + kEnvironmentFolderName + "/" +
         kEnvironmentFileName;
}

std::string UnitPathProblem(const std::string &sPath) {
  if (sPath.empty() || sPath[0] != '/') return "it is not an absolute path";
  for (unsigned char c : sPath)
    if (c < 32 || c == 127) return "it holds a line break or another control character";
  if (!ValidUtf8(sPath)) return "it is not UTF-8";
  if (sPath.size() >= 4096) return "it is too long";
  size_t at = 1;
  while (at <= sPath.size() && sPath != "/") {
    size_t end = sPath.find('/', at);
    if (end == std::string::npos) end = sPath.size();
    const std::string part = sPath.substr(at, end - at);
    if (part.empty() || part == "." || part == "..")
      return "it is not in its plain form (an empty, \".\" or \"..\" part)";
    if (part.size() > 255) return "it has a name longer than 255 bytes";
    at = end + 1;
  }
  // The service manager takes no quote or backslash in a program's name (and a backslash at the
  // end of a line joins the next line to it); blanks at the end of a line are cut off.
  if (sPath.find_first_of("\"'\\") != std::string::npos)
    return "it holds a quote or a backslash, which the service manager does not take in a "
           "program's name";
  if (sPath.back() == ' ') return "it ends in a blank";
  return {};
}

std::string UnitExecStartLine(const std::string &sProgram) {
  return "ExecStart=" + ExecWord(sProgram);
}

std::string UnitFileText(const std::string &sProgram, const std::string &sUser,
                         const std::string &sEnvironmentFile) {
  const std::string folder = FolderOf(sProgram);
  // A program folder under the shared temporary folders would be hidden by a private one.
  const bool bPrivateTmp = !IsUnder(folder, "/tmp") && !IsUnder(folder, "/var/tmp");
  std::string s;
  s += "[Unit]\n";
  s += std::string("Description=") + kServiceDisplayName + "\n";
  s += "After=network-online.target cups.service\n";
  s += "Wants=network-online.target\n";
  s += "\n[Service]\n";
  s += "Type=simple\n";
  s += "User=" + sUser + "\n";
  s += "WorkingDirectory=" + EscapeSpecifiers(folder) + "\n";
  s += UnitExecStartLine(sProgram) + "\n";
  s += "EnvironmentFile=-" + EscapeSpecifiers(sEnvironmentFile) + "\n";
  s += "Restart=on-failure\n";
  s += "KillSignal=SIGTERM\n";
  s += "TimeoutStopSec=" + IntToStr(kStopTimeoutSeconds) + "\n";
  // The sandbox. Devices are left to their permissions (the serial line is the account's
  // through group dialout): a device list is fixed at the start and would shut out a serial
  // adapter whose driver loads later.
  s += "\n# The sandbox: the system read-only but for the program folder, no way to more\n"
       "# rights, local and internet sockets, the system calls of an ordinary service.\n";
  s += "UMask=0027\n";
  s += "NoNewPrivileges=yes\n";
  s += "CapabilityBoundingSet=\n";
  s += "ProtectSystem=strict\n";
  s += "ReadWritePaths=" + QuotedWord(folder) + "\n";
  s += "ProtectHome=read-only\n";
  if (bPrivateTmp) s += "PrivateTmp=yes\n";
  s += "PrivateMounts=yes\n";
  s += "ProtectKernelTunables=yes\n";
  s += "ProtectKernelModules=yes\n";
  s += "ProtectKernelLogs=yes\n";
  s += "ProtectControlGroups=yes\n";
  s += "ProtectHostname=yes\n";
  s += "ProtectProc=invisible\n";
  s += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  s += "RestrictNamespaces=yes\n";
  s += "RestrictRealtime=yes\n";
  s += "RestrictSUIDSGID=yes\n";
  s += "LockPersonality=yes\n";
  s += "MemoryDenyWriteExecute=yes\n";
  s += "SystemCallArchitectures=native\n";
  s += "SystemCallFilter=@system-service\n";
  s += "SystemCallFilter=~@privileged @resources\n";
  s += "SystemCallErrorNumber=EPERM\n";
  s += "\n[Install]\n";
  s += "WantedBy=multi-user.target\n";
  return s;
}

int InstallService(const tInstallOptions &Options, std::string &sOut) {
  tRoutine R("ServiceInstall.InstallService");
  const std::string program = ProgramOf(Options);
  const std::string user = Options.User.empty() ? InstallingAccount() : Options.User;
  const std::string dir = UnitDirOf(Options);
  unsigned uid = 0, gid = 0;
  if (!ValidAccountName(user) || !platform::LookupAccount(user, uid, gid)) {
    sOut += "No account \"" + user + "\" on this machine; give one with --user NAME.\n";
    return 1;
  }
  if (uid == 0) {
    sOut += "The service runs without full rights: give an ordinary account with --user NAME.\n";
    return 1;
  }
  const std::string env = EnvironmentFilePath(dir);
  const std::string folder = FolderOf(program);
  for (const std::string &path : {program, folder, env}) {
    const std::string problem = UnitPathProblem(path);
    if (!problem.empty()) {
      sOut += "The path \"" + path + "\" cannot be named in a unit file: " + problem + ".\n";
      return 1;
    }
  }
  R.Step(200);
  const std::string unit = dir + "/" + kUnitFileName;
  if (!platform::IsDirectory(dir)) {
    sOut += "Could not write " + unit + ": " + dir + " is not a folder.\n";
    return 1;
  }
  // Everything that is changed below is looked at first; nothing is changed when one of them is
  // a link or another kind of file.
  const std::string store = platform::RegistryFile();
  platform::tGuardedInfo info;
  std::string why;
  if (!platform::CheckGuarded(store, false, info, why) ||
      !platform::CheckGuarded(FolderOf(env), true, info, why) ||
      (info.Exists && !platform::CheckGuarded(env, false, info, why)) ||
      !platform::CheckGuarded(unit, false, info, why)) {
    sOut += Refused(why);
    return 1;
  }
  const std::string text = UnitFileText(program, user, env);
  bool bChecked = false;
  if (!VerifyUnit(text, bChecked, why)) {
    sOut += "The service manager would refuse the unit for " + program + ":\n" + why;
    sOut += "Nothing was changed.\n";
    return 1;
  }
  if (!bChecked) sOut += "systemd-analyze is not installed: the unit was not checked.\n";

  R.Step(300);
  // The installation values are read by the service manager with full rights: their folder and
  // file are root's, the file readable by the account's group.
  const bool bElevated = IsElevated();
  const platform::tFileOwner root = bElevated ? platform::tFileOwner{0, 0} : platform::tFileOwner{};
  const platform::tFileOwner values =
      bElevated ? platform::tFileOwner{0, static_cast<long>(gid)} : platform::tFileOwner{};
  if (!platform::SettleGuardedFolder(FolderOf(env), 0755, root, why)) {
    sOut += "Could not make the folder of the installation values: " + why + ".\n";
    return 1;
  }
  // Values kept beside the program by an earlier install are carried over when that file is the
  // account's own (the account could read it anyway); it is no longer read.
  std::string initial = EnvironmentTemplate();
  const std::string oldEnv = folder + (folder == "/" ? "" : "/") + kEnvironmentFileName;
  platform::tGuardedInfo envInfo, oldInfo;
  std::string oldValues;
  if (platform::CheckGuarded(env, false, envInfo, why) && !envInfo.Exists) {
    const bool bFit = platform::CheckGuarded(oldEnv, false, oldInfo, why);
    if (bFit && oldInfo.Exists && bElevated && oldInfo.Uid != static_cast<long>(uid))
      why = oldEnv + " is not the account's own";
    if (bFit && oldInfo.Exists && why.empty() &&
        platform::ReadGuarded(oldEnv, 65536, oldValues, oldInfo, why)) {
      initial = oldValues;
      sOut += "Carried the installation values of " + oldEnv +
              " over; that file is no longer read and may be removed.\n";
    } else if (oldInfo.Exists) {
      sOut += "Did not carry the installation values of " + oldEnv + " over (" + why +
              "); that file is no longer read.\n";
    }
  }
  if (!platform::SettleGuardedFile(env, initial, 0640, values, why)) {
    sOut += "Could not make the installation values file: " + why + ".\n";
    return 1;
  }
  sOut += "Installation values (" + std::string(kMapUrlVariable) + ", " + kMapKeyVariable +
          ") go into " + env + ".\n";

  R.Step(400);
  const std::string described = std::string(kServiceMakerName) + " v" + gGlobalSettings.Version +
                                " installed at " + FormatDateTime(kRegistryTimeFormat, Now());
  const platform::tFileOwner account =
      bElevated ? platform::tFileOwner{static_cast<long>(uid), static_cast<long>(gid)}
                : platform::tFileOwner{};
  if (!ChangeRegistryStore(
          [&] {
            return SetServiceRegistry(described) &&
                   platform::RegistryWriteValue(RegistryKey(), kRegistryUnitFile, unit, true);
          },
          account, why)) {
    sOut += "Could not record the installation: " + why + ".\n";
    return 1;
  }

  R.Step(450);
  if (!platform::ReplaceGuarded(unit, text, 0644, root, why)) {
    sOut += "Could not write " + unit + ": " + why + ".\n";
    return 1;
  }
  sOut += "Wrote " + unit + " (runs " + program + " as " + user + ").\n";
  sOut += "The account " + user + " must be able to write " + folder + "/.\n";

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
  platform::tGuardedInfo info;
  std::string why;
  if (!platform::CheckGuarded(platform::RegistryFile(), false, info, why)) {
    sOut += Refused(why);
    return 1;
  }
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
  if (platform::PathExists(EnvironmentFilePath(dir)))
    sOut += "The installation values in " + EnvironmentFilePath(dir) + " were kept.\n";
  R.Step(300);
  // The store keeps its owner; the recorded unit is cleared when it is this one.
  const platform::tFileOwner keep =
      IsElevated() ? platform::tFileOwner{info.Uid, info.Gid} : platform::tFileOwner{};
  if (info.Exists &&
      !ChangeRegistryStore(
          [&] {
            std::string recorded;
            if (platform::RegistryReadValue(RegistryKey(), kRegistryUnitFile, recorded) &&
                recorded == unit)
              return platform::RegistryWriteValue(RegistryKey(), kRegistryUnitFile, "");
            return true;
          },
          keep, why)) {
    sOut += "Could not clear the installation record: " + why + ".\n";
    return 1;
  }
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
