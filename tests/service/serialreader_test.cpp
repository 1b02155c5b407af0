#include "service/serialreader.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/helpers.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "ptypair.h"
#include "service/eventlog.h"
#include "support.h"
#include "tasklib/feedbuffer.h"
#include "tasklib/orqsettings.h"

namespace {

using vqx::tSerialReader;

std::string Page(const std::string &sCapCode, const std::string &sMsg) {
  return "<CAPCODE=" + sCapCode + "/>\r\n<MSG>" + sMsg + "</MSG>\r\n</PAGE>\r\n";
}

class SerialReader : public ::testing::Test {
protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 3, 4, 9, 30, 0));  // a Monday
    previous_ = platform::SetClock(clock_);
    vqx::ClearMultiPartMsgStore();
    vqx::ClearFeedBuffer();
  }
  void TearDown() override { platform::SetClock(previous_); }
  void AdvanceSeconds(int s) { clock_->AdvanceMs(s * 1000LL); }

  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previous_;
};

TEST(SerialPort, TheSettingNamesTheDevice) {
  struct {
    const char *SerialComms, *Device;
  } cases[] = {
      {"COM1,57600,N,8,1", "/dev/ttyS0"},       {"com12,57600,N,8,1", "/dev/ttyS11"},
      {"/dev/ttyUSB0,57600,N,8,1", "/dev/ttyUSB0"}, {"COM0,57600", "COM0"},
      {"COMX,57600", "COMX"},                   {"COM1", ""},  // no comma: no port
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vqx::platform::SerialDevicePath(vqx::SerialPortName(c.SerialComms)), c.Device) << c.SerialComms;
  vqx::platform::tSerialPort port;
  std::string sError;
  EXPECT_FALSE(port.Open("", sError));
  EXPECT_FALSE(port.Open(testsupport::ProgramFolder() + "no-such-device", sError));
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialReader, MessageOfAPage) {
  struct {
    std::string Page, Message;
    int32_t CapCode;
  } cases[] = {
      {Page("1234567", "TEXT"), "TEXT", 1234567},
      {Page("12", "A\tB\xE9" "C\x7F" "D"), "A~B~C\x7F" "D", 12},
      {Page("12", "x (1 of 2)y(2 OF 2) z (1 Of 2)"), "x y z ", 12},
      {"<CAPCODE=abc/><MSG>hello</MSG></PAGE>", "hello", 0},
      {"<MSG>no cap code</MSG></PAGE>", "no cap code", 0},
      {"<CAPCODE=77/>no message</PAGE>", "", 77},
  };
  tSerialReader reader("");
  for (const auto &c : cases) {
    int32_t iCapCode = -1;
    EXPECT_EQ(reader.MessageOfPage(c.Page, iCapCode), c.Message) << c.Page;
    EXPECT_EQ(iCapCode, c.CapCode) << c.Page;
  }
}

TEST_F(SerialReader, PacketCounterWrapsAfter32766ToZero) {
  tSerialReader reader("");
  EXPECT_EQ(reader.NextPacket("TEXT", 1234567), "TEXT [C00001][CapCode=1234567]");
  for (int i = 2; i < 32766; ++i) reader.NextPacket("x", 1);
  EXPECT_EQ(reader.NextPacket("x", 1), "x [C32766][CapCode=1]");
  EXPECT_EQ(reader.NextPacket("x", 0), "x [C00000][CapCode=0]");
  EXPECT_EQ(reader.NextPacket("x", 0), "x [C00001][CapCode=0]");
}

TEST_F(SerialReader, MultiPartMessagesJoinWithin40Seconds) {
  tSerialReader reader("");
  int32_t iCap = 0;
  auto part = [&](const std::string &sCap, const std::string &sText) {
    return reader.MessageOfPage(Page(sCap, sText), iCap);
  };
  // Parts 10 s apart join; the part that completes forwards the whole message without markers.
  EXPECT_EQ(part("100", "ALPHA (Part 1 of 2)"), "ALPHA (Part 1 of 2)");
  AdvanceSeconds(10);
  EXPECT_EQ(part("100", " BRAVO(Part 2 of 2)"), "ALPHA  BRAVO");
  // 41 s apart: the first part's slot went stale, the second is stored alone and never joins.
  EXPECT_EQ(part("200", "ONE (Part 1 of 2)"), "ONE (Part 1 of 2)");
  AdvanceSeconds(41);
  EXPECT_EQ(part("200", "TWO (Part 2 of 2)"), "TWO (Part 2 of 2)");
  AdvanceSeconds(1);
  EXPECT_EQ(part("200", "THREE (Part 2 of 2)"), "THREE (Part 2 of 2)");
  // Three parts in any order, and messages of other cap codes in between (cap code 0 too).
  EXPECT_EQ(part("300", "c(Part 3 of 3)"), "c(Part 3 of 3)");
  EXPECT_EQ(part("0", "zero(Part 1 of 2)"), "zero(Part 1 of 2)");
  EXPECT_EQ(part("300", "a(Part 1 of 3)"), "a(Part 1 of 3)");
  EXPECT_EQ(part("400", "other(Part 2 of 2)"), "other(Part 2 of 2)");
  EXPECT_EQ(part("300", "b(Part 2 of 3)"), "abc");
  EXPECT_EQ(part("0", "-two(Part 2 of 2)"), "zero-two");
}

TEST_F(SerialReader, ASeventhMessageInProgressTakesTheSlotThatGoesStaleFirst) {
  tSerialReader reader("");
  int32_t iCap = 0;
  for (int i = 1; i <= 6; ++i) {
    reader.MessageOfPage(Page(std::to_string(i), "m" + std::to_string(i) + "(Part 1 of 2)"), iCap);
    AdvanceSeconds(1);
  }
  reader.MessageOfPage(Page("7", "m7(Part 1 of 2)"), iCap);
  // Cap code 1 was the oldest: its slot now holds cap code 7, the others go on.
  EXPECT_EQ(vqx::gMultiPartMsgStore[0].CapCode, 7);
  EXPECT_EQ(reader.MessageOfPage(Page("7", "+(Part 2 of 2)"), iCap), "m7+");
  EXPECT_EQ(reader.MessageOfPage(Page("4", "+(Part 2 of 2)"), iCap), "m4+");
  EXPECT_EQ(reader.MessageOfPage(Page("1", "+(Part 2 of 2)"), iCap), "+(Part 2 of 2)");
}

// ---- Through a real pseudo-terminal pair, inside a private network ----

// Runs a reader on the device until the returned stopper is called.
struct tRunningReader {
  std::unique_ptr<tSerialReader> Reader;
  std::unique_ptr<vqx::platform::tStopSignal> Stop = std::make_unique<vqx::platform::tStopSignal>();
  std::thread Thread;
  explicit tRunningReader(const std::string &sDevice)
      : Reader(std::make_unique<tSerialReader>(sDevice, vqx::tSerialReaderTiming{5, 50, 1})) {
    Reader->Open("test");
    Thread = std::thread([this] { Reader->Run(*Stop); });
  }
  ~tRunningReader() {
    Stop->Raise();
    Thread.join();
  }
};

// The feed buffer once it holds iPackets packets (or after 5 s).
std::string FeedOnceItHolds(int iPackets) {
  std::string s;
  for (int i = 0; i < 500; ++i) {
    s = vqx::ReadFeedBuffer(0).Text;
    if (CountOccurences("\r\n", s) >= iPackets) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

TEST_F(SerialReader, PagesFromTheLineReachTheFeedBufferAndTheNetwork) {
  const std::string out = testsupport::InPrivateNetwork([this] {
    std::string r;
    platform::SetBroadcastTarget("255.255.255.255");
    platform::SetLocalAddressProvider([] { return std::vector<std::string>{"127.0.0.1"}; });
    gORQSettings.Update([](tORQSettings &s) { s.WWWHostActive = "127.0.0.1"; });
    gGlobalSettings.Version = "1.0.0.1";
    const int fd = testsupport::BoundUdpReceiver("0.0.0.0", 15167);
    if (fd < 0) return std::string("cannot bind 15167");
    tPtyPair line(testsupport::ProgramFolder());
    if (!line.Start()) return std::string("no pty pair");
    tRunningReader reader(line.Device());

    // The first page, byte by byte with CR LF between its tags.
    for (char c : Page("1234567", "TEXT")) line.Write(std::string(1, c));
    r += "feed=" + FeedOnceItHolds(1) + "|\n";
    r += testsupport::ReceiveDatagrams(fd, 8);
    r += "heartbeat=" + testsupport::ReadFile(testsupport::ProgramFolder() + vqx::kSerialHeartbeatFile) + "|\n";
    r += "daylog=" + testsupport::ReadFile(testsupport::ProgramFolder() + "VQXSRVC-Serial-Mon.txt") + "|\n";
    const std::string sEvents = testsupport::ReadFile(testsupport::ProgramFolder() + vqx::EventLogFileName(Now()));
    r += "event1=" + std::to_string(sEvents.find("<VQXSRVC> v1.0.0.1 \"VQXSRVC-Serial-Heartbeat.txt\" updated.\r\n") != std::string::npos) + "\n";
    r += "event2=" + std::to_string(sEvents.find("TEXT [C00001][CapCode=1234567] [ServiceMain.SerialPortThread:1870]\r\n") != std::string::npos) + "\n";

    // Ten pages in one write: none is lost, in order.
    std::string sBurst;
    for (int i = 0; i < 10; ++i) sBurst += Page("55", "BURST " + std::to_string(i));
    line.Write(sBurst);
    const std::string sFeed = FeedOnceItHolds(11);
    for (int i = 0; i < 10; ++i)
      if (sFeed.find("BURST " + std::to_string(i) + " [C" + IntToStrDigits(i + 2, 5) + "][CapCode=55]\r\n") == std::string::npos)
        r += "missing burst " + std::to_string(i) + "\n";
    close(fd);

    // A two-part message: joined 10 s apart, not 41 s apart.
    vqx::ClearFeedBuffer();
    line.Write(Page("9", "FIRST (Part 1 of 2)"));
    FeedOnceItHolds(1);
    AdvanceSeconds(10);
    line.Write(Page("9", " SECOND(Part 2 of 2)"));
    FeedOnceItHolds(2);
    line.Write(Page("8", "LATE1 (Part 1 of 2)"));
    FeedOnceItHolds(3);
    AdvanceSeconds(41);
    line.Write(Page("8", "LATE2 (Part 2 of 2)"));
    r += "multi=" + FeedOnceItHolds(4) + "|\n";
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  const std::string sPacket = "TEXT [C00001][CapCode=1234567]\r\n";
  std::string sDatagrams;
  for (int i = 0; i < 8; ++i) sDatagrams += "127.0.0.1|" + sPacket + "\n";
  EXPECT_EQ(out,
            "feed=" + sPacket + "|\n" + sDatagrams +
                "heartbeat=09:30:00.000 <CAPCODE=1234567/><MSG>TEXT</MSG></PAGE>|\n"
                "daylog=09:30:00.000 <CAPCODE=1234567/><MSG>TEXT</MSG></PAGE>\r\n|\n"
                "event1=1\nevent2=1\n"
                "multi=FIRST (Part 1 of 2) [C00012][CapCode=9]\r\n"
                "FIRST  SECOND [C00013][CapCode=9]\r\n"
                "LATE1 (Part 1 of 2) [C00014][CapCode=8]\r\n"
                "LATE2 (Part 2 of 2) [C00015][CapCode=8]\r\n|\n");
}

TEST_F(SerialReader, NoiseStaysBoundedAndALostLineIsOpenedAgain) {
  const std::string out = testsupport::InPrivateNetwork([] {
    std::string r;
    tPtyPair line(testsupport::ProgramFolder());
    if (!line.Start()) return std::string("no pty pair");
    tRunningReader reader(line.Device());
    // The device is held exclusively.
    const int fd = open(line.Device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int iExcl = 0;
    r += "excl=" + std::to_string(fd >= 0 && ioctl(fd, TIOCGEXCL, &iExcl) == 0 && iExcl) + "\n";
    if (fd >= 0) close(fd);

    // 100 KB of noise without a page end, then a page: the page still comes through whole.
    line.Write(std::string(100000, 'N') + Page("5", "AFTER NOISE"));
    r += FeedOnceItHolds(1);
    r += "collected=" + std::to_string(reader.Reader->Collected() <= vqx::kSerialCollectMax) + "\n";

    // The line goes away and comes back under the same name: the reader opens it again.
    line.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!line.Start()) return r + "no second pty pair";
    for (int i = 0; i < 100 && CountOccurences("\r\n", vqx::ReadFeedBuffer(0).Text) < 2; ++i) {
      line.Write(Page("6", "BACK"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string sFeed = vqx::ReadFeedBuffer(0).Text;
    r += sFeed.substr(0, sFeed.find("\r\n", sFeed.find("BACK")) + 2);
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(out,
            "excl=1\nAFTER NOISE [C00001][CapCode=5]\r\ncollected=1\n"
            "AFTER NOISE [C00001][CapCode=5]\r\nBACK [C00002][CapCode=6]\r\n");
}

}  // namespace

namespace {

// The stop: the bytes the line has brought and the reader has not read yet are taken (the
// whole page among them is passed on), the start of a page whose end has not come and a
// multi-part message that waits for its other part are named in the event log.
TEST_F(SerialReader, AtTheStopWhatTheLineBroughtIsTakenAndWhatCannotBeIsNamed) {
  const std::string out = testsupport::InPrivateNetwork([] {
    tPtyPair line(testsupport::ProgramFolder());
    if (!line.Start()) return std::string("no pty pair");
    tSerialReader reader(line.Device());
    if (!reader.Open("test")) return std::string("cannot open the line");
    line.Write(Page("1234567", "WHOLE AT STOP") + Page("9", "FIRST (Part 1 of 2)") +
               "<CAPCODE=77/>\r\n<MSG>HALF");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.Finish();
    std::string r = "feed=" + vqx::ReadFeedBuffer(0).Text + "|\n";
    const std::string sEvents =
        testsupport::ReadFile(testsupport::ProgramFolder() + vqx::EventLogFileName(Now()));
    for (const std::string &s :
         {std::string(vqx::kSerialStopPartText) + " (22 bytes): <CAPCODE=77/><MSG>HALF\r\n",
          std::string(vqx::kSerialStopMultiPartText) + " (CapCode=9, 1 of 2): part 1: FIRST \r\n"})
      r += std::to_string(sEvents.find(s) != std::string::npos) + "\n";
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(out,
            "feed=WHOLE AT STOP [C00001][CapCode=1234567]\r\n"
            "FIRST (Part 1 of 2) [C00002][CapCode=9]\r\n|\n1\n1\n");
}

}  // namespace

namespace {

// A line that cannot be opened is said once in the event log however often it is tried, and its
// open once it comes. Closed, the reader gives up its exclusive claim of the line while the far
// end stays open, so the next open (the service's after a restart) is not refused.
TEST_F(SerialReader, ALineThatCannotBeOpenedIsSaidOnceItsOpenOnceAndItsClaimEndsWithIt) {
  const std::string sFolder = testsupport::ProgramFolder();
  const std::string sTrace = sFolder + vqx::DebugTraceFileName(vqx::kSerialThreadName);
  const std::string sEvents = sFolder + vqx::EventLogFileName(Now());
  tPtyPair line(sFolder);
  auto reader = std::make_unique<tRunningReader>(line.Device());
  // Several tries fail, as the trace shows.
  for (int i = 0; i < 500 && CountOccurences("Port=", testsupport::ReadFile(sTrace)) < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(CountOccurences("Port=", testsupport::ReadFile(sTrace)), 4);
  ASSERT_TRUE(line.Start());
  for (int i = 0;
       i < 500 && CountOccurences(vqx::kSerialOpenedText, testsupport::ReadFile(sEvents)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string sLog = testsupport::ReadFile(sEvents);
  EXPECT_EQ(CountOccurences(vqx::kSerialOpenFailedText, sLog), 1) << sLog;
  EXPECT_EQ(CountOccurences(vqx::kSerialOpenedText, sLog), 1) << sLog;

  reader.reset();
  const int fd = open(line.Device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int iExcl = 1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &iExcl), 0);
  EXPECT_EQ(iExcl, 0) << "the closed reader still claims the line";
  close(fd);
}

}  // namespace
