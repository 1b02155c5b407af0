// The local feed server: other machines connect on TCP 15166, are screened by their address,
// greeted, checked by one hello line, and then get every new page packet of the serial decoder
// (the feed buffer) as it arrives. One thread per connection.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sockets.h"
#include "platform/stopsignal.h"

namespace vqx {

inline constexpr int32_t kFeedServerPort = 15166;
inline constexpr int kFeedServerMaxClients = 32;
inline constexpr const char *kFeedServerRoutine = "TORQService.TCPServerVQXConnect";
// The port the greeting and the first log line name (the feed's own port).
inline constexpr const char *kFeedServerAdvertisedPort = "15167";
inline constexpr const char *kFeedCyan = "\033[0;96m";
inline constexpr const char *kHelloMarker = "MachineUpTime=";

// The greeting's banner art: five lines after the colour code.
inline constexpr const char *kFeedBanner[5] = {
    "INFO: ZZZZZ EEEEE L     L     III  CCCC  OOO ",
    "INFO:    Z  E     L     L      I  C     O   O",
    "INFO:   Z   EEEE  L     L      I  C     O   O",
    "INFO:  Z    E     L     L      I  C     O   O",
    "INFO: ZZZZZ EEEEE LLLLL LLLLL III  CCCC  OOO ",
};

// At the stop each client gets the packets it has not had yet within this time.
inline constexpr int kFeedServerStopWriteMs = 2000;

enum class tPeerList { White, Black, Grey };

// Which list a peer's address (dotted IPv4, or IPv4-mapped IPv6) is on. Loopback and the
// private ranges are always white.
tPeerList ScreenPeer(const std::string &sAddress);

struct tFeedServerTiming {
  int Port = kFeedServerPort;
  int HelloWaitMs = 6;    // the hello line must be there this soon after the greeting
  size_t HelloMax = 200;  // longest hello line
  int PollMs = 10;        // how often a connection looks for new packets
};

// What the one line a client must send after the greeting makes of it: Admitted when the line
// came within Timing.HelloWaitMs and carries kHelloMarker; TooLong (over Timing.HelloMax) and
// Closed (the connection ended or failed) drop the client; Refused otherwise (no line in time, or
// a line without the marker). sHello: the line read, cut at HelloMax.
enum class tHello { Admitted, Refused, TooLong, Closed };
tHello ReadFeedHello(platform::tTcpStream &Connection, const platform::tStopSignal &Stop,
                     const tFeedServerTiming &Timing, std::string &sHello);

// Serves one accepted connection until it ends, Stop is raised or the peer fails; at the stop the
// packets of the feed buffer the client has not had yet are sent first.
void TCPServerVQXConnect(platform::tTcpStream &Connection, const platform::tStopSignal &Stop,
                         const tFeedServerTiming &Timing);

// The server (TCPServerVQX).
class tFeedServer {
public:
  tFeedServer() = default;
  ~tFeedServer() { Stop(); }
  tFeedServer(const tFeedServer &) = delete;
  tFeedServer &operator=(const tFeedServer &) = delete;
  // Listens on sAddress:Timing.Port and serves connections on their own threads.
  bool Start(const std::string &sAddress, const tFeedServerTiming &Timing, std::string &sError);
  // Ends the listener and every connection (each gets what the feed buffer holds for it first),
  // and waits for their threads.
  void Stop();
  int Port() const { return Listener_.Port(); }
  // Connections being served now.
  int Connections();

private:
  struct tClient {
    std::unique_ptr<platform::tTcpStream> Stream;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  void AcceptLoop();
  void Reap(bool bAll);

  tFeedServerTiming Timing_;
  platform::tTcpListener Listener_;
  std::unique_ptr<platform::tStopSignal> Stop_;
  std::thread Acceptor_;
  std::mutex mClients_;
  std::list<std::unique_ptr<tClient>> Clients_;
};

}  // namespace vqx
