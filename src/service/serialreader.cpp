/*
 * Reads bytes from a serial device, cuts them into pages that end in "</PAGE>", takes the cap code
 * and message from each page, joins multi-part messages across six shared slots, numbers the
 * packet and sends it to the feed buffer and over UDP. SerialPortThread builds a reader, opens the
 * port and keeps calling Run until the stop is raised, surviving any exception. Finish then drains
 * the port and logs a partial page and any live multi-part slots. gMultiPartMsgStore is
 * namespace-level state shared by MessageOfPage and Finish.
 */
#include "service/serialreader.h"

#include <algorithm>
#include <thread>

#include "common/helpers.h"
#include "common/outside.h"
#include "common/xov32.h"
#include "service/eventlog.h"
#include "service/settings.h"
#include "tasklib/feedbuffer.h"
#include "tasklib/orqsettings.h"

namespace vqx {

// Each slot holds the parts of one cap code's multi-part message until its TimeOut passes; a
// TimeOut of 0 marks a free slot.
std::array<tMultiPartMSGStore, 6> gMultiPartMsgStore;

namespace {

const std::string kCRLF = "\r\n";
const std::string kPageEnd = "</PAGE>";
// TDateTime counts days, so this is one second as a fraction of a day; for example, 30 seconds
// adds 30/86400.
constexpr double kSecond = 1.0 / 86400.0;

std::string TimeStamp() { return FormatDateTime("hh:nn:ss.zzz", Now()); }

void EmptySlot(tMultiPartMSGStore &slot) { slot = tMultiPartMSGStore{}; }

}  // namespace

void ClearMultiPartMsgStore() {
  for (auto &slot : gMultiPartMsgStore) EmptySlot(slot);
}

// Takes the text before the first comma, so "COM3,9600" gives "COM3". Text with no comma gives an
// empty name.
std::string SerialPortName(const std::string &sSerialComms) {
  const size_t i = sSerialComms.find(',');
  return i == std::string::npos ? std::string() : sSerialComms.substr(0, i);
}

tSerialReader::tSerialReader(std::string sDevice, tSerialReaderTiming Timing)
    : sDevice_(std::move(sDevice)), Timing_(Timing) {}

bool tSerialReader::Open(const std::string &sCallingFunction) {
  tRoutine R(kSerialThreadName);
  std::string sError;
  const bool bOk = Port_.Open(sDevice_, sError);
  R.Step(200);
  if (!sError.empty())
    WriteDebugTrace(DebugTraceFileName(R.Name()),
                    "Port=" + sDevice_ + " " + sError + " [" + sCallingFunction + "]", true, true);
  // bOpenFailedSaid_ reports a failure once per failing spell and the recovery once, not on every
  // retry every ReopenWaitMs.
  if (!bOk && !bOpenFailedSaid_) {
    bOpenFailedSaid_ = true;
    WriteEventLog(std::string(kSerialOpenFailedText) + " (" + sError +
                      "); it is tried again every " + std::to_string(Timing_.ReopenWaitMs) +
                      " ms. [" + sCallingFunction + "]",
                  false);
  } else if (bOk && bOpenFailedSaid_) {
    bOpenFailedSaid_ = false;
    WriteEventLog(
        std::string(kSerialOpenedText) + ": Port=" + sDevice_ + " [" + sCallingFunction + "]",
        false);
  }
  return bOk;
}

void tSerialReader::Run(const platform::tStopSignal &Stop) {
  // Stored so that Forward's pauses can end early when the stop is raised.
  pStop_ = &Stop;
  std::string sBuffer(4096, '\0');
  while (!Stop.Raised()) {
    if (!Port_.IsOpen() && !sDevice_.empty()) {
      if (!Open(std::string(kSerialThreadName) + ":100")) {
        // SleepMs returns true when the stop was raised during the wait, and that ends the loop.
        if (Stop.SleepMs(Timing_.ReopenWaitMs)) break;
        continue;
      }
    }
    // A result of zero means nothing arrived within PollMs, so the loop only checks Stop again.
    const int n = Port_.Read(sBuffer.data(), sBuffer.size(), Timing_.PollMs, &Stop);
    if (n > 0) {
      Take(sBuffer.data(), static_cast<size_t>(n));
    } else if (n < 0) {
      // The device went away (a USB adapter pulled, the other end of a line closed): close it
      // and open it again after a pause; the reader itself keeps running.
      Port_.Close();
      WriteDebugTrace(DebugTraceFileName(kSerialThreadName), "Port=" + sDevice_ + " read failed; reopening",
                      true, true);
      if (Stop.SleepMs(Timing_.ReopenWaitMs)) break;
    }
  }
  // Cleared because Stop is only borrowed for the length of Run; after this, Forward falls back to
  // a plain sleep.
  pStop_ = nullptr;
}

void tSerialReader::Finish() {
  tRoutine R(kSerialThreadName);
  try {
    R.Step(1900);
    if (Port_.IsOpen()) {
      std::string sBuffer(4096, '\0');
      // Reads with a zero timeout only what is already waiting, at most kSerialStopReadMax bytes,
      // so pages that were completed in the buffer are still handled.
      for (size_t iRead = 0; iRead < kSerialStopReadMax;) {
        const int n = Port_.Read(sBuffer.data(), sBuffer.size(), 0, nullptr);
        if (n <= 0) break;
        Take(sBuffer.data(), static_cast<size_t>(n));
        iRead += static_cast<size_t>(n);
      }
    }
    R.Step(1910);
    // Control bytes become '~' so that the logged text stays on one line.
    auto printable = [](std::string s) {
      for (char &c : s)
        if (static_cast<unsigned char>(c) < 32) c = '~';
      return s;
    };
    if (!sSerialOutput_.empty()) {
      WriteEventLog(std::string(kSerialStopPartText) + " (" +
                        std::to_string(sSerialOutput_.size()) +
                        " bytes): " + printable(sSerialOutput_),
                    false, kJournalWarning);
      sSerialOutput_.clear();
      iCollected_.store(0, std::memory_order_relaxed);
    }
    const TDateTime dtNow = Now();
    for (auto &slot : gMultiPartMsgStore) {
      // Free and stale slots are skipped. Each live slot is logged when it holds parts, and is
      // then emptied.
      if (slot.TimeOut == 0 || slot.TimeOut < dtNow) continue;
      std::string sParts;
      int iParts = 0;
      for (size_t k = 0; k < slot.Part.size(); ++k) {
        if (slot.Part[k].Msg.empty()) continue;
        ++iParts;
        sParts += (sParts.empty() ? "" : " | ") + std::string("part ") + std::to_string(k + 1) +
                  ": " + printable(slot.Part[k].Msg);
      }
      if (iParts > 0)
        WriteEventLog(std::string(kSerialStopMultiPartText) + " (CapCode=" +
                          std::to_string(slot.CapCode) + ", " + std::to_string(iParts) + " of " +
                          std::to_string(slot.TotalNoOfMsgParts) + "): " + sParts,
                      false, kJournalWarning);
      EmptySlot(slot);
    }
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void tSerialReader::Take(const char *pBytes, size_t iCount) {
  if (iCount == 0) return;
  gVQXSettings.LastSerialRxDateTime = Now();
  for (size_t i = 0; i < iCount; ++i) {
    const char c = pBytes[i];
    // CR and LF are dropped, so a page's lines run together and "</PAGE>" is matched on what
    // remains.
    if (c == '\r' || c == '\n') continue;
    sSerialOutput_ += c;
    if (sSerialOutput_.size() >= kPageEnd.size() &&
        sSerialOutput_.compare(sSerialOutput_.size() - kPageEnd.size(), kPageEnd.size(), kPageEnd) == 0) {
      HandlePage();
      sSerialOutput_.clear();
    } else if (sSerialOutput_.size() > kSerialCollectMax) {
      // Keeps only the newest kSerialCollectMax/2 bytes. For example, with a limit of 8192, the
      // first 4097 of 8193 bytes are erased and 4096 are kept.
      sSerialOutput_.erase(0, sSerialOutput_.size() - kSerialCollectMax / 2);
    }
  }
  // A relaxed store is enough, because the value is only a byte count for readers elsewhere.
  iCollected_.store(sSerialOutput_.size(), std::memory_order_relaxed);
}

void tSerialReader::MultiPartTrace(const std::string &sText) {
  // The name carries the weekday ("ddd"), and text is appended, so each weekday's trace file keeps
  // growing.
  sMultiPartTraceFile_ = std::string(kDebugTraceFilePrefix) + "MultiPart-" + kSerialThreadName +
                         "-" + FormatDateTime("ddd", Now()) + ".txt";
  SaveStringToFile(TimeStamp() + " " + sText + kCRLF, sMultiPartTraceFile_, true, kSerialThreadName);
}

std::string tSerialReader::MessageOfPage(const std::string &sPage, int32_t &iCapCode) {
  tRoutine R(kSerialThreadName);
  R.Step(700);
  // A page without a valid cap code gives 0.
  iCapCode = StrToIntDef(Between(sPage, "<CAPCODE=", "/>"), 0);
  std::string sPacket = Between(sPage, "<MSG>", "</MSG>");

  R.Step(800);
  // Bytes outside printable ASCII become '~' before any marker search.
  for (char &c : sPacket) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 128) c = '~';
  }
  sPacket = StringReplace(sPacket, "(1 of 2)", "", true, true);
  sPacket = StringReplace(sPacket, "(2 of 2)", "", true, true);

  R.Step(900);
  int32_t iNoOfMsgParts = 0, iThisMsgPart = 0;
  // Pos > 0 means the text was found. The total is the first n from 2 to 4 matching " of n)", and
  // the part is the first i from 1 to 4 matching "(Part i of". For example, "(Part 2 of 3)" gives
  // part 2 of 3.
  if (Pos("(Part ", sPacket) > 0) {
    for (int n = 2; n <= 4 && iNoOfMsgParts == 0; ++n)
      if (Pos(" of " + std::to_string(n) + ")", sPacket) > 0) iNoOfMsgParts = n;
  }
  if (iNoOfMsgParts > 0) {
    for (int i = 1; i <= 4 && iThisMsgPart == 0; ++i)
      if (Pos("(Part " + std::to_string(i) + " of", sPacket) > 0) iThisMsgPart = i;
  }
  // A message that is not multi-part is returned as it stands.
  if (iNoOfMsgParts <= 0 || iThisMsgPart <= 0) return sPacket;

  R.Step(1000);
  const TDateTime dtNow = Now();
  for (size_t k = 0; k < gMultiPartMsgStore.size(); ++k) {
    auto &slot = gMultiPartMsgStore[k];
    // Stale slots are emptied first, so their parts never join pieces that arrive later.
    if (slot.TimeOut != 0 && slot.TimeOut < dtNow) {
      MultiPartTrace(" MULTI MSG PROCESS PART stale slot " + std::to_string(k) + " emptied CapCode=" +
                     std::to_string(slot.CapCode));
      EmptySlot(slot);
    }
  }
  // The slot of this cap code; else the first free one; else the one that goes stale first.
  size_t iSlot = gMultiPartMsgStore.size();
  // The slot is picked in three passes: the live slot of this cap code, then the first free slot,
  // then the one with the earliest TimeOut.
  for (size_t k = 0; k < gMultiPartMsgStore.size() && iSlot == gMultiPartMsgStore.size(); ++k)
    if (gMultiPartMsgStore[k].TimeOut != 0 && gMultiPartMsgStore[k].CapCode == iCapCode) iSlot = k;
  for (size_t k = 0; k < gMultiPartMsgStore.size() && iSlot == gMultiPartMsgStore.size(); ++k)
    if (gMultiPartMsgStore[k].TimeOut == 0) iSlot = k;
  if (iSlot == gMultiPartMsgStore.size()) {
    iSlot = 0;
    for (size_t k = 1; k < gMultiPartMsgStore.size(); ++k)
      if (gMultiPartMsgStore[k].TimeOut < gMultiPartMsgStore[iSlot].TimeOut) iSlot = k;
    MultiPartTrace(" MULTI MSG PROCESS PART no free slot: slot " + std::to_string(iSlot) + " reused");
    EmptySlot(gMultiPartMsgStore[iSlot]);
  }

  R.Step(1100);
  auto &slot = gMultiPartMsgStore[iSlot];
  slot.TotalNoOfMsgParts = iNoOfMsgParts;
  // Every part that arrives renews the whole slot's deadline.
  slot.TimeOut = dtNow + kMultiPartSeconds * kSecond;
  slot.CapCode = iCapCode;
  // The marker is removed and the part is stored by its number, so parts join in part order,
  // whatever order they arrive in.
  slot.Part[iThisMsgPart - 1].Msg =
      StringReplace(sPacket, "(Part " + std::to_string(iThisMsgPart) + " of " + std::to_string(iNoOfMsgParts) + ")",
                    "", false);
  MultiPartTrace(" MULTI MSG PROCESS PART " + std::to_string(iThisMsgPart) + " of " +
                 std::to_string(iNoOfMsgParts) + " stored in slot " + std::to_string(iSlot) + " CapCode=" +
                 std::to_string(iCapCode) + " Msg=" + slot.Part[iThisMsgPart - 1].Msg);

  R.Step(1200);
  // When a live slot holds exactly its total of parts (more than one), they are concatenated and
  // cleared, and that joined text is returned. Otherwise this part's own text, marker included, is
  // returned and forwarded.
  for (size_t k = 0; k < gMultiPartMsgStore.size(); ++k) {
    auto &s = gMultiPartMsgStore[k];
    if (s.TimeOut == 0 || s.TimeOut < dtNow) continue;
    const auto iParts = std::count_if(s.Part.begin(), s.Part.end(), [](const tMsg &m) { return !m.Msg.empty(); });
    if (iParts == s.TotalNoOfMsgParts && iParts > 1) {
      sPacket.clear();
      for (auto &m : s.Part) {
        sPacket += m.Msg;
        m.Msg.clear();
      }
      MultiPartTrace(" MULTI MSG PROCESS PART joined slot " + std::to_string(k) + " CapCode=" +
                     std::to_string(s.CapCode) + " Msg=" + sPacket);
    }
  }
  return sPacket;
}

std::string tSerialReader::NextPacket(const std::string &sMessage, int32_t iCapCode) {
  // The counter wraps to 0 after kPacketCounterLast and is padded to 5 digits, so 42 gives
  // "[C00042]".
  iPacketCounter_ = iPacketCounter_ >= kPacketCounterLast ? 0 : iPacketCounter_ + 1;
  return sMessage + " [C" + IntToStrDigits(iPacketCounter_, 5) + "][CapCode=" + IntToStr(iCapCode) + "]";
}

void tSerialReader::Forward(const std::string &sPacket) {
  const std::string sData = sPacket + kCRLF;
  Append_gsVQXFeed4KBuff(sData);
  // The packet is sent four times with growing pauses of j times SendPauseUnitMs; for example, a
  // unit of 100 gives waits of 100, 200, 300 and 400 ms.
  for (int j = 1; j <= 4; ++j) {
    BroadcastUDPPacket(sData, kPagePacketPort);
    UnicastUDPPacket(sData, gORQSettings.Get()->WWWHostActive, kPagePacketPort);
    const int iPause = j * Timing_.SendPauseUnitMs;
    if (pStop_)
      pStop_->SleepMs(iPause);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(iPause));
  }
}

void tSerialReader::HandlePage() {
  tRoutine R(kSerialThreadName);
  try {
    R.Step(600);
    const std::string sNow = TimeStamp();
    WriteDebugTrace(DebugTraceFileName(R.Name()), "Page " + sSerialOutput_, false, true);
    // The heartbeat file is rewritten with each page, while the weekday serial log is appended to.
    SaveStringToFile(sNow + " " + sSerialOutput_, kSerialHeartbeatFile, false, R.TraceText());
    WriteEventLog("<VQXSRVC> v" + gGlobalSettings.Version + " \"" + kSerialHeartbeatFile + "\" updated.", true);
    SaveStringToFile(sNow + " " + sSerialOutput_ + kCRLF, "VQXSRVC-Serial-" + FormatDateTime("ddd", Now()) + ".txt",
                     true, R.TraceText());

    int32_t iCapCode = 0;
    const std::string sMessage = MessageOfPage(sSerialOutput_, iCapCode);
    // A page that yields an empty message is dropped without numbering or sending.
    if (sMessage.empty()) return;
    R.Step(1300);
    const std::string sPacket = NextPacket(sMessage, iCapCode);
    Forward(sPacket);
    R.Step(1870);
    WriteEventLog(sPacket + " [" + kSerialThreadName + ":1870]", true);
  } catch (const std::exception &e) {
    // One bad page is reported and dropped; the reader goes on with the next one.
    tExceptionRec rec = R.MakeExceptionRec(e, "");
    SaveExceptionRecAsXML(rec);
    tSyslogRec sys;
    sys.ID = 18003;
    sys.Message = R.TraceText() + " " + rec.ClassName + " " + rec.Msg;
    sys.Journal = kJournalError;
    PostSyslogMsg(sys);
    if (!sMultiPartTraceFile_.empty())
      SaveStringToFile(TimeStamp() + " " + rec.ClassName + " " + rec.Msg + kCRLF, sMultiPartTraceFile_, true,
                       R.TraceText());
  }
}

void SerialPortThread(const platform::tStopSignal &Stop) {
  const std::string sPort = SerialPortName(gVQXSettings.Get()->SerialComms);
  tSerialReader reader(platform::SerialDevicePath(sPort));
  if (!sPort.empty()) reader.Open(std::string(kSerialThreadName) + ":50");
  // Whatever goes wrong, the reader is reported and goes on: pages must keep coming in.
  while (!Stop.Raised()) {
    tRoutine R(kSerialThreadName);
    try {
      reader.Run(Stop);
    } catch (const std::exception &e) {
      R.Report(e, "");
      // The one-second pause keeps an exception that repeats from spinning the thread.
      Stop.SleepMs(1000);
    }
  }
  // Runs after the loop, once Run has cleared pStop_, so Forward's pauses during the drain are
  // plain sleeps.
  reader.Finish();
}

}  // namespace vqx
