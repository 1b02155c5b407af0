// Test ground shared by every test binary: each test process gets its own temporary program
// folder, no local addresses (so nothing leaves the machine unless a test asks), a recording
// beeper and a syslog recorder.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "common/xov32.h"

namespace testsupport {

// The temporary program folder of this test process (with a trailing "/").
std::string ProgramFolder();
// A fresh empty folder under the program folder.
std::string MakeFolder(const std::string &sName);
std::string ReadFile(const std::string &sPath);
void WriteFile(const std::string &sPath, const std::string &sData);

// Tones the beeper played, in order.
std::vector<std::pair<int, int>> Beeps();
void ClearBeeps();
// Puts the recording beeper back after a test replaced it.
void InstallRecordingBeeper();

// Syslog lines posted since the last clear.
struct tPosted {
  tSyslogRec Rec;
  std::string Line;
};
std::vector<tPosted> SyslogLines();
void ClearSyslog();

// A free UDP or TCP port on 127.0.0.1 (bound and released).
int FreePort(bool bTcp);

}  // namespace testsupport
