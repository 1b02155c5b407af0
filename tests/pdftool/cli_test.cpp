// The command line of the built program, run as a table in a temporary program folder inside a
// private network namespace: a local HTTP server on 127.0.0.1:80 plays the maker's web host, and
// the program's syslog broadcasts are captured on 0.0.0.0:514 (a veth pair gives the namespace
// an address to send from; nothing leaves it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>

#include "dbfixture.h"
#include "httpstub.h"
#include "platform/fs.h"
#include "sheettest.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The one page text most cases give the program; the expected names below, such as
// TASK-20241003-S0042.PDF, are what the program makes from it, and "another unit's page" swaps its
// last field for "PZD20_".
constexpr const char *kPage =
    "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";

// The result of one run. Skipped is set when the namespace could not get its veth pair, and Exit
// stays -1 unless the program ended by exiting. Out holds stdout and stderr together, in the order
// they arrived.
struct tRun {
  bool Skipped = false;
  int Exit = -1;
  std::string Out;
  std::string Syslog;  // one datagram a line
};

// What the namespace's web host does with the version request.
enum class tWeb { None, Newer, Same, Stall };

// Splits a dotted four-part version into the XML fields the web stub answers with, and any part
// that is missing stays 0. For example, "2024.2.0.0" gives major 2024, minor 2, release 0 and
// build 0, which is newer than the program's 2024.1.15.728.
std::string VersionDocument(const char *sVersion) {
  int a = 0, b = 0, c = 0, d = 0;
  std::sscanf(sVersion, "%d.%d.%d.%d", &a, &b, &c, &d);
  return "<major>" + std::to_string(a) + "</major><minor>" + std::to_string(b) + "</minor><release>" +
         std::to_string(c) + "</release><build>" + std::to_string(d) + "</build>";
}

// Where the program's standard output goes.
enum class tStdout { Pipe, Full, ClosedPipe, Terminal };

// Runs the program (copied into sFolder) with its arguments and waits at most 60 s.
std::string Spawn(const std::string &sFolder, const std::vector<std::string> &Args, tStdout Out, int &iExit) {
  // p collects the output. gone's read end is closed at once, so a child writing to gone's write
  // end writes into a pipe with no reader, which is the ClosedPipe case.
  int p[2], gone[2];
  if (pipe(p) != 0 || pipe(gone) != 0) return {};
  close(gone[0]);  // nobody reads this one
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is redirected by Out; /dev/full makes every write to it fail for lack of
  // space.
  if (Out == tStdout::Full)
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
  else if (Out == tStdout::ClosedPipe)
    posix_spawn_file_actions_adddup2(&fa, gone[1], 1);
  else
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  // Standard error always goes to the collecting pipe, even when stdout is sent to /dev/full or
  // the readerless pipe, so the error messages of those runs are still captured.
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  // After the dup2 steps, the child closes p's read end and gone's write end, so it keeps neither
  // of them beside its fds 1 and 2.
  posix_spawn_file_actions_addclose(&fa, p[0]);
  posix_spawn_file_actions_addclose(&fa, gone[1]);
  // The program runs from its copy in the test folder, and argv[0] is that full path.
  std::vector<std::string> argv = {sFolder + "Pelvane"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  // Each argument is wrapped in single quotes to form the command line that script runs. For
  // example, {kPage, "ignored"} becomes '<folder>Pelvane' '<page>' 'ignored'.
  if (Out == tStdout::Terminal) {
    // script(1) gives the program a terminal and copies what it shows.
    std::string line = "'" + argv[0] + "'";
    for (size_t i = 1; i < argv.size(); ++i) line += " '" + argv[i] + "'";
    // -q keeps script quiet, -f flushes at once, -e returns the child's exit code and -c gives the
    // command. The transcript goes to /dev/null because what the program shows already arrives on
    // script's stdout.
    argv = {"/usr/bin/script", "-qfec", line, "/dev/null"};
  }
  std::vector<char *> cargv;
  for (auto &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The child gets this single variable as its whole environment, so nothing from the test's own
  // environment reaches it. The Stall case's 4000 ms hold is longer than this value.
  std::string env0 = "PELVANE_UPDATE_TIMEOUT_MS=1000";
  std::vector<char *> cenv = {env0.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn does no PATH search, so cargv[0] must be a path; this is why script is named as
  // /usr/bin/script.
  const int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write ends so that read returns 0 once the child has closed its own.
  close(p[1]);
  close(gone[1]);
  std::string out;
  // On spawn failure iExit keeps the caller's value and the text "spawn failed" is returned in
  // place of the output.
  if (rc != 0) {
    close(p[0]);
    return "spawn failed";
  }
  // A poll timeout just loops again. Reading ends at end of file, on a read error, or when 60 s
  // have passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd q{p[0], POLLIN, 0};
    if (poll(&q, 1, 200) <= 0) continue;
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  int status = 0;
  // A child that has not ended when reading stops is killed and then reaped, so no run outlives
  // the 60 s limit.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A child ended by a signal, including the kill above, gives -1, which no test expects.
  iExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Collects the syslog datagrams, each recv taking one datagram of at most 2048 bytes, and puts one
// per line. It stops at the first 100 ms with nothing new or after 200 datagrams.
std::string Drain(int fd) {
  std::string got;
  for (int i = 0; i < 200; ++i) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 100) <= 0) break;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    got += "\n";
  }
  return got;
}

// Each test gets a new folder holding a copy of the program, the three reference lists, two
// pictures and settings that name no database.
class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = testsupport::MakeFolder("prog");
    fs::copy_file(VQX_PELVANE, folder_ + "Pelvane", fs::copy_options::overwrite_existing);
    const std::string lists = std::string(VQX_FIXTURES) + "/tasklib/parser/";
    fs::copy_file(lists + "Suburbs.xml", folder_ + "Suburbs.xml");
    fs::copy_file(lists + "ORQUnits.xml", folder_ + "ORQUnits.xml");
    fs::copy_file(lists + "TaskTypes.xml", folder_ + "TaskTypes.xml");
    WriteFile(folder_ + "QR-20241003-S0042.JPG", sheettest::Picture(90, 90));
    WriteFile(folder_ + "Zellico.jpg", sheettest::Picture(240, 100));
    Settings("");
  }
  void Settings(const std::string &sDBPath) {
    WriteFile(folder_ + "ORQ-Settings.xml", "<xml>\r\n <GlobalSettings>\r\n  <DBPath>" + sDBPath +
                                                "</DBPath>\r\n  <WWWHost>127.0.0.1</WWWHost>\r\n </GlobalSettings>\r\n"
                                                "</xml>\r\n");
  }

  // The servers, the run and the syslog capture all happen inside the namespace callback, which
  // hands back one string: the exit code, a newline, the output, the byte 0x1e and then the
  // syslog. For example, "0\n...\x1e<5>..." gives Exit 0.
  tRun Run(const std::vector<std::string> &Args, tWeb Web = tWeb::None, tStdout Out = tStdout::Pipe,
           bool bListServer = false) {
    const std::string folder = folder_;
    const std::string s = testsupport::InPrivateNetwork([&]() -> std::string {
      // An address to broadcast from, on a veth pair that exists only in this namespace.
      if (std::system("ip link add vqx0 type veth peer name vqx1 && ip addr add 192.0.2.1/24 dev vqx0 && "
                      "ip link set vqx0 up && ip link set vqx1 up") != 0)
        return "SKIP";
      // The syslog receiver is bound before the program starts, so a broadcast sent early in the
      // run is not lost.
      const int sys = testsupport::BoundUdpReceiver("0.0.0.0", 514);
      std::unique_ptr<httpstub::tServer> web;
      // With tWeb::None no server listens on port 80, so the version request is refused; the
      // "refused" case expects one report from that. Stall holds the connection for 4000 ms
      // without answering.
      if (Web != tWeb::None)
        web = std::make_unique<httpstub::tServer>("127.0.0.1", 80, [Web](const std::string &) {
          if (Web == tWeb::Stall) return httpstub::tAnswer{"", 4000};
          return httpstub::tAnswer{
              httpstub::Response(200, VersionDocument(Web == tWeb::Newer ? "2024.2.0.0" : "2024.1.15.728"))};
        });
      // The maker's reference-file server: each list between "<SOF>" and "<EOF>".
      std::unique_ptr<httpstub::tServer> lists;
      // The list server reads a request up to its first CRLF, which is the end marker given below,
      // and takes that first line as the list name. A name that is neither SUBURBS.XML nor
      // ORQUNITS.XML gets TaskTypes.xml.
      if (bListServer)
        lists = std::make_unique<httpstub::tServer>(
            "127.0.0.1", 15170,
            [](const std::string &req) {
              const std::string name = req.substr(0, req.find("\r\n"));
              const std::string dir = std::string(VQX_FIXTURES) + "/tasklib/parser/";
              const std::string file = name == "SUBURBS.XML" ? "Suburbs.xml" : name == "ORQUNITS.XML" ? "ORQUnits.xml"
                                                                                                      : "TaskTypes.xml";
              return httpstub::tAnswer{"<SOF>\r\n" + ReadFile(dir + file) + "<EOF>\r\n"};
            },
            "\r\n");
      int iExit = -1;
      const std::string out = Spawn(folder, Args, Out, iExit);
      // The 0x1e byte separates the output from the syslog, so Out is taken as everything up to
      // the first such byte.
      return std::to_string(iExit) + "\n" + out + "\x1e" + Drain(sys);
    });
    tRun r;
    if (s == "SKIP") {
      r.Skipped = true;
      return r;
    }
    const size_t nl = s.find('\n');
    const size_t rs = s.find('\x1e');
    r.Exit = std::stoi(s.substr(0, nl));
    r.Out = s.substr(nl + 1, rs - nl - 1);
    r.Syslog = s.substr(rs + 1);
    // Every run, whatever its case, must leave the version file holding the program's version.
    EXPECT_EQ(ReadFile(folder_ + "Pelvane-VERSION.TXT"), "2024.1.15.728");
    return r;
  }
  // The reports are the folder's entries whose names match "E!*".
  std::vector<std::string> Reports() const { return platform::ListByPattern(folder_, "E!*"); }

  std::string folder_;
};

// Declares r and skips the test when the namespace is not available. Inside a loop, GTEST_SKIP
// returns from the whole test, so the remaining cases do not run.
#define RUN_OR_SKIP(r, ...)                                                   \
  const tRun r = Run(__VA_ARGS__);                                            \
  if (r.Skipped) GTEST_SKIP() << "no private network namespace on this machine"

// Replaces the run-dependent parts (times, durations, dates) so the output compares as text.
std::string Plain(std::string s) {
  // "(D=1,234ms" becomes "(D=#ms" and "(56ms.)" becomes "(#ms.)"; commas are allowed as thousands
  // separators.
  s = std::regex_replace(s, std::regex("\\(D=[0-9,]+ms"), "(D=#ms");
  s = std::regex_replace(s, std::regex("\\([0-9,]+ms\\.\\)"), "(#ms.)");
  return s;
}

// Watches a folder: the names of its entries that were opened, created, written, renamed in or
// out, changed or deleted since the watch began.
class tFolderWatch {
public:
  // The descriptor is non-blocking so that Touched returns the events already queued instead of
  // waiting. If inotify_init1 fails, fd_ is -1 and Touched returns nothing.
  explicit tFolderWatch(const std::string &sFolder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0)
      inotify_add_watch(
          fd_, sFolder.c_str(),
          IN_OPEN | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
  }
  ~tFolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // Reads every queued event. Each record is a fixed header followed by len bytes of padded name,
  // so the next record starts at sizeof(inotify_event) + len. Events without a name are skipped,
  // and a name appears once for each event.
  std::vector<std::string> Touched() {
    std::vector<std::string> names;
    // The buffer is aligned for inotify_event so the cast below reads headers at proper alignment.
    alignas(inotify_event) char buf[16384];
    for (ssize_t n; fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
        if (e->len > 0) names.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    return names;
  }

private:
  int fd_;
};

TEST_F(CommandLine, NoArgumentChecksForAnUpdate) {
  // A database the settings name, to show that it is not opened either.
  WriteFile(folder_ + "ORQ.FDB", "");
  // The settings name an empty database file, so a run that opened it would show up in the watch.
  Settings(folder_ + "ORQ.FDB");
  // In the "timed out" case the stub's stall outlasts the program's 1000 ms limit. Only "refused"
  // expects an error report.
  struct {
    const char *Name;
    tWeb Web;
    const char *Lines;
    size_t Reports;
  } cases[] = {
      {"newer", tWeb::Newer,
       " Checking for update...\n An update is available for download. Download from:-\n"
       " http://127.0.0.1/downloads/Pelvane.exe\n\n",
       0},
      {"same", tWeb::Same, " Checking for update...  No update required.\n\n", 0},
      {"refused", tWeb::None, " Checking for update...  No update required.\n\n", 1},
      {"timed out", tWeb::Stall, " Checking for update...  No update required.\n\n", 0},
  };
  for (const auto &c : cases) {
    // Reports are cleared before each case, so the count below belongs to this case alone.
    for (const auto &n : Reports()) fs::remove(folder_ + n);
    // The watch starts after the removals, so it sees only what this run does in the folder.
    tFolderWatch watch(folder_);
    // The list server runs so that a fetch would succeed, which makes its absence from the watch
    // meaningful.
    RUN_OR_SKIP(r, {}, c.Web, tStdout::Pipe, true);
    const std::vector<std::string> touched = watch.Touched();
    EXPECT_EQ(r.Exit, 0) << c.Name;
    // The output must begin with an empty line and then the version line, with its date in the
    // form dd/dd/dd.
    EXPECT_TRUE(std::regex_search(r.Out, std::regex("^\n Version: 2024\\.1\\.15\\.728 Started at "
                                                    "\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d\n")))
        << r.Out;
    EXPECT_NE(r.Out.find(c.Lines), std::string::npos) << c.Name << "\n" << r.Out;
    EXPECT_NE(r.Out.find(" Usage: Pelvane {Task_Id} or {Pager_String} or {File_Name}\n\n Eg:- \n\n Pelvane "),
              std::string::npos);
    EXPECT_NE(r.Out.find("\n\n  -or- \n\n Pelvane \"MFS: *CFSRES INC:S0001 "), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.Out, std::regex(" Pelvane Task-\\d{8}-INC0001\\.txt\n\nFinally done\\. 0 records "
                                                    "were processed\\. ParamStr\\(1\\)=\"\" \\([0-9,]+ms\\.\\)\n$")))
        << r.Out;
    EXPECT_EQ(Reports().size(), c.Reports) << c.Name;
    EXPECT_NE(r.Syslog.find("<5>Pelvane:00001 START v2024.1.15.728 ParamStr(1)=\"\" H=\""), std::string::npos)
        << r.Syslog;
    EXPECT_NE(r.Syslog.find(" Finally done. 0 records were processed. ParamStr(1)=\"\" ("), std::string::npos);
    EXPECT_NE(r.Syslog.find("(ID=50000)"), std::string::npos);
    // Without an argument no reference list is loaded, fetched or written, and no database opened
    // (the watch saw the program read its settings).
    EXPECT_NE(std::find(touched.begin(), touched.end(), "ORQ-Settings.xml"), touched.end())
        << c.Name;
    // Each name is upper-cased and checked as a prefix with rfind(..., 0) == 0. This catches
    // "Suburbs.xml" as SUBURBS.XML and any entry whose name begins with ORQ.FDB.
    for (std::string name : touched) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return std::toupper(ch); });
      for (const char *untouched : {"SUBURBS.XML", "ORQUNITS.XML", "TASKTYPES.XML", "ORQ.FDB"})
        EXPECT_NE(name.rfind(untouched, 0), 0u) << c.Name << ": " << name;
    }
  }
}

// The three reference lists as every run with an argument loads them.
constexpr const char *kLists =
    "  Loading SUBURBS.XML...Record Count (iRC=9) (D=#ms,LogRec.Trace:=1110)\n    9 records loaded.\n"
    "  Loading ORQUNITS.XML...Nil action (D=#ms,LogRec.Trace:=1120)\n    4 records loaded.\n"
    "  Loading TASKTYPES.XML...Loaded from Reports Table (D=#ms,LogRec.Trace:=1120)\n    8 records loaded.\n\n";

// What one page produces without a database, from " PDF: " on: no crew script, and the
// incident-detail script for a page of the home unit.
std::string Products(const std::string &sPdf, const std::string &sDetail = "TASK-20241003-S0042-ADDINCIDENTDETAIL.JS ") {
  // With no database there is no crew script and no edit script, so those two lines stay empty.
  return " PDF: " + sPdf + " \n Attach Crew JS: {no crew attached} \n Edit task JS:  \n Incident Detail JS: " + sDetail +
         "\n";
}

TEST_F(CommandLine, PagesFilesAndPatterns) {
  // The task file the "task-...txt" case names in lower case; finding it shows the name is matched
  // without regard to case.
  WriteFile(folder_ + "TASK-20241003-S0042.TXT", kPage);
  // A folder named pd.txt matches the pattern P?.TXT too. It takes a share of the progress, which
  // is why the three files show 25, 50 and 75 percent, but it makes no record.
  fs::create_directories(folder_ + "pages/pd.txt");
  WriteFile(folder_ + "pages/pa.txt", kPage);
  // The empty page prints "Empty string" and makes no record, so its cases count 3 records yet end
  // with exit code 1.
  WriteFile(folder_ + "pages/pb.txt", "");
  WriteFile(folder_ + "pages/pc.txt", kPage);
  const std::string sPdf = "TASK-20241003-S0042.PDF";
  struct {
    const char *Name;
    std::string Arg;
    std::vector<std::string> Lines;  // in order in the output after the lists
    int32_t Count;
    int Exit;  // 1 when a record asked for was not made
  } cases[] = {
      {"page text", kPage, {" Processing \"" + std::string(kPage) + "\"" + Products(sPdf)}, 1, 0},
      {"task file in another case", "task-20241003-s0042.txt", {" (100.0%) Processing TASK-20241003-S0042.TXT" + Products(sPdf)}, 1, 0},
      {"pattern of three files and a folder, read from their folder (one of them empty)", "pages/P?.TXT",
       {" (25.0%) Processing pa.txt" + Products(sPdf), " (50.0%) Processing pb.txtEmpty string (75.0%) Processing pc.txt" + Products(sPdf)},
       3, 1},
      {"\".\" and \"..\" are no entries", "pages/*",
       {" (25.0%) Processing pa.txt" + Products(sPdf), " (50.0%) Processing pb.txtEmpty string (75.0%) Processing pc.txt" + Products(sPdf)},
       3, 1},
      {"another unit's page", std::string(kPage).replace(std::string(kPage).find("QHB20_"), 6, "PZD20_"),
       {Products(sPdf, "{unit mismatch} ")}, 1, 0},
      {"missing task file", "nothere.TXT", {" File not found \"nothere.TXT\"\n\nFinally done. 0 records"}, 0, 1},
      {"a number followed by letters is a page", "12abc", {" Processing \"12abc\"  Task.RC -"}, 1, 1},
  };
  // The cases share one folder, and the sheet is removed before each so its existence below
  // reflects this case only.
  for (const auto &c : cases) {
    fs::remove(folder_ + sPdf);
    RUN_OR_SKIP(r, {c.Arg});
    const std::string out = Plain(r.Out);
    EXPECT_EQ(r.Exit, c.Exit) << c.Name;
    // The lines are searched for after the lists block, each one after the end of the line before
    // it, so their order is checked as well.
    size_t at = out.find(kLists);
    ASSERT_NE(at, std::string::npos) << c.Name << "\n" << out;
    for (const auto &line : c.Lines) {
      const size_t next = out.find(line, at);
      EXPECT_NE(next, std::string::npos) << c.Name << ": " << line << "\n" << out;
      if (next != std::string::npos) at = next + line.size();
    }
    EXPECT_NE(out.find("Finally done. " + std::to_string(c.Count) + " records were processed. ParamStr(1)=\"" + c.Arg +
                       "\" (#ms.)\n"),
              std::string::npos)
        << c.Name << "\n" << out;
    // A sheet must exist exactly when a record was processed, except for "12abc", which counts one
    // record but makes no sheet.
    EXPECT_EQ(fs::exists(folder_ + sPdf), c.Count > 0 && std::string(c.Name) != "a number followed by letters is a page")
        << c.Name;
    // None of these cases may leave an error report.
    EXPECT_TRUE(Reports().empty()) << c.Name;
  }
}

// The database server has hung (it takes the connection and never answers): the task id's run
// gives up on it at the connection's time limit, says so, reports it once and ends, so a
// service waiting for the run waits seconds, not its whole time limit for a run.
TEST_F(CommandLine, AHungDatabaseServerCostsARunSecondsNotMinutes) {
  const std::string folder = folder_;
  const std::string s = testsupport::InPrivateNetwork([&]() -> std::string {
    // The server accepts connections and never answers. The run must end between 9 and 20 s and
    // exit with 75.
    dbtest::SilentServer server;
    if (!server.Listening()) return "no listener";
    Settings(server.ConnectionString());
    const auto start = std::chrono::steady_clock::now();
    int iExit = -1;
    // Spawn is called directly, not through Run, so the time measured covers only the program,
    // with no veth setup and no syslog capture.
    const std::string out = Spawn(folder, {"90610042"}, tStdout::Pipe, iExit);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The result is packed as "exit ms accepted" followed by a newline and the output, and the
    // sscanf below reads the three numbers back.
    return std::to_string(iExit) + " " + std::to_string(ms) + " " +
           std::to_string(server.Accepted()) + "\n" + out;
  });
  if (s == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  int iExit = -1, iAccepted = 0;
  long long ms = 0;
  ASSERT_EQ(std::sscanf(s.c_str(), "%d %lld %d", &iExit, &ms, &iAccepted), 3) << s;
  EXPECT_EQ(iExit, 75) << s << "a database that may be back later: try again";
  EXPECT_GE(iAccepted, 1);
  EXPECT_GE(ms, 9000) << s;
  EXPECT_LT(ms, 20000) << s;
  EXPECT_NE(
      Plain(s).find("  Have a Task ID -> Connecting to DB...Fail! (D=#ms,LogRec.Trace:=1400)\n"),
      std::string::npos)
      << s;
  // The failure must be reported exactly once, and that report must name the rejected connection.
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(ReadFile(folder_ + reports[0]).find("connection rejected by remote interface"),
            std::string::npos)
      << ReadFile(folder_ + reports[0]);
}

TEST_F(CommandLine, TaskIdFromTheDatabase) {
  {
    // Before the database exists the settings name none, so connecting fails and the task cannot
    // be made.
    RUN_OR_SKIP(r, {"90610042"});
    EXPECT_EQ(r.Exit, 1) << "no database named: the task cannot be made";
    EXPECT_NE(Plain(r.Out).find(std::string(kLists) +
                                "  Have a Task ID -> Connecting to DB...Fail! (D=#ms,LogRec.Trace:=1400)\n"
                                "Finally done. 0 records were processed. ParamStr(1)=\"90610042\" (#ms.)\n"),
              std::string::npos)
        << r.Out;
  }
  // The database is created in the program folder, and the path it returns goes into the settings
  // and into the expected "Connected to" line.
  const std::string db = dbtest::CreateTaskDatabase("prog/ORQ.FDB");
  {
    dbtest::RawDB raw(db);
    namespace fb = platform::fb;
    // The page row's ID is the task id given on the command line, and RAWTEXT holds the same page
    // text the other tests use.
    raw.Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, INCIDENTDATETIME, MFSINCNO, PRIORITY, ORQ, ORQUNIT, STREET, SUBURB, "
             "TASKTYPE, INCIDENTDESCRIPTION, MAPREF, RAWTEXT) VALUES (?, ?, 42, 2, 'T', 'QHB', '12 MAIN ST', "
             "'ALPHAVILLE', 'TREE DOWN', '==LIMB', 'ADL 45 B6', ?)",
             {fb::Value::Integer(90610042), fb::Value::DateTime(EncodeDateTime(2024, 10, 3, 14, 5, 0)),
              fb::Value::Text(kPage)});
    // Arrival and completion are recorded, the turn-out is not.
    raw.Exec(
        "INSERT INTO TASKS (ID, Notes, ZoneName, CrewIDs, ArrivedAtSceneDateTime, CompletedDateTime) "
        "VALUES (90610042, 'Stored notes', 'QHB:N 2Km', '12,34', '2024-10-03 14:30:00', "
        "'2024-10-03 15:50:00')");
    raw.Exec("INSERT INTO Members (ID, Name, Initials, ORQUnit, ActiveMember) VALUES (12, 'Ann Lee', 'AL', 'QHB', 'T')");
    raw.Exec("INSERT INTO Members (ID, Name, Initials, ORQUnit, ActiveMember) VALUES (34, 'Bo Chan', 'BC', 'QHB', 'T')");
    // This member belongs to another unit; the expected "2 records loaded" shows that only the two
    // QHB members are loaded.
    raw.Exec("INSERT INTO Members (ID, Name, Initials, ORQUnit, ActiveMember) VALUES (56, 'Cy Dunn', 'CD', 'PZD', 'T')");
  }
  Settings(db);
  RUN_OR_SKIP(r, {"90610042"});
  EXPECT_EQ(r.Exit, 0);
  const std::string out = Plain(r.Out);
  // The sheet's name carries the stored zone 'QHB:N 2Km' in the form QHB-N2KM, and a database run
  // also makes the crew and edit scripts.
  EXPECT_NE(out.find(std::string(kLists) + "  Have a Task ID -> Connecting to DB...Done. (D=#ms,LogRec.Trace:=1400)\n"
                     "    Connected to " + db + "\n  LoadMemberArrayFromFDB...Done. (D=#ms,LogRec.Trace:=1400)\n"
                     "    2 records loaded.\n PDF: TASK-20241003-S0042-QHB-N2KM.PDF \n"
                     " Attach Crew JS: TASK-20241003-S0042-ADDCREW.JS \n Edit task JS: TASK-20241003-S0042-EDIT-HEAD.JS \n"
                     " Incident Detail JS: TASK-20241003-S0042-ADDINCIDENTDETAIL.JS \n"
                     "Finally done. 0 records"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Finally done. 0 records were processed. ParamStr(1)=\"90610042\" (#ms.)\n"), std::string::npos);
  const std::string pdf = folder_ + "TASK-20241003-S0042-QHB-N2KM.PDF";
  ASSERT_TRUE(fs::exists(pdf));
  const std::string text = sheettest::RunCommand("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("Stored notes"), std::string::npos);
  EXPECT_NE(text.find("Ann Lee (AL),Bo Chan (BC)."), std::string::npos) << "the crew named from the members loaded";
  // The spans from the missing turn-out are blank, not 0m; the others are measured.
  EXPECT_NE(text.find("TOTAL DURATION: 01h45m\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ON SCENE: 01h20m\n"), std::string::npos) << text;
  // WAIT and TRAVEL need the turn-out time, so their lines must end in spaces only.
  for (const char *label : {"WAIT:", "TRAVEL:"})
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\n") + label + " *\n")))
        << label << "\n"
        << text;
  for (const char *js : {"ADDCREW", "EDIT-HEAD", "ADDINCIDENTDETAIL"})
    EXPECT_TRUE(fs::exists(folder_ + "TASK-20241003-S0042-" + js + ".JS")) << js;
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CommandLine, AConsoleThatCannotBeWrittenEndsWithMinus99) {
  RUN_OR_SKIP(r, {kPage}, tWeb::None, tStdout::Full);
  // The exit code 157 is -99 seen as an 8-bit status: 256 - 99 = 157.
  EXPECT_EQ(r.Exit, 157);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadFile(folder_ + reports[0]);
  EXPECT_NE(report.find("<Function>Main():600</Function>"), std::string::npos) << report;
  EXPECT_NE(report.find("<ClassName>EInOutError</ClassName>"), std::string::npos);
  EXPECT_NE(r.Syslog.find("EXCEPTION: Func=Main() Trace=600"), std::string::npos) << r.Syslog;
  EXPECT_NE(r.Syslog.find("Finally done. 0 records were processed."), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ + "TASK-20241003-S0042.PDF")) << "the steps after the failure do not run";
}

TEST_F(CommandLine, ASheetThatCannotReplaceTheOldOneIsShownAndPosted) {
  // A folder that is not empty holds the sheet's name: it cannot be removed.
  fs::create_directories(folder_ + "TASK-20241003-S0042.PDF");
  WriteFile(folder_ + "TASK-20241003-S0042.PDF/x", "x");
  RUN_OR_SKIP(r, {kPage});
  EXPECT_EQ(r.Exit, 1) << "no sheet made";
  // The failure line shown on stdout is also posted to syslog with priority <0>.
  const std::string line = "ORQLib.Pelvane(90610042).RC.File=\"\" RC=-31 \"Unable to delete file\" v2024.1.15.728 "
                           "LogRec.Trace:=5120 (D=#ms,LogRec.Trace:=5120)";
  EXPECT_NE(Plain(r.Out).find(" PDF: " + line + "\n\nFinally done. 1 records"), std::string::npos) << r.Out;
  EXPECT_NE(Plain(r.Syslog).find("<0>Pelvane:00002 " + line + " H=\""), std::string::npos) << r.Syslog;
  EXPECT_NE(r.Syslog.find("(ID=00001)"), std::string::npos);
  EXPECT_TRUE(platform::ListByPattern(folder_, "*.JS").empty()) << "no script without a sheet";
}

TEST_F(CommandLine, AReaderThatWentAwayEndsWithMinus99NotASignal) {
  // Writes into a pipe that nobody reads fail. The run must still end with 157; if a signal had
  // ended the program, Spawn would report -1.
  RUN_OR_SKIP(r, {kPage}, tWeb::None, tStdout::ClosedPipe);
  EXPECT_EQ(r.Exit, 157);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(ReadFile(folder_ + Reports()[0]).find("<Function>Main():600</Function>"), std::string::npos);
}

TEST_F(CommandLine, ColoursOnlyOnATerminal) {
  // The second argument is ignored. Through script, line ends arrive as CRLF, and the products are
  // shown in green (\x1b[92m), each followed by a reset.
  RUN_OR_SKIP(r, {kPage, "ignored"}, tWeb::None, tStdout::Terminal);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_NE(r.Out.find(" PDF: \x1b[92mTASK-20241003-S0042.PDF \r\n\x1b[0m Attach Crew JS: \x1b[92m{no crew attached} "
                       "\r\n\x1b[0m Edit task JS: \x1b[92m \r\n\x1b[0m Incident Detail JS: \x1b[92m"
                       "TASK-20241003-S0042-ADDINCIDENTDETAIL.JS \r\n\x1b[0m"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("ParamStr(1)=\"" + std::string(kPage) + "\""), std::string::npos) << "only the first argument";
  // Through a plain pipe the output holds no escape byte at all, while on a terminal the missing
  // file is shown in red (\x1b[91m).
  const tRun plain = Run({"nothere.txt"});
  EXPECT_EQ(plain.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.Out.find(" File not found \"nothere.txt\"\n"), std::string::npos);
  const tRun red = Run({"nothere.txt"}, tWeb::None, tStdout::Terminal);
  EXPECT_NE(red.Out.find("\x1b[91m File not found \"nothere.txt\"\r\n\x1b[0m"), std::string::npos) << red.Out;
}

TEST_F(CommandLine, MissingListsAreFetched) {
  for (const char *f : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"}) fs::remove(folder_ + f);
  {
    // Without the list server each download finds nothing, and processing stops with RC -30
    // because the suburbs are not loaded.
    RUN_OR_SKIP(r, {kPage}, tWeb::None, tStdout::Pipe, false);
    const std::string out = Plain(r.Out);
    EXPECT_NE(out.find("  Loading SUBURBS.XML...  Downloading...Not found (D=#ms,LogRec.Trace:=1110)\n"
                       "  Loading ORQUNITS.XML...  Downloading...Not found (D=#ms,LogRec.Trace:=1120)\n"
                       "  Loading TASKTYPES.XML...  Downloading...Not found (D=#ms,LogRec.Trace:=1120)\n\n"
                       " Processing \"" + std::string(kPage) + "\"  Task.RC -30 (Suburbs not loaded)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(r.Exit, 1);
  }
  // With the server the lists are downloaded, and the sheet is then made as usual. The suburbs
  // list is saved as SUBURBS.XML.
  RUN_OR_SKIP(r, {kPage}, tWeb::None, tStdout::Pipe, true);
  const std::string out = Plain(r.Out);
  EXPECT_NE(out.find("  Loading SUBURBS.XML...  Downloading...Record Count (iRC=9) (D=#ms,LogRec.Trace:=1110)\n"
                     "    9 records loaded.\n  Loading ORQUNITS.XML...  Downloading...Nil action"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(Products("TASK-20241003-S0042.PDF")), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(folder_ + "SUBURBS.XML"));
}

// A list that cannot be read as one is fetched as a missing one is: a 4 GB (sparse) file under
// one list's name, refused unread and said once in the syslog, and a FIFO under another's.
TEST_F(CommandLine, ListsThatCannotBeReadAreFetched) {
  fs::remove(folder_ + "Suburbs.xml");
  testsupport::WriteFile(folder_ + "Suburbs.xml", "");
  // truncate makes the file 4 GB long without writing data, so it takes almost no disk space.
  ASSERT_EQ(truncate((folder_ + "Suburbs.xml").c_str(), off_t{4} << 30), 0);
  fs::remove(folder_ + "ORQUnits.xml");
  // A FIFO under the units list's name; opening it to read would wait for a writer.
  ASSERT_EQ(mkfifo((folder_ + "ORQUnits.xml").c_str(), 0644), 0);
  RUN_OR_SKIP(r, {kPage}, tWeb::None, tStdout::Pipe, true);
  const std::string out = Plain(r.Out);
  EXPECT_NE(out.find("  Loading SUBURBS.XML...  Downloading...Record Count (iRC=9) "
                     "(D=#ms,LogRec.Trace:=1110)\n"
                     "    9 records loaded.\n  Loading ORQUNITS.XML...  Downloading...Nil action"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(Products("TASK-20241003-S0042.PDF")), std::string::npos) << out;
  // The oversized file has been replaced by the downloaded list, which is under 1 MB, and the FIFO
  // has been replaced by a regular file.
  EXPECT_LT(fs::file_size(folder_ + "Suburbs.xml"), 1u << 20);
  EXPECT_TRUE(fs::is_regular_file(folder_ + "ORQUnits.xml"));
  const std::string said = "\"" + folder_ + "Suburbs.xml\" is larger than 16 MB";
  EXPECT_NE(r.Syslog.find(said), std::string::npos) << r.Syslog;
  // find and rfind agree only when the message occurs exactly once.
  EXPECT_EQ(r.Syslog.find(said), r.Syslog.rfind(said)) << "said more than once";
}

}  // namespace
