#include "service/serviceinstall.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/files.h"
#include "common/helpers.h"
#include "common/outside.h"
#include "common/xov32.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "platform/guardedfiles.h"
#include "platform/registry.h"
#include "platform/useraccount.h"
#include "service/dispatcher.h"
#include "service/eventlog.h"
#include "service/feedclient.h"
#include "service/keptpages.h"
#include "service/laninputs.h"
#include "service/pelvaneruns.h"
#include "service/serialreader.h"
#include "service/servicetexts.h"
#include "service/settings.h"
#include "tasklib/activityimages.h"
#include "tasklib/orqsettings.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"
#include "tasklib/sheetimages.h"
#include "tasklib/taskfilename.h"

namespace vqx {

namespace {

// The registry store and the unit are read whole; a bigger file is not one the programs wrote.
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

// The registry store as read before a change: it lies in the program folder, which the
// service's account may write, so it is read and replaced only through the guarded calls (never
// through a link planted there).
struct tStoreRead {
  std::string Path;
  std::string Text;
  platform::tGuardedInfo Info;
};

bool ReadRegistryStore(tStoreRead &Store, std::string &sWhy) {
  Store.Path = platform::RegistryFile();
  return platform::ReadGuarded(Store.Path, kStoreCap, Store.Text, Store.Info, sWhy);
}

// Writes the changed text of the store read before, given to Owner; nothing is written when the
// text is as it was.
bool ReplaceRegistryStore(const tStoreRead &Store, const std::string &sText,
                          const platform::tFileOwner &Owner, std::string &sWhy) {
  if (Store.Info.Exists && sText == Store.Text) return true;
  return platform::ReplaceGuarded(Store.Path, sText, 0644, Owner, sWhy);
}

// Puts back the store as it was read (or removes the one made when there was none).
void RestoreRegistryStore(const tStoreRead &Store) {
  std::string why;
  if (!Store.Info.Exists) {
    platform::RemoveGuarded(Store.Path, false);
    return;
  }
  platform::ReplaceGuarded(Store.Path, Store.Text, Store.Info.Mode,
                           platform::tFileOwner{Store.Info.Uid, Store.Info.Gid}, why);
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

// Folders every account shares or that hold folders of many owners: a folder of its own inside
// one can be a program folder (/opt/vqx, /srv/vqx, /home/ops/vqx, /tmp/vqx), the folder itself
// never.
constexpr const char *kSharedFolders[] = {
    "/",    "/home", "/media",     "/mnt",     "/opt",     "/root",
    "/srv", "/tmp",  "/usr/local", "/var/lib", "/var/opt", "/var/tmp",
};

// The system's own trees: its programs and libraries, its configuration (read by root's login
// shell, cron and the service manager), its boot files, devices, kernel views, runtime state and
// data. Neither they nor any folder in them is a program folder, but for the folders below.
constexpr const char *kSystemTrees[] = {
    "/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var",
};

// /usr/local's own folders, which the system's search paths read as they read /usr's.
constexpr const char *kLocalTrees[] = {
    "/usr/local/bin",    "/usr/local/etc",   "/usr/local/games", "/usr/local/include",
    "/usr/local/lib",    "/usr/local/lib32", "/usr/local/lib64", "/usr/local/libexec",
    "/usr/local/libx32", "/usr/local/man",   "/usr/local/sbin",  "/usr/local/share",
    "/usr/local/src",
};

std::string SystemFolderProblem(const std::string &sFolder) {
  const std::string system = " is a folder of the system";
  for (const char *folder : kSharedFolders)
    if (sFolder == folder) return sFolder + system;
  for (const char *tree : kLocalTrees) {
    if (sFolder == tree) return sFolder + system;
    if (IsUnder(sFolder, tree)) return sFolder + " lies in " + tree + ", a folder of the system";
  }
  // Folders of their own: any under /usr/local but its own folders, and under the shared
  // temporary folder; directly under /var/lib and /var/opt (deeper lies in some package's).
  if (IsUnder(sFolder, "/usr/local") || IsUnder(sFolder, "/var/tmp")) return {};
  for (const char *area : {"/var/lib", "/var/opt"})
    if (IsUnder(sFolder, area)) {
      const std::string own = sFolder.substr(0, sFolder.find('/', std::strlen(area) + 1));
      if (own == sFolder) return {};
      return sFolder + " lies in " + own + ", a folder of " + area +
             " that is not the programs' own (only a folder directly under " + area + " is)";
    }
  for (const char *tree : kSystemTrees)
    if (IsUnder(sFolder, tree))
      return sFolder == tree ? sFolder + system
                             : sFolder + " lies in " + tree + ", a folder of the system";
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
  // A cache folder of the service's own (the home folders are read-only), where the font
  // library of the service and of the programs it starts keeps its caches.
  s += std::string("CacheDirectory=") + kCacheFolderName + "\n";
  s += std::string("Environment=XDG_CACHE_HOME=%C/") + kCacheFolderName + "\n";
  s += "Restart=on-failure\n";
  // The stop's SIGTERM goes to the service alone, which ends the programs it started itself;
  // what still runs when the stop times out is killed with it.
  s += "KillMode=mixed\n";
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

namespace {

// What an install works on, settled before anything is changed.
struct tInstallPlan {
  std::string Program;  // the program file
  std::string Folder;   // its folder, the program folder
  std::string User;     // the service's account
  unsigned Uid = 0, Gid = 0;
  std::string Dir;   // the unit folder
  std::string Unit;  // the unit file
  std::string Env;   // the installation values file
  std::string Text;  // the unit's text
  bool bElevated = false;
};

// The changes made so far, taken back in reverse when a later step fails.
class tUndo {
public:
  void Add(std::function<void()> Step) { Steps_.push_back(std::move(Step)); }
  void Keep() { Steps_.clear(); }
  ~tUndo() {
    for (auto it = Steps_.rbegin(); it != Steps_.rend(); ++it) (*it)();
  }

private:
  std::vector<std::function<void()>> Steps_;
};

// The other program in the program folder, which root may run too.
std::string PelvaneOf(const std::string &sFolder) {
  return sFolder + (sFolder == "/" ? "" : "/") + kPelvaneProgram;
}

// The refusal of a program that another account could have written or could change: root runs
// none.
void RefuseProgram(const std::string &sWhy, const std::string &sProgram, std::string &sOut) {
  sOut += "Refused to run as root: " + sWhy + "; nothing was changed.\n";
  sOut +=
      "Put the programs where no account but root can change them (for example as root: "
      "install -d -o root -g root -m 0755 /opt/vqx; install -o root -g root -m 0755 VQXSrvc "
      "Pelvane /opt/vqx/) and run " +
      ExtractFileName(sProgram) + " from there.\n";
}

// Root runs no program that another account could have written: the program file (and Pelvane
// beside it, when it is there) and every folder on its way are root's alone (or a root-owned
// entry of a root-owned sticky folder).
bool ProgramIsRootsOwn(const std::string &sProgram, std::string &sOut) {
  if (!IsElevated()) return true;
  const std::string pelvane = PelvaneOf(FolderOf(sProgram));
  platform::tGuardedInfo info;
  std::string why;
  if (platform::CheckRootOnly(sProgram, false, why) &&
      (!platform::CheckGuarded(pelvane, false, info, why) || !info.Exists ||
       platform::CheckRootOnly(pelvane, false, why)) &&
      why.empty())
    return true;
  RefuseProgram(why, sProgram, sOut);
  return false;
}

// The paths an install or an uninstall works on.
void PlanPaths(const tInstallOptions &Options, tInstallPlan &Plan) {
  Plan.Program = ProgramOf(Options);
  Plan.Folder = FolderOf(Plan.Program);
  Plan.Dir = UnitDirOf(Options);
  Plan.Unit = Plan.Dir + "/" + kUnitFileName;
  Plan.Env = EnvironmentFilePath(Plan.Dir);
  Plan.bElevated = IsElevated();
}

// The account, the paths and the unit text.
bool PlanInstall(const tInstallOptions &Options, tInstallPlan &Plan, std::string &sOut) {
  PlanPaths(Options, Plan);
  Plan.User = Options.User.empty() ? InstallingAccount() : Options.User;
  if (!ValidAccountName(Plan.User) || !platform::LookupAccount(Plan.User, Plan.Uid, Plan.Gid)) {
    sOut += "No account \"" + Plan.User + "\" on this machine; give one with --user NAME.\n";
    return false;
  }
  if (Plan.Uid == 0) {
    sOut += "The service runs without full rights: give an ordinary account with --user NAME.\n";
    return false;
  }
  for (const std::string &path : {Plan.Program, Plan.Folder, Plan.Env}) {
    const std::string problem = UnitPathProblem(path);
    if (!problem.empty()) {
      sOut += "The path \"" + path + "\" cannot be named in a unit file: " + problem + ".\n";
      return false;
    }
  }
  if (!platform::IsDirectory(Plan.Dir)) {
    sOut += "Could not write " + Plan.Unit + ": " + Plan.Dir + " is not a folder.\n";
    return false;
  }
  Plan.Text = UnitFileText(Plan.Program, Plan.User, Plan.Env);
  return true;
}

bool IsServiceFile(const std::string &sName);

// A name as it may be shown on a terminal: control characters as "?".
std::string Shown(const std::string &sName) {
  std::string s = sName;
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return s;
}

// As root: the program folder is the programs' own, since the install gives the account's group
// the right to write it and gives the account the service's files there. A folder of the system,
// the unit's folder or the folder of its installation values, or a folder that holds other
// programs (files with an execute bit but the program and Pelvane) refuse the install; so does a
// folder directly under /var/lib or /var/opt that holds anything but the programs and the
// service's files (it is some other package's).
bool ProgramFolderIsItsOwn(const tInstallPlan &Plan, std::string &sOut) {
  if (!Plan.bElevated) return true;
  std::string why = SystemFolderProblem(Plan.Folder);
  const std::string real = platform::RealPathOf(Plan.Folder);
  if (why.empty() && !real.empty() && real != Plan.Folder) {
    why = SystemFolderProblem(real);
    if (!why.empty()) why = Plan.Folder + " is " + real + ", and " + why;
  }
  if (why.empty() && (Plan.Folder == Plan.Dir || Plan.Folder == FolderOf(Plan.Env)))
    why = Plan.Folder +
          " holds the unit or its installation values, which no other account may "
          "write";
  std::vector<platform::tGuardedEntry> entries;
  if (why.empty() && !platform::ListGuarded(Plan.Folder, entries, why)) {
    sOut += Refused(why);
    return false;
  }
  const std::string program = ExtractFileName(Plan.Program);
  const bool bPackageArea = IsUnder(FolderOf(real.empty() ? Plan.Folder : real), "/var/lib") ||
                            IsUnder(FolderOf(real.empty() ? Plan.Folder : real), "/var/opt");
  std::vector<const platform::tGuardedEntry *> others, foreign;
  for (const platform::tGuardedEntry &e : entries) {
    if (e.Name == program || e.Name == kPelvaneProgram) continue;
    if (e.Runnable)
      others.push_back(&e);
    else if (bPackageArea && !(e.Plain && IsServiceFile(e.Name)))
      foreign.push_back(&e);
  }
  const auto byName = [](const platform::tGuardedEntry *a, const platform::tGuardedEntry *b) {
    return a->Name < b->Name;
  };
  std::sort(others.begin(), others.end(), byName);
  std::sort(foreign.begin(), foreign.end(), byName);
  // The files the service's account put there itself, which root may simply remove.
  std::vector<std::string> planted;
  constexpr size_t kNamed = 20;
  if (why.empty() && !others.empty()) {
    why = Plan.Folder + " holds other programs than " + program + " and " + kPelvaneProgram + " (";
    for (size_t i = 0; i < others.size(); ++i) {
      const platform::tGuardedEntry &e = *others[i];
      const bool bAccount = e.Info.Uid == static_cast<long>(Plan.Uid);
      if (bAccount) planted.push_back(e.Name);
      if (i >= kNamed) continue;
      std::string owner = bAccount ? Plan.User : platform::AccountName(e.Info.Uid);
      if (owner.empty()) owner = "user id " + IntToStr(e.Info.Uid);
      why += (i ? ", " : "") + Shown(e.Name) + " of " + owner;
    }
    if (others.size() > kNamed) why += " and " + IntToStr(others.size() - kNamed) + " more";
    why += ")";
  }
  if (why.empty() && !foreign.empty()) {
    why = Plan.Folder + " holds files that are not the service's (";
    for (size_t i = 0; i < foreign.size() && i < kNamed; ++i)
      why += (i ? ", " : "") + Shown(foreign[i]->Name);
    if (foreign.size() > kNamed) why += " and " + IntToStr(foreign.size() - kNamed) + " more";
    why += "): under /var/lib and /var/opt only a folder of the programs' own is taken";
  }
  if (why.empty()) return true;
  // A folder whose other programs are all the account's own is the programs' folder already.
  const bool bElsewhere = planted.size() < others.size() || others.empty();
  sOut +=
      Refused(bElsewhere ? why + ": the install would let the service's account write it" : why);
  if (!planted.empty()) {
    sOut += "The service's account " + Plan.User + " put " +
            (planted.size() == 1 ? Shown(planted[0]) : IntToStr(planted.size()) + " of them") +
            " there (its group may write the folder since an earlier install). Remove " +
            (planted.size() == 1 ? "it" : "them") + " as root";
    bool bPlain = planted.size() <= kNamed;
    for (const std::string &name : planted)
      bPlain = bPlain && Shown(name) == name && name.find('\'') == std::string::npos;
    if (bPlain) {
      sOut += " (rm --";
      for (const std::string &name : planted) sOut += " '" + Plan.Folder + "/" + name + "'";
      sOut += ")";
    }
    sOut += bElsewhere ? ".\n" : " and the install can go on.\n";
  }
  if (bElsewhere)
    sOut += "Put " + program + " and " + kPelvaneProgram +
            " in a folder of their own (for example /opt/vqx) and install from there.\n";
  return false;
}

// Everything that is changed is looked at first; nothing is changed when one of them is a link
// or another kind of file, or (as root) when another account could change the unit's folder or
// the folder of the installation values, or (bValues, the install, which gives the values file
// to root) the values file itself.
bool CheckInstall(const tInstallPlan &Plan, bool bValues, std::string &sOut) {
  platform::tGuardedInfo info;
  std::string why;
  const std::string envFolder = FolderOf(Plan.Env);
  bool ok = platform::CheckGuarded(platform::RegistryFile(), false, info, why) &&
            platform::CheckGuarded(envFolder, true, info, why);
  const bool bEnvFolder = ok && info.Exists;
  ok = ok && (!bEnvFolder || platform::CheckGuarded(Plan.Env, false, info, why));
  const bool bEnv = ok && info.Exists;
  ok = ok && platform::CheckGuarded(Plan.Unit, false, info, why);
  if (ok && Plan.bElevated)
    ok = platform::CheckRootOnly(Plan.Dir, true, why) &&
         (!bEnvFolder || platform::CheckRootOnly(envFolder, true, why)) &&
         (!bValues || !bEnv || platform::CheckRootOnly(Plan.Env, false, why));
  if (!ok) sOut += Refused(why);
  return ok;
}

// The text the installation values file starts with: the values an earlier install kept beside
// the program when that file is the account's own (the account could read it anyway), else the
// template.
std::string InitialValues(const tInstallPlan &Plan, std::string &sOut) {
  const std::string old = Plan.Folder + (Plan.Folder == "/" ? "" : "/") + kEnvironmentFileName;
  platform::tGuardedInfo info;
  std::string why, values;
  const bool bFit = platform::CheckGuarded(old, false, info, why);
  if (!info.Exists) return EnvironmentTemplate();
  if (bFit && Plan.bElevated && info.Uid != static_cast<long>(Plan.Uid))
    why = old + " is not the account's own";
  if (why.empty() && platform::ReadGuarded(old, 65536, values, info, why)) {
    sOut += "Carried the installation values of " + old +
            " over; that file is no longer read and may be removed.\n";
    return values;
  }
  sOut += "Did not carry the installation values of " + old + " over (" + why +
          "); that file is no longer read.\n";
  return EnvironmentTemplate();
}

// The installation values are read by the service manager with full rights: their folder and
// file are root's, the file readable by the account's group. What is made here is taken back
// when a later step fails.
bool SettleValues(const tInstallPlan &Plan, tUndo &Undo, std::string &sOut) {
  const platform::tFileOwner root =
      Plan.bElevated ? platform::tFileOwner{0, 0} : platform::tFileOwner{};
  const platform::tFileOwner values = Plan.bElevated
                                          ? platform::tFileOwner{0, static_cast<long>(Plan.Gid)}
                                          : platform::tFileOwner{};
  const std::string folder = FolderOf(Plan.Env);
  std::string why;
  bool bMade = false;
  if (!platform::SettleGuardedFolder(folder, 0755, root, bMade, why)) {
    sOut += "Could not make the folder of the installation values: " + why + ".\n";
    return false;
  }
  if (bMade) Undo.Add([folder] { platform::RemoveGuarded(folder, true); });
  platform::tGuardedInfo info;
  std::string initial;
  if (platform::CheckGuarded(Plan.Env, false, info, why) && !info.Exists)
    initial = InitialValues(Plan, sOut);
  if (!platform::SettleGuardedFile(Plan.Env, initial, 0640, values, bMade, why)) {
    sOut += "Could not make the installation values file: " + why + ".\n";
    return false;
  }
  if (bMade) Undo.Add([env = Plan.Env] { platform::RemoveGuarded(env, false); });
  sOut += "Installation values (" + std::string(kMapUrlVariable) + ", " + kMapKeyVariable +
          ") go into " + Plan.Env + ".\n";
  return true;
}

// Records the installation in the registry store, which goes to the account.
bool RecordInstall(const tInstallPlan &Plan, tUndo &Undo, std::string &sOut) {
  tStoreRead store;
  std::string why;
  if (ReadRegistryStore(store, why)) {
    platform::tRegistryText text(store.Text);
    const std::string key = ServiceRegistryKey(gGlobalSettings.SelfName);
    text.CreateKey(key);
    if (!gGlobalSettings.DisplayName.empty())
      text.WriteValue(key, "DisplayName", gGlobalSettings.DisplayName);
    text.WriteValue(key, "Description",
                    std::string(kServiceMakerName) + " v" + gGlobalSettings.Version +
                        " installed at " + FormatDateTime(kRegistryTimeFormat, Now()));
    text.WriteValue(RegistryKey(), kRegistryUnitFile, Plan.Unit, true);
    const platform::tFileOwner account =
        Plan.bElevated
            ? platform::tFileOwner{static_cast<long>(Plan.Uid), static_cast<long>(Plan.Gid)}
            : platform::tFileOwner{};
    if (ReplaceRegistryStore(store, text.Text(), account, why)) {
      Undo.Add([store] { RestoreRegistryStore(store); });
      return true;
    }
  }
  sOut += "Could not record the installation: " + why + ".\n";
  return false;
}

bool WriteUnit(const tInstallPlan &Plan, tUndo &Undo, std::string &sOut) {
  const platform::tFileOwner root =
      Plan.bElevated ? platform::tFileOwner{0, 0} : platform::tFileOwner{};
  platform::tGuardedInfo info;
  std::string before, why;
  if (platform::ReadGuarded(Plan.Unit, kStoreCap, before, info, why) &&
      platform::ReplaceGuarded(Plan.Unit, Plan.Text, 0644, root, why)) {
    Undo.Add([unit = Plan.Unit, before, info] {
      std::string ignored;
      if (info.Exists)
        platform::ReplaceGuarded(unit, before, info.Mode, {info.Uid, info.Gid}, ignored);
      else
        platform::RemoveGuarded(unit, false);
    });
    sOut += "Wrote " + Plan.Unit + " (runs " + Plan.Program + " as " + Plan.User + ").\n";
    return true;
  }
  sOut += "Could not write " + Plan.Unit + ": " + why + ".\n";
  return false;
}

// A name of the files the service writes or replaces in the program folder: the whole name, or
// its first and last part with a date, a number or a routine's name between. Names match in any
// case, as the program folder's files are found.
struct tServiceName {
  std::string First;
  std::string Last;
  bool bWhole = false;
};

// A name pattern of the code ("VQXSRVC-EventLog-*.txt", "e!VQXSRVC-{timestamp}.XML") as the
// parts around its one changing part.
tServiceName PatternName(const std::string &sPattern, const std::string &sPlace) {
  const size_t at = sPattern.find(sPlace);
  return {sPattern.substr(0, at), sPattern.substr(at + sPlace.size()), false};
}

// A name made by the code for a day, with a date or number in it, as the parts before its first
// digit and after its last.
tServiceName SampledName(const std::string &sSample) {
  const size_t first = sSample.find_first_of("0123456789");
  const size_t last = sSample.find_last_of("0123456789");
  if (first == std::string::npos) return {sSample, "", true};
  return {sSample.substr(0, first), sSample.substr(last + 1), false};
}

// The files the service writes or replaces in the program folder, with the files of the Pelvane
// runs it starts (they run as its account): what the install gives the account when root has
// them. They come from the names and name rules the writers use; a file the service gains is
// one more line here.
const std::vector<tServiceName> &ServiceFileNames() {
  static const std::vector<tServiceName> kNames = [] {
    std::vector<tServiceName> v;
    for (const char *name : {
             kVQXSettingsFileName,
             kServiceVersionFile,
             kServiceStatusFile,
             kServiceHeartbeatFile,
             kServiceZellicoHeartbeatFile,
             kServiceUDPListenHeartbeatFile,
             kServiceMessageFile,
             kServiceReadMeFile,
             kServiceDummyPageFile,
             kServiceDummyPage1File,
             kServiceDummyPage2File,
             kServiceChartPictureFile,
             kChartFileName,
             kFeedHeartbeatFile,
             kConnectionStatusFile,
             kSerialHeartbeatFile,
             kUDPListenFile,
             kPDWNewDataFile,
             kPelvaneRunsFile,
             kKeptPagesFile,
             kPDWPositionFile,
             kSuburbFile,
             kUnitFile,
             kTaskTypeFile,
             gkORQSettingsFile,
         })
      v.push_back({name, "", true});
    // Pelvane's version file, and the task database it opens in-process by default.
    v.push_back({std::string(kPelvaneProgram) + kVersionFileSuffix, "", true});
    v.push_back({kORQDatabaseFile, "", true});
    // Dated and numbered files: the day's purge list, the weekday logs, the event logs,
    // exception reports, debug traces, pages of unknown suburbs, task files and scripts, the
    // data-source day files and the PDW pages.
    for (const tPurgeRule &rule : DayChangePurgeList()) v.push_back({rule.Prefix, rule.Suffix});
    for (int day = 0; day < 7; ++day) {
      const TDateTime dt = EncodeDate(2001, 1, 1) + day;
      for (const std::string &name : FirstMinuteWeekdayLogs(dt)) v.push_back({name, "", true});
      v.push_back({SerialWeekdayLog(dt), "", true});
      v.push_back({EventLogFileName(dt), "", true});
    }
    v.push_back(PatternName(kServiceEventLogPattern, "*"));
    v.push_back(PatternName(kServiceExceptionFileName, "{timestamp}"));
    v.push_back({kExceptionFilePrefix, ""});
    v.push_back({kDebugTraceFilePrefix, ""});
    v.push_back({kUnknownSuburbFilePrefix, ""});
    tTaskRec task;
    task.GRNPage.MFSIncNo = 1;
    task.GRNPage.DateTime = EncodeDate(2001, 1, 1);
    v.push_back({SampledName(TaskFileName(task, "", false)).First, ""});
    v.push_back(SampledName(DataSourceFileName(EncodeDate(2001, 1, 1), ".TXT")));
    v.push_back(SampledName(DataSourceFileName(EncodeDate(2001, 1, 1), ".JPG")));
    v.push_back({kPDWPagesFilePrefix, kPDWPagesFileSuffix});
    return v;
  }();
  return kNames;
}

bool IsServiceFile(const std::string &sName) {
  const std::string name = UpperCase(sName);
  for (const tServiceName &n : ServiceFileNames()) {
    const std::string first = UpperCase(n.First), last = UpperCase(n.Last);
    if (n.bWhole ? name == first
                 : name.size() > first.size() + last.size() && name.starts_with(first) &&
                       name.ends_with(last))
      return true;
  }
  return false;
}

// As root: the programs root may run are root's and the program folder is root's with the
// sticky bit, writable by the account's group, so the account writes and replaces its own files
// there but cannot replace, rename or change the programs. The programs are made root's 0755
// only when they are root's already and writable by no other account (checked on the file that
// is changed): a Pelvane another account put there refuses the install and stays its own. The
// files of root's there that the service writes go to the account (the service replaces them as
// its own); every other file keeps its owner and mode.
bool SettleProgramFolder(const tInstallPlan &Plan, std::string &sOut) {
  if (!Plan.bElevated) {
    sOut += "The account " + Plan.User + " must be able to write " + Plan.Folder + "/.\n";
    return true;
  }
  const platform::tFileOwner root{0, 0};
  const platform::tFileOwner account{static_cast<long>(Plan.Uid), static_cast<long>(Plan.Gid)};
  const std::string pelvane = PelvaneOf(Plan.Folder);
  platform::tGuardedInfo info;
  std::string why;
  if (!platform::HandGuardedIfThere(pelvane, 0755, root, info, why) ||
      !platform::HandGuarded(Plan.Program, 0755, root, why)) {
    RefuseProgram(why, Plan.Program, sOut);
    return false;
  }
  std::vector<platform::tGuardedEntry> entries;
  bool bMade = false;
  int given = 0;
  bool ok = platform::ListGuarded(Plan.Folder, entries, why);
  for (const platform::tGuardedEntry &e : entries) {
    const std::string path = Plan.Folder + (Plan.Folder == "/" ? "" : "/") + e.Name;
    if (!ok || !e.Plain || e.Info.Uid != 0 || path == Plan.Program || path == pelvane ||
        !IsServiceFile(e.Name))
      continue;
    ok = platform::HandGuarded(path, -1, account, why);
    given += ok ? 1 : 0;
  }
  ok = ok && platform::SettleGuardedFolder(Plan.Folder, 01775, {0, static_cast<long>(Plan.Gid)},
                                           bMade, why);
  if (!ok) {
    sOut += "Could not settle the program folder: " + why + ".\n";
    return false;
  }
  sOut += "The program folder " + Plan.Folder + "/ is root's with the sticky bit and writable by " +
          "the group of " + Plan.User + "; the programs are root's. Install an update of the " +
          "programs as root (install -o root -g root -m 0755 VQXSrvc Pelvane " + Plan.Folder +
          "/).\n";
  if (given > 0)
    sOut += "Gave " + IntToStr(given) + " file(s) of root's that the service writes to " +
            Plan.User + "; the folder's other files keep their owner and mode.\n";
  return true;
}

// Reloads the service manager, enables the unit and restarts it when it was running.
int TellServiceManager(const tInstallPlan &Plan, std::string &sOut) {
  if (!platform::ServiceManagerRuns()) {
    sOut += "systemd does not run on this machine: the unit was not reloaded or enabled.\n";
    return 0;
  }
  if (!ManagerReads(Plan.Dir)) {
    sOut += std::string("The unit is not in ") + kDefaultUnitDir +
            ": it was not reloaded or enabled.\n";
    return 0;
  }
  const bool ok = Systemctl({"daemon-reload"}, sOut) && Systemctl({"enable", kUnitFileName}, sOut);
  if (!ok) return 1;
  if (!Systemctl({"try-restart", kUnitFileName}, sOut)) {
    sOut += std::string(
                "A running service still runs the program it was started with: restart "
                "it with: systemctl restart ") +
            kServiceName + "\n";
    return 1;
  }
  sOut += std::string("Start it with: systemctl start ") + kServiceName +
          " (a service that was running was restarted with this program)\n";
  return 0;
}

}  // namespace

int InstallService(const tInstallOptions &Options, std::string &sOut) {
  tRoutine R("ServiceInstall.InstallService");
  tInstallPlan plan;
  if (!PlanInstall(Options, plan, sOut) || !ProgramIsRootsOwn(plan.Program, sOut) ||
      !ProgramFolderIsItsOwn(plan, sOut) || !CheckInstall(plan, true, sOut))
    return 1;
  R.Step(200);
  bool bChecked = false;
  std::string why;
  if (!VerifyUnit(plan.Text, bChecked, why)) {
    sOut += "The service manager would refuse the unit for " + plan.Program + ":\n" + why;
    sOut += "Nothing was changed.\n";
    return 1;
  }
  if (!bChecked) sOut += "systemd-analyze is not installed: the unit was not checked.\n";

  R.Step(300);
  tUndo undo;
  if (!SettleValues(plan, undo, sOut) || !RecordInstall(plan, undo, sOut) ||
      !WriteUnit(plan, undo, sOut) || !SettleProgramFolder(plan, sOut)) {
    sOut += "What this install had made or changed was taken back.\n";
    return 1;
  }
  undo.Keep();
  R.Step(400);
  return TellServiceManager(plan, sOut);
}

int UninstallService(const tInstallOptions &Options, std::string &sOut) {
  tRoutine R("ServiceInstall.UninstallService");
  tInstallPlan plan;
  PlanPaths(Options, plan);
  // The install's own look at what is changed, before anything is stopped or removed.
  if (!ProgramIsRootsOwn(plan.Program, sOut) || !CheckInstall(plan, false, sOut)) return 1;
  tStoreRead store;
  std::string why;
  if (!ReadRegistryStore(store, why)) {
    sOut += Refused(why);
    return 1;
  }
  const std::string cache = std::string("/var/cache/") + kCacheFolderName;
  const bool bManager = ManagerReads(plan.Dir);
  bool bCacheCleaned = false;
  if (bManager) {
    Systemctl({"stop", kUnitFileName}, sOut);
    // The cache folder the service manager made for the unit is removed by the service manager
    // itself.
    bCacheCleaned = Systemctl({"clean", "--what=cache", kUnitFileName}, sOut);
    Systemctl({"disable", kUnitFileName}, sOut);
  } else if (!platform::ServiceManagerRuns()) {
    sOut += "systemd does not run on this machine: nothing to stop or disable.\n";
  }
  R.Step(200);
  platform::tGuardedInfo info;
  if (!platform::CheckGuarded(plan.Unit, false, info, why)) {
    sOut += Refused(why);
    return 1;
  }
  if (info.Exists) {
    if (!platform::RemoveGuarded(plan.Unit, false)) {
      sOut += "Could not remove " + plan.Unit + ".\n";
      return 1;
    }
    sOut += "Removed " + plan.Unit + ".\n";
  } else {
    sOut += "No " + plan.Unit + " to remove.\n";
  }
  if (bManager) Systemctl({"daemon-reload"}, sOut);
  // What the install made and the uninstall keeps, and how to remove it.
  if (platform::CheckGuarded(plan.Env, false, info, why) && info.Exists)
    sOut += "The installation values in " + plan.Env + " were kept (as root: rm -r " +
            FolderOf(plan.Env) + ").\n";
  if (!bCacheCleaned && platform::IsDirectory(cache))
    sOut += "The service's cache folder " + cache + " was kept (as root: rm -r " + cache + ").\n";
  if (plan.bElevated && platform::CheckGuarded(plan.Folder, true, info, why) && info.Exists &&
      (info.Mode & 01000) != 0 && info.Uid == 0)
    sOut += "The program folder " + plan.Folder +
            "/ stays writable by its group with the sticky bit, and the service's files there "
            "stay its account's (as root: chmod 0755 " +
            plan.Folder + " makes the folder root's alone).\n";
  R.Step(300);
  // The store keeps its owner; the recorded unit is cleared when it is this one.
  platform::tRegistryText text(store.Text);
  std::string recorded;
  if (!store.Info.Exists || !text.ReadValue(RegistryKey(), kRegistryUnitFile, recorded) ||
      recorded != plan.Unit)
    return 0;
  text.WriteValue(RegistryKey(), kRegistryUnitFile, "");
  const platform::tFileOwner keep = plan.bElevated
                                        ? platform::tFileOwner{store.Info.Uid, store.Info.Gid}
                                        : platform::tFileOwner{};
  if (!ReplaceRegistryStore(store, text.Text(), keep, why)) {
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
