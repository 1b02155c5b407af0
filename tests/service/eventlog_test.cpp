/*
 * Tests the event log writer and the status datagram it can send. The fixture puts in a fake clock
 * at a fixed time and machine uptime, and sets the global service name and version. It also
 * deletes earlier weekday logs and files matching ?!* from the program folder, so each test starts
 * on an empty folder; TearDown puts back the clock that was there before. The tests cover weekday
 * file naming with appending across weeks, whole lines under concurrent writers, the exact
 * datagram text, and a status host that cannot be resolved.
 */
#include "service/eventlog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "service/maker.h"
#include "service/settings.h"
#include "support.h"
#include "tasklib/orqsettings.h"

namespace {

using testsupport::ProgramFolder;
using testsupport::ReadFile;

class EventLog : public ::testing::Test {
protected:
  void SetUp() override {
    // Starts on Monday 04/03/24 17:08:09.250. The uptime works out to 702245000 ms: (8*24+3) = 195
    // h, 195*3600 + 4*60 + 5 = 702245 s, which is 8 days 3 h 4 m 5 s and shows in the datagram as
    // 1w1d03h04m05s.
    clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 3, 4, 17, 8, 9, 250),
                                                   ((8 * 24 + 3) * 3600 + 4 * 60 + 5) * 1000LL);
    // SetClock returns the clock it replaces; keeping it lets TearDown restore it and lets the
    // threaded test switch back to it.
    previous_ = platform::SetClock(clock_);
    gGlobalSettings.SelfName = "VQXSrvc";
    gGlobalSettings.Version = "1.0.0.1";
    // Leftover weekday logs would make the exact-content checks fail. Leftover D! and E! files
    // would change the debug and exception counts in the datagram.
    for (const char *pattern : {"VQXSRVC-EventLog-*", "?!*"})
      for (const auto &f : platform::ListByPattern(ProgramFolder(), pattern))
        platform::DeleteFileCI(f);
  }
  void TearDown() override { platform::SetClock(previous_); }

  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previous_;
};

// The first and third lines fall on Mondays a week apart, so both land in the same Mon file, the
// later one appended. Each line is dd/mm/yy hh:nn:ss.zzz, the self name, the text unchanged (no
// escaping of < or &), then CRLF.
TEST_F(EventLog, LinesGoToTheWeekdayFileAndTheSameWeekdayOfNextWeekAppends) {
  vqx::WriteEventLog("START:one [ServiceMain.Start:100]", false);
  clock_->Set(EncodeDateTime(2024, 3, 5, 0, 0, 1, 7));  // Tuesday
  vqx::WriteEventLog("EXECUTE:two", false);
  clock_->Set(EncodeDateTime(2024, 3, 11, 9, 30, 0, 0));  // Monday again
  vqx::WriteEventLog("PRINT:<three> & more", false);
  EXPECT_EQ(ReadFile(ProgramFolder() + "VQXSRVC-EventLog-Mon.txt"),
            "04/03/24 17:08:09.250 VQXSrvc START:one [ServiceMain.Start:100]\r\n"
            "11/03/24 09:30:00.000 VQXSrvc PRINT:<three> & more\r\n");
  EXPECT_EQ(ReadFile(ProgramFolder() + "VQXSRVC-EventLog-Tue.txt"),
            "05/03/24 00:00:01.007 VQXSrvc EXECUTE:two\r\n");
}

TEST_F(EventLog, EightThreadsWritingAtOnceLeaveOnlyWholeLines) {
  // With the real clock the writes could cross midnight into a second weekday file, which is why
  // every matching file is read and joined below.
  platform::SetClock(previous_);  // the real clock, so the threads do not share a fake
  constexpr int kThreads = 8, kLines = 400;
  auto writer = [](char tag) {
    const std::string text = "PRINT:" + std::string(150, tag) + " [test:1]";
    for (int i = 0; i < kLines; ++i) vqx::WriteEventLog(text, false);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(writer, static_cast<char>('a' + t));
  for (auto &t : threads) t.join();
  const auto files = platform::ListByPattern(ProgramFolder(), "VQXSRVC-EventLog-*.txt");
  std::string all;
  for (const auto &f : files) all += ReadFile(ProgramFolder() + f);
  // The backreference repeats the captured tag 149 more times, so a line must hold 150 copies of
  // one letter. Bytes from two writers mixed into one line fail the match.
  const std::regex line(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} VQXSrvc PRINT:([a-h])\1{149} \[test:1\])");
  int count[kThreads] = {};
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated tail";
    const std::string one = all.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, line)) << one;
    // The tag sits right after PRINT:, and subtracting 'a' turns it into a thread index from 0 to
    // 7.
    ++count[one[one.find("PRINT:") + 6] - 'a'];
    start = end + 2;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kLines) << static_cast<char>('a' + t);
}

TEST_F(EventLog, TheStatusDatagramCarriesTheEventAndTheSettingsInItsExactText) {
  gGlobalSettings.HostName = "WATCHROOM";
  gGlobalSettings.UserName = "vqx";
  gGlobalSettings.DefaultPrinterName = "Office";
  gGlobalSettings.Log.DaysOfLogFilesRetained = 7;
  testsupport::WriteFile(ProgramFolder() + "VQXSrvc-Version.txt", "1.0.0.2");
  testsupport::WriteFile(ProgramFolder() + "TASK-20240304-S0042.pdf", "%PDF");
  // The D! file is counted as the single debug file. The E! entries below give an exception count
  // of 1, because only the link to the existing PDF counts. The S0043.PDF folder still counts as a
  // task PDF, which gives 2 together with the .pdf file.
  testsupport::WriteFile(ProgramFolder() + "D!VQXSrvc-x.txt", "trace");
  // Exception reports are files, a link to one counts and a folder or a dangling link does not;
  // task PDFs count by their names alone.
  std::filesystem::create_directory(ProgramFolder() + "E!folder");
  std::filesystem::create_directory(ProgramFolder() + "TASK-20240304-S0043.PDF");
  std::filesystem::create_symlink("TASK-20240304-S0042.pdf", ProgramFolder() + "E!Pelvane-1.xml");
  std::filesystem::create_symlink("nowhere", ProgramFolder() + "E!gone");
  vqx::tVQXSettings s;
  s.SerialComms = "COM1,57600,N,8,1";
  s.ProcessORQUnits = "QHB,QHC";
  s.UDPAddr = "255.255.255.255";
  s.UDPListenPort = 15167;
  s.EnablePrinting = vqx::kPrintingNoDefaultPrinter;
  s.ProcessZellicoTCPFeed = true;
  s.PDWLogPath = "/srv/pdw/";
  s.VQXSrvcSettingsFilePath = ProgramFolder() + "VQXSrvc-Settings.xml";
  vqx::gVQXSettings.Set(s);
  gORQSettings.Update([](tORQSettings &o) {
    o.WWWHost = "feed.example";
    o.WWWHostAlt = "alt.example";
    o.URI = "/orq/orqisapi.dll";
  });

  // Points the status host at loopback, so the datagram reaches the receiver bound below on
  // kStatusPort.
  testsupport::Env().Datagrams().MapHost(vqx::kMakerWebHost, "127.0.0.1");
  const std::string got = testsupport::InPrivateNetwork([] {
    const int fd = testsupport::BoundUdpReceiver("127.0.0.1", vqx::kStatusPort);
    // Returning this text makes the comparison below fail with a readable reason instead of a
    // hang.
    if (fd < 0) return std::string("no receiver");
    // The true flag also sends the datagram; without it only the log line is written.
    vqx::WriteEventLog("PRINT:'a<b>&c' saved.", true);
    // The received text is the sender address, a bar, then the payload, as the expected value
    // shows.
    std::string out = testsupport::ReceiveDatagrams(fd, 1);
    close(fd);
    return out;
  });
  // InPrivateNetwork returns SKIP where no private network namespace can be made.
  if (got == "SKIP") GTEST_SKIP() << "no private network namespace here";
  const std::string folder = ProgramFolder();
  EXPECT_EQ(got,
            "127.0.0.1|<PhoneHome><VQXSrvc> v1.0.0.1"
            "<DateTime>04/03/24 17:08:09</DateTime>"
            "<DaysOfLogFilesRetained>7</DaysOfLogFilesRetained>"
            "<DebugFileCount>1</DebugFileCount>"
            "<DefaultPrinterName>Office</DefaultPrinterName>"
            "<EnablePrinting>2</EnablePrinting>"
            "<Event>PRINT:'a<b>&c' saved.</Event>"
            "<ExceptionFileCount>1</ExceptionFileCount>"
            "<HostName>WATCHROOM</HostName>"
            "<LastPDWLogFileLength>0</LastPDWLogFileLength>"
            "<LastVQXLogFileDateTime></LastVQXLogFileDateTime>"
            "<MachineUpTime>1w1d03h04m05s</MachineUpTime>"
            "<Path>" + folder + "</Path>"
            "<VQXSrvcSettingsFilePath>" + folder + "VQXSrvc-Settings.xml</VQXSrvcSettingsFilePath>"
            "<VQXSrvcVersion>1.0.0.2</VQXSrvcVersion>"
            "<VQXUDPPort>15167</VQXUDPPort>"
            "<PDWLogPath>/srv/pdw/</PDWLogPath>"
            "<PrintTestPageAtStartup>False</PrintTestPageAtStartup>"
            "<ProcessZellicoTCPFeed>True</ProcessZellicoTCPFeed>"
            "<SelfName>VQXSrvc</SelfName>"
            "<SerialComms>COM1,57600,N,8,1</SerialComms>"
            "<ProcessORQUnits>QHB,QHC</ProcessORQUnits>"
            "<TaskPDFFileCount>2</TaskPDFFileCount>"
            "<UDPAddr>255.255.255.255</UDPAddr>"
            "<URI>/orq/orqisapi.dll</URI>"
            "<UserName>vqx</UserName>"
            "<Version>1.0.0.1</Version>"
            "<WWWHost>feed.example</WWWHost>"
            "<WWWHostAlt>alt.example</WWWHostAlt>"
            "</PhoneHome>\n");
  // The line was logged before the datagram went out.
  EXPECT_NE(ReadFile(ProgramFolder() + "VQXSRVC-EventLog-Mon.txt").find("PRINT:'a<b>&c' saved.\r\n"),
            std::string::npos);
}

// Once a PDW growth is recorded, its date is written with a four-digit year, unlike the two-digit
// DateTime.
TEST_F(EventLog, TheDatagramCarriesTheLastPDWLogGrowthOnceThereWasOne) {
  vqx::gVQXSettings.LastPDWLogFileLength = 4096;
  vqx::gVQXSettings.LastPDWLogDateTime = EncodeDateTime(2024, 3, 4, 9, 5, 7);
  const std::string text = vqx::StatusDatagramText("X");
  // The globals are reset before the check, so a failed expectation does not leave them set for
  // later tests.
  vqx::gVQXSettings.LastPDWLogFileLength = 0;
  vqx::gVQXSettings.LastPDWLogDateTime = 0;
  EXPECT_NE(text.find("<LastPDWLogFileLength>4096</LastPDWLogFileLength>"
                      "<LastVQXLogFileDateTime>04/03/2024 09:05:07</LastVQXLogFileDateTime>"),
            std::string::npos)
      << text;
}

// Clearing syslog first lets the last checks show that this failure logged nothing.
TEST_F(EventLog, AStatusHostThatCannotBeResolvedGivesFalseSilentlyAndCountsNothing) {
  testsupport::ClearSyslog();
  testsupport::WriteFile(ProgramFolder() + "TASK-20240304-S0042.PDF", "%PDF");
  testsupport::WriteFile(ProgramFolder() + "E!VQXSrvc-1.xml", "<x/>");
  // Both counts are preset to 7; if the folder had been counted they would read 1.
  gORQSettings.Update([](tORQSettings &o) { o.TaskPDFFileCount = 7; });
  gGlobalSettings.ExceptionFileCount = 7;
  const bool sent = vqx::PhoneHomeUDP15171("START:x");
  EXPECT_FALSE(sent);
  // No datagram, so the folder was not counted.
  EXPECT_EQ(7, gORQSettings.Get()->TaskPDFFileCount);
  EXPECT_EQ(7, gGlobalSettings.ExceptionFileCount.load());
  // Reset before the remaining checks so the shared globals are zero again for later tests.
  gORQSettings.Update([](tORQSettings &o) { o.TaskPDFFileCount = 0; });
  gGlobalSettings.ExceptionFileCount = 0;
  EXPECT_TRUE(testsupport::SyslogLines().empty());
  // The exception report is left in place.
  EXPECT_EQ(platform::ListByPattern(ProgramFolder(), "E!*"),
            std::vector<std::string>{"E!VQXSrvc-1.xml"});
}

}  // namespace
