// Test ground shared by every test binary: each test process gets its own temporary program
// folder, no local addresses (so nothing leaves the machine unless a test asks), a recording
// beeper and a syslog recorder.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/xov32.h"
#include "platform/fakeenv.h"

using namespace vqx;

namespace testsupport {

// The fake Env every test runs on, laid fresh before each test starts: a running clock that
// sleeps without waiting, no local addresses, broadcasts to 127.255.255.255, recorded beeps,
// fixed-seed random draws, the system's fonts, this process's temporary program folder, the
// default registry file, no outside host or host name remembered as failed, and an empty
// syslog record. Tests steer it through its faces.
platform::FakeEnv &Env();
// Lays that ground again (before every test; a test may call it to start over).
void ResetEnv();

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

// Runs fn in a forked child and returns the text the child produced; a child that crashed or
// did not end through its own exit gets a line saying so added to it.
std::string RunInChild(const std::function<std::string()> &fn);
// Runs fn in a forked child inside a private network namespace where only "lo" exists (and is
// up); "SKIP" when the machine cannot make one.
std::string InPrivateNetwork(const std::function<std::string()> &fn);
// A UDP socket bound to sAddress:iPort (address reuse on); -1 when it cannot be bound.
int BoundUdpReceiver(const char *sAddress, int iPort);
// "source|data" lines of what arrives on fd: waits for iExpected datagrams, then briefly for more.
std::string ReceiveDatagrams(int fd, int iExpected);

// A free UDP or TCP port on 127.0.0.1 (bound and released).
int FreePort(bool bTcp);

}  // namespace testsupport
