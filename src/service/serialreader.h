// The serial decoder reader: collects the decoder's bytes into pages, cuts out the cap code and
// message, joins multi-part messages, and passes every page on as a page packet into the feed
// buffer and by UDP to the LAN and the feed host. It never hands a page to the dispatcher.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "common/compat.h"
#include "platform/serial.h"
#include "platform/stopsignal.h"

namespace vqx {

// UDP port the page packets go to (broadcast and the feed host).
inline constexpr int32_t kPagePacketPort = 15167;
// A multi-part message waits this long for its next part.
inline constexpr int kMultiPartSeconds = 40;
// The packet counter runs 1 .. kPacketCounterLast, then 0.
inline constexpr int32_t kPacketCounterLast = 32766;
// Bytes of a page collected before the oldest are dropped (line noise without a page end).
inline constexpr size_t kSerialCollectMax = 8192;

// The most bytes the stop reads off the line.
inline constexpr size_t kSerialStopReadMax = 64 * 1024;
inline constexpr const char *kSerialStopPartText =
    "STOP:Serial: the start of a page whose end had not come was dropped";
inline constexpr const char *kSerialStopMultiPartText =
    "STOP:Serial: parts of a multi-part message whose other parts had not come were dropped";

inline constexpr const char *kSerialHeartbeatFile = "VQXSRVC-Serial-Heartbeat.txt";
inline constexpr const char *kSerialThreadName = "ServiceMain.SerialPortThread";
// The event log's lines on a serial line that cannot be opened, and on its open once it can.
inline constexpr const char *kSerialOpenFailedText = "SERIAL:The serial line cannot be opened";
inline constexpr const char *kSerialOpenedText = "SERIAL:The serial line is open again";

struct tMsg {
  std::string Msg;
};

// One slot of the multi-part store.
struct tMultiPartMSGStore {
  TDateTime TimeOut = 0;  // 0: free; else the moment the slot goes stale
  int32_t TotalNoOfMsgParts = 0;
  int32_t CapCode = 0;
  std::array<tMsg, 4> Part;  // parts 1..4 at 0..3
};

// The six slots; only the serial reader thread touches them once it runs.
extern std::array<tMultiPartMSGStore, 6> gMultiPartMsgStore;
void ClearMultiPartMsgStore();

// The port name of a SerialComms value ("COM1,57600,N,8,1" or "/dev/ttyUSB0,57600,N,8,1"): the
// text before the first ","; empty when there is no ",".
std::string SerialPortName(const std::string &sSerialComms);

// Timing of the reader; tests shorten them.
struct tSerialReaderTiming {
  int PollMs = 5;              // longest wait for bytes in one turn
  int ReopenWaitMs = 2000;     // pause before a port that failed is opened again
  int SendPauseUnitMs = 5;     // round j of the four UDP sends pauses j times this
};

// The reader: one per run of the service, its loop on its own thread.
class tSerialReader {
public:
  tSerialReader(std::string sDevice, tSerialReaderTiming Timing = {});
  // Opens the device. The reader runs anyway when it fails (and tries again after a pause). The
  // first failure is said in the event log (kSerialOpenFailedText), and the open that follows
  // it (kSerialOpenedText); the tries between are traced only.
  bool Open(const std::string &sCallingFunction);
  // The byte loop, until pStop is raised.
  void Run(const platform::tStopSignal &Stop);
  // At the stop, after Run: the bytes the line has brought are taken (at most kSerialStopReadMax;
  // the pages found in them are passed on); the start of a page whose end has not come and the
  // parts of multi-part messages still waiting for theirs cannot be passed on: each is named in
  // the event log (kSerialStopPartText, kSerialStopMultiPartText).
  void Finish();
  // Takes bytes as the loop does (pages found in them are handled at once).
  void Take(const char *pBytes, size_t iCount);
  // What a page text (from "<CAPCODE=" to "</PAGE>", line ends dropped) gives: the message after
  // clean-up and multi-part joining; "" when nothing is to be forwarded.
  std::string MessageOfPage(const std::string &sPage, int32_t &iCapCode);
  // The packet that the next forwarded message gets (and advances the counter).
  std::string NextPacket(const std::string &sMessage, int32_t iCapCode);
  const std::string &Device() const { return sDevice_; }
  // Bytes of an unfinished page collected so far (as the last Take left them); may be read on
  // another thread while Run works.
  size_t Collected() const { return iCollected_.load(std::memory_order_relaxed); }

private:
  void HandlePage();
  void Forward(const std::string &sPacket);
  void MultiPartTrace(const std::string &sText);

  std::string sDevice_;
  tSerialReaderTiming Timing_;
  platform::tSerialPort Port_;
  const platform::tStopSignal *pStop_ = nullptr;
  std::string sSerialOutput_;
  std::atomic<size_t> iCollected_{0};  // sSerialOutput_'s size, for Collected
  int32_t iPacketCounter_ = 0;
  std::string sMultiPartTraceFile_;  // the trace file last named in this run
  bool bOpenFailedSaid_ = false;     // the event log says the line cannot be opened
};

// The thread body the service starts once per run: reads the serial port named by the
// SerialComms setting until Stop is raised, then finishes the reader (tSerialReader::Finish).
void SerialPortThread(const platform::tStopSignal &Stop);

}  // namespace vqx
