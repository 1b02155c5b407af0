// The decoder's byte stream on the serial line, fed to the reader one byte at a time with the
// clock moved on between bytes where the input says (so multi-part messages wait, go stale and
// are joined): the collect buffer stays bounded, every page end gives one line of the day file,
// the multi-part store keeps its slots consistent, and each forwarded packet is one clean line
// with the next counter and the page's cap code.
#include "lib_machine.h"
#include "service/serialreader.h"
#include "tasklib/feedbuffer.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

// A byte of this value, in inputs whose first byte is odd, moves the clock on by the next byte
// times a second instead of being read.
constexpr uint8_t kTick = 0x01;
const std::string kPageEnd = "</PAGE>";

void CheckStore() {
  for (const tMultiPartMSGStore &slot : gMultiPartMsgStore) {
    if (slot.TimeOut == 0) {
      VQX_FUZZ_EXPECT(slot.CapCode == 0 && slot.TotalNoOfMsgParts == 0);
      for (const tMsg &p : slot.Part) VQX_FUZZ_EXPECT(p.Msg.empty());
    } else {
      VQX_FUZZ_EXPECT(slot.TotalNoOfMsgParts >= 2 && slot.TotalNoOfMsgParts <= 4);
    }
  }
}

// Takes the packets forwarded since iPosition off the feed buffer and checks them.
void CheckPackets(uint64_t &iPosition, int32_t &iCounter, std::string &sPartial) {
  const tFeedRead next = ReadFeedBuffer(iPosition);
  VQX_FUZZ_EXPECT(!next.Resumed);
  iPosition = next.Position;
  sPartial += next.Text;
  size_t lf;
  while ((lf = sPartial.find('\n')) != std::string::npos) {
    const std::string sPacket = sPartial.substr(0, lf + 1);
    sPartial.erase(0, lf + 1);
    VQX_FUZZ_EXPECT(sPacket.size() >= 2 && sPacket[sPacket.size() - 2] == '\r');
    const std::string sBody = sPacket.substr(0, sPacket.size() - 2);
    for (const char c : sBody)
      VQX_FUZZ_EXPECT(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 128);
    const size_t tail = sBody.rfind(" [C");
    VQX_FUZZ_EXPECT(tail != std::string::npos && tail > 0);
    iCounter = iCounter >= kPacketCounterLast ? 0 : iCounter + 1;
    char sCount[16];
    std::snprintf(sCount, sizeof sCount, "%05d", iCounter);
    const std::string sWant = std::string(" [C") + sCount + "][CapCode=";
    VQX_FUZZ_EXPECT(sBody.compare(tail, sWant.size(), sWant) == 0 && sBody.back() == ']');
    const std::string sCap =
        sBody.substr(tail + sWant.size(), sBody.size() - tail - sWant.size() - 1);
    VQX_FUZZ_EXPECT(IntToStr(StrToIntDef(sCap, -1)) == sCap);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine::Get().KeepGround();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Machine &m = Machine::Get();
  m.NewInput();
  ClearMultiPartMsgStore();
  ClearFeedBuffer();
  tSerialReaderTiming timing;
  timing.SendPauseUnitMs = 0;
  tSerialReader reader("", timing);

  Input in(pData, iSize);
  const bool bTicks = (in.Byte() & 1) != 0;
  const std::string sBytes = in.Rest();
  std::string sSeen;  // the bytes read, line ends left out
  size_t iPages = 0;
  uint64_t iPosition = 0;
  int32_t iCounter = 0;
  std::string sPartial;
  for (size_t i = 0; i < sBytes.size(); ++i) {
    if (bTicks && static_cast<uint8_t>(sBytes[i]) == kTick) {
      if (++i < sBytes.size()) m.AdvanceMs(static_cast<uint8_t>(sBytes[i]) * 1000LL);
      continue;
    }
    reader.Take(&sBytes[i], 1);
    VQX_FUZZ_EXPECT(reader.Collected() <= kSerialCollectMax);
    if (sBytes[i] == '\r' || sBytes[i] == '\n') continue;
    sSeen += sBytes[i];
    if (sSeen.ends_with(kPageEnd)) {
      ++iPages;
      sSeen.clear();
      VQX_FUZZ_EXPECT(reader.Collected() == 0);
      CheckStore();
      CheckPackets(iPosition, iCounter, sPartial);
    }
  }
  VQX_FUZZ_EXPECT(sPartial.empty());

  // One line of the day files per page.
  size_t iLines = 0;
  for (const auto &[sPath, sData] : m.Files->Files) {
    if (!sPath.starts_with(std::string(Machine::kFolder) + "VQXSRVC-Serial-") ||
        sPath.ends_with(kSerialHeartbeatFile))
      continue;
    for (size_t at = 0; (at = sData.find("\r\n", at)) != std::string::npos; at += 2) ++iLines;
  }
  VQX_FUZZ_EXPECT(iLines == iPages);
  m.Check();
  return 0;
}
