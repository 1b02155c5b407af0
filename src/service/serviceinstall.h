// Installing the service as a system unit and removing it again: the unit file, the service
// manager's reload and enable, the installation values in the registry store, and the check at
// start-up whether this program folder was installed.
#pragma once
#include <string>

namespace vqx {

inline constexpr const char *kUnitFileName = "VQXService.service";
inline constexpr const char *kDefaultUnitDir = "/etc/systemd/system";
// Installation values (such as the map key) that the service manager hands to the service: a
// file of root's in a folder of root's beside the unit, which the service account's group may
// read but not write (the service manager reads it with full rights).
inline constexpr const char *kEnvironmentFolderName = "VQXService";
inline constexpr const char *kEnvironmentFileName = "VQXSrvc.env";
// The service's cache folder, made by the service manager under /var/cache.
inline constexpr const char *kCacheFolderName = "VQXService";
// Seconds the service manager waits for the service to stop before killing it.
inline constexpr int kStopTimeoutSeconds = 20;
// Registry value holding the unit file of the installation.
inline constexpr const char *kRegistryUnitFile = "UnitFile";

struct tInstallOptions {
  std::string User;     // the account the service runs under; empty: the installing account
  std::string UnitDir;  // where the unit file goes; empty: kDefaultUnitDir
  std::string Program;  // the program file; empty: the running program
};

// The installation values file of a unit folder.
std::string EnvironmentFilePath(const std::string &sUnitDir);
// Why a path cannot be named as it is in a unit file, or empty when it can.
std::string UnitPathProblem(const std::string &sPath);
// Why a folder of the system cannot be a program folder, or empty when it can: the folders every
// account shares themselves (/, /opt, /srv, /tmp, /home, ...), and the system's trees with every
// folder in them (/etc, /usr, /boot, /dev, /proc, /sys, /run, /var, ...), but for folders under
// /usr/local other than its own (bin, etc, lib, share, ...), under /var/tmp, and directly under
// /var/lib and /var/opt.
std::string SystemFolderProblem(const std::string &sFolder);
// The unit file text for a program file run under an account, in the program's folder and in the
// service manager's sandbox, with its installation values file.
std::string UnitFileText(const std::string &sProgram, const std::string &sUser,
                         const std::string &sEnvironmentFile);
// The ExecStart line of that unit.
std::string UnitExecStartLine(const std::string &sProgram);

// Checks the unit (with the service manager's checker when it is installed), makes the
// installation values file, records the installation in the registry store, writes the unit,
// settles the program folder (as root: root's with the sticky bit, the programs root's, which
// they must be already, and the files of root's that the service writes given to the account)
// and, when the service manager runs and the unit is where it looks, reloads and enables it and
// restarts the service when it runs. Nothing is changed through a symbolic link anywhere in a
// path or in anything but a regular file (or folder) checked first; such a file, a program
// another account could change, a unit folder another account could write, or a program folder
// that is not the programs' own (one SystemFolderProblem names, judged also on its real path,
// the unit's folder, one holding other programs, named with their owners) refuse the install as
// root before any change. Root never takes over a file that is
// not root's alone: a Pelvane another account put in the program folder meanwhile refuses the
// install when the folder is settled. A step that fails takes back what the steps before it made.
// Lines saying what was done go to sOut. 0 done, 1 failed or refused (sOut says why).
int InstallService(const tInstallOptions &Options, std::string &sOut);
// Makes the install's checks of the program, the unit, the installation values and their
// folders and refuses, changing nothing, what the install would refuse there; then stops the
// service, has the service manager remove its cache folder and disables the unit (when the
// service manager runs and reads the unit), and removes the unit file. The installation values
// and the program folder as the install left it are kept; sOut says how to remove them.
int UninstallService(const tInstallOptions &Options, std::string &sOut);

// True when an installation of sProgram completed: the recorded unit file exists and starts it.
bool ServiceInstalled(const std::string &sProgram);

}  // namespace vqx
