// The test Env: a clock that sleeps without waiting, recorded beeps, scripted random draws,
// chosen local addresses and a table of host names for datagrams; files, child processes, the
// host, the sockets, serial lines, folder watches, event loops, HTTP, the console and the
// accounts stay real (tests point them at a temporary folder, at ptys and at loopback).
// Install() makes it the Env in use.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/datagram.h"
#include "platform/env.h"

namespace vqx::platform {

// Records every tone; an action, when set, is called instead.
class FakeBeeper : public IBeeper {
public:
  void Beep(int iFrequencyHz, int iDurationMs) override;
  std::vector<std::pair<int, int>> Tones();
  void Clear();
  void SetAction(std::function<void(int, int)> Action);

private:
  std::mutex m_;
  std::vector<std::pair<int, int>> tones_;
  std::function<void(int, int)> action_;
};

// Draws from a function set by the test; without one, from a generator with a fixed seed.
class FakeRandom : public IRandom {
public:
  int32_t Draw(int32_t iRange) override;
  void SetDraw(std::function<int32_t(int32_t)> Draw);

private:
  std::mutex m_;
  std::function<int32_t(int32_t)> draw_;
  uint32_t iState_ = 1;
};

// Real sockets with chosen local addresses and broadcast target. Without a chosen list the
// machine's addresses are used; the target starts as "255.255.255.255".
class FakeNet : public INet {
public:
  FakeNet();
  std::unique_ptr<ITcpStream> ConnectTcp(const std::string &sHost, int iPort,
                                         int iTimeoutMs) override;
  int SendUDP(const std::string &sData, const std::string &sTarget, int iPort,
              const std::vector<std::string> &From, std::string &sError, int &iErrno) override;
  std::vector<std::string> LocalIPv4Addresses() override;
  std::string BroadcastTarget() override;
  void SetAddresses(std::vector<std::string> Addresses);
  // An empty function goes back to the machine's addresses.
  void SetAddressProvider(std::function<std::vector<std::string>()> Provider);
  void SetBroadcastTarget(const std::string &sTarget);

private:
  std::shared_ptr<INet> real_;
  std::mutex m_;
  std::function<std::vector<std::string>()> provider_;
  std::string sTarget_ = "255.255.255.255";
};

// Datagrams sent for real, but a host name is looked up only in a table the test fills (a dotted
// address is taken as it is), so no test asks the name service. The table starts with
// "localhost"; a name not in it cannot be resolved.
class FakeDatagrams : public IDatagrams {
public:
  FakeDatagrams();
  bool Send(const std::string &sHost, int iPort, const std::string &sData,
            std::string &sError) override;
  bool SendMade(const std::string &sHost, int iPort, const std::function<std::string()> &MakeData,
                std::string &sError) override;
  // Names resolve in any case of ASCII letters, as the name service does.
  void MapHost(const std::string &sName, const std::string &sAddress);

private:
  std::shared_ptr<IDatagrams> real_;
  std::mutex m_;
  std::map<std::string, std::string> hosts_;
};

class FakeEnv {
public:
  // A running fake clock, no local addresses, broadcasts to 127.255.255.255, recorded beeps,
  // fixed-seed draws, datagram hosts from a table, the system's fonts, and sProgramFolder as
  // the program folder.
  explicit FakeEnv(const std::string &sProgramFolder);
  // Makes this the Env in use (faces are shared: the accessors below keep steering it).
  void Install();

  FakeClock &Clock() { return *clock_; }
  FakeNet &Net() { return *net_; }
  FakeBeeper &Beeper() { return *beeper_; }
  FakeRandom &Random() { return *random_; }
  FakeDatagrams &Datagrams() { return *datagrams_; }
  platform::Env &Faces() { return env_; }

private:
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<FakeNet> net_;
  std::shared_ptr<FakeBeeper> beeper_;
  std::shared_ptr<FakeRandom> random_;
  std::shared_ptr<FakeDatagrams> datagrams_;
  platform::Env env_;
};

}  // namespace vqx::platform
