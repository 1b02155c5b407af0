// The service module's own texts and files, and the day's housekeeping under a fixed clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/useraccount.h"
#include "service/servicetexts.h"
#include "support.h"

using namespace vqx;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Sets a file's last change to a local date and time.
void SetModified(const std::string &sPath, int y, int m, int d, int hh, int nn, int ss) {
  // Setting tm_isdst to -1 lets mktime decide whether daylight saving applies on that date, so the
  // result is the wall-clock time asked for, not one shifted by an hour.
  tm lt{};
  lt.tm_year = y - 1900;
  lt.tm_mon = m - 1;
  lt.tm_mday = d;
  lt.tm_hour = hh;
  lt.tm_min = nn;
  lt.tm_sec = ss;
  lt.tm_isdst = -1;
  // The access and modification times are both set to the same local instant. A failing ASSERT
  // here leaves only this helper, so the calling test carries on after the failure is recorded.
  const timespec times[2] = {{mktime(&lt), 0}, {mktime(&lt), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sPath.c_str(), times, 0), 0) << sPath;
}

// Thursday 3 October 2024, 14:05:09.045.
const TDateTime kThu = EncodeDateTime(2024, 10, 3, 14, 5, 9, 45);

// Before each test a fake clock fixed at kThu is installed, and after each test it is cleared, so
// code that reads the platform clock sees Thursday 14:05:09.045.
class DaemonFiles : public ::testing::Test {
protected:
  void SetUp() override {
    clock_ = std::make_shared<vqx::platform::FakeClock>(kThu);
    vqx::platform::SetClock(clock_);
  }
  void TearDown() override { vqx::platform::SetClock(nullptr); }
  static bool Exists(const std::string &sName) {
    return std::filesystem::exists(ProgramFolder() + sName);
  }
  std::shared_ptr<vqx::platform::FakeClock> clock_;
};

// Each text is built with the same fixed Thursday and compared whole, so any change in
// punctuation, case, spacing or CRLF endings shows as a failure.
TEST(DaemonTexts, ExactTexts) {
  struct Case {
    std::string Got, Want;
  } cases[] = {
      {StatusText("1.2.3.4", kThu), "Service v1.2.3.4 started at 14:05:09"},
      {HeartbeatText(kThu), "03/10/24 14:05:09.045"},
      {StopMessageText(kThu), "Service stopped at 14:05:09 03/10/24"},
      {UDPListenText(kThu, 15167, true),
       "14:05:09.045 Enabled. VQXSrvc-Settings.xml - <UDPListenPort>15167</UDPListenPort>"},
      {UDPListenText(kThu, 0, false),
       "14:05:09.045 Disabled. VQXSrvc-Settings.xml - <UDPListenPort>0</UDPListenPort>"},
      {UDPListenText(kThu, -1, true),
       "14:05:09.045 Enabled. VQXSrvc-Settings.xml - <UDPListenPort>-1</UDPListenPort>"},
      {ZellicoStartText(kThu, "feed.example", true),
       "14:05:09.045 Service Started. Zellico TCP Port=15167 Zellico Host=feed.example "
       "ProcessZellicoTCPFeed=True"},
      {ZellicoExecuteText(kThu, "feed.example", false),
       "14:05:09.045: The <ProcessZellicoTCPFeed> parameter in VQXSrvc-Settings.xml is set to "
       "False "
       "Host=feed.example Port=15167"},
      {SerialEndText("1.2.3.4", kThu, ""),
       "The VQXSRVC 1.2.3.4 was ended at 03/10/2024 14:05:09\r\nUDP Port: 15167\r\nUDP Addr: "
       "broadcast\r\n"},
      {SerialEndText("1.2.3.4", kThu, "10.1.2.3"),
       "The VQXSRVC 1.2.3.4 was ended at 03/10/2024 14:05:09\r\nUDP Port: 15167\r\nUDP Addr: "
       "10.1.2.3\r\n"},
      {InstallCheckText(true, true, "crew", "Office", "1.2.3.4"),
       "START:User=\"crew\" DefaultPrinter=\"Office\" (Elevated).[tVQXService.ServiceCreate:500]"},
      {InstallCheckText(true, false, "crew", "", "1.2.3.4"),
       "START:User=\"crew\" DefaultPrinter=\"\" (not elevated).[tVQXService.ServiceCreate:500]"},
      {InstallCheckText(false, true, "crew", "Office", "1.2.3.4"),
       "INSTALL:OK  v1.2.3.4. [tVQXService.ServiceCreate:500]"},
      {InstallCheckText(false, false, "crew", "Office", "1.2.3.4"),
       "INSTALL:Failed! Service needs to be installed with elevated permissions (Ie as "
       "Adminstrator). "
       "[tVQXService.ServiceCreate:500]"},
      {EnablePrintingEventText(0), "START:EnablePrinting=0 (No) [tVQXService.ServiceStart:1010]"},
      {EnablePrintingEventText(1), "START:EnablePrinting=1 (Yes) [tVQXService.ServiceStart:1010]"},
      {EnablePrintingEventText(2),
       "START:EnablePrinting=2 (Disabled) [tVQXService.ServiceStart:1010]"},
      {EnablePrintingEventText(7),
       "START:EnablePrinting=7 (Unknown state) [tVQXService.ServiceStart:1010]"},
      {ChartPageAddress("www.example.org"),
       "http://www.example.org/orq/ChartGoogleTrack-QHB.html"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so every case in the table is checked and reported even after
  // an earlier one fails.
  for (const Case &c : cases) EXPECT_EQ(c.Got, c.Want);
}

// The empty address and empty serial setting are expected to come out as "broadcast" and
// "Disabled.", while given values appear verbatim in the same lines.
TEST(DaemonTexts, SerialStartTextFramesTheChecklist) {
  const std::string s = SerialStartText("1.2.3.4", kThu, "", "");
  // rfind with a start position of 0 can only match at the very start, so comparing the result to
  // 0 is a prefix test.
  EXPECT_EQ(
      s.rfind("\r\n The VQXSRVC 1.2.3.4 was started at 03/10/2024 14:05:09 This file\r\n"
              " will updated every minute. If this file isn't updated check the following:\r\n",
              0),
      0u);
  const std::string tail =
      "\r\n\r\n UDP Port: 15167\r\n UDP Addr: broadcast\r\n SerialComms: Disabled.\r\n";
  // Guards the substr below, which would throw std::out_of_range if the text were shorter than the
  // expected tail.
  ASSERT_GT(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  const std::string set = SerialStartText("1", kThu, "10.0.0.9", "COM3,57600,N,8,1");
  EXPECT_NE(set.find(" UDP Addr: 10.0.0.9\r\n SerialComms: COM3,57600,N,8,1\r\n"),
            std::string::npos);
}

// Each heading must sit on a line of its own, framed by CRLF on both sides, not merely appear
// somewhere in the text.
TEST(DaemonTexts, ReadMeHasItsSectionsAndEndsWithTheVersion) {
  const std::string s = ReadMeText("9.8.7.6");
  for (const char *head :
       {"FUNCTION", "CHECK LIST", "INSTALL", "ISSUES?", "Compute Stick", "PDW", "SUPPORT"})
    EXPECT_NE(s.find(std::string("\r\n") + head + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(s.substr(s.size() - 16), "Version: 9.8.7.6");
}

// Pages 1 and 2 share incident S9001 and page 3 uses S9002. The ^DATE^ and ^TIME^ placeholders are
// expected to be left unreplaced in the returned text.
TEST(DaemonTexts, TestPagesCarryTheirIncidentsAndPlaceholders) {
  EXPECT_EQ(TestPage(1).rfind("TEST PAGE INC:S9001 ^DATE^ ^TIME^ RESPOND TREE DOWN P2 ", 0), 0u);
  EXPECT_NE(TestPage(1).find(
                " MAP:ADL 116 M1, TEST ONLY. PLEASE IGNORE QHB20_28 : [C30869][CapCode=1908019]"),
            std::string::npos);
  EXPECT_TRUE(TestPage(1).ends_with("[ZoneName=QHB:N  005Km][Trace=78001:3900]"));
  EXPECT_EQ(TestPage(2).rfind("TEST PAGE INC:S9001 ^DATE^ ^TIME^ RESPOND TREE DOWN P2 ", 0), 0u);
  EXPECT_TRUE(TestPage(2).ends_with(" MAP:ADL 128 D15, TEST ONLY. PLEASE IGNORE QHB20"));
  EXPECT_EQ(TestPage(3).rfind("TEST PAGE INC:S9002 ^DATE^ ^TIME^ RESPOND TREE DOWN P2 ", 0), 0u);
  EXPECT_TRUE(TestPage(3).ends_with(" MAP:ADL 117 L10, TEST ONLY. PLEASE IGNORE QHB20"));
  // No page may hold a line feed, so each page is a single line.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(TestPage(i).find('\n'), std::string::npos);
}

// WriteTestPages returns true on the first call, when no page file exists yet. The files are then
// renamed to other letter cases and edited to check how existing names are matched.
TEST_F(DaemonFiles, UserEditedDummyPageSurvivesTheOthersAreRewritten) {
  EXPECT_TRUE(WriteTestPages());
  EXPECT_EQ(ReadFile(ProgramFolder() + "DummyPage.txt"), TestPage(1));
  std::filesystem::rename(ProgramFolder() + "DummyPage.txt", ProgramFolder() + "dummypage.TXT");
  WriteFile(ProgramFolder() + "dummypage.TXT", "MY OWN PAGE");
  WriteFile(ProgramFolder() + "DummyPage1.txt", "edited");
  std::filesystem::rename(ProgramFolder() + "DummyPage2.txt", ProgramFolder() + "DUMMYPAGE2.TXT");
  WriteFile(ProgramFolder() + "DUMMYPAGE2.TXT", "edited");
  // The base page, edited under a different case, is kept as the user wrote it. Pages 1 and 2 are
  // rewritten to their standard texts despite the edits, and under their existing names.
  EXPECT_FALSE(WriteTestPages());  // found whatever the case of its name
  EXPECT_EQ(ReadFile(ProgramFolder() + "dummypage.TXT"), "MY OWN PAGE");
  EXPECT_EQ(ReadFile(ProgramFolder() + "DummyPage1.txt"), TestPage(2));
  EXPECT_EQ(ReadFile(ProgramFolder() + "DUMMYPAGE2.TXT"), TestPage(3));
  // No second copy is created under the standard spelling next to the user's differently cased
  // file.
  EXPECT_FALSE(Exists("DummyPage.txt"));
}

// Reset at kThu and a Turn at the same instant writes at once. A turn 59 seconds later writes
// nothing, and one at 61 seconds writes the new time, 14:06:10.045.
TEST_F(DaemonFiles, HeartbeatOnTheFirstTurnThenOnceAMinute) {
  tHeartbeat beat;
  beat.Reset(kThu);
  EXPECT_TRUE(beat.Turn(kThu));
  EXPECT_EQ(ReadFile(ProgramFolder() + "VQXSRVC-Heartbeat.txt"), "03/10/24 14:05:09.045");
  // TDateTime counts days, so one second is 1/86400 of a day.
  const TDateTime dtSecond = 1.0 / 86400;
  EXPECT_FALSE(beat.Turn(kThu + 59 * dtSecond));
  EXPECT_EQ(ReadFile(ProgramFolder() + "VQXSRVC-Heartbeat.txt"), "03/10/24 14:05:09.045");
  EXPECT_TRUE(beat.Turn(kThu + 61 * dtSecond));
  EXPECT_EQ(ReadFile(ProgramFolder() + "VQXSRVC-Heartbeat.txt"), "03/10/24 14:06:10.045");
}

// The object remembers the last text written, not the file on disk. After the file is deleted,
// writing the same "a" again reports false and recreates nothing, while a new text "b" is written.
TEST_F(DaemonFiles, ChangedFileIsWrittenOnlyWhenItsTextChanges) {
  tChangedFile f("D!VQXService-trace.txt");
  EXPECT_TRUE(f.Write("a"));
  std::filesystem::remove(ProgramFolder() + "D!VQXService-trace.txt");
  EXPECT_FALSE(f.Write("a"));
  EXPECT_FALSE(Exists("D!VQXService-trace.txt"));
  EXPECT_TRUE(f.Write("b"));
  EXPECT_EQ(ReadFile(ProgramFolder() + "D!VQXService-trace.txt"), "b");
}

// The day change: weekday logs in the first minute, the purge list by age, the serial weekday
// log only on a real change of day. Names are matched whatever their case.
TEST_F(DaemonFiles, DayChangeDeletesWeekdayLogsAndPurgesDatedFiles) {
  // The expected outcomes below follow from the start and next-day times in the two field
  // comments, with every file aged to 27 September 12:00 before the first turn.
  struct File {
    const char *Name;
    bool GoneAfterFirstMinuteStart;  // started Thursday 00:00:30, retention 7 days
    bool GoneAfterNextMidnight;      // then Friday 00:00:05
  } files[] = {
      {"VQXSRVC-EventLog-Thu.txt", true, true},
      {"VQXSRVC-eventlog-Fri.TXT", false, true},
      {"vqxsrvc-tcp15167-thu.txt", true, true},
      {"D!MultiPart-ServiceMain.SerialPortThread-Thu.txt", true, true},
      {"VQXSRVC-EventLog-Wed.txt", false, false},
      {"VQXSRVC-Serial-Thu.txt", false, false},
      {"VQXSRVC-Serial-Fri.txt", false, true},
      {"e!VQXSRVC-20240920101010123.XML", true, true},
      {"E!Pelvane-20241002101010123.xml", false, false},
      {"Ex!VQXSRVC-20240901.XML", true, true},
      {"QR-20240901120000.JPG", true, true},
      {"VQX-20240901.csv", true, true},
      {"ZellicoFeed-20240901.txt", true, true},
      {"VQXSRVC-Pages-20240926.txt", true, true},
      {"VQXSRVC-Pages-20240927.txt", false, true},
      {"VQXSRVC-UDPListen-20240901.txt", true, true},
      {"VQXSRVC-UDPListen.txt", true, true},
      {"VQXSRVC-UDPListen-Heartbeat.txt", false, false},
      {"VQXSrvcStatus-20240901.txt", true, true},
      {"TASK-20240901-S9001-QHB.PDF", true, true},
      {"TASK-20240901-S9001.TXT", true, true},
      {"TASK-20241003-S9002.TXT", false, false},
      {"VQXSRVC-DATASOURCE-20241002.TXT", true, true},
      {"VQXSRVC-DATASOURCE-20241003.jpg", false, true},
      {"Suburbs.xml", false, false},
  };
  // Giving every file the same age means any difference in outcome comes from its name: weekday
  // suffix, embedded date or prefix.
  for (const File &f : files) {
    WriteFile(ProgramFolder() + f.Name, "x");
    SetModified(ProgramFolder() + f.Name, 2024, 9, 27, 12, 0, 0);
  }

  tServiceDay day;
  // 00:00:30 falls in the day's first minute, so Thursday weekday logs older than today go, but
  // the serial weekday log stays. Dated names are purged against seven days: from 3 October,
  // Pages-20240926 goes and Pages-20240927 stays until the Friday turn. Unlisted names such as
  // Suburbs.xml and E!Pelvane are never touched.
  EXPECT_EQ(day.Turn(EncodeDateTime(2024, 10, 3, 0, 0, 30), 7), tServiceDay::tChange::FirstTurn);
  for (const File &f : files)
    EXPECT_EQ(!Exists(f.Name), f.GoneAfterFirstMinuteStart) << "first turn " << f.Name;
  // A later turn on the same date reports None and deletes nothing.
  EXPECT_EQ(day.Turn(EncodeDateTime(2024, 10, 3, 23, 59, 59), 7), tServiceDay::tChange::None);

  // The fake clock is moved to the same Friday instant as the turn, so anything reading the
  // platform clock agrees with the time passed in.
  vqx::platform::SetClock(
      std::make_shared<vqx::platform::FakeClock>(EncodeDateTime(2024, 10, 4, 0, 0, 5)));
  // A real change of date reports NewDay. It removes the Friday weekday logs, including the serial
  // one, and moves the purge cutoff one day on.
  EXPECT_EQ(day.Turn(EncodeDateTime(2024, 10, 4, 0, 0, 5), 7), tServiceDay::tChange::NewDay);
  for (const File &f : files)
    EXPECT_EQ(!Exists(f.Name), f.GoneAfterNextMidnight) << "next day " << f.Name;
}

// A start in the day's first minute keeps what this day's logs already hold (lines of a run that
// ended moments ago); only last week's go.
TEST_F(DaemonFiles, FirstMinuteStartKeepsTodaysWeekdayLogs) {
  // Modified at 00:00:10 today, before this start, so it is treated as a previous run's lines from
  // today and must survive.
  WriteFile(ProgramFolder() + "VQXSRVC-EventLog-Thu.txt", "today");
  SetModified(ProgramFolder() + "VQXSRVC-EventLog-Thu.txt", 2024, 10, 3, 0, 0, 10);
  WriteFile(ProgramFolder() + "VQXSRVC-TCP15167-Thu.txt", "last week");
  // Last modified a week ago at 23:59:59, so it belongs to last Thursday and is deleted.
  SetModified(ProgramFolder() + "VQXSRVC-TCP15167-Thu.txt", 2024, 9, 26, 23, 59, 59);
  tServiceDay day;
  EXPECT_EQ(day.Turn(EncodeDateTime(2024, 10, 3, 0, 0, 30), 7), tServiceDay::tChange::FirstTurn);
  EXPECT_EQ(ReadFile(ProgramFolder() + "VQXSRVC-EventLog-Thu.txt"), "today");
  EXPECT_FALSE(Exists("VQXSRVC-TCP15167-Thu.txt"));
}

// 00:01:00 is already past the first minute, so even a first turn removes none of the weekday
// logs, whatever their age.
TEST_F(DaemonFiles, StartAfterTheFirstMinuteDeletesNoWeekdayLog) {
  for (const char *name :
       {"VQXSRVC-EventLog-Thu.txt", "VQXSRVC-TCP15167-Thu.txt", "VQXSRVC-Serial-Thu.txt"})
    WriteFile(ProgramFolder() + name, "x");
  tServiceDay day;
  EXPECT_EQ(day.Turn(EncodeDateTime(2024, 10, 3, 0, 1, 0), 7), tServiceDay::tChange::FirstTurn);
  for (const char *name :
       {"VQXSRVC-EventLog-Thu.txt", "VQXSRVC-TCP15167-Thu.txt", "VQXSRVC-Serial-Thu.txt"})
    EXPECT_TRUE(Exists(name)) << name;
}

}  // namespace
