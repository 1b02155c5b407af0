// A read turn of the LAN listener on datagrams from outside, each with a made-up peer address: only
// peers on this machine or a local network count; while the paging feed is down a datagram whose
// first seven characters are a positive number becomes a page exactly as it came, in order; the
// heartbeat is the last counted datagram's and the listen lines are one per page. Nothing is
// written or dispatched while the turn gathers.
#include "lib_machine.h"
#include "platform/sockets.h"
#include "service/laninputs.h"
#include "service/settings.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

// Dotted IPv4 of four numbers 0..255 of one to three digits: its value.
bool Dotted(const std::string &s, uint32_t &iAddress) {
  iAddress = 0;
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0 && (at >= s.size() || s[at++] != '.')) return false;
    const size_t from = at;
    while (at < s.size() && at - from < 4 && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == from || at - from > 3) return false;
    const uint32_t v = static_cast<uint32_t>(std::stoul(s.substr(from, at - from)));
    if (v > 255) return false;
    iAddress = iAddress << 8 | v;
  }
  return at == s.size();
}

bool Local(const std::string &sPeer) {
  uint32_t a;
  if (!Dotted(sPeer, a)) return false;
  return a >> 24 == 127 || a >> 24 == 10 || a >> 20 == 0xAC1 || a >> 16 == 0xC0A8 ||
         a >> 16 == 0xA9FE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine::Get().KeepGround();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Machine &m = Machine::Get();
  m.NewInput();
  Input in(pData, iSize);
  const bool bFeedUp = (in.Byte() & 1) != 0;
  gVQXSettings.ConnectedToZellicoSever = bFeedUp;
  gVQXSettings.LastUDPRxDateTime = 0;

  tLanBatch batch;
  std::vector<std::string> wantPages;
  std::string sWantHeartbeatEnd;
  bool bAnyLocal = false;
  for (int i = 0; i < 256; ++i) {
    const std::string sPeer = in.Text();
    const std::string sData = in.Text();
    if (sPeer.empty() && sData.empty()) break;
    uint32_t a;
    VQX_FUZZ_EXPECT(platform::ParseIPv4(sPeer, a) == Dotted(sPeer, a));
    VQX_FUZZ_EXPECT(platform::IsLocalNetworkAddress(sPeer) == Local(sPeer));
    UDP_RXUDPRead(sData, sPeer, &batch);
    if (!Local(sPeer)) continue;
    bAnyLocal = true;
    if (bFeedUp) continue;
    sWantHeartbeatEnd = " " + sData + " [PeerIP=" + sPeer + "]";
    if (StrToIntDef(sData.substr(0, 7), 0) > 0) wantPages.push_back(sData);
  }
  VQX_FUZZ_EXPECT((gVQXSettings.LastUDPRxDateTime != 0) == bAnyLocal);
  VQX_FUZZ_EXPECT(batch.Pages == wantPages);
  if (sWantHeartbeatEnd.empty()) {
    VQX_FUZZ_EXPECT(batch.sHeartbeat.empty());
  } else {
    // "hh:nn:ss.zzz" before it.
    VQX_FUZZ_EXPECT(batch.sHeartbeat.size() == 12 + sWantHeartbeatEnd.size() &&
                    batch.sHeartbeat.ends_with(sWantHeartbeatEnd));
  }
  size_t iListen = 0;
  for (size_t at = 0; (at = batch.sListen.find(" [PeerIP=", at)) != std::string::npos; ++at)
    ++iListen;
  VQX_FUZZ_EXPECT(batch.sListen.empty() == wantPages.empty());
  VQX_FUZZ_EXPECT(batch.sListen.ends_with(wantPages.empty() ? "" : "]\r\n"));
  VQX_FUZZ_EXPECT(iListen >= wantPages.size());
  // Gathered only: no file of the listener yet.
  VQX_FUZZ_EXPECT(!m.Files->Files.contains(std::string(Machine::kFolder) + kUDPHeartbeatFile));
  VQX_FUZZ_EXPECT(!m.Files->Files.contains(std::string(Machine::kFolder) + kUDPListenFile));
  gVQXSettings.ConnectedToZellicoSever = false;
  m.Check();
  return 0;
}
