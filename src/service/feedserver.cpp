/*
 * Serves the page feed to remote machines: the accept loop takes each connection and starts one
 * thread running TCPServerVQXConnect for it. That thread screens the peer's address, greets it,
 * requires one hello line carrying the marker, then polls the feed buffer every PollMs and writes
 * whatever is new since its own position. All client threads share the server's one stop signal
 * and timing. Stop raises the signal, joins the acceptor, then joins every client, so the signal
 * outlives every thread that reads it; finished threads set Done and are joined by Reap before
 * each accept.
 */
#include "service/feedserver.h"

#include "common/xov32.h"
#include "tasklib/feedbuffer.h"

namespace vqx {

namespace {

const std::string kCRLF = "\r\n";

struct tRange {
  const char *Net;
  int Bits;
};
// The allowed networks: loopback and the private ranges, then the maker's listed networks.
constexpr tRange kWhiteList[] = {
    {"127.0.0.0", 8},    {"10.0.0.0", 8},     {"172.16.0.0", 12},  {"192.168.0.0", 16}, {"169.254.0.0", 16},
    {"1.120.0.0", 16},   {"1.121.0.0", 16},   {"1.122.0.0", 16},   {"1.123.0.0", 16},   {"1.124.0.0", 16},
    {"1.125.0.0", 16},   {"1.126.0.0", 16},   {"1.127.0.0", 16},   {"1.147.0.0", 16},   {"203.54.0.0", 16},
    {"58.160.0.0", 16},  {"58.161.0.0", 16},  {"58.162.0.0", 16},  {"58.163.0.0", 16},  {"58.164.0.0", 16},
    {"58.165.0.0", 16},  {"58.166.0.0", 16},  {"58.167.0.0", 16},  {"110.145.0.0", 16}, {"203.122.0.0", 16},
};
constexpr tRange kBlackList[] = {{"194.165.16.0", 24}, {"194.165.17.0", 24}, {"45.227.254.0", 24}};

// The auto parameter lets one function walk either list; the first range that holds the address
// ends the search.
bool OnList(const std::string &sAddress, const auto &List) {
  for (const tRange &r : List)
    if (platform::InIPv4Range(sAddress, r.Net, r.Bits)) return true;
  return false;
}

void Post(int32_t iID, const std::string &sText) {
  tSyslogRec rec;
  rec.ID = iID;
  rec.Message = sText;
  PostSyslogMsg(rec);
}

std::string Count() { return std::to_string(gGlobalSettings.TCPClientCount.load()); }

}  // namespace

tPeerList ScreenPeer(const std::string &sAddress) {
  const std::string s = platform::NormalisePeerAddress(sAddress);
  if (OnList(s, kWhiteList)) return tPeerList::White;
  if (OnList(s, kBlackList)) return tPeerList::Black;
  return tPeerList::Grey;
}

tHello ReadFeedHello(platform::tTcpStream &Connection, const platform::tStopSignal &Stop,
                     const tFeedServerTiming &Timing, std::string &sHello) {
  // Every status other than a too-long line, a close or an error reaches the default case,
  // including no line in time; that case is Refused unless the marker is found in the line.
  switch (Connection.ReadLine(sHello, Timing.HelloMax, Timing.HelloWaitMs, &Stop)) {
    case platform::tReadStatus::TooLong: return tHello::TooLong;
    case platform::tReadStatus::Closed:
    case platform::tReadStatus::Error: return tHello::Closed;
    default: return Pos(kHelloMarker, sHello) > 0 ? tHello::Admitted : tHello::Refused;
  }
}

void TCPServerVQXConnect(platform::tTcpStream &Connection, const platform::tStopSignal &Stop,
                         const tFeedServerTiming &Timing) {
  tRoutine R(kFeedServerRoutine);
  const std::string sTraceFile = DebugTraceFileName(kFeedServerRoutine);
  std::string sAddress;
  // Any exception from the steps below, such as the EVQXError thrown when a greeting write fails,
  // ends the connection here with a single log line.
  try {
    sAddress = Connection.PeerAddress();
    const std::string sFirst = std::string("CONNECT:Port=") + kFeedServerAdvertisedPort + " Peer IP=" + sAddress +
                               " LogRec.Trace=" + std::to_string(R.Log.Trace);
    Post(48008, sFirst);
    WriteDebugTrace(sTraceFile, sFirst, false, false);

    R.Step(300);
    switch (ScreenPeer(sAddress)) {
      case tPeerList::White:
        Post(48008, std::string("CONNECT:Port=") + kFeedServerAdvertisedPort + " Peer IP=" + sAddress +
                        " WHITELIST. Bindings=" + Count());
        break;
      case tPeerList::Black:
        Post(18008, R.TraceText() + " DISCONNECT:Peer IP=" + sAddress + " BLACKLIST.");
        return;
      case tPeerList::Grey:
        // Peers outside the allowed networks are refused, as listed ones are.
        Post(28008, "CONNECT:Peer IP=" + sAddress + " GRAYLIST.");
        return;
    }

    R.Step(400);
    std::string sError;
    // The leading ESC ] 2; ... BEL sequence sets the terminal title; the banner and INFO lines
    // follow it in cyan.
    std::string sGreeting = "\033]2;" + gGlobalSettings.HostName + ": " + gGlobalSettings.MakerName + " " +
                            gGlobalSettings.SelfName + " v" + gGlobalSettings.Version + " - VQX Feed (" +
                            kFeedServerAdvertisedPort + ")\a";
    for (const char *sLine : kFeedBanner) sGreeting += kFeedCyan + std::string(sLine) + kCRLF;
    sGreeting += kCRLF;
    sGreeting += kFeedCyan + std::string("INFO: ") + FormatDateTime("hh:nn:ss", Now()) + " You are connected to the " +
                 gGlobalSettings.SelfName + " v" + gGlobalSettings.Version + " data feed." + kCRLF;
    if (!Connection.WriteAll(sGreeting, sError)) throw EVQXError(sError, "EIdSocketError");

    R.Step(500);
    std::string sHello;
    const tHello hello = ReadFeedHello(Connection, Stop, Timing, sHello);
    // Both outcomes mean the peer is gone or broke the length limit, so the line is not echoed in
    // the CONNECT log below, unlike a Refused one.
    if (hello == tHello::TooLong || hello == tHello::Closed) {
      const std::string sWhy = hello == tHello::TooLong ? "Max line length exceeded." : "Connection Closed Gracefully.";
      Post(8008, R.TraceText() + " \"" + sWhy + "\" Peer IP=" + sAddress + " Bindings=" + Count());
      return;
    }

    R.Step(600);
    Post(28008, "CONNECT:\"" + sHello + "\" Peer IP=" + sAddress + " Bindings=" + Count());
    if (hello != tHello::Admitted) {
      Post(8008, std::string(kFeedServerRoutine) + ":78008 Invalid input! Disconnecting. Peer IP=" + sAddress +
                     " Bindings=" + Count());
      return;
    }
    R.Step(700);
    if (!Connection.WriteAll(kFeedCyan + std::string("INFO: This connection streams GRN data packets as they are received.") +
                                 kCRLF + kFeedCyan + "INFO: Your IP address is:- " + sAddress + kCRLF,
                             sError))
      throw EVQXError(sError, "EIdSocketError");
    WriteDebugTrace(sTraceFile, "TCP Connected. Now waiting for data", false, false);

    // Each connection keeps its own place in the stream of packets, so it gets every new byte once.
    R.Step(900);
    // Starting at 0 leaves the first read's choice of packets to ReadFeedBuffer; the returned
    // Position is kept even when no text came, so the next poll continues from there.
    uint64_t iPosition = 0;
    while (!Stop.Raised()) {
      try {
        // A true result means the stop was raised during the sleep, so the loop ends without
        // polling again.
        if (Stop.SleepMs(Timing.PollMs)) break;
        if (Connection.PeerGone()) break;
        const tFeedRead next = ReadFeedBuffer(iPosition);
        iPosition = next.Position;
        if (next.Text.empty()) continue;
        if (!Connection.WriteAll(next.Text, sError)) {
          Post(28008, R.TraceText() + " " + Trim(sError) + ". Terminating aThread.");
          break;
        }
      } catch (const std::exception &e) {
        Post(8008, R.TraceText() + " " + e.what());
      }
    }
    if (Stop.Raised() && !Connection.PeerGone()) {
      // The stop: the packets the serial reader passed on up to its end go out before the
      // connection closes, within a bounded wait for a client that does not read.
      R.Step(1700);
      // One last read from the saved position, so the client gets only the packets it has not had
      // yet, with the write bounded by kFeedServerStopWriteMs.
      const tFeedRead last = ReadFeedBuffer(iPosition);
      if (!last.Text.empty() && !Connection.WriteAll(last.Text, sError, kFeedServerStopWriteMs))
        Post(28008, R.TraceText() + " " + Trim(sError) +
                        ". Packets of the stop not sent. Peer IP=" + sAddress);
    }
    Post(28008, std::string(kFeedServerRoutine) + ":1800:Exit aThread.Connection.Connected loop!");
  } catch (const std::exception &) {
    Post(18008, std::string("CONNECT:Port=") + kFeedServerAdvertisedPort + " Peer IP=" + sAddress + " Exception!");
  }
}

bool tFeedServer::Start(const std::string &sAddress, const tFeedServerTiming &Timing, std::string &sError) {
  // Calling Stop first means a second Start ends the earlier listener and its clients before the
  // new one begins.
  Stop();
  platform::IgnoreSigPipe();
  Timing_ = Timing;
  if (!Listener_.Listen(sAddress, Timing.Port, sError)) return false;
  // The stop signal is created only after the listener opened, so a failed Start leaves Stop_ null
  // and a later Stop returns at once.
  Stop_ = std::make_unique<platform::tStopSignal>();
  Acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void tFeedServer::AcceptLoop() {
  while (!Stop_->Raised()) {
    auto conn = Listener_.Accept(1000, Stop_.get());
    // Finished client threads are joined on every turn, whether or not a connection came.
    Reap(false);
    if (!conn) {
      // Out of descriptors the listener stays readable: pause instead of spinning.
      if (!Stop_->Raised()) Stop_->SleepMs(100);
      continue;
    }
    // The lock is held while the client is created and added, so Reap and Connections never see a
    // half-built entry.
    std::lock_guard<std::mutex> g(mClients_);
    // At kFeedServerMaxClients the connection is logged and not served; no thread is started for
    // it.
    if (static_cast<int>(Clients_.size()) >= kFeedServerMaxClients) {
      Post(18008, std::string(kFeedServerRoutine) + " DISCONNECT:Peer IP=" + conn->PeerAddress() +
                      " too many connections. Bindings=" + std::to_string(Clients_.size()));
      continue;
    }
    auto client = std::make_unique<tClient>();
    client->Stream = std::move(conn);
    gGlobalSettings.TCPClientCount = static_cast<int32_t>(Clients_.size() + 1);
    tClient *p = client.get();
    // The raw pointer stays valid because the tClient lives behind a unique_ptr in the list and is
    // erased only after Reap joins this thread; Done is set last, after the stream closed.
    client->Thread = std::thread([this, p] {
      TCPServerVQXConnect(*p->Stream, *Stop_, Timing_);
      p->Stream->Close();
      p->Done = true;
    });
    Clients_.push_back(std::move(client));
  }
}

void tFeedServer::Reap(bool bAll) {
  std::lock_guard<std::mutex> g(mClients_);
  for (auto it = Clients_.begin(); it != Clients_.end();) {
    // With bAll every thread is joined, finished or not; Stop raises the signal first so each one
    // ends.
    if (bAll || (*it)->Done) {
      (*it)->Thread.join();
      it = Clients_.erase(it);
    } else {
      ++it;
    }
  }
}

int tFeedServer::Connections() {
  std::lock_guard<std::mutex> g(mClients_);
  int n = 0;
  // Threads that have finished but have not been reaped yet are not counted.
  for (const auto &c : Clients_) n += c->Done ? 0 : 1;
  return n;
}

void tFeedServer::Stop() {
  if (!Stop_) return;
  Stop_->Raise();
  // The acceptor is joined before the clients are reaped, so no client can be added after
  // Reap(true) runs.
  if (Acceptor_.joinable()) Acceptor_.join();
  Reap(true);
  Listener_.Close();
  // Reset only after every client thread is joined, since each holds a reference to this signal.
  Stop_.reset();
}

}  // namespace vqx
