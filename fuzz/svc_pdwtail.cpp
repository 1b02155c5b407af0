// The PDW decoder's day log growing in pieces as the input says, with a change event after each
// piece (or after several): every whole line of the log is looked at exactly once, whatever the
// pieces, a line still without its end waits for it, and the pages the parser takes from the
// lines are the ones logged, in order. The feed counts as live, so no page is printed.
#include "lib_parser.h"
#include "platform/eventloop.h"
#include "service/dirmonitor.h"
#include "service/laninputs.h"
#include "service/settings.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

const std::string kFolder = "/pdw/";

// The day file the pages of the whole lines of sLog give.
std::string ExpectedPages(const std::string &sLog) {
  std::string sWant;
  const size_t iEnd = sLog.rfind('\n');
  if (iEnd == std::string::npos) return sWant;
  size_t at = 0;
  while (at <= iEnd) {
    const size_t lf = sLog.find('\n', at);
    const std::string sLine = Trim(sLog.substr(at, lf - at));
    at = lf + 1;
    if (static_cast<int>(sLine.size()) < kPDWShortestTail) continue;
    const std::string sBlock = sLine.substr(kPDWHeaderLength);
    tTaskRec task;
    ParseRawTextToTask(sBlock, "fuzz", task);
    if (task.RC.AsInt < 0) continue;
    sWant += sBlock + " [ServiceMain.ProcessPacket.RC=" + std::to_string(kPDWNotPrinted) + "]";
  }
  return sWant;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vqx::fuzz::ParserGround(tORQLibBuild::Service);
  Machine::Get().Files->Folders.insert("/pdw");
  gVQXSettings.Update([](tVQXSettings &s) { s.PDWLogPath = "/pdw"; });
  SetPDWPageQueue(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  static platform::TEventLoop *loop = new platform::TEventLoop();
  static TDirMonitor *monitor = new TDirMonitor(*loop);
  Machine &m = Machine::Get();
  m.NewInput();
  // Pages that ask for random fillers get the same ones however often they are parsed.
  m.Random->SetDraw([](int32_t) { return 0; });
  gVQXSettings.LastTCPRxDateTime = Now();
  const std::string sDayFile =
      std::string(Machine::kFolder) + "PDWPages-" + FormatDateTime("yyyymmdd", Now()) + ".txt";
  Input in(pData, iSize);
  // The decoder may name its log in capitals.
  const std::string sName = (in.Byte() & 1) ? UpperCase(PDWLogName(Now())) : PDWLogName(Now());
  NotePDWLogLength(sName, 0);
  const std::string sPath = kFolder + sName;
  std::string sLog;
  while (true) {
    const uint8_t iFlags = in.Byte();
    const std::string sPiece = in.Text();
    if (sPiece.empty() && iFlags == 0) break;
    sLog += sPiece;
    m.Files->Files[sPath] = sLog;
    // Bit 0: no event yet; bit 1: another kind of change, which is not looked at.
    if (iFlags & 1) continue;
    DirPDWMonitorChange(*monitor, (iFlags & 2) ? TAction::faADDED : TAction::faMODIFIED, sName);
    // The log is read on the PDW reader's thread; the next piece waits for its read, as the
    // files in memory are the machine's own and not shared between threads.
    WaitForPDWReader();
  }
  DirPDWMonitorChange(*monitor, TAction::faMODIFIED, sName);
  WaitForPDWReader();

  const size_t iEnd = sLog.rfind('\n');
  VQX_FUZZ_EXPECT(gVQXSettings.LastPDWLogFileLength ==
                  (iEnd == std::string::npos ? 0 : static_cast<int64_t>(iEnd + 1)));
  const auto day = m.Files->Files.find(sDayFile);
  const std::string sGot = day == m.Files->Files.end() ? std::string() : day->second;
  VQX_FUZZ_EXPECT(sGot == ExpectedPages(sLog));
  m.Files->Files.erase(sPath);
  m.Check();
  return 0;
}
