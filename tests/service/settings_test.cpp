/*
 * Tests how GetVQXSettings reads the settings file into gVQXSettings, gORQSettings and
 * gGlobalSettings.Log, and how SaveVQXSettings writes those stores back. The fixture fixes the
 * clock, resets all three stores and points gVQXSettings at a fresh path under the program folder
 * before each test, and Read writes the given lines there and reads them. These tests expect
 * GetVQXSettings to return 1 when it creates a missing file from the defaults, 0 after a normal
 * read and -1 when the file cannot be read. The table test calls SetUp again for each case, so
 * every case starts from the same defaults.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/compat.h"
#include "common/xov32.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "service/maker.h"
#include "support.h"
#include "tasklib/orqsettings.h"

namespace {

using vqx::gVQXSettings;
using vqx::GetVQXSettings;
using vqx::SaveVQXSettings;

class VQXSettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    // A fake clock at a fixed instant makes anything the read or save takes from the clock the
    // same on every run; the clock it replaces is kept so TearDown can put it back.
    previous_ = platform::SetClock(
        std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 3, 4, 17, 8, 9, 250)));
    gGlobalSettings.SelfName = "VQXSrvc";
    gGlobalSettings.Version = "1.0.0.1";
    gGlobalSettings.HostName = "WATCHROOM";
    // Retention 0 and an empty syslog server make it visible when a read sets them; the defaults
    // test expects 7 afterwards.
    gGlobalSettings.Log.DaysOfLogFilesRetained = 0;
    gGlobalSettings.Log.SyslogServer.clear();
    gORQSettings.Reset();
    path_ = testsupport::ProgramFolder() + vqx::kVQXSettingsFileName;
    // remove_all also clears a directory, which one test plants at this path, so every test starts
    // with nothing there.
    std::filesystem::remove_all(path_);
    gVQXSettings.Set(vqx::tVQXSettings{});
    // Only the file path is set on the default record; the read and the save find the file through
    // this field.
    gVQXSettings.Update([this](vqx::tVQXSettings &s) { s.VQXSrvcSettingsFilePath = path_; });
    testsupport::WriteFile(testsupport::ProgramFolder() + vqx::kVQXVersionFileName, "1.0.0.1");
  }
  // Puts the previous clock back so the fake one does not reach tests outside this fixture.
  void TearDown() override { platform::SetClock(previous_); }

  // Writes a settings file of these lines (CR LF after each) and reads it.
  int32_t Read(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &l : lines) text += l + "\r\n";
    testsupport::WriteFile(path_, text);
    return GetVQXSettings("test");
  }

  std::shared_ptr<platform::IClock> previous_;
  std::string path_;
};

// With no file present the read returns 1, loads the defaults, sets retention to 7 and writes a
// file that equals the fixture template byte for byte.
TEST_F(VQXSettingsFile, AMissingFileIsCreatedFromTheTemplateWithTheDefaults) {
  EXPECT_EQ(GetVQXSettings("test"), 1);
  const auto s = gVQXSettings.Get();
  EXPECT_EQ(s->SerialComms, "");
  EXPECT_TRUE(s->ProcessZellicoTCPFeed);
  EXPECT_EQ(s->ProcessORQUnits, "");
  EXPECT_EQ(s->UDPAddr, "255.255.255.255");
  EXPECT_EQ(s->UDPListenPort, 15167);
  EXPECT_FALSE(s->PrintTestPageAtStartup);
  // EnablePrinting holds a number, not a bool: 1 is the default, and ValueRules shows that 0 and 2
  // can also be read.
  EXPECT_EQ(s->EnablePrinting, 1);
  EXPECT_FALSE(s->PrintCFSTasks);
  EXPECT_EQ(s->PDWLogPath, "");
  EXPECT_EQ(s->HomeUnit, "");
  EXPECT_EQ(s->VQXSrvcSettingsFilePath, path_);
  EXPECT_EQ(gGlobalSettings.Log.DaysOfLogFilesRetained, 7);
  const auto orq = gORQSettings.Get();
  EXPECT_EQ(orq->WWWHost, vqx::kMakerWebHost);
  EXPECT_EQ(orq->WWWHostAlt, "");
  EXPECT_EQ(orq->WWWHostActive, "");
  EXPECT_EQ(orq->URI, "/orq/orqisapi.dll");

  // ReadFile returns an empty string when it cannot open a file, so the assertion reports a
  // missing fixture plainly instead of as a content mismatch.
  const std::string golden = testsupport::ReadFile(VQX_FIXTURES "/service/VQXSrvc-Settings.xml");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(testsupport::ReadFile(path_), golden);
}

// Each case is one element line read inside <xml> and </xml>; got fetches the value that line
// should set, as text, and want is the expected text.
TEST_F(VQXSettingsFile, ValueRules) {
  struct Case {
    std::string line;
    std::function<std::string()> got;
    std::string want;
  };
  // Each call returns the record current at that moment, so a got lambda called after the read
  // sees what the read stored.
  auto vqx = [] { return gVQXSettings.Get(); };
  // Worked rules: "disabled" in any case gives EnablePrinting 2, "FaLsE" gives 0, and an empty
  // value or "no" gives the default 1; a non-numeric port keeps 15167 while 0 and -1 are taken as
  // written; retention "x" gives 7; spaces inside a value are kept but spaces before the tag are
  // not; an empty UDPAddr or URI falls back to its default; "feed.example/orq/x.dll" splits at the
  // first slash into host and URI, while a URL without a slash all goes to the URI and leaves the
  // host empty.
  const std::vector<Case> cases = {
      {"<EnablePrinting>disabled</EnablePrinting>", [&] { return IntToStr(vqx()->EnablePrinting); }, "2"},
      {"<EnablePrinting>DISABLED</EnablePrinting>", [&] { return IntToStr(vqx()->EnablePrinting); }, "2"},
      {"<EnablePrinting>FaLsE</EnablePrinting>", [&] { return IntToStr(vqx()->EnablePrinting); }, "0"},
      {"<EnablePrinting></EnablePrinting>", [&] { return IntToStr(vqx()->EnablePrinting); }, "1"},
      {"<EnablePrinting>no</EnablePrinting>", [&] { return IntToStr(vqx()->EnablePrinting); }, "1"},
      {"<UDPListenPort>abc</UDPListenPort>", [&] { return IntToStr(vqx()->UDPListenPort); }, "15167"},
      {"<UDPListenPort>0</UDPListenPort>", [&] { return IntToStr(vqx()->UDPListenPort); }, "0"},
      {"<UDPListenPort>-1</UDPListenPort>", [&] { return IntToStr(vqx()->UDPListenPort); }, "-1"},
      {"<UDPListenPort>15200</UDPListenPort>", [&] { return IntToStr(vqx()->UDPListenPort); }, "15200"},
      {"<DaysOfLogFilesRetained>x</DaysOfLogFilesRetained>",
       [] { return IntToStr(gGlobalSettings.Log.DaysOfLogFilesRetained); }, "7"},
      {"<DaysOfLogFilesRetained>30</DaysOfLogFilesRetained>",
       [] { return IntToStr(gGlobalSettings.Log.DaysOfLogFilesRetained); }, "30"},
      {"<PrintCFSTasks>yes</PrintCFSTasks>", [&] { return std::to_string(vqx()->PrintCFSTasks); }, "1"},
      {"<PrintCFSTasks>False</PrintCFSTasks>", [&] { return std::to_string(vqx()->PrintCFSTasks); }, "0"},
      {"<PrintTestPageAtStartup>True</PrintTestPageAtStartup>",
       [&] { return std::to_string(vqx()->PrintTestPageAtStartup); }, "1"},
      {"<ProcessZellicoTCPFeed>0</ProcessZellicoTCPFeed>",
       [&] { return std::to_string(vqx()->ProcessZellicoTCPFeed); }, "0"},
      {"<ORQUnits>ABC,DEF</ORQUnits>", [&] { return vqx()->ProcessORQUnits; }, "ABC,DEF"},
      {"  <SerialComms> COM2,57600,N,8,1 </SerialComms>", [&] { return vqx()->SerialComms; },
       " COM2,57600,N,8,1 "},
      {"<UDPAddr></UDPAddr>", [&] { return vqx()->UDPAddr; }, "255.255.255.255"},
      {"<UDPAddr>10.1.2.3</UDPAddr>", [&] { return vqx()->UDPAddr; }, "10.1.2.3"},
      {"<URI></URI>", [] { return gORQSettings.Get()->URI; }, "/orq/orqisapi.dll"},
      {"<URL>feed.example/orq/x.dll</URL>",
       [] { return gORQSettings.Get()->WWWHost + "|" + gORQSettings.Get()->URI; },
       "feed.example|/orq/x.dll"},
      {"<URL>feed.example</URL>",
       [] { return gORQSettings.Get()->WWWHost + "|" + gORQSettings.Get()->URI; }, "|feed.example"},
      {"<GUID>{42}</GUID>", [] { return gORQSettings.Get()->GUID; }, "{42}"},
      {"<WWWHostAlt>alt.example</WWWHostAlt>", [] { return gORQSettings.Get()->WWWHostAlt; },
       "alt.example"},
      {"<WWWHostActive>act.example</WWWHostActive>",
       [] { return gORQSettings.Get()->WWWHostActive; }, "act.example"},
      {"<SyslogServer>10.0.0.9</SyslogServer>", [] { return gGlobalSettings.Log.SyslogServer; },
       "10.0.0.9"},
      {"<PDWLogPath>/var/pdw/</PDWLogPath>", [&] { return vqx()->PDWLogPath; }, "/var/pdw/"},
      {"<HomeUnit>QHB</HomeUnit>", [&] { return vqx()->HomeUnit; }, "QHB"},
      // A missing closing tag: the rest of the line is the value.
      {"<HomeUnit>QHB and more", [&] { return vqx()->HomeUnit; }, "QHB and more"},
      // The first tag of the search order wins, whatever stands first in the line.
      {"<SerialComms>COM3</SerialComms><EnablePrinting>False</EnablePrinting>",
       [&] { return vqx()->SerialComms + "|" + IntToStr(vqx()->EnablePrinting); }, "|0"},
      // An unknown tag and stray text change nothing.
      {"<Colour>red</Colour> loose text", [&] { return vqx()->SerialComms; }, ""},
  };
  // Calling SetUp per case resets the stores and removes the file, so no case sees a value left by
  // the case before it.
  for (const Case &c : cases) {
    SetUp();
    // Streaming the line into the assertion names the failing case in the output.
    ASSERT_EQ(Read({"<xml>", c.line, "</xml>"}), 0) << c.line;
    EXPECT_EQ(c.got(), c.want) << c.line;
  }
}

// The block opened on the second line lasts until the line holding "-->", so COM9 and AAA are
// never read; ProcessORQUnits appears twice after the comments and the later value, DEF, is the
// one kept.
TEST_F(VQXSettingsFile, CommentBlocksAreSkippedAndALaterLineWins) {
  ASSERT_EQ(Read({"<xml>",
                  " <!--",
                  "    <SerialComms>COM9</SerialComms>",
                  "    <HomeUnit>AAA</HomeUnit> -->",
                  "<SerialComms>COM1</SerialComms>",
                  "  <!-- one line <ProcessORQUnits>ZZZ</ProcessORQUnits> -->",
                  "<ProcessORQUnits>ABC</ProcessORQUnits>",
                  "<ProcessORQUnits>DEF</ProcessORQUnits>",
                  "<HomeUnit>QHB</HomeUnit> <!-- text after the element",
                  "<UDPListenPort>1</UDPListenPort>",
                  "</xml>"}),
            0);
  const auto s = gVQXSettings.Get();
  EXPECT_EQ(s->SerialComms, "COM1");
  EXPECT_EQ(s->ProcessORQUnits, "DEF");
  EXPECT_EQ(s->HomeUnit, "QHB");
  // "<!--" opens a block only at the start of a trimmed line.
  EXPECT_EQ(s->UDPListenPort, 1);
}

// The second read finds no SerialComms line and keeps COM1 from the first read, because a read
// only overwrites the elements it finds; the retention is the one value that goes back to its
// default.
TEST_F(VQXSettingsFile, ElementsThatDoNotOccurKeepTheirValuesButRetentionFallsBackToSeven) {
  ASSERT_EQ(Read({"<SerialComms>COM1</SerialComms>", "<DaysOfLogFilesRetained>3</DaysOfLogFilesRetained>",
                  "<HomeUnit>QHB</HomeUnit>"}),
            0);
  ASSERT_EQ(gGlobalSettings.Log.DaysOfLogFilesRetained, 3);
  ASSERT_EQ(Read({"<HomeUnit>QHC</HomeUnit>"}), 0);
  EXPECT_EQ(gVQXSettings.Get()->SerialComms, "COM1");
  EXPECT_EQ(gVQXSettings.Get()->HomeUnit, "QHC");
  // Without a retention line the purge must not take every dated file.
  EXPECT_EQ(gGlobalSettings.Log.DaysOfLogFilesRetained, 7);
}

// A settings file cut short (a full disk, a crash while it was saved): the retention is taken only
// from a whole line, so the day's purge never takes dated files the unit meant to keep.
TEST_F(VQXSettingsFile, ACutFileNeverShortensTheRetention) {
  // Each case below writes a whole line, part of a line, or nothing after a fixed head, and states
  // the retention the read must leave.
  const std::string head = "<xml>\r\n <GlobalSettings>\r\n  <HomeUnit>QHB</HomeUnit>\r\n";
  const std::string line = "  <DaysOfLogFilesRetained>14</DaysOfLogFilesRetained>\r\n";
  // Cutting after the "1" of "14" would give a value of 1 if a partial line counted; every cut
  // case expects 7. The last two cases expect 14, because an unclosed comment or a cut line after
  // a whole retention line does not undo it.
  struct {
    std::string Text;
    int32_t Retention;
  } cases[] = {
      {head + line + " </GlobalSettings>\r\n</xml>\r\n", 14},
      {head + line.substr(0, line.find("14") + 1), 7},  // "<DaysOfLogFilesRetained>1"
      {head + line.substr(0, line.find("</") + 5), 7},  // "...>14</Da"
      {head + line.substr(0, line.find(">") + 1), 7},
      {head, 7},
      {head.substr(0, 20), 7},
      {line + "<!-- a comment cut short", 14},
      {line + line.substr(0, line.find("14") + 1), 14},  // a whole line, then a cut one
  };
  for (const auto &c : cases) {
    // Starting each case at 3 shows that the read itself set the retention, since no case expects
    // 3.
    gGlobalSettings.Log.DaysOfLogFilesRetained = 3;
    testsupport::WriteFile(path_, c.Text);
    // The return value is not checked here; only the retention the read leaves behind is.
    GetVQXSettings("test");
    EXPECT_EQ(gGlobalSettings.Log.DaysOfLogFilesRetained, c.Retention) << c.Text;
  }
}

TEST_F(VQXSettingsFile, WritingAndReadingBackGivesTheSameValues) {
  vqx::tVQXSettings want;
  want.SerialComms = "COM2,57600,N,8,1";
  want.ProcessORQUnits = "QHB,QHC";
  want.UDPAddr = "10.1.1.255";
  want.UDPListenPort = -1;
  want.PrintTestPageAtStartup = true;
  // A named EnablePrinting value rather than the default, so the round trip checks that a
  // non-default printing mode survives.
  want.EnablePrinting = vqx::kPrintingNoDefaultPrinter;
  want.PrintCFSTasks = true;
  want.ProcessZellicoTCPFeed = false;
  want.PDWLogPath = "/srv/pdw/";
  want.HomeUnit = "QHB";
  want.VQXSrvcSettingsFilePath = path_;
  gVQXSettings.Set(want);
  gORQSettings.Update([](tORQSettings &s) {
    s.WWWHost = "feed.example";
    s.WWWHostAlt = "alt.example";
    s.WWWHostActive = "alt.example";
    s.URI = "/x/y.dll";
    // The GUID is set but is expected to be empty after the read-back, which shows the save leaves
    // it out of the file.
    s.GUID = "{not written}";
  });
  gGlobalSettings.Log.DaysOfLogFilesRetained = 21;
  gGlobalSettings.Log.SyslogServer = "10.0.0.9";
  ASSERT_EQ(SaveVQXSettings("test"), 0);

  // Everything except the path goes back to its default, so only the saved file can bring the
  // values back.
  gVQXSettings.Update([](vqx::tVQXSettings &s) {
    const std::string p = s.VQXSrvcSettingsFilePath;
    s = vqx::tVQXSettings{};
    s.VQXSrvcSettingsFilePath = p;
  });
  gORQSettings.Reset();
  gGlobalSettings.Log.DaysOfLogFilesRetained = 0;
  gGlobalSettings.Log.SyslogServer.clear();
  ASSERT_EQ(GetVQXSettings("test"), 0);

  const auto s = gVQXSettings.Get();
  EXPECT_EQ(s->SerialComms, want.SerialComms);
  EXPECT_EQ(s->ProcessORQUnits, want.ProcessORQUnits);
  EXPECT_EQ(s->UDPAddr, want.UDPAddr);
  EXPECT_EQ(s->UDPListenPort, want.UDPListenPort);
  EXPECT_EQ(s->PrintTestPageAtStartup, want.PrintTestPageAtStartup);
  EXPECT_EQ(s->EnablePrinting, want.EnablePrinting);
  EXPECT_EQ(s->PrintCFSTasks, want.PrintCFSTasks);
  EXPECT_EQ(s->ProcessZellicoTCPFeed, want.ProcessZellicoTCPFeed);
  EXPECT_EQ(s->PDWLogPath, want.PDWLogPath);
  EXPECT_EQ(s->HomeUnit, want.HomeUnit);
  const auto orq = gORQSettings.Get();
  EXPECT_EQ(orq->WWWHost, "feed.example");
  EXPECT_EQ(orq->WWWHostAlt, "alt.example");
  EXPECT_EQ(orq->WWWHostActive, "alt.example");
  EXPECT_EQ(orq->URI, "/x/y.dll");
  EXPECT_EQ(orq->GUID, "");
  EXPECT_EQ(gGlobalSettings.Log.DaysOfLogFilesRetained, 21);
  EXPECT_EQ(gGlobalSettings.Log.SyslogServer, "10.0.0.9");
  // The temporary file of the replacement is gone.
  EXPECT_EQ(platform::ListByPattern(testsupport::ProgramFolder(), "*.tmp*").size(), 0u);
}

// The file is edited in place after the service read it, and the service saves a value of its
// own (the feed's active host) before the edit is read: the edit stays. Once read in, the next
// save writes the edit beside the service's value.
TEST_F(VQXSettingsFile, AnEditMadeSinceTheLastReadIsNotOverwrittenByTheServicesOwnSave) {
  ASSERT_EQ(Read({"<xml>", "<ProcessORQUnits>QHB</ProcessORQUnits>", "</xml>"}), 0);
  const std::string edited = "<xml>\r\n<ProcessORQUnits>*</ProcessORQUnits>\r\n</xml>\r\n";
  // The file is rewritten directly after the read above, without the service seeing it, and the
  // save below must leave it alone.
  testsupport::WriteFile(path_, edited);
  const auto active = [](const std::string &sHost) {
    gORQSettings.Update([&sHost](tORQSettings &s) { s.WWWHostActive = sHost; });
  };
  active("feed.example");
  EXPECT_EQ(SaveVQXSettings("test"), 0);
  // The comparison is on the exact bytes, so the save must not rewrite the file at all, even with
  // the edit kept.
  EXPECT_EQ(testsupport::ReadFile(path_), edited);

  // Reading the edit in is what lets the next save write the file; the later checks find both the
  // edit and the new active host in it.
  ASSERT_EQ(GetVQXSettings("test"), 0);
  EXPECT_EQ(gVQXSettings.Get()->ProcessORQUnits, "*");
  active("alt.example");
  EXPECT_EQ(SaveVQXSettings("test"), 0);
  const std::string saved = testsupport::ReadFile(path_);
  EXPECT_NE(saved.find("<ProcessORQUnits>*</ProcessORQUnits>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<WWWHostActive>alt.example</WWWHostActive>"), std::string::npos) << saved;
}

TEST_F(VQXSettingsFile, AFileThatCannotBeReadFailsAndKeepsEveryValue) {
  gVQXSettings.Update([](vqx::tVQXSettings &s) { s.HomeUnit = "QHB"; });
  // A folder where the file should be: it exists but cannot be read as a file.
  std::filesystem::create_directory(path_);
  // The syslog list is cleared so the search below finds only lines from this read.
  testsupport::ClearSyslog();
  // A failed read returns -1 and leaves the HomeUnit set just before it.
  EXPECT_EQ(GetVQXSettings("test"), -1);
  EXPECT_EQ(gVQXSettings.Get()->HomeUnit, "QHB");
  // The failure produces exactly one report file matching "E!*" in the program folder; a syslog
  // line with ID 0 names that file, and the report includes the settings path.
  const auto reports = platform::ListByPattern(testsupport::ProgramFolder(), "E!*");
  ASSERT_EQ(reports.size(), 1u);
  bool found = false;
  for (const auto &p : testsupport::SyslogLines())
    found |= p.Rec.ID == 0 &&
             p.Rec.Message == "Lib.GetVQXSettings:Exception! ExceptionRec.FileName=" + reports[0];
  EXPECT_TRUE(found);
  EXPECT_NE(testsupport::ReadFile(testsupport::ProgramFolder() + reports[0])
                .find("gVQXSettings.VQXSrvcSettingsFilePath=" + path_),
            std::string::npos);
}

// A FIFO, a socket or a file larger than any settings file (4 GB, sparse) under the settings
// file's name holds no settings: it is neither read nor waited on (the call runs in a child an
// alarm ends), one syslog line names it, and the defaults are saved whole in its place, as for a
// missing file.
TEST_F(VQXSettingsFile, AFifoSocketOrGiganticFileUnderTheNameIsReplacedByTheDefaults) {
  for (const std::string kind : {"FIFO", "socket", "gigantic file"}) {
    // A name of its own, not yet said in this process.
    const std::string path = testsupport::MakeFolder(kind) + vqx::kVQXSettingsFileName;
    gVQXSettings.Update([&](vqx::tVQXSettings &s) { s.VQXSrvcSettingsFilePath = path; });
    // The read runs in a forked child with alarm(10), so a read that blocks on the FIFO or socket
    // ends in a signal that RunInChild reports, and the test run does not hang; the child returns
    // a list of faults, empty when all is well.
    const std::string faults = testsupport::RunInChild([&]() -> std::string {
      alarm(10);
      bool planted = false;
      if (kind == "FIFO") planted = mkfifo(path.c_str(), 0644) == 0;
      if (kind == "socket") {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding a Unix socket creates a socket file at the path; bind returns 0 only if that
        // worked.
        planted = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      }
      if (kind == "gigantic file") {
        testsupport::WriteFile(path, "");
        // off_t{4} << 30 is 4 GiB; truncate stretches the empty file to that size without writing
        // its contents.
        planted = truncate(path.c_str(), off_t{4} << 30) == 0;
      }
      if (!planted) return "cannot plant";
      testsupport::ClearSyslog();
      std::string out;
      if (const int rc = GetVQXSettings("test"); rc != 1)
        out += "result " + std::to_string(rc) + "; ";
      if (gVQXSettings.Get()->UDPListenPort != vqx::kDefaultUDPListenPort) out += "no defaults; ";
      // symlink_status checks the name itself without following a link, so only a regular file
      // written at the path counts as replaced.
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
        out += "not replaced; ";
      else if (testsupport::ReadFile(path).find("<UDPListenPort>15167</UDPListenPort>") ==
               std::string::npos)
        out += "the defaults were not written; ";
      const bool bLarge = kind == "gigantic file";
      // The syslog text expected for the planted kind, together with the ID each kind must carry.
      const std::string sSaid =
          "\"" + path + (bLarge ? "\" is larger than" : "\" is no plain file");
      int said = 0;
      for (const auto &p : testsupport::SyslogLines())
        said += p.Rec.ID == (bLarge ? vqx::kTooLargeFileSyslogID : vqx::kNotPlainFileSyslogID) &&
                p.Line.find(sSaid) != std::string::npos;
      // The name must be reported exactly once: never reporting it and reporting it twice are both
      // faults.
      if (said != 1) out += "said " + std::to_string(said) + " times; ";
      return out;
    });
    EXPECT_EQ(faults, "") << kind;
  }
}

// The service reloads its settings on the main thread while the inputs, the dispatcher and the
// loggers read them on theirs: every reader sees one whole record, the old or the new.
TEST_F(VQXSettingsFile, ReadersSeeWholeRecordsWhileTheFileIsReloaded) {
  // Every value in one version of the file carries the same tag, so a reader that sees two
  // different tags in one record has seen a mix.
  auto file = [](const std::string &sTag) {
    return std::vector<std::string>{
        "<SerialComms>COM" + sTag + "</SerialComms>",
        "<HomeUnit>Q" + sTag + "</HomeUnit>",
        "<WWWHost>host" + sTag + "</WWWHost>",
        "<URI>/uri" + sTag + "</URI>",
        "<SyslogServer>10.0.0." + sTag + "</SyslogServer>",
        "<DaysOfLogFilesRetained>" + sTag + "</DaysOfLogFilesRetained>"};
  };
  ASSERT_EQ(Read(file("1")), 0);
  constexpr int kReloads = 60;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // tail("COM2", 3) and tail("Q2", 1) both give "2"; a string too short to cut gives "?" followed
  // by the string.
  auto tail = [](const std::string &s, size_t n) { return s.size() > n ? s.substr(n) : "?" + s; };
  auto reader = [&] {
    while (!done) {
      const auto s = gVQXSettings.Get();
      if (tail(s->SerialComms, 3) != tail(s->HomeUnit, 1)) ++torn;
      const auto orq = gORQSettings.Get();
      if (tail(orq->WWWHost, 4) != tail(orq->URI, 4)) ++torn;
      const std::string sSyslog = gGlobalSettings.Log.SyslogServer;
      const int32_t iDays = gGlobalSettings.Log.DaysOfLogFilesRetained;
      if (sSyslog.size() < 8 || (iDays != 1 && iDays != 2)) ++torn;
      (void)vqx::VQXSettingsFileText();
    }
  };
  std::vector<std::thread> readers;
  // Three reader threads run the checks in a loop until done is set after the last reload.
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  int failures = 0;
  // i = 0 reads tag "2" and the tags then alternate; the last pass, i = 59, reads "1", which is
  // why HomeUnit ends as Q1.
  for (int i = 0; i < kReloads; ++i) failures += Read(file(i % 2 ? "1" : "2")) != 0;
  done = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(gVQXSettings.Get()->HomeUnit, "Q1");
}

}  // namespace
