/*
 * Implements the test Env's faces: a beeper that records or forwards tones, a random source driven
 * by a test function or a seeded generator, and network and datagram faces that forward to the
 * real Posix faces after substituting test-chosen addresses and host names. Each face keeps its
 * test settings under its own mutex. It copies any test callback out under the lock and calls it
 * unlocked, so a callback may call back into the same face. FakeEnv builds the faces, fills an Env
 * with them and installs it on request.
 */
#include "platform/fakeenv.h"

#include "platform/posix.h"
#include "platform/sockets.h"

namespace vqx::platform {

// A tone is recorded only when no action is set. With an action, the call goes to it instead and
// nothing is kept.
void FakeBeeper::Beep(int iFrequencyHz, int iDurationMs) {
  std::function<void(int, int)> action;
  {
    std::lock_guard<std::mutex> g(m_);
    action = action_;
    if (!action) tones_.emplace_back(iFrequencyHz, iDurationMs);
  }
  if (action) action(iFrequencyHz, iDurationMs);
}
// It returns a copy, so a test can read it while other threads beep.
std::vector<std::pair<int, int>> FakeBeeper::Tones() {
  std::lock_guard<std::mutex> g(m_);
  return tones_;
}
void FakeBeeper::Clear() {
  std::lock_guard<std::mutex> g(m_);
  tones_.clear();
}
void FakeBeeper::SetAction(std::function<void(int, int)> Action) {
  std::lock_guard<std::mutex> g(m_);
  action_ = std::move(Action);
}

int32_t FakeRandom::Draw(int32_t iRange) {
  std::function<int32_t(int32_t)> draw;
  {
    std::lock_guard<std::mutex> g(m_);
    draw = draw_;
    if (!draw) {
      // A non-positive range gives 0 without advancing the state.
      if (iRange <= 0) return 0;
      // This is a multiplicative congruential step modulo 2^31-1. From seed 1 the first state is
      // 48271, and with iRange 10 the draw is 48271 % 10 = 1. The modulus is prime and the state
      // starts at 1, so the state never becomes zero.
      iState_ = static_cast<uint32_t>((static_cast<uint64_t>(iState_) * 48271u) % 2147483647u);
      return static_cast<int32_t>(iState_ % static_cast<uint32_t>(iRange));
    }
  }
  return draw(iRange);
}
void FakeRandom::SetDraw(std::function<int32_t(int32_t)> Draw) {
  std::lock_guard<std::mutex> g(m_);
  draw_ = std::move(Draw);
}

// Connections and UDP sends go to the real network face; only the address list and the broadcast
// target are faked.
FakeNet::FakeNet() : real_(PosixEnv().Net) {}
std::unique_ptr<ITcpStream> FakeNet::ConnectTcp(const std::string &sHost, int iPort,
                                                int iTimeoutMs) {
  return real_->ConnectTcp(sHost, iPort, iTimeoutMs);
}
int FakeNet::SendUDP(const std::string &sData, const std::string &sTarget, int iPort,
                     const std::vector<std::string> &From, std::string &sError, int &iErrno) {
  return real_->SendUDP(sData, sTarget, iPort, From, sError, iErrno);
}
std::vector<std::string> FakeNet::LocalIPv4Addresses() {
  std::function<std::vector<std::string>()> provider;
  {
    std::lock_guard<std::mutex> g(m_);
    provider = provider_;
  }
  // With no provider set, the machine's own IPv4 addresses are read.
  return provider ? provider() : PosixIPv4Addresses(false);
}
std::string FakeNet::BroadcastTarget() {
  std::lock_guard<std::mutex> g(m_);
  return sTarget_;
}
void FakeNet::SetAddresses(std::vector<std::string> Addresses) {
  // The list is moved into the lambda, so each call returns a copy of the same fixed list.
  SetAddressProvider([Addresses = std::move(Addresses)] { return Addresses; });
}
void FakeNet::SetAddressProvider(std::function<std::vector<std::string>()> Provider) {
  std::lock_guard<std::mutex> g(m_);
  provider_ = std::move(Provider);
}
void FakeNet::SetBroadcastTarget(const std::string &sTarget) {
  std::lock_guard<std::mutex> g(m_);
  sTarget_ = sTarget;
}

FakeDatagrams::FakeDatagrams() : real_(PosixEnv().Datagrams) { hosts_["localhost"] = "127.0.0.1"; }
bool FakeDatagrams::Send(const std::string &sHost, int iPort, const std::string &sData,
                         std::string &sError) {
  return SendMade(
      sHost, iPort, [&sData] { return sData; }, sError);
}
bool FakeDatagrams::SendMade(const std::string &sHost, int iPort,
                             const std::function<std::string()> &MakeData, std::string &sError) {
  std::string address;
  uint32_t ignored = 0;
  // A dotted address bypasses the table, and its parsed value is not needed.
  if (ParseIPv4(sHost, ignored)) {
    address = sHost;
  } else {
    std::lock_guard<std::mutex> g(m_);
    // MapHost stores names lowered, so the lookup lowers the name too.
    auto it = hosts_.find(AsciiLowered(sHost));
    if (it == hosts_.end()) {
      sError = "cannot resolve " + sHost + ": not a host of the test";
      return false;
    }
    address = it->second;
  }
  // The real face is handed the table's dotted address rather than the name.
  return real_->SendMade(address, iPort, MakeData, sError);
}
void FakeDatagrams::MapHost(const std::string &sName, const std::string &sAddress) {
  std::lock_guard<std::mutex> g(m_);
  hosts_[AsciiLowered(sName)] = sAddress;
}

FakeEnv::FakeEnv(const std::string &sProgramFolder)
    : clock_(FakeClock::Running()),
      net_(std::make_shared<FakeNet>()),
      beeper_(std::make_shared<FakeBeeper>()),
      random_(std::make_shared<FakeRandom>()),
      datagrams_(std::make_shared<FakeDatagrams>()) {
  // An empty fixed list replaces the machine's addresses, and broadcasts stay on the loopback
  // network.
  net_->SetAddresses({});
  net_->SetBroadcastTarget("127.255.255.255");
  env_.Clock = clock_;
  env_.Net = net_;
  env_.Beeper = beeper_;
  env_.Random = random_;
  env_.Datagrams = datagrams_;
  env_.ProgramFolder = sProgramFolder;
  // Example: "/tmp/t" becomes "/tmp/t/", while an empty folder stays empty.
  if (!env_.ProgramFolder.empty() && env_.ProgramFolder.back() != '/') env_.ProgramFolder += '/';
}

void FakeEnv::Install() { InstallEnv(env_); }

}  // namespace vqx::platform
