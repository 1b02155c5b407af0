// TCP and UDP over IPv4 for the service's page inputs and its feed server: blocking calls with
// explicit deadlines that a stop signal can cut short, writes that never raise SIGPIPE, and the
// address checks the listeners screen their peers with.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stopsignal.h"

namespace vqx::platform {

// SIGPIPE ignored for the whole process (a peer that went away must never end the service).
void IgnoreSigPipe();

// A peer address as dotted IPv4: "::ffff:a.b.c.d" becomes "a.b.c.d"; other text is kept.
std::string NormalisePeerAddress(const std::string &sAddress);
// Reads a dotted IPv4 address (exactly four numbers 0..255) into host byte order.
bool ParseIPv4(const std::string &sAddress, uint32_t &iAddress);
// True when the dotted address lies in net/bits (net in dotted form, bits 0..32).
bool InIPv4Range(const std::string &sAddress, const std::string &sNet, int iBits);
// Loopback (127/8), the private ranges (10/8, 172.16/12, 192.168/16) and link-local (169.254/16).
bool IsLocalNetworkAddress(const std::string &sAddress);

// Results of a line read.
enum class tReadStatus { Line, Timeout, Closed, TooLong, Stopped, Error };

// One TCP connection.
class tTcpStream {
public:
  explicit tTcpStream(int iFd);
  ~tTcpStream();
  tTcpStream(const tTcpStream &) = delete;
  tTcpStream &operator=(const tTcpStream &) = delete;

  // Resolves sHost (a name or a dotted address) through the one table of host names (posix.h;
  // a name that is down fails at once) and connects to the first IPv4 address that answers, the
  // name lookup included, within iTimeoutMs in all; null with sError when none does or pStop was
  // raised.
  static std::unique_ptr<tTcpStream> Connect(const std::string &sHost, int iPort, int iTimeoutMs,
                                             const tStopSignal *pStop, std::string &sError);

  // False once the peer closed, an error was seen or Close was called.
  bool Connected() const { return iFd_ >= 0 && !bBroken_; }
  // Writes every byte (MSG_NOSIGNAL) within iTimeoutMs; false with sError otherwise.
  bool WriteAll(const std::string &sData, std::string &sError, int iTimeoutMs = 10000);
  // Reads up to the next LF within iTimeoutMs (a deadline for the whole line). The line comes
  // without its LF; with bDropCR every CR is left out. A line longer than iMaxLength gives
  // TooLong with its first iMaxLength bytes in sLine; the rest of that line is left out.
  tReadStatus ReadLine(std::string &sLine, size_t iMaxLength, int iTimeoutMs, const tStopSignal *pStop,
                       bool bDropCR = true);
  // Reads what is there (up to iSize bytes), waiting at most iTimeoutMs: the count read (> 0),
  // 0 when the peer closed, -1 on time-out, -2 on an error.
  int Read(char *pBuffer, size_t iSize, int iTimeoutMs);
  // True once the peer has closed its side or the connection failed; anything the peer sent
  // meanwhile is read and dropped. Does not wait.
  bool PeerGone();
  // The peer's address, normalised (see NormalisePeerAddress).
  std::string PeerAddress() const;
  int LocalPort() const;
  // Ends the connection in both directions; a wait of another thread on it returns. Safe to
  // call from any thread while the connection is in use.
  void Shutdown();
  void Close();

private:
  int iFd_;
  bool bBroken_ = false;
  bool bSkipToLf_ = false;  // the rest of a line that was too long is left out
  std::string sPending_;
};

// A listening TCP socket.
class tTcpListener {
public:
  tTcpListener() = default;
  ~tTcpListener();
  tTcpListener(const tTcpListener &) = delete;
  tTcpListener &operator=(const tTcpListener &) = delete;
  // Listens on sAddress:iPort (iPort 0: any free port); false with sError.
  bool Listen(const std::string &sAddress, int iPort, std::string &sError);
  // The next connection, waiting at most iTimeoutMs; null on time-out, stop or error.
  std::unique_ptr<tTcpStream> Accept(int iTimeoutMs, const tStopSignal *pStop);
  int Port() const;
  void Close();

private:
  int iFd_ = -1;
};

// A UDP socket bound to one port, without address reuse: a port that another socket holds fails.
class tUdpSocket {
public:
  tUdpSocket() = default;
  ~tUdpSocket();
  tUdpSocket(const tUdpSocket &) = delete;
  tUdpSocket &operator=(const tUdpSocket &) = delete;
  bool Bind(const std::string &sAddress, int iPort, std::string &sError);
  // The next datagram, waiting at most iTimeoutMs (0: only what is there); false when none.
  bool Receive(std::string &sData, std::string &sPeer, int iTimeoutMs);
  // The descriptor, for an event loop to wait on; -1 when not bound.
  int Fd() const { return iFd_; }
  int Port() const;
  // Asks for a receive buffer of iBytes, beyond the system's usual limit where the process may;
  // the size the system granted (0 when not bound).
  int SetReceiveBuffer(int iBytes);
  void Close();

private:
  int iFd_ = -1;
};

}  // namespace vqx::platform
