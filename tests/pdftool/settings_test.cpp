// The settings file: the template written when it is missing, the line reader's rules over small
// files, and the two mends (no built-in paging password, a bad IncidentSampleSince costs nothing
// but its own value).
#include "pdftool/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "platform/fs.h"
#include "support.h"

namespace {

using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test gets a fresh settings folder, and every "E!" report file in the program folder is
// deleted first, so a test can count exactly the reports its own calls write.
class SettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "Pelvane";
    folder_ = testsupport::MakeFolder("settings");
    for (const auto &n : Reports()) std::filesystem::remove(ProgramFolder() + n);
  }
  // The file name is appended directly, so folder_ must end with a separator, as the MakeFolder
  // result and the missing path built later both do.
  std::string File() const { return folder_ + vqx::gkORQSettingsFile; }
  std::vector<std::string> Reports() const { return platform::ListByPattern(ProgramFolder(), "E!*"); }
  std::string folder_;
};

// Only the first "@FOLDER@" is replaced. If the fixture lacks the token, find returns npos and
// replace throws std::out_of_range, so the test errors instead of comparing.
std::string Golden(const std::string &sFolder) {
  std::string s = ReadFile(std::string(VQX_FIXTURES) + "/pdftool/ORQ-Settings.golden");
  const std::string token = "@FOLDER@";
  s.replace(s.find(token), token.size(), sFolder);
  return s;
}

TEST_F(SettingsFile, MissingFileGetsTheTemplateAndReadsItBack) {
  const tORQSettings s = vqx::InitORQSettings(folder_);
  EXPECT_EQ(ReadFile(File()), Golden(folder_));
  struct stat st {};
  ASSERT_EQ(0, stat(File().c_str(), &st));
  // Only the permission bits are compared, masked with 0777; the template must be readable and
  // writable by its owner alone.
  EXPECT_EQ(0600u, st.st_mode & 0777u) << "the file can hold the paging password";

  EXPECT_EQ(s.DBPath, "");
  EXPECT_EQ(s.WWWHost, "www.zellico.com.au");
  EXPECT_EQ(s.WWWHostActive, "www.zellico.com.au");
  EXPECT_EQ(s.URI, "/orq/orqisapi.dll");
  EXPECT_EQ(s.VQXPort, 15167);
  EXPECT_EQ(s.SystemPort, 15168);
  EXPECT_EQ(s.FileTxPort, 15170);
  EXPECT_EQ(s.UnitStatusPort, 15172);
  EXPECT_EQ(s.QueueDuration, 7);
  EXPECT_EQ(s.GRNSamplePeriod, 40);
  EXPECT_TRUE(s.PlayHeartBeat);
  EXPECT_EQ(s.IncidentSampleSince, 0.0);
  EXPECT_EQ(s.GUID, "7C2E9B04-D5A8-4E61-B3F0-29E8A51C7D46");
  EXPECT_TRUE(s.ORQPagingPassword.empty()) << "no built-in password in the template";
  EXPECT_EQ(s.HQEmail, "hq@orq.org.au");
  EXPECT_EQ(s.LoginSuccessURL, "http://www.zellico.com.au/sencha/index.html");
  // These four optional fields have no template value and must come out empty.
  for (const std::string *t : {&s.WWWHostAlt, &s.SMTPRelay, &s.UPSXML, &s.EmailMissingTaskTo}) EXPECT_EQ(*t, "");
  EXPECT_FALSE(s.LoadTime.empty());
  // A first run that writes the template must write no report.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SettingsFile, DefaultDatabasePathOnlyWhenTheDatabaseFileIsThere) {
  WriteFile(folder_ + "ORQ.FDB", "x");
  const tORQSettings s = vqx::InitORQSettings(folder_);
  EXPECT_EQ(s.DBPath, "localhost:" + folder_ + "ORQ.FDB");
  // The found database path is written into the template's DBPath line, ahead of the example
  // comment that follows it.
  EXPECT_NE(ReadFile(File()).find("<DBPath>localhost:" + folder_ + "ORQ.FDB</DBPath> <!-- Eg"), std::string::npos);
}

// The texts are an empty file, binary bytes and a CRLF file. Each must survive initialisation byte
// for byte, whatever it parses to.
TEST_F(SettingsFile, AnExistingFileIsNeverRewritten) {
  for (const std::string &text : {std::string(""), std::string("garbage\x01\xff"),
                                 std::string("<xml>\r\n  <WWWHost>h</WWWHost>\r\n</xml>")}) {
    WriteFile(File(), text);
    vqx::InitORQSettings(folder_);
    EXPECT_EQ(ReadFile(File()), text);
  }
}

// One small file per rule of the reader, and the field it must give.
struct tCase {
  const char *Name;
  std::string Text;
  // Each case picks one field and renders it as text, so every case shares a single comparison
  // type.
  std::function<std::string(const tORQSettings &)> Field;
  std::string Expected;
};

// Numeric fields are turned into text so they can be compared with Expected like the string
// fields.
std::string Int(int32_t v) { return std::to_string(v); }

// The expected values record the reader's rules. An unusable or empty port keeps its default,
// while an empty GRNSamplePeriod gives 300 and a letter in QueueDuration gives -1. Only the first
// element on a line counts, and an unclosed element keeps the rest of the line. A line that starts
// a comment skips every line up to and including the one holding "-->". The last occurrence wins,
// and tags match case-sensitively.
TEST_F(SettingsFile, LineReaderRules) {
  auto host = [](const tORQSettings &s) { return s.WWWHost; };
  auto uri = [](const tORQSettings &s) { return s.URI; };
  auto db = [](const tORQSettings &s) { return s.DBPath; };
  auto beat = [](const tORQSettings &s) { return std::string(s.PlayHeartBeat ? "True" : "False"); };
  const std::vector<tCase> cases = {
      {"port not a number", "<VQXPort>abc</VQXPort>", [](auto &s) { return Int(s.VQXPort); }, "15167"},
      {"system port empty", "<SystemPort></SystemPort>", [](auto &s) { return Int(s.SystemPort); }, "15168"},
      {"file port", "<FileTxPort>x</FileTxPort>", [](auto &s) { return Int(s.FileTxPort); }, "15170"},
      {"unit port", "<UnitStatusPort>1.5</UnitStatusPort>", [](auto &s) { return Int(s.UnitStatusPort); }, "15172"},
      {"empty sample period", "<GRNSamplePeriod></GRNSamplePeriod>", [](auto &s) { return Int(s.GRNSamplePeriod); }, "300"},
      {"queue with a letter", "<QueueDuration>Q</QueueDuration>", [](auto &s) { return Int(s.QueueDuration); }, "-1"},
      {"queue number", "<QueueDuration>12</QueueDuration>", [](auto &s) { return Int(s.QueueDuration); }, "12"},
      {"first element of the line wins", "<WWWHost>a.example</WWWHost><URI>/x</URI>", uri, ""},
      {"and takes its value", "<WWWHost>a.example</WWWHost><URI>/x</URI>", host, "a.example"},
      {"no closing tag", "  <DBPath>/data/ORQ.FDB <!-- note", db, "/data/ORQ.FDB <!-- note"},
      {"value not trimmed", "<WWWHost> h </WWWHost>", host, " h "},
      {"element followed by a comment", "<DBPath>/d.fdb</DBPath> <!-- Eg <DBPath>x</DBPath> -->", db, "/d.fdb"},
      {"one-line comment", "<!-- <WWWHost>c</WWWHost> -->\n<URI>/u</URI>", host, ""},
      {"comment block", "<!--\n<WWWHost>c</WWWHost>\n<URI>/c</URI> -->\n<URI>/u</URI>", uri, "/u"},
      {"closing line of a block is skipped", "  <!-- start\n<WWWHost>c</WWWHost> -->", host, ""},
      {"comment mark inside a line opens nothing", "<URI>/u</URI> <!--\n<WWWHost>h</WWWHost>", host, "h"},
      {"last one wins", "<WWWHost>a</WWWHost>\n<WWWHost>b</WWWHost>", host, "b"},
      {"tags are case-sensitive", "<wwwhost>a</wwwhost>", host, ""},
      {"CR line ends", "<WWWHost>a</WWWHost>\r<URI>/u</URI>", uri, "/u"},
      {"LF line ends", "<WWWHost>a</WWWHost>\n<URI>/u</URI>", host, "a"},
      {"active host copied", "<WWWHost>a</WWWHost>", [](auto &s) { return s.WWWHostActive; }, "a"},
      {"active host kept", "<WWWHost>a</WWWHost>\n<WWWHostActive>b</WWWHostActive>",
       [](auto &s) { return s.WWWHostActive; }, "b"},
      {"heart beat y", "<PlayHeartBeat>yes</PlayHeartBeat>", beat, "True"},
      {"heart beat E", "<PlayHeartBeat>Enabled</PlayHeartBeat>", beat, "True"},
      {"heart beat t", "<PlayHeartBeat>t</PlayHeartBeat>", beat, "True"},
      {"heart beat 0", "<PlayHeartBeat>0</PlayHeartBeat>", beat, "False"},
      {"heart beat empty", "<PlayHeartBeat></PlayHeartBeat>", beat, "False"},
      {"sample since a time", "<IncidentSampleSince>06:00:00</IncidentSampleSince>",
       [](auto &s) { return FloatToStr(s.IncidentSampleSince); }, "0.25"},
      {"sample since empty", "<IncidentSampleSince></IncidentSampleSince>",
       [](auto &s) { return FloatToStr(s.IncidentSampleSince); }, "0"},
      {"an element the tool ignores takes its line", "<IncidentSamplePeriod>1</IncidentSamplePeriod><WWWHost>h</WWWHost>", host, ""},
      {"template's misspelt element is no element", "<DaysOfLogsFilesRetained>3</DaysOfLogsFilesRetained><URI>/u</URI>",
       uri, "/u"},
      {"password kept secret but read", "<ORQPagingPassword>pw</ORQPagingPassword>",
       [](auto &s) { return s.ORQPagingPassword.Reveal(); }, "pw"},
      {"database account", "<DBUserName>PELVANE</DBUserName>\n<DBPassword>d'b pw</DBPassword>",
       [](auto &s) { return s.DBUserName + "/" + s.DBPassword.Reveal(); }, "PELVANE/d'b pw"},
      {"the database path is not the password", "<DBPath>/d.fdb</DBPath>",
       [](auto &s) { return s.DBUserName + "/" + s.DBPassword.Reveal(); }, "SYSDBA/"},
  };
  // Every case rewrites the whole file and reads it from scratch, so a case sees only its own
  // text; c.Name labels the case that fails.
  for (const tCase &c : cases) {
    WriteFile(File(), c.Text);
    EXPECT_EQ(c.Field(vqx::InitORQSettings(folder_)), c.Expected) << c.Name;
  }
  // None of these cases, including the unusable ports, writes a report.
  EXPECT_TRUE(Reports().empty());
}

// Exactly one report is written. IncidentSampleSince stays 0, and the reader still takes WWWHost,
// the copied WWWHostActive and DBPath from the lines after the bad value.
TEST_F(SettingsFile, BadSampleSinceIsReportedAndTheLinesAfterItAreStillRead) {
  WriteFile(File(),
            "<xml>\r\n  <IncidentSampleSince>teatime</IncidentSampleSince>\r\n  <WWWHost>h.example</WWWHost>\r\n"
            "  <DBPath>/db/ORQ.FDB</DBPath>\r\n</xml>\r\n");
  const tORQSettings s = vqx::InitORQSettings(folder_);
  EXPECT_EQ(s.IncidentSampleSince, 0.0);
  EXPECT_EQ(s.WWWHost, "h.example");
  EXPECT_EQ(s.WWWHostActive, "h.example");
  EXPECT_EQ(s.DBPath, "/db/ORQ.FDB");
  EXPECT_FALSE(s.LoadTime.empty());
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadFile(ProgramFolder() + reports[0]);
  EXPECT_NE(report.find("<Function>ORQLib.InitORQSettings:"), std::string::npos);
  EXPECT_NE(report.find("<Notes>gkORQSettingsFile=ORQ-Settings.xml</Notes>"), std::string::npos);
  EXPECT_NE(report.find("teatime"), std::string::npos);
}

TEST_F(SettingsFile, AFolderThatCannotBeWrittenIsReported) {
  const std::string missing = folder_ + "no/such/folder/";
  // Nothing can be written to a missing folder, so no template values are read back: WWWHost stays
  // empty instead of taking the template host, and one report records the failure.
  const tORQSettings s = vqx::InitORQSettings(missing);
  EXPECT_EQ(s.WWWHost, "");
  EXPECT_EQ(Reports().size(), 1u);
}

// Times are fractions of a day (12:00 gives 0.5, 06:00 gives 0.25) and dates are whole day counts.
// The two-digit year 21 lands on the same day as 2021. Hour 25, the partial "1/2", a word and 31
// February all fail.
TEST(SettingsDates, DateTimeTexts) {
  struct {
    const char *Text;
    bool Ok;
    double Value;
  } cases[] = {
      {"00:00:00", true, 0.0},     {"12:00", true, 0.5},        {"28/10/2021", true, 44497.0},
      {"28/10/21 06:00", true, 44497.25},                       {"25:00", false, 0},
      {"1/2", false, 0},           {"noon", false, 0},          {"31/02/2021", false, 0},
  };
  for (const auto &c : cases) {
    // The starting value -7 is a marker, so a success that never writes dt fails the value check.
    TDateTime dt = -7;
    EXPECT_EQ(vqx::TryStrToDateTime(c.Text, dt), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(dt, c.Value) << c.Text;
    }
  }
}

}  // namespace
