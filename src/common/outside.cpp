#include "common/outside.h"

#include <cerrno>
#include <mutex>

#include "common/files.h"
#include "common/helpers.h"
#include "platform/childprocess.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/netif.h"
#include "platform/udp.h"

namespace vqx {

namespace {

std::mutex gHostMutex;
std::string gQRCodeHost;

// Runs a child the way GetDosOutput promises, for the routines that also need its exit status.
platform::tChildResult RunCommand(const std::vector<std::string> &Args, const std::string &Folder,
                                  int64_t DeadlineMs) {
  platform::tChildOptions options;
  options.Folder = Folder;
  options.DeadlineMs = DeadlineMs;
  options.ReadSize = 255;
  options.CutAtNul = true;
  return platform::RunChild(Args, options);
}

void RunForOutput(const std::vector<std::string> &Args, const std::string &Folder,
                  std::string &Output, int64_t DeadlineMs) {
  tRoutine R("xov32.GetDosOutput");
  Output.clear();
  try {
    R.Step(200);
    platform::tChildResult r = RunCommand(Args, Folder, DeadlineMs);
    R.Step(300);
    Output = std::move(r.Output);
  } catch (const std::exception &e) {
    R.Report(e, "", Args.empty() ? std::string() : Args.back());
  }
}

// True when the file is a plausible image download: not empty, not above the cap, a JPEG.
bool LooksLikeJPEG(const std::string &sPath) {
  const auto files = platform::Files();
  platform::tFileInfo info;
  if (!files->Stat(sPath, info) || !info.IsRegular || info.Size <= 0 || info.Size > kQRCodeMaxBytes)
    return false;
  std::string data;
  return files->ReadFile(sPath, data) && data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
         static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF;
}

}  // namespace

int32_t UnicastUDPPacket(const std::string &Data, const std::string &Host, int32_t Port) {
  tRoutine R("xov32.UnicastUDPPacket", true);
  try {
    if (Port <= 0) return 0;
    R.Step(200);
    const std::string target = Host.empty() ? platform::BroadcastTarget() : Host;
    std::string sError;
    int iErrno = 0;
    R.Step(300);
    if (platform::SendUDPFromEachAddress(Data, target, Port, sError, iErrno) != 0) {
      // An unreachable network is an expected state of a machine, not a fault to report.
      if (iErrno != ENETUNREACH) R.Report(EVQXError(sError, "ESocketError"), "", "Host=" + target);
      return -2;
    }
    return 0;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return -2;
  }
}

void GetDosOutput(const std::string &CommandLine, bool /*InheritHandles*/, const std::string &Folder,
                  std::string &Output, int64_t DeadlineMs) {
  RunForOutput({"/bin/sh", "-c", CommandLine}, Folder, Output, DeadlineMs);
}

void GetDosOutput(const std::vector<std::string> &Args, bool /*InheritHandles*/,
                  const std::string &Folder, std::string &Output, int64_t DeadlineMs) {
  RunForOutput(Args, Folder, Output, DeadlineMs);
}

std::string QRCodeHost() {
  std::lock_guard<std::mutex> g(gHostMutex);
  return gQRCodeHost.empty() ? std::string(kQRCodeHost) : gQRCodeHost;
}

void SetQRCodeHost(const std::string &sHost) {
  std::lock_guard<std::mutex> g(gHostMutex);
  gQRCodeHost = sHost;
}

void GenerateQRCode(const std::string &Text, int32_t Size, std::string &FullPath,
                    const std::string &FileName) {
  tRoutine R("xov32.GenerateQRCode", true);
  try {
    const std::string folder = GetEXEPath("");
    R.Step(200);
    const std::string name =
        FileName.empty() ? "QR-" + FormatDateTime("yyyymmddhhnnss", Now()) + ".JPG" : FileName;
    const std::string target = name[0] == '/' ? name : folder + name;
    if (FileExists(target)) {
      FullPath = platform::ResolvePath(target);
      return;
    }
    R.Step(300);
    const std::string size = std::to_string(Size == 0 ? 150 : Size);
    const std::string url = "http://" + QRCodeHost() + "/v1/create-qr-code/" +
                            "?data=" + URLEncodedText(Text) + "&size=" + size + "x" + size +
                            "&format=jpg";
    // Downloaded under a temporary name beside the target, renamed only when it is an image.
    const size_t slash = target.rfind('/');
    const std::string dir = target.substr(0, slash + 1);
    const std::string temp = platform::AtomicTempName(target);
    R.Step(400);
    const platform::tChildResult r = RunCommand(
        {"wget", "--quiet", "--tries=2", "--timeout=" + std::to_string(kQRCodeWaitSeconds), "-O", temp, url}, dir,
        kQRCodeDeadlineMs);
    R.Step(500);
    const bool fetched = r.Started && !r.TimedOut && r.ExitCode == 0 && LooksLikeJPEG(temp);
    const auto files = platform::Files();
    if (!fetched || !files->Rename(temp, target)) files->DeleteFile(temp);
    R.Step(600);
    FullPath = FileExists(target) ? platform::ResolvePath(target) : std::string();
  } catch (...) {
    // On the reporting path: FullPath keeps its value, no report.
  }
}

}  // namespace vqx
