// Processes, names, rights and the service's registry values (declared in common/files.h).
#include <cstdio>
#include <vector>

#include "common/files.h"
#include "platform/clock.h"
#include "platform/defaultprinter.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace vqx {

namespace {

// Names longer than this many characters are cut to it by Truncated; shorter ones pass unchanged.
constexpr size_t kMaxNameLength = 253;

std::string Truncated(std::string s) {
  if (s.size() > kMaxNameLength) s.resize(kMaxNameLength);
  return s;
}

}  // namespace

// Counts the running programs that match ExeName, case-insensitively, by the part after the last
// slash or by the whole path. For example, "/usr/bin/foo" matches "foo" or "/USR/BIN/FOO". An
// empty ExeName gives 0, and an exception returns the count reached so far.
int32_t ProcessCount(const std::string &ExeName) {
  tRoutine R("xov32.ProcessCount");
  int32_t iCount = 0;
  try {
    const std::string wanted = UpperCase(ExeName);
    if (wanted.empty()) return 0;
    R.Step(200);
    const std::vector<std::string> programs = platform::Processes()->RunningPrograms();
    R.Step(300);
    for (const std::string &program : programs) {
      const std::string path = UpperCase(program);
      if (path.empty()) continue;
      // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
      const std::string name = path.substr(path.rfind('/') + 1);
      if (name == wanted || path == wanted) ++iCount;
    }
    return iCount;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return iCount;
  }
}

// The truncated name is also kept in gGlobalSettings.HostName. An empty host name returns empty
// and leaves that setting as it was.
std::string GetHostName() {
  tRoutine R("xov32.GetHostName");
  try {
    const std::string sName = platform::Host()->HostName();
    if (sName.empty()) return {};
    R.Step(200);
    gGlobalSettings.HostName = Truncated(sName);
    return gGlobalSettings.HostName;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string GetUserName() {
  tRoutine R("xov32.GetUserName");
  try {
    return Truncated(platform::Host()->UserName());
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

// Every exception gives an empty name with no report. A printer error still returns whatever name
// the platform gave.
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

bool IsUserAdmin() { return platform::Host()->IsSuperUser(); }

bool IsElevated() { return IsUserAdmin(); }

std::string ServiceRegistryKey(const std::string &ServiceName) {
  return "\\SYSTEM\\CurrentControlSet\\Services\\" + ServiceName;
}

// Without Description, the text is built from maker, version and, when StartTime > 0, the start
// time. True only when the key is created and each value written reads back equal.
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
    // DisplayName is written and checked only when it is set; an empty one leaves the key's value
    // untouched.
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

// Writes only into a key that already exists, and the write's outcome is not checked, so a missing
// service key is silently left alone.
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

}  // namespace vqx
