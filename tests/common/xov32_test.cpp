/*
 * Tests the diagnostics unit: syslog line format and counter, XML exception reports and their file
 * names, the tRoutine frame that keeps CallDelta balanced, writing strings and debug traces to
 * files, diagnostic file counts, machine up-time and memory status, and UDP broadcasting from each
 * local address. The fixture empties the program folder and resets global settings, syslog and
 * beep records before each test, so names and counts start from nothing. The testsupport Env clock
 * and address list fix timestamps and sending addresses. Tests that plant special files or lower
 * descriptor limits do so inside a child process or a private network namespace.
 */
#include "common/xov32.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/netif.h"
#include "support.h"

using namespace vqx;

using testsupport::ProgramFolder;
using testsupport::ReadFile;

namespace {

class Xov32 : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.HostName = "BASE1";
    gGlobalSettings.Version = "2024.1.15.728";
    gGlobalSettings.ExceptionFileName = "";
    gGlobalSettings.SyslogCount = 0;
    testsupport::ClearSyslog();
    testsupport::ClearBeeps();
    // Removes everything in the program folder, files and folders alike, so names from earlier
    // tests cannot collide.
    for (auto &e : std::filesystem::directory_iterator(ProgramFolder())) std::filesystem::remove_all(e.path());
  }
};

std::vector<std::string> FilesMatching(const std::string &sRegex) {
  std::vector<std::string> out;
  // regex_match below needs the whole file name to match, not a part of it.
  std::regex re(sRegex);
  for (auto &e : std::filesystem::directory_iterator(ProgramFolder()))
    if (std::regex_match(e.path().filename().string(), re)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST_F(Xov32, SyslogLineFormat) {
  tSyslogRec rec;
  rec.ID = 71053;
  rec.Message = "tVQXService.ServiceExecute:100 Started";
  // A line is "<p>Name:counter message H=\"host\" (ID=nnnnn)", with the counter and the ID each
  // five digits and zero-padded. In each case here p is the padded ID's leading digit: 71053 gives
  // 7, 5003 (05003) gives 0, and 31088 gives 3.
  EXPECT_EQ("<7>VQXService:00012 tVQXService.ServiceExecute:100 Started H=\"BASE1\" (ID=71053)",
            SyslogLine(rec, 12));
  rec.ID = 5003;
  rec.Message = "x";
  EXPECT_EQ("<0>VQXService:00001 x H=\"BASE1\" (ID=05003)", SyslogLine(rec, 1));
  rec.ID = 31088;
  EXPECT_EQ("<3>VQXService:32767 x H=\"BASE1\" (ID=31088)", SyslogLine(rec, 32767));
}

TEST_F(Xov32, SyslogCounterStartsAtOneAndWrapsAfter32767) {
  tSyslogRec rec;
  rec.ID = 1090;
  rec.Message = "m";
  // Starting from a count of 0, the first line carries 00001: the counter goes up before it is
  // used.
  PostSyslogMsg(rec);
  // From 32766 the next lines carry 32767, then 00000, then 00001, so the counter runs modulo
  // 32768.
  gGlobalSettings.SyslogCount = 32766;
  PostSyslogMsg(rec);  // 32767
  PostSyslogMsg(rec);  // 0
  PostSyslogMsg(rec);  // 1
  auto lines = testsupport::SyslogLines();
  ASSERT_EQ(4u, lines.size());
  EXPECT_THAT(lines[0].Line, ::testing::StartsWith("<0>VQXService:00001 m"));
  EXPECT_THAT(lines[1].Line, ::testing::StartsWith("<0>VQXService:32767 m"));
  EXPECT_THAT(lines[2].Line, ::testing::StartsWith("<0>VQXService:00000 m"));
  EXPECT_THAT(lines[3].Line, ::testing::StartsWith("<0>VQXService:00001 m"));
  // Posting leaves CallDelta balanced at zero.
  EXPECT_EQ(0, gGlobalSettings.CallDelta.load());
}

TEST_F(Xov32, ExceptionReportFileContentAndSyslog) {
  // The up-time ticks are 10 days, 4 h, 5 min and 9 s in milliseconds, which the report shows as
  // 1w3d04h05m09s. The 123 milliseconds of the date-time appear in both the name and the DateTime
  // element.
  testsupport::Env().Clock().Set(EncodeDateTime(2024, 2, 10, 13, 22, 5, 123),
                                 ((10 * 24 + 4) * 3600 + 5 * 60 + 9) * 1000LL);
  tExceptionRec rec;
  rec.Function = "ORQLib.ParseRawTextToTask";
  rec.ClassName = "EConvertError";
  rec.Msg = "'x<y' & not a number";
  rec.Trace = 410;
  rec.CallingFunction = "tVQXService.PrintPacket:200";
  rec.Notes = "raw <page> & text";
  rec.Count = 3;
  rec.DoBeep = true;
  // {timestamp} becomes 17 digits: date and time down to the millisecond. The template's case is
  // kept, and the final name is also written back into rec.FileName.
  rec.FileName = "e!VQXSRVC-{timestamp}.XML";
  const std::string name = SaveExceptionRecAsXML(rec);

  EXPECT_EQ("e!VQXSRVC-20240210132205123.XML", name);
  EXPECT_EQ(name, rec.FileName);
  const std::string text = ReadFile(ProgramFolder() + name);
  // Each element is on its own line ending in CRLF.
  const std::string head =
      "<xml>\r\n<Exception>\r\n<DateTime>2024-02-10 13:22:05.123</DateTime>\r\n"
      "<MachineUpTime>1w3d04h05m09s</MachineUpTime>\r\n<UsedMemory>";
  ASSERT_EQ(head, text.substr(0, head.size()));
  // Function carries ":<Trace>" appended, here ":410", while Trace also has an element of its own.
  const std::string tail =
      "<SelfName>VQXService</SelfName>\r\n<Version>2024.1.15.728</Version>\r\n"
      "<Function>ORQLib.ParseRawTextToTask:410</Function>\r\n<Trace>410</Trace>\r\n"
      "<CallingFunction>tVQXService.PrintPacket:200</CallingFunction>\r\n<HostName>BASE1</HostName>\r\n"
      "<ClassName>EConvertError</ClassName>\r\n<e.Message>'x<y' & not a number</e.Message>\r\n"
      "<SQL></SQL>\r\n<Notes>raw <page> & text</Notes>\r\n<Count>3</Count>\r\n</Exception>\r\n</xml>\r\n";
  // UsedMemory varies from run to run, so only the head and the tail are compared exactly.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
  // Used memory: percentage with two decimals, then the used bytes with thousands.
  std::regex used("<UsedMemory>[0-9]+\\.[0-9]{2}% \\([0-9,]+\\) </UsedMemory>\r\n");
  EXPECT_TRUE(std::regex_search(text, used)) << text;

  auto beeps = testsupport::Beeps();
  // DoBeep gives four 50 ms beeps, each at twice the pitch of the one before.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{200, 50}, {400, 50}, {800, 50}, {1600, 50}}), beeps);
  auto lines = testsupport::SyslogLines();
  ASSERT_EQ(1u, lines.size());
  // The exception line uses ID 5003, and so begins "<0>".
  EXPECT_EQ(5003, lines[0].Rec.ID);
  EXPECT_EQ("<0>VQXService:00001 EXCEPTION: Func=ORQLib.ParseRawTextToTask Trace=410 "
            "File=\"e!VQXSRVC-20240210132205123.XML\" SelfName=VQXService Version=2024.1.15.728 "
            "H=\"BASE1\" (ID=05003)",
            lines[0].Line);
}

TEST_F(Xov32, ExceptionReportNamesAndEmptySelfName) {
  tExceptionRec rec;
  rec.Function = "xov32.X";
  // With no FileName given, the name is "E!<SelfName>-<17 digits>.xml", with a lower-case
  // extension.
  const std::string def = SaveExceptionRecAsXML(rec);
  EXPECT_TRUE(std::regex_match(def, std::regex("E!VQXService-[0-9]{17}\\.xml"))) << def;
  EXPECT_TRUE(platform::PathExists(def));
  EXPECT_TRUE(testsupport::Beeps().empty());  // DoBeep false

  // Only the first {timestamp} is filled in; the second stays as written.
  rec.FileName = "E!{selfname}-{timestamp}-{timestamp}.XML";
  const std::string once = SaveExceptionRecAsXML(rec);
  EXPECT_TRUE(std::regex_match(once, std::regex("E!VQXService-[0-9]{17}-\\{timestamp\\}\\.XML"))) << once;

  testsupport::ClearSyslog();
  // With an empty SelfName nothing is saved, logged or beeped, and "" is returned. The folder
  // still holds just the two earlier reports.
  gGlobalSettings.SelfName = "";
  tExceptionRec none;
  none.DoBeep = true;
  none.Function = "xov32.Y";
  EXPECT_EQ("", SaveExceptionRecAsXML(none));
  EXPECT_TRUE(testsupport::SyslogLines().empty());
  EXPECT_TRUE(testsupport::Beeps().empty());
  EXPECT_EQ(2u, FilesMatching("[eE]!.*").size());
}

TEST_F(Xov32, ReportsOfOneMillisecondEachKeepAFileOfTheirOwn) {
  // Seven database calls refused within one millisecond, from seven threads: seven reports.
  testsupport::Env().Clock().Set(EncodeDateTime(2024, 2, 10, 13, 22, 5, 123), 0);
  struct {
    const char *Template;
    std::string First;
  } forms[] = {{"e!VQXSRVC-{timestamp}.XML", "e!VQXSRVC-20240210132205123"},
               {"", "E!VQXService-20240210132205123"}};
  // Runs once with a template and once with the default name.
  for (const auto &form : forms) {
    std::vector<std::string> names(7);
    std::vector<std::thread> threads;
    for (int i = 0; i < 7; ++i)
      threads.emplace_back([&, i] {
        tExceptionRec rec;
        rec.Function = "taskdb.Call" + std::to_string(i);
        rec.FileName = form.Template;
        names[static_cast<size_t>(i)] = SaveExceptionRecAsXML(rec);
      });
    for (auto &t : threads) t.join();
    // The default name ends in ".xml", while the template keeps its ".XML".
    const std::string ext = std::string(form.Template).empty() ? ".xml" : ".XML";
    std::set<std::string> expected{form.First + ext};
    // Within one millisecond the first report keeps the plain name and the others take _2 to _7 in
    // some order, e.g. "E!VQXService-20240210132205123_2.xml".
    for (int i = 2; i <= 7; ++i) expected.insert(form.First + "_" + std::to_string(i) + ext);
    // Compared as sets, because the threads finish in no fixed order.
    EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end()));
    // Each file holds the report its caller was given the name of.
    for (int i = 0; i < 7; ++i)
      EXPECT_NE(ReadFile(ProgramFolder() + names[static_cast<size_t>(i)])
                    .find("<Function>taskdb.Call" + std::to_string(i) + ":0</Function>"),
                std::string::npos)
          << names[static_cast<size_t>(i)];
  }
  // The names still read as "<program>-<17 digits>" and count as reports.
  for (const std::string &name : FilesMatching("[eE]!.*"))
    EXPECT_TRUE(std::regex_match(
        name, std::regex("(e!VQXSRVC|E!VQXService)-[0-9]{17}(_[2-7])?\\.(XML|xml)")))
        << name;
  SetGlobalExceptionAndDebugFileCount();
  EXPECT_EQ(7, gGlobalSettings.ExceptionFileCount.load());  // the "e!" ones are the service's own
}

// A FIFO, folder or socket planted under the name of a log, a trace or a file the program
// reads: nothing waits on it (each case runs in a child an alarm ends), nothing is written or
// read, the entry stays, and one syslog line per name says so however often it is met.
TEST_F(Xov32, AFifoOrOtherSpecialFileUnderTheNameOfAProgramFileIsRefusedAndSaidOnce) {
  // Each use returns its result as text, compared with the refused value. Three kinds times four
  // uses make twelve cases.
  const struct {
    const char *Name;
    std::function<std::string(const std::string &)> Use;  // the outcome, for the record
    std::string Refused;
  } uses[] = {
      {"VQXSRVC-EventLog-Thu.txt",
       [](const std::string &n) {
         return std::to_string(SaveStringToFile("line\r\n", n, true, "t"));
       },
       "-5"},
      {"VQXSRVC-UDPListen.txt",
       [](const std::string &n) {
         return std::to_string(SaveStringToFile("page\r\n", n, false, "t"));
       },
       "-5"},
      {"D!VQXService-ORQLib.ParseRawTextToGRNPage.txt",
       [](const std::string &) {
         return std::to_string(WriteDebugTrace(DebugTraceFileName("ORQLib.ParseRawTextToGRNPage"),
                                               "trace", true, true));
       },
       "-5"},
      {"Suburbs.xml",
       [](const std::string &n) {
         std::string d;
         return platform::ReadWholeFile(n, d) ? "read" : "refused";
       },
       "refused"},
  };
  int n = 0;
  for (const char *kind : {"FIFO", "folder", "socket"}) {
    for (const auto &u : uses) {
      const std::string sCase = std::string(u.Name) + " as a " + kind;
      const std::string folder = testsupport::MakeFolder("f" + std::to_string(++n));
      // Each case gets a fresh folder as the program folder, so the names the uses pass resolve
      // there and no planted entry survives into the next case.
      platform::SetProgramFolder(folder);
      const std::string path = folder + u.Name;
      // RunInChild returns the text this lambda builds. alarm(10) ends a child blocked on a FIFO
      // after ten seconds instead of hanging the run.
      const std::string faults = testsupport::RunInChild([&]() -> std::string {
        alarm(10);
        std::string out;
        bool ok = false;
        if (std::string(kind) == "FIFO") ok = mkfifo(path.c_str(), 0644) == 0;
        if (std::string(kind) == "folder") ok = mkdir(path.c_str(), 0755) == 0;
        if (std::string(kind) == "socket") {
          sockaddr_un a{};
          a.sun_family = AF_UNIX;
          // sun_path has a fixed size. strncpy copies at most its size minus one byte, so the
          // zeroed last byte stays as the terminator.
          std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
          const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
          ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        if (!ok) return "cannot plant";
        // symlink_status does not follow links, so the planted entry's own type is recorded and
        // compared afterwards.
        const auto kindBefore = std::filesystem::symlink_status(path).type();
        testsupport::ClearSyslog();
        for (int i = 0; i < 3; ++i)
          if (const std::string r = u.Use(u.Name); r != u.Refused) out += "outcome " + r + "; ";
        if (std::filesystem::symlink_status(path).type() != kindBefore) out += "entry changed; ";
        int iSaid = 0;
        for (const auto &l : testsupport::SyslogLines())
          iSaid += l.Rec.ID == kNotPlainFileSyslogID &&
                   l.Line.find("\"" + path + "\" is no plain file") != std::string::npos;
        if (iSaid != 1) out += "said " + std::to_string(iSaid) + " times; ";
        return out;
      });
      EXPECT_EQ(faults, "") << sCase;
    }
  }
}

TEST_F(Xov32, ALinkPlantedUnderTheNameOfADiagnosticFileIsNeverWrittenThrough) {
  testsupport::Env().Clock().Set(EncodeDateTime(2024, 10, 3, 14, 5, 0, 0), 0);
  // A file beside the program folder, such as one only its owner may change.
  const std::string sOutsideFolder =
      ProgramFolder().substr(0, ProgramFolder().size() - 1) + "-outside/";
  std::filesystem::create_directories(sOutsideFolder);
  const std::string outside = sOutsideFolder + "secret.txt";
  struct {
    const char *Kind;
    std::string Name;                    // planted as a link to the file outside
    std::function<std::string()> Write;  // what the program writes; the name written, if any
    std::string Written;                 // where the bytes went instead ("" nowhere)
  } cases[] = {
      {"event log line", "VQXSRVC-EventLog-Thu.txt",
       [] {
         return std::to_string(SaveStringToFile("line\r\n", "VQXSRVC-EventLog-Thu.txt", true, "t"));
       },
       ""},
      {"unknown-suburb page", "U!20241003-INC0042.TXT",
       [] {
         return std::to_string(SaveStringToFile("page", "U!20241003-INC0042.TXT", false, "t"));
       },
       ""},
      {"debug trace", "D!VQXService-ORQLib.ParseRawTextToGRNPage.txt",
       [] {
         return std::to_string(WriteDebugTrace(DebugTraceFileName("ORQLib.ParseRawTextToGRNPage"),
                                               "trace", true, true));
       },
       ""},
      {"exception report", "E!VQXService-20241003140500000.xml",
       [] {
         tExceptionRec rec;
         rec.Function = "xov32.Planted";
         return SaveExceptionRecAsXML(rec);
       },
       "E!VQXService-20241003140500000_2.xml"},
      {"file saved whole", "Pelvane-VERSION.TXT",
       [] {
         return std::to_string(
             platform::WriteFileAtomic("Pelvane-VERSION.TXT", "2024.1.15.728", 0644, false));
       },
       "Pelvane-VERSION.TXT"},
  };
  for (const auto &c : cases) {
    // The target is rewritten for each case, so a write through an earlier link cannot hide.
    testsupport::WriteFile(outside, "root-only text");
    const std::string link = ProgramFolder() + c.Name;
    // create_symlink fails on an existing name, so any entry there is removed first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(outside, link);
    testsupport::ClearSyslog();
    const std::string result = c.Write();
    // The target's text must be unchanged in every case.
    EXPECT_EQ(ReadFile(outside), "root-only text") << c.Kind;
    if (c.Written.empty()) {
      EXPECT_EQ(result, "-5") << c.Kind;
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.Kind;
      // Said once in the syslog, naming the file.
      int iSaid = 0;
      for (const auto &l : testsupport::SyslogLines())
        iSaid += l.Rec.ID == kLinkedFileSyslogID &&
                 l.Line.find(c.Name + "\" is a symbolic link") != std::string::npos;
      EXPECT_EQ(iSaid, 1) << c.Kind;
      c.Write();
      // The count held 1 for the line naming this file. Subtracting every line with the ID leaves
      // 0 only if the second attempt added no line.
      for (const auto &l : testsupport::SyslogLines()) iSaid -= l.Rec.ID == kLinkedFileSyslogID;
      EXPECT_EQ(iSaid, 0) << c.Kind << ": said again";
    } else {
      const std::string written = ProgramFolder() + c.Written;
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(written)))
          << c.Kind;
      // The regular file holds the program's own bytes, not the target's.
      EXPECT_NE(ReadFile(written), "root-only text") << c.Kind;
      EXPECT_FALSE(ReadFile(written).empty()) << c.Kind;
    }
  }
  // No temporary file is left beside them.
  EXPECT_TRUE(FilesMatching("\\..*").empty());
  std::filesystem::remove_all(sOutsideFolder);
}

TEST_F(Xov32, RoutineFrameBalancesCallDeltaAndReports) {
  const int32_t before = gGlobalSettings.CallDelta.load();
  auto routine = [](bool bThrow) -> int {
    // R counts CallDelta up while it lives and down when it is destroyed. Step sets the number
    // TraceText shows after the name.
    tRoutine R("ORQLib.Sample", true);
    try {
      R.Step(200);
      EXPECT_EQ("ORQLib.Sample:200", R.TraceText());
      if (bThrow) throw EVQXError("bad input", "EConvertError");
      return 0;
    } catch (const std::exception &e) {
      R.Step(3000);
      // Writes a report whose Function is "<name>:<last step>", with the given caller and notes.
      R.Report(e, "Caller.Routine:110", "notes");
      return -1;
    }
  };
  EXPECT_EQ(0, routine(false));
  EXPECT_EQ(before, gGlobalSettings.CallDelta.load());
  EXPECT_EQ(-1, routine(true));
  EXPECT_EQ(before, gGlobalSettings.CallDelta.load());
  // An exception that leaves the routine still counts down.
  try {
    tRoutine R("ORQLib.Leaks", true);
    // CallDelta is one up while R is alive.
    EXPECT_EQ(before + 1, gGlobalSettings.CallDelta.load());
    throw std::runtime_error("out");
  } catch (...) {
  }
  // The destructor ran during unwinding, so CallDelta is back where it started.
  EXPECT_EQ(before, gGlobalSettings.CallDelta.load());

  auto files = FilesMatching("E!VQXService-.*\\.xml");
  // Only the call that reported wrote a report file.
  ASSERT_EQ(1u, files.size());
  const std::string text = ReadFile(ProgramFolder() + files[0]);
  EXPECT_NE(std::string::npos, text.find("<Function>ORQLib.Sample:3000</Function>"));
  EXPECT_NE(std::string::npos, text.find("<ClassName>EConvertError</ClassName>"));
  EXPECT_NE(std::string::npos, text.find("<CallingFunction>Caller.Routine:110</CallingFunction>"));
  auto lines = testsupport::SyslogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_THAT(lines[0].Line, ::testing::HasSubstr("EXCEPTION: Func=ORQLib.Sample Trace=3000 File=\"E!VQXService-"));
}

TEST_F(Xov32, ReportAboutAFailingReportNestsOnceAtMost) {
  // The speaker fails every time: the report about that failure fails the same way, and the
  // chain must stop after one further report instead of recursing.
  int calls = 0;
  // Every beep throws, so each report that beeps fails.
  testsupport::Env().Beeper().SetAction([&calls](int, int) {
    ++calls;
    throw std::runtime_error("speaker gone");
  });
  tExceptionRec rec;
  rec.Function = "xov32.Z";
  rec.DoBeep = true;
  EXPECT_EQ("", SaveExceptionRecAsXML(rec));
  // The recording beeper is put back before the checks, so later beeps no longer throw.
  testsupport::InstallRecordingBeeper();
  // Two beep attempts: one for the first report and one for the report about its failure, and then
  // the chain stops.
  EXPECT_EQ(2, calls);
  auto files = FilesMatching("E!VQXService-.*\\.xml");
  ASSERT_GE(files.size(), 1u);  // both may share one millisecond and so one name
  bool bInner = false;
  for (const auto &f : files)
    bInner |= ReadFile(ProgramFolder() + f).find("<Function>xov32.SaveExceptionRecAsXML:500</Function>") !=
              std::string::npos;
  EXPECT_TRUE(bInner);
  EXPECT_EQ(0, gGlobalSettings.CallDelta.load());
}

TEST_F(Xov32, ReportIntoAnUnwritableFolderIsLostQuietly) {
  // "blocker" is a plain file, so no file can be created under "blocker/".
  testsupport::WriteFile(ProgramFolder() + "blocker", "x");
  platform::SetProgramFolder(ProgramFolder() + "blocker/");
  tExceptionRec rec;
  rec.Function = "xov32.Z";
  // A name is still returned, though nothing could be written there.
  EXPECT_FALSE(SaveExceptionRecAsXML(rec).empty());
  // Points back to the real folder so the check below looks there.
  platform::SetProgramFolder(ProgramFolder());
  EXPECT_TRUE(FilesMatching("E!.*").empty());
  EXPECT_EQ(0, gGlobalSettings.CallDelta.load());
}

TEST_F(Xov32, SaveStringToFile) {
  const std::string f = ProgramFolder() + "out.txt";
  // Returns 0 when written, -1 for empty text (the file is left as it was), and -5 when the file
  // cannot be opened, as in a missing folder. Append true adds to the file; false replaces it.
  EXPECT_EQ(0, SaveStringToFile("one\r\n", f, false, "t"));
  EXPECT_EQ(0, SaveStringToFile("two", f, true, "t"));
  EXPECT_EQ("one\r\ntwo", ReadFile(f));
  EXPECT_EQ(-1, SaveStringToFile("", f, false, "t"));
  EXPECT_EQ("one\r\ntwo", ReadFile(f));
  EXPECT_EQ(0, SaveStringToFile("new", f, false, "t"));
  EXPECT_EQ("new", ReadFile(f));
  // Appending to a file that does not yet exist creates it.
  EXPECT_EQ(0, SaveStringToFile("x", ProgramFolder() + "fresh.txt", true, "t"));
  EXPECT_EQ("x", ReadFile(ProgramFolder() + "fresh.txt"));
  EXPECT_EQ(-5, SaveStringToFile("x", ProgramFolder() + "no/such/folder.txt", false, "t"));
  // An existing file is found whatever the case of the name given.
  EXPECT_EQ(0, SaveStringToFile("!", ProgramFolder() + "OUT.TXT", true, "t"));
  EXPECT_EQ("new!", ReadFile(f));
  // The existing "out.txt" was written, and no second file was made under the other case.
  EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "OUT.TXT"));
}

TEST_F(Xov32, SaveStringToFileConcurrentAppendsNeverInterleave) {
  const std::string f = ProgramFolder() + "log.txt";
  // 8 threads times 300 lines, each 200 letters plus CRLF (202 bytes), make 484,800 bytes.
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &f] {
      const std::string line = std::string(200, static_cast<char>('a' + t)) + "\r\n";
      for (int i = 0; i < kLines; ++i) SaveStringToFile(line, f, true, "t");
    });
  }
  for (auto &th : threads) th.join();
  const std::string text = ReadFile(f);
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines * 202), text.size());
  std::vector<int> counts(kThreads, 0);
  // Steps through the text one record at a time, and each record must be one thread's line, whole.
  for (size_t p = 0; p < text.size(); p += 202) {
    const char c = text[p];
    ASSERT_GE(c, 'a');
    ASSERT_LT(c, 'a' + kThreads);
    ASSERT_EQ(std::string(200, c) + "\r\n", text.substr(p, 202)) << "at " << p;
    ++counts[c - 'a'];
  }
  for (int n : counts) EXPECT_EQ(kLines, n);
}

TEST_F(Xov32, DiagnosticFileCounts) {
  // Seeded with 9 so that the 0 below shows the count is recomputed and not added to.
  gGlobalSettings.ExceptionFileCount = 9;
  SetGlobalExceptionAndDebugFileCount();
  EXPECT_EQ(0, gGlobalSettings.ExceptionFileCount.load());
  EXPECT_EQ(0, gGlobalSettings.DebugFileCount.load());
  EXPECT_EQ(0, gGlobalSettings.UnknownSuburbFileCount.load());
  // Three "E!"/"e!" reports, one "D!" trace and three "U!" files are counted. "X!other",
  // "E-not.txt", a bare "E!" and the folder "E!folder" count for nothing.
  for (const char *name : {"E!Pelvane-1.XML", "E!Pelvane-2.XML", "e!VQXSRVC-3.XML", "D!VQXService-a.txt",
                           "U!x.txt", "U!y.txt", "U!z.txt", "X!other", "E-not.txt", "E!"})
    testsupport::WriteFile(ProgramFolder() + name, "x");
  std::filesystem::create_directory(ProgramFolder() + "E!folder");
  SetGlobalExceptionAndDebugFileCount();
  EXPECT_EQ(3, gGlobalSettings.ExceptionFileCount.load());
  EXPECT_EQ(1, gGlobalSettings.DebugFileCount.load());
  EXPECT_EQ(3, gGlobalSettings.UnknownSuburbFileCount.load());
}

// Milliseconds are dropped: 59999 shows 59 s. For 4294968296 ms, that is 4294968 s: 49 days (7w0d)
// take 4233600 s, and the remaining 61368 s are 17 h, 2 min and 48 s.
TEST_F(Xov32, MachineUpTimeText) {
  struct Case {
    int64_t ticks;
    const char *text;
  } cases[] = {
      {0, "0w0d00h00m00s"},
      {((10 * 24 + 4) * 3600 + 5 * 60 + 9) * 1000LL + 999, "1w3d04h05m09s"},
      {59999, "0w0d00h00m59s"},
      // Past 2^32 ms (49.7 days) the count goes on.
      {4294967296LL + 1000, "7w0d17h02m48s"},
  };
  for (const auto &c : cases) {
    // The second argument is the tick count MachineUpTime reads, which it also returns in Ticks.
    testsupport::Env().Clock().Set(45000.0, c.ticks);
    tMachineUpTime up;
    MachineUpTime(up);
    EXPECT_EQ(c.text, up.AsString);
    EXPECT_EQ(c.ticks, up.Ticks);
  }
  testsupport::Env().Clock().Set(45000.0, 36 * 3600 * 1000LL);
  tMachineUpTime up;
  MachineUpTime(up);
  // Days is fractional: 36 hours give 1.5.
  EXPECT_DOUBLE_EQ(1.5, up.Days);
}

TEST_F(Xov32, MemoryStatusHasRealValues) {
  tMemoryStatusRec m;
  // Reads the live machine, so only relations between the values are checked.
  GetMemoryStatus(m);
  ASSERT_TRUE(m.Valid);
  EXPECT_GT(m.TotalPhys, 64ULL << 20);
  EXPECT_GT(m.AvailPhys, 0ULL);
  EXPECT_LE(m.AvailPhys, m.TotalPhys);
  // Used physical memory is exactly total minus available.
  EXPECT_EQ(m.TotalPhys - m.AvailPhys, m.UsedPhys);
  EXPECT_GE(m.TotalPageFile, m.TotalPhys);
  EXPECT_GT(m.UsedVirtual, 0ULL);
  EXPECT_GT(m.PercentAvailPhys, 0.0);
  EXPECT_LE(m.PercentAvailPhys, 100.0);
  // PercentAvailVirtual is computed from AvailVirtual and TotalVirtual, within rounding.
  EXPECT_NEAR(100.0 * static_cast<double>(m.AvailVirtual) / static_cast<double>(m.TotalVirtual),
              m.PercentAvailVirtual, 1e-9);
}

TEST_F(Xov32, DebugTraceFiles) {
  // The name is "D!<SelfName>-<routine>.txt".
  EXPECT_EQ("D!VQXService-ORQLib.ParseRawTextToGRNPage.txt",
            DebugTraceFileName("ORQLib.ParseRawTextToGRNPage"));
  testsupport::Env().Clock().Set(EncodeDateTime(2024, 1, 2, 3, 4, 5, 6), 0);
  const std::string name = DebugTraceFileName("tVQXService.ServiceExecute");
  // The expected text shows the third argument appends and the fourth puts "hh:nn:ss.zzz " in
  // front, here "03:04:05.006 first". Each entry ends with CRLF.
  WriteDebugTrace(name, "first", false, true);
  WriteDebugTrace(name, "second", true, false);
  EXPECT_EQ("03:04:05.006 first\r\nsecond\r\n", ReadFile(ProgramFolder() + name));
  // Without append the file is replaced.
  WriteDebugTrace(name, "again", false, false);
  EXPECT_EQ("again\r\n", ReadFile(ProgramFolder() + name));
}

// ---------------------------------------------------------------------------------------------
// Broadcast: the real sending code, run in a private network namespace where only "lo" exists.

TEST_F(Xov32, BroadcastFromEveryLocalAddressInPrivateNetwork) {
  const std::string out = testsupport::InPrivateNetwork([] {
    std::string r;
    // The production address list leaves loopback out: inside this namespace it is empty.
    r += "system=" + std::to_string(platform::SystemIPv4Addresses(false).size()) + "\n";
    testsupport::Env().Net().SetBroadcastTarget("255.255.255.255");
    testsupport::Env().Net().SetAddresses({"127.0.0.1", "127.0.0.2"});
    int fd = testsupport::BoundUdpReceiver("0.0.0.0", 5140);
    // Port 0 returns 0 and sends nothing, so the two datagrams received come from the port 5140
    // call.
    r += "rc0=" + std::to_string(BroadcastUDPPacket("hello", 0)) + "\n";
    r += "rc=" + std::to_string(BroadcastUDPPacket("hello", 5140)) + "\n";
    r += testsupport::ReceiveDatagrams(fd, 2);
    close(fd);
    // Syslog lines go to port 514 the same way.
    int sfd = testsupport::BoundUdpReceiver("0.0.0.0", 514);
    gGlobalSettings.SelfName = "Pelvane";
    gGlobalSettings.HostName = "H";
    gGlobalSettings.SyslogCount = 0;
    tSyslogRec rec;
    rec.ID = 71090;
    rec.Message = "ORQLib.ParseRawTextToTask:110 x=1";
    // The syslog line goes to port 514, one datagram from each local address.
    PostSyslogMsg(rec);
    r += testsupport::ReceiveDatagrams(sfd, 2);
    close(sfd);
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(
      "system=0\nrc0=0\nrc=0\n127.0.0.1|hello\n127.0.0.2|hello\n"
      "127.0.0.1|<7>Pelvane:00001 ORQLib.ParseRawTextToTask:110 x=1 H=\"H\" (ID=71090)\n"
      "127.0.0.2|<7>Pelvane:00001 ORQLib.ParseRawTextToTask:110 x=1 H=\"H\" (ID=71090)\n",
      out);
}

// The sender keeps one socket for all the local addresses: the lines follow every change of the
// addresses, each from its address, a process in another network sends from its own, and a
// machine with more addresses than the process may have descriptors gets every line from each.
TEST_F(Xov32, SyslogLinesGoOutFromEachAddressAfterItsAddressesChange) {
  // A socket kept in this process, on the machine's loopback.
  const int port = testsupport::FreePort(false);
  const int here = testsupport::BoundUdpReceiver("127.0.0.1", port);
  ASSERT_GE(here, 0);
  testsupport::Env().Net().SetAddresses({"127.0.0.1"});
  testsupport::Env().Net().SetBroadcastTarget("127.0.0.1");
  // Outside the namespace one line leaves from 127.0.0.1. The expected text below notes that this
  // leaves the sender a kept socket, which the namespace process then replaces.
  EXPECT_EQ(0, BroadcastUDPPacket("here", port));
  EXPECT_EQ("127.0.0.1|here\n", testsupport::ReceiveDatagrams(here, 1));
  close(here);

  const std::string out = testsupport::InPrivateNetwork([] {
    std::string r;
    // Counts this process's descriptors, so "sockets 0" means a round of posting left no
    // descriptor open beyond those there before it.
    const auto openFds = [] {
      return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                           std::filesystem::directory_iterator{});
    };
    gGlobalSettings.SelfName = "VQXSrvc";
    gGlobalSettings.HostName = "H";
    gGlobalSettings.SyslogCount = 0;
    const int fd = testsupport::BoundUdpReceiver("0.0.0.0", 514);
    // Sets the addresses, posts iLines lines, receives one datagram per line per address, and
    // reduces them to the distinct source addresses.
    const auto post = [&](const std::vector<std::string> &Addresses, int iLines) {
      testsupport::Env().Net().SetAddresses(Addresses);
      const auto before = openFds();
      for (int i = 0; i < iLines; ++i) {
        tSyslogRec rec;
        rec.ID = 70001;
        rec.Message = "line " + std::to_string(i);
        PostSyslogMsg(rec);
      }
      std::string got =
          testsupport::ReceiveDatagrams(fd, iLines * static_cast<int>(Addresses.size()));
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = got.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(got.substr(0, got.find('|', at)).substr(at));
      std::sort(lines.begin(), lines.end());
      lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
      r += std::to_string(lines.size()) + " from";
      // Sources are listed only for small rounds. The 1200-address round gives just "1200 from".
      if (lines.size() <= 4)
        for (const std::string &l : lines) r += " " + l;
      r += ", sockets " + std::to_string(openFds() - before) + "\n";
    };
    testsupport::Env().Net().SetBroadcastTarget("255.255.255.255");
    post({"127.0.0.1", "127.0.0.2"}, 5);
    post({"127.0.0.2", "127.0.0.3"}, 5);
    post({"127.0.0.3"}, 5);
    // A round that fails (a network this one does not reach), then the lines go out again.
    testsupport::Env().Net().SetBroadcastTarget("10.9.8.7");
    tSyslogRec rec;
    rec.ID = 70001;
    rec.Message = "lost";
    PostSyslogMsg(rec);
    testsupport::Env().Net().SetBroadcastTarget("255.255.255.255");
    post({"127.0.0.3", "127.0.0.1"}, 5);
    // 1200 addresses with 64 descriptors allowed.
    std::vector<std::string> many;
    for (int i = 0; i < 1200; ++i)
      many.push_back("127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200));
    // An 8 MiB receive buffer is forced so that 1200 datagrams can queue without loss before they
    // are read.
    const int rcvbuf = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    // 64 descriptors, far fewer than the 1200 addresses.
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot set the limit");
    post(many, 1);
    // No descriptor left to be had: the kept socket still takes the lines out.
    const int next = dup(0);
    close(next);
    const rlimit none{static_cast<rlim_t>(next), 64};
    if (next < 0 || setrlimit(RLIMIT_NOFILE, &none) != 0) return std::string("cannot set it");
    testsupport::Env().Net().SetAddresses({"127.0.0.1", "127.0.0.2"});
    tSyslogRec last;
    last.ID = 70001;
    last.Message = "no descriptor left";
    PostSyslogMsg(last);
    const std::string got = testsupport::ReceiveDatagrams(fd, 2);
    for (const char *from : {"127.0.0.1|", "127.0.0.2|"})
      r += got.find(std::string(from) + "<7>VQXSrvc:") != std::string::npos ? "" : "lost ";
    close(fd);
    return r;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(
      // The first round closes the copy of the socket this process had kept, and makes its own.
      "2 from 127.0.0.1 127.0.0.2, sockets 0\n"
      "2 from 127.0.0.2 127.0.0.3, sockets 0\n"
      "1 from 127.0.0.3, sockets 0\n"
      "2 from 127.0.0.1 127.0.0.3, sockets 0\n"
      "1200 from, sockets 0\n",
      out);
}

TEST_F(Xov32, BroadcastFailureGivesMinusTwo) {
  testsupport::Env().Net().SetAddresses({"192.0.2.77"});
  EXPECT_EQ(-2, BroadcastUDPPacket("x", 9));  // an address this machine does not have cannot be bound
  // With an empty address list there is nothing to send, and the result is 0.
  testsupport::Env().Net().SetAddresses({});
  EXPECT_EQ(0, BroadcastUDPPacket("x", 9));
}
