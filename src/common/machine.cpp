// Processes, names, rights and the service's registry values (declared in common/files.h).
#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/files.h"
#include "platform/clock.h"
#include "platform/defaultprinter.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace {

constexpr size_t kMaxNameLength = 253;

bool AllDigits(const char *s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The program file of a process: its executable link, else the first word of its command line,
// else its short name. Empty when the process is gone.
std::string ProcessProgram(const std::string &sPid) {
  const std::string base = "/proc/" + sPid + "/";
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink((base + "exe").c_str(), buf, PATH_MAX);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return path;
  }
  std::string text;
  if (platform::ReadWholeFile(base + "cmdline", text) && !text.empty() && text[0] != '\0')
    return text.substr(0, text.find('\0'));
  if (platform::ReadWholeFile(base + "comm", text)) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  return {};
}

std::string Truncated(std::string s) {
  if (s.size() > kMaxNameLength) s.resize(kMaxNameLength);
  return s;
}

}  // namespace

int32_t ProcessCount(const std::string &ExeName) {
  tRoutine R("xov32.ProcessCount");
  int32_t iCount = 0;
  try {
    const std::string wanted = UpperCase(ExeName);
    if (wanted.empty()) return 0;
    DIR *d = opendir("/proc");
    if (!d) return 0;
    R.Step(200);
    std::vector<std::string> pids;
    while (dirent *e = readdir(d))
      if (AllDigits(e->d_name)) pids.emplace_back(e->d_name);
    closedir(d);
    R.Step(300);
    for (const std::string &pid : pids) {
      const std::string path = UpperCase(ProcessProgram(pid));
      if (path.empty()) continue;
      const std::string name = path.substr(path.rfind('/') + 1);
      if (name == wanted || path == wanted) ++iCount;
    }
    return iCount;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return iCount;
  }
}

std::string GetHostName() {
  tRoutine R("xov32.GetHostName");
  try {
    char buf[HOST_NAME_MAX + 2] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    R.Step(200);
    gGlobalSettings.HostName = Truncated(buf);
    return gGlobalSettings.HostName;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string GetUserName() {
  tRoutine R("xov32.GetUserName");
  try {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name)
      return {};
    return Truncated(pw.pw_name);
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string GetDefaultPrinterName() {
  tRoutine R("xov32.GetDefaultPrinterName");
  try {
    std::string sError;
    std::string name = platform::DefaultPrinterName(sError);
    if (!sError.empty()) {
      // Shown without waiting for anyone: the service has no desktop, its error stream is logged.
      R.Step(200);
      std::fprintf(stderr, "%s\n", sError.c_str());
    }
    return name;
  } catch (...) {
    return {};
  }
}

bool IsUserAdmin() { return geteuid() == 0; }

bool IsElevated() { return IsUserAdmin(); }

std::string ServiceRegistryKey(const std::string &ServiceName) {
  return "\\SYSTEM\\CurrentControlSet\\Services\\" + ServiceName;
}

bool SetServiceRegistry(const std::string &Description) {
  tRoutine R("xov32.SetServiceRegistry", true);
  try {
    const std::string key = ServiceRegistryKey(gGlobalSettings.SelfName);
    std::string sDescription = Description;
    if (sDescription.empty()) {
      R.Step(200);
      sDescription = gGlobalSettings.MakerName + " v" + gGlobalSettings.Version + " ";
      if (gGlobalSettings.StartTime > 0)
        sDescription += "started at " + FormatDateTime("hh:nn:ss dd/mm/yy", gGlobalSettings.StartTime);
    }
    R.Step(300);
    if (!platform::RegistryCreateKey(key)) return false;
    R.Step(400);
    const std::string &display = gGlobalSettings.DisplayName;
    if (!display.empty() && !platform::RegistryWriteValue(key, "DisplayName", display)) return false;
    if (!platform::RegistryWriteValue(key, "Description", sDescription)) return false;
    R.Step(500);
    // Only what reads back as written counts as written.
    std::string back;
    if (!display.empty() && !(platform::RegistryReadValue(key, "DisplayName", back) && back == display))
      return false;
    return platform::RegistryReadValue(key, "Description", back) && back == sDescription;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return false;
  }
}

void SetServiceDescription(const std::string &ServiceName, const std::string &Description) {
  tRoutine R("xov32.SetServiceDescription", true);
  try {
    const std::string key = "\\System\\CurrentControlSet\\Services\\" + ServiceName;
    if (!platform::RegistryKeyExists(key)) return;
    R.Step(200);
    platform::RegistryWriteValue(key, "Description", Description);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}
