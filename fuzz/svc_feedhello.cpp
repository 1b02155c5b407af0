// What a client of the local feed server sends after the greeting, over a local socket pair (no
// network): the first line, its CRs left out, admits the client only when it carries the marker
// and fits in the limit; a longer line drops it, an ended connection drops it, and no line in time
// refuses it. The peer screen gives the same list for an address and its IPv4-mapped form.
#include <sys/socket.h>
#include <unistd.h>

#include "lib_machine.h"
#include "service/feedserver.h"

using namespace vqx;
using vqx::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Input in(pData, iSize);
  const uint8_t iFlags = in.Byte();
  const size_t iMax = in.Byte() + 1u;
  const std::string sPeer = in.Text();
  std::string sSent = in.Rest();
  // One read of the server takes it all.
  if (sSent.size() > 4096) sSent.resize(4096);
  const bool bEnd = (iFlags & 1) != 0;
  tFeedServerTiming timing;
  timing.HelloMax = iMax;
  timing.HelloWaitMs = 0;  // everything is there before the server reads

  uint32_t iAddress;
  if (platform::ParseIPv4(sPeer, iAddress))
    VQX_FUZZ_EXPECT(ScreenPeer(sPeer) == ScreenPeer("::ffff:" + sPeer));
  if (platform::IsLocalNetworkAddress(sPeer))
    VQX_FUZZ_EXPECT(ScreenPeer(sPeer) == tPeerList::White);

  int fds[2];
  VQX_FUZZ_EXPECT(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  VQX_FUZZ_EXPECT(write(fds[1], sSent.data(), sSent.size()) == static_cast<ssize_t>(sSent.size()));
  if (bEnd) shutdown(fds[1], SHUT_WR);
  platform::tTcpStream server(fds[0]);
  platform::tStopSignal stop;
  std::string sHello;
  const tHello got = ReadFeedHello(server, stop, timing, sHello);
  close(fds[1]);

  tHello want;
  std::string sWantHello;
  const size_t lf = sSent.find('\n');
  if (lf != std::string::npos) {
    std::string sLine = sSent.substr(0, lf);
    std::erase(sLine, '\r');
    if (sLine.size() > timing.HelloMax) {
      want = tHello::TooLong;
      sWantHello = sLine.substr(0, timing.HelloMax);
    } else {
      want = sLine.find(kHelloMarker) != std::string::npos ? tHello::Admitted : tHello::Refused;
      sWantHello = sLine;
    }
  } else if (sSent.size() > timing.HelloMax + 1) {
    want = tHello::TooLong;
    sWantHello = sSent.substr(0, timing.HelloMax);
  } else {
    want = bEnd ? tHello::Closed : tHello::Refused;
  }
  VQX_FUZZ_EXPECT(got == want);
  VQX_FUZZ_EXPECT(sHello == sWantHello);
  return 0;
}
