// The common unit's ways out of the program: one UDP datagram to one host from every local
// address, running a command and collecting its output, and fetching a QR-code image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/xov32.h"

namespace vqx {

// How long a command may run before it is ended.
inline constexpr int64_t kDosOutputDeadlineMs = 140000;
// The public QR-code web service (host, optionally ":port") unless changed.
inline constexpr const char *kQRCodeHost = "api.qrserver.com";
// The largest QR-code image accepted: a longer answer is cut off while it downloads.
inline constexpr int64_t kQRCodeMaxBytes = 1024 * 1024;
// Time limits of the QR-code download: to connect, for the whole answer, without a byte. A
// silent service holds the sheet up at most kQRCodeTotalTimeoutMs.
inline constexpr long kQRCodeConnectTimeoutMs = 4000;
inline constexpr long kQRCodeTotalTimeoutMs = 10000;
inline constexpr long kQRCodeStallTimeoutMs = 4000;

// Sends Data to Host:Port once from each local address (an empty Host: the broadcast target).
// 0 sent (or Port <= 0), -2 failed; an unreachable network is not reported as an exception.
int32_t UnicastUDPPacket(const std::string &Data, const std::string &Host, int32_t Port);

// Runs CommandLine through /bin/sh in Folder and returns what it wrote to standard output and
// error (each read cut at its first zero byte). Ends the command at the deadline. For running
// a program on file names or outside text, use the argument-vector form below. InheritHandles
// is kept for the callers' sake: the child gets its standard streams and nothing else either way.
void GetDosOutput(const std::string &CommandLine, bool InheritHandles, const std::string &Folder,
                  std::string &Output, int64_t DeadlineMs = kDosOutputDeadlineMs);
// The same runner starting Args[0] with the arguments Args, without a shell.
void GetDosOutput(const std::vector<std::string> &Args, bool InheritHandles, const std::string &Folder,
                  std::string &Output, int64_t DeadlineMs = kDosOutputDeadlineMs);

// The QR-code service host in use, and a way to point it elsewhere (empty: kQRCodeHost).
std::string QRCodeHost();
void SetQRCodeHost(const std::string &sHost);

// Fetches a Size x Size (0: 150) JPEG QR code of Text from the QR-code service over HTTP into
// the program folder as FileName ("QR-" + yyyymmddhhnnss + ".JPG" when empty; an absolute name
// is used as it is). An existing file is used without fetching. Only a whole JPEG of at most
// kQRCodeMaxBytes is kept. FullPath is the file's path, or empty when none was fetched.
void GenerateQRCode(const std::string &Text, int32_t Size, std::string &FullPath,
                    const std::string &FileName);

}  // namespace vqx
