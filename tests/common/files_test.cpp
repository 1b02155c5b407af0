/*
 * Checks the file helpers of the common library by what they visibly do: purging dated files,
 * reading version sections, querying files and folders, counting trees and processes, naming the
 * host and user, finding the default printer and writing the service registry store. The Files
 * fixture resets the global settings before each test, because registry text and version fallbacks
 * read them, and a settable clock fixes the day that purges count back from. Names without a
 * folder resolve against the program folder that the test support provides. Tests where
 * permissions must apply run their body in a forked child without root rights, and the printer
 * tests start a private cupsd; each skips when it cannot get these.
 */
#include "common/files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "common/outside.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support.h"

using namespace vqx;

using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// The process environment is handed to posix_spawn, so spawned children inherit the test's
// variables.
extern char **environ;

namespace {

// Every test starts from the same service names, version and start time, because the registry and
// version tests compare their output against exactly these values.
class Files : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.MakerName = "Zellico";
    gGlobalSettings.DisplayName = "ORQ VQX service";
    gGlobalSettings.Version = "2024.1.15.728";
    // A zero start time makes SetServiceRegistry leave the "started at" part out of the
    // description, which is why the first registry check expects the text to end right after the
    // version and a space.
    gGlobalSettings.StartTime = 0;
    gGlobalSettings.ExceptionFileName = "";
  }
  // Purges measure their day window from this clock, so setting it to noon of a fixed day makes
  // the kept and deleted files the same on every run.
  static void UseToday(int iYear, int iMonth, int iDay) {
    testsupport::Env().Clock().Set(EncodeDateTime(iYear, iMonth, iDay, 12, 0, 0), 0);
  }
};

// Lists only the direct entries of a folder, files and folders alike, without recursing; a set
// makes comparisons ignore listing order.
std::set<std::string> EntriesOf(const std::string &sFolder) {
  std::set<std::string> names;
  for (auto &e : fs::directory_iterator(sFolder)) names.insert(e.path().filename().string());
  return names;
}

// Runs fn in a forked child without root rights (when the test runs as root), so that folder
// permissions apply; the child's text comes back.
std::string WithoutRootRights(const std::function<std::string()> &fn) {
  return testsupport::RunInChild([&fn] {
    // A root process sets its group before its user because, once setuid drops root, it can no
    // longer change its group; if either call fails, the child returns SKIP and the caller turns
    // that into a skipped test.
    if (geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0)) return fn();
    return std::string("SKIP");
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Purge

TEST_F(Files, PurgeKeepsTheLastDaysAndDeletesTheRest) {
  UseToday(2024, 2, 10);
  const std::string folder = ProgramFolder();
  // name -> kept with 7 days
  const std::vector<std::pair<std::string, bool>> files = {
      {"TASK-20240204-S0001.TXT", true},   // 6 days ago
      {"TASK-20240203-S0002.TXT", false},  // 7 days ago
      {"TASK-NODATE.TXT", false},          // no date at all
      {"task-20240210-c0003.txt", true},   // today, any case
      {"Task-20240101-C0004.Txt", false},  // old, deleted under its own spelling
      {"TASK-S0006-x20240205y.TXT", true}, // the date may stand anywhere
      {"TASK-20240211-S0007.TXT", false},  // tomorrow is not one of the last days
      {"TASK-20240230-S0008.TXT", false},  // no such date
      {"TASK-20240203-S0009.PDF", true},   // other suffix: not listed
      {"XTASK-20240101.TXT", true},        // other prefix: not listed
  };
  // Days is the keep window passed to the purge, and Deleted is the count it must report in
  // rc.Count.
  struct tCase {
    int32_t Days;
    int32_t Deleted;
  };
  // Eight of the ten names carry the prefix and suffix in some letter case. With Days=7, five of
  // them go: the file from seven days ago, the undated one, the old mixed-case one, tomorrow's and
  // the impossible date. Days=0 deletes all eight, Days=1 keeps only today's file so seven go, and
  // a negative window deletes nothing, not even the undated file.
  for (const tCase c : {tCase{7, 5}, tCase{0, 8}, tCase{-1, 0}, tCase{1, 7}}) {
    SCOPED_TRACE("Days=" + std::to_string(c.Days));
    // The files are written again in each round because the previous round deleted some of them.
    for (const auto &[name, kept] : files) WriteFile(folder + name, "x");
    fs::create_directories(folder + "TASK-20200101.TXT");  // a folder is never removed
    tRC rc;
    // Starting from 99 shows that the purge sets AsInt to 0 on success instead of leaving the old
    // value.
    rc.AsInt = 99;
    PurgeYYYYMMDDFiles("task-", ".txt", c.Days, rc);
    EXPECT_EQ(0, rc.AsInt);
    EXPECT_EQ(c.Deleted, rc.Count);
    const std::set<std::string> left = EntriesOf(folder);
    EXPECT_TRUE(left.count("TASK-20200101.TXT"));
    for (const auto &[name, kept] : files) {
      // Only names that match the prefix and suffix, ignoring case, are listed by the purge; the
      // PDF file and the X-prefixed file stay whatever the window.
      const bool dated = name.find(".PDF") == std::string::npos && name[0] != 'X';
      bool expectKept = !dated;
      if (dated && c.Days == 7) expectKept = kept;
      if (dated && c.Days == 1) expectKept = name == "task-20240210-c0003.txt";
      if (dated && c.Days < 0) expectKept = true;
      EXPECT_EQ(expectKept, left.count(name) == 1) << name;
    }
    // Clearing the files after each round lets every round start from the same set.
    for (const auto &[name, kept] : files) fs::remove(folder + name);
  }
}

// An empty suffix matches any ending, so both the txt and csv names are listed. With Days=3
// counted back from the second day of a year, the window reaches the last day of the previous year
// but not the day before it. The file from that earlier day and the undated LOG-x.csv are deleted,
// which makes two.
TEST_F(Files, PurgeWithoutSuffixAndAcrossAYearEnd) {
  UseToday(2024, 1, 2);
  const std::string folder = ProgramFolder();
  for (const char *name : {"LOG-20231231.txt", "LOG-20231230.txt", "LOG-20240102.csv", "LOG-x.csv"})
    WriteFile(folder + name, "x");
  tRC rc;
  PurgeYYYYMMDDFiles("log-", "", 3, rc);
  EXPECT_EQ(2, rc.Count);
  EXPECT_EQ((std::set<std::string>{"LOG-20231231.txt", "LOG-20240102.csv"}), EntriesOf(folder));
}

TEST_F(Files, PurgeCountsEntriesThatCannotBeDeleted) {
  UseToday(2024, 2, 10);
  const std::string folder = testsupport::MakeFolder("undeletable");
  for (const char *name : {"TASK-20240101-S0001.TXT", "TASK-NODATE.TXT", "TASK-20240210-S0002.TXT"})
    WriteFile(folder + name, "x");
  // The program folder is opened to others so the unprivileged child can reach the subfolder; mode
  // 0555 on the subfolder lets it be listed while no entry in it can be unlinked.
  chmod(ProgramFolder().c_str(), 0755);
  chmod(folder.c_str(), 0555);  // listed, but nothing in it can be removed
  const std::string out = WithoutRootRights([&] {
    // Inside the child the program folder is pointed at the locked folder, so the relative purge
    // lists it.
    platform::SetProgramFolder(folder);
    tRC rc;
    PurgeYYYYMMDDFiles("TASK-", ".TXT", 7, rc);
    // Only the two files that are due, the old one and the undated one, are attempted; today's
    // file is kept.
    return std::to_string(rc.AsInt) + " " + std::to_string(rc.Count);
  });
  // Write rights are restored before any assertion, so that cleanup can still remove the folder
  // when the test fails or skips.
  chmod(folder.c_str(), 0755);
  if (out == "SKIP") GTEST_SKIP() << "cannot drop root rights here";
  EXPECT_EQ("0 2", out);  // both attempts count, the listing went on past the first failure
  EXPECT_EQ(3u, EntriesOf(folder).size());
}

// ---------------------------------------------------------------------------------------------
// Versions

TEST_F(Files, ExeVersionFromTheVersionSectionOrTheGlobalVersion) {
  const std::string with = VQX_PROBE_WITH_VERSION;
  const std::string without = VQX_PROBE_WITHOUT_VERSION;
  struct tCase {
    std::string File, GlobalVersion, Section, AsString;
    int32_t Parts[4];
  };
  // A version section wins over the global version. Without one, the global string is split on
  // dots, with non-numeric or missing parts becoming 0, so "7.x.3" gives 7.0.3.0. An empty global
  // version gives zeros, and so does a file that does not exist, even while a global version is
  // set. FileVersion2 returns only the section text, or empty when there is none.
  const std::vector<tCase> cases = {
      {with, "9.9.9.9", "2024.1.15.728", "2024.1.15.728", {2024, 1, 15, 728}},
      {without, "2024.1.15.728", "", "2024.1.15.728", {2024, 1, 15, 728}},
      {without, "7.x.3", "", "7.0.3.0", {7, 0, 3, 0}},
      {without, "", "", "0.0.0.0", {0, 0, 0, 0}},
      {ProgramFolder() + "missing", "1.2.3.4", "", "0.0.0.0", {0, 0, 0, 0}},
  };
  for (const tCase &c : cases) {
    SCOPED_TRACE(c.File + " " + c.GlobalVersion);
    gGlobalSettings.Version = c.GlobalVersion;
    tFileVersion v;
    // The junk preset shows that GetExeVersion overwrites AsString in every case, including
    // failures.
    v.AsString = "junk";
    GetExeVersion(c.File, v);
    EXPECT_EQ(c.AsString, v.AsString);
    EXPECT_EQ(c.Parts[0], v.Major);
    EXPECT_EQ(c.Parts[1], v.Minor);
    EXPECT_EQ(c.Parts[2], v.Release);
    EXPECT_EQ(c.Parts[3], v.Build);
    EXPECT_EQ(c.Section, FileVersion2(c.File));
  }
}

TEST_F(Files, ExeVersionOfTheRunningProgram) {
  std::string out;
  // Each probe prints its section version, then '|', then the version GetExeVersion reports for
  // itself; the second output shows that the argument serves as the fallback when there is no
  // section.
  GetDosOutput(std::vector<std::string>{VQX_PROBE_WITH_VERSION, "9.9.9.9"}, true, "", out);
  EXPECT_EQ("2024.1.15.728|2024.1.15.728\n", out);
  GetDosOutput(std::vector<std::string>{VQX_PROBE_WITHOUT_VERSION, "3.1.4.1"}, true, "", out);
  EXPECT_EQ("|3.1.4.1\n", out);
}

TEST_F(Files, ExeVersionPathKeepsItsCase) {
  // The program is copied into a mixed-case folder so that the lookup must use the path exactly as
  // given.
  const std::string folder = testsupport::MakeFolder("Mixed/Case");
  fs::copy_file(VQX_PROBE_WITH_VERSION, folder + "VQXSrvc");
  tFileVersion v;
  GetExeVersion(folder + "VQXSrvc", v);
  EXPECT_EQ("2024.1.15.728", v.AsString);
}

TEST_F(Files, DamagedProgramFilesHaveNoVersion) {
  const std::string whole = ReadFile(VQX_PROBE_WITH_VERSION);
  // The whole file must exceed 8192 bytes so that the 4096-byte cut loses more than half of it.
  ASSERT_GT(whole.size(), 8192u);
  const std::string folder = ProgramFolder();
  std::vector<std::string> damaged = {
      whole.substr(0, 4096),                  // section headers cut off
      whole.substr(0, whole.size() - 64),     // last bytes missing
      std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\xff'),
      std::string("\x7f" "ELF", 4),
      "not a program",
  };
  std::string headers = whole;  // section header offset pointing past the end
  for (int i = 0; i < 8; ++i) headers[0x28 + i] = '\x7f';
  damaged.push_back(headers);
  // Every damaged form yields an empty section and falls back to the global version, unlike a
  // missing file, which gave zeros.
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    WriteFile(folder + "damaged", damaged[i]);
    EXPECT_EQ("", FileVersion2(folder + "damaged"));
    gGlobalSettings.Version = "5.6.7.8";
    tFileVersion v;
    GetExeVersion(folder + "damaged", v);
    EXPECT_EQ("5.6.7.8", v.AsString);
  }
}

// ---------------------------------------------------------------------------------------------
// Files and folders

TEST_F(Files, ExistsContentAndSize) {
  const std::string folder = ProgramFolder();
  // A zero byte and CR LF in the content check that FileToBin returns the raw bytes, all five of
  // them.
  WriteFile(folder + "Data.BIN", std::string("a\0b\r\n", 5));
  fs::create_directories(folder + "Sub");
  EXPECT_TRUE(FileExists(folder + "Data.BIN"));
  // Relative names resolve in the program folder and match regardless of letter case.
  EXPECT_TRUE(FileExists("data.bin"));  // program folder, any case
  EXPECT_TRUE(FileExists(folder + "Sub"));
  EXPECT_FALSE(FileExists(folder + "none"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_EQ(std::string("a\0b\r\n", 5), FileToBin("DATA.bin"));
  EXPECT_EQ("", FileToBin("none"));
  // A folder exists for FileExists but has no content for FileToBin.
  EXPECT_EQ("", FileToBin(folder + "Sub"));
  EXPECT_EQ(5, FileSize64(folder + "Data.BIN"));
  // FileSize64 also accepts a pattern; here the pattern matches the one file regardless of case
  // and gives its size, and a pattern that matches nothing gives 0.
  EXPECT_EQ(5, FileSize64(folder + "*.bin"));
  EXPECT_EQ(0, FileSize64(folder + "none"));
  EXPECT_EQ(0, FileSize64(folder + "*.none"));
}

// A file larger than any of the programs' (4 GB, sparse) under a name they read whole: each
// reader refuses it unread as it would a file it cannot read, its size is still told, and one
// syslog line names it however often it is met.
TEST_F(Files, AFileTooLargeForAWholeReadIsRefusedAndSaidOnce) {
  const std::string folder = ProgramFolder();
  const std::string path = folder + "Suburbs.xml";
  WriteFile(path, "");
  // Truncating an empty file up to 4 GB creates it without writing any data.
  ASSERT_EQ(truncate(path.c_str(), off_t{4} << 30), 0);
  WriteFile(folder + "ORQUnits.xml", "<ORQUnit>");
  // The syslog is cleared so that the final counts see only lines from this test.
  testsupport::ClearSyslog();
  // Three rounds of all three readers check that the refusal repeats while the syslog line is
  // written only once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("", FileToBin("SUBURBS.XML"));
    std::string data;
    EXPECT_FALSE(platform::ReadWholeFile("suburbs.xml", data));
    EXPECT_TRUE(TooLargeFileAt("Suburbs.xml"));
  }
  // The refusal does not hide the size, which is still reported in full.
  EXPECT_EQ(int64_t{4} << 30, FileSize64(path));
  // A file of a usual size, a missing one and a folder are no such file.
  EXPECT_FALSE(TooLargeFileAt("ORQUnits.xml"));
  EXPECT_FALSE(TooLargeFileAt("none.xml"));
  fs::create_directories(folder + "Sub");
  EXPECT_FALSE(TooLargeFileAt("Sub"));
  int iSaid = 0;
  // A line counts only when it has the too-large ID and names the full path; the total check after
  // it shows that no other line was logged, such as one per reader or per round.
  for (const auto &l : testsupport::SyslogLines())
    iSaid += l.Rec.ID == kTooLargeFileSyslogID &&
             l.Line.find("xov32.FileSizeLimit: \"" + path + "\" is larger than 16 MB") !=
                 std::string::npos;
  EXPECT_EQ(1, iSaid);
  EXPECT_EQ(1u, testsupport::SyslogLines().size());
}

TEST_F(Files, ProgramFolderBecomesTheCurrentFolder) {
  const std::string old = platform::ProgramFolder();
  const std::string before = fs::current_path().string();
  // An empty name gives the program folder with its trailing slash, as the comparison with the
  // current path plus "/" shows.
  EXPECT_EQ(old, GetEXEPath(""));
  EXPECT_EQ(old, SetPathToEXEPath());
  EXPECT_EQ(old, gGlobalSettings.Path.str());
  EXPECT_EQ(old, fs::current_path().string() + "/");
  // The settings show the platform's one program folder, wherever it is moved.
  const std::string gone = testsupport::MakeFolder("gone");
  // The settings path is not assigned here; it reflects the platform's program folder as soon as
  // that moves.
  platform::SetProgramFolder(gone);
  EXPECT_EQ(gone, gGlobalSettings.Path.str());
  EXPECT_EQ(gone + "x", gGlobalSettings.Path + "x");
  fs::remove(gone);
  // Once the folder is gone, changing into it fails, and the result is the folder prefixed by
  // "Error - " instead of the folder.
  EXPECT_EQ("Error - " + gone, SetPathToEXEPath());
  platform::SetProgramFolder(old);
  // The old program folder and working directory are restored, so later tests run where they
  // expect.
  fs::current_path(before);
  // A bare program name is looked up through the search path, so only the end of the result,
  // "/bin/sh", is compared.
  EXPECT_EQ("/bin/sh", GetEXEPath("sh").substr(GetEXEPath("sh").size() - 7));
  EXPECT_EQ("", GetEXEPath("no-such-program-anywhere"));
}

TEST_F(Files, DirStatsCountsTheTreeWithoutFollowingLinks) {
  const std::string root = testsupport::MakeFolder("tree");
  WriteFile(root + "f1", std::string(10, 'a'));
  WriteFile(root + "f2", std::string(5, 'b'));
  fs::create_directories(root + "sub/deeper");
  fs::create_directories(root + "empty");
  WriteFile(root + "sub/g1", std::string(7, 'c'));
  WriteFile(root + "sub/deeper/h", "d");
  fs::create_directory_symlink(root, root + "sub/loop");  // back to the top: never entered
  fs::create_symlink(root + "f1", root + "link-to-f1");   // counted as the file it names
  fs::create_symlink(root + "none", root + "dangling");   // names nothing: not counted

  tDirStatsRec s;
  GetDirStats(root, s);
  // The reported path drops the trailing slash that MakeFolder adds.
  EXPECT_EQ(root.substr(0, root.size() - 1), s.Path);
  // At the top level, f1 (10 bytes), f2 (5 bytes) and the link to f1 (10 bytes) give 3 files and
  // 25 bytes. The tree adds sub/g1 (7 bytes) and sub/deeper/h (1 byte), for 5 files and 33 bytes;
  // the looping link is not entered and the dangling one is not counted.
  EXPECT_EQ(3, s.FileCount);
  EXPECT_EQ(25, s.ByteCount);
  EXPECT_EQ(5, s.TotalFileCount);
  EXPECT_EQ(33, s.TotalByteCount);

  GetDirStats(root + "empty/", s);
  EXPECT_EQ(root + "empty", s.Path);
  EXPECT_EQ(0, s.FileCount);
  EXPECT_EQ(0, s.TotalByteCount);

  // A relative path is reported as given and counted in the program folder: g1 directly, plus h
  // below it, for 8 bytes.
  GetDirStats("tree/sub", s);  // in the program folder
  EXPECT_EQ("tree/sub", s.Path);
  EXPECT_EQ(1, s.FileCount);
  EXPECT_EQ(2, s.TotalFileCount);
  EXPECT_EQ(8, s.TotalByteCount);

  // A missing folder sets all four counts to -1, whereas an empty path below gives zeros.
  GetDirStats(root + "missing", s);
  EXPECT_EQ(-1, s.FileCount);
  EXPECT_EQ(-1, s.ByteCount);
  EXPECT_EQ(-1, s.TotalFileCount);
  EXPECT_EQ(-1, s.TotalByteCount);

  GetDirStats("", s);
  EXPECT_EQ("", s.Path);
  EXPECT_EQ(0, s.FileCount);
  EXPECT_EQ(0, s.TotalFileCount);
}

TEST_F(Files, DirStatsOfAFolderWithAnUnreadableSubfolder) {
  const std::string root = testsupport::MakeFolder("locked-tree");
  WriteFile(root + "a", "12");
  fs::create_directories(root + "locked");
  WriteFile(root + "locked/b", "3");
  // The program folder and the tree root are opened to others so the unprivileged child can reach
  // the root; mode 0 on the subfolder stops it being listed.
  for (const std::string &p : {ProgramFolder(), root}) chmod(p.c_str(), 0755);
  chmod((root + "a").c_str(), 0644);
  chmod((root + "locked").c_str(), 0);
  const std::string out = WithoutRootRights([&] {
    tDirStatsRec s;
    GetDirStats(root, s);
    return std::to_string(s.FileCount) + " " + std::to_string(s.TotalFileCount) + " " +
           std::to_string(s.TotalByteCount);
  });
  // The subfolder's mode is restored before asserting, so cleanup can remove it.
  chmod((root + "locked").c_str(), 0755);
  if (out == "SKIP") GTEST_SKIP() << "cannot drop root rights here";
  // Only the 2-byte file "a" is counted, both at the top and in the totals.
  EXPECT_EQ("1 1 2", out);  // the unreadable folder adds nothing and takes nothing away
}

// ---------------------------------------------------------------------------------------------
// Processes, names, rights

TEST_F(Files, ProcessCountByNameOrPathInAnyCase) {
  // The process id in the name keeps processes from other runs from being counted.
  const std::string name = "vqxprobe" + std::to_string(getpid());
  const std::string path = ProgramFolder() + name;
  // Spawning a copy of sleep under that name gives processes whose name and path are known.
  fs::copy_file("/bin/sleep", path);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    pid_t pid = 0;
    // Each child sleeps 20 seconds, long enough to outlast the counts; the test kills them
    // afterwards.
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("20"), nullptr};
    ASSERT_EQ(0, posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ));
    pids.push_back(pid);
  }
  // A process matches by its bare name, by that name in any case, or by its full path.
  EXPECT_EQ(3, ProcessCount(name));
  EXPECT_EQ(3, ProcessCount(UpperCase(name)));
  EXPECT_EQ(3, ProcessCount(path));
  EXPECT_EQ(0, ProcessCount(name + "x"));
  EXPECT_EQ(0, ProcessCount(""));
  for (pid_t pid : pids) {
    kill(pid, SIGKILL);
    // Each killed child is reaped before the count that expects zero.
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(0, ProcessCount(name));
  // The test's own executable is always running, so it counts at least once.
  EXPECT_GE(ProcessCount(platform::ExecutablePath()), 1);
}

TEST_F(Files, NamesAndRightsAsTheSystemGivesThem) {
  std::string host, user;
  // The system commands give the reference values, and Trim removes the newline that ends their
  // output.
  GetDosOutput(std::vector<std::string>{"hostname"}, true, "", host);
  GetDosOutput(std::vector<std::string>{"id", "-un"}, true, "", user);
  // Clearing the cached host name forces GetHostName to look it up, and the next check shows that
  // it stores the result in the settings.
  gGlobalSettings.HostName = "";
  EXPECT_EQ(Trim(host), GetHostName());
  EXPECT_EQ(Trim(host), gGlobalSettings.HostName);
  EXPECT_EQ(Trim(user), GetUserName());
  EXPECT_EQ(geteuid() == 0, IsUserAdmin());
  EXPECT_EQ(geteuid() == 0, IsElevated());
  // Without root rights, both admin and elevated must be false.
  const std::string rights = WithoutRootRights([] {
    return std::string(IsUserAdmin() ? "admin" : "user") + (IsElevated() ? " elevated" : "");
  });
  if (rights != "SKIP") {
    EXPECT_EQ("user", rights);
  }
}

TEST_F(Files, DefaultPrinterIsEmptyAndQuickWithoutAPrintServer) {
  // Neither server answers: nothing listens on the socket path, and the port is free.
  // GetDefaultPrinterName must give an empty name within three seconds for each.
  const std::string servers[] = {ProgramFolder() + "no-cups.sock",
                                 "127.0.0.1:" + std::to_string(testsupport::FreePort(true))};
  for (const std::string &server : servers) {
    SCOPED_TRACE(server);
    setenv("CUPS_SERVER", server.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", GetDefaultPrinterName());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // Unsetting the variable keeps the dead server from reaching later tests.
  unsetenv("CUPS_SERVER");
}

namespace {

// A print server of the test's own: cupsd on a socket in the program folder, with the queues
// given as printers.conf text. Needs root (cupsd drops to the "lp" account for its helpers).
class tPrivatePrintServer {
public:
  // Without root or an executable cupsd, the server does not start; pid_ stays -1, so Running() is
  // false and the caller skips.
  explicit tPrivatePrintServer(const std::string &sPrinters) {
    if (geteuid() != 0 || access("/usr/sbin/cupsd", X_OK) != 0) return;
    dir_ = testsupport::MakeFolder("cups");
    for (const char *sub : {"root", "spool", "cache", "state", "log"}) fs::create_directories(dir_ + sub);
    // The program folder is opened to others so that helpers running under the lp account can
    // reach the cups folders.
    chmod(ProgramFolder().c_str(), 0755);
    // Every folder and log that cupsd uses is placed under dir_, so the server touches nothing
    // outside the test's folder.
    WriteFile(dir_ + "root/cups-files.conf",
              "ServerRoot " + dir_ + "root\nRequestRoot " + dir_ + "spool\nCacheDir " + dir_ +
                  "cache\nStateDir " + dir_ + "state\nErrorLog " + dir_ + "log/error_log\nAccessLog " +
                  dir_ + "log/access_log\nPageLog " + dir_ + "log/page_log\nUser lp\nGroup lp\n");
    // The server listens only on a socket in dir_ and allows all requests, so the client needs no
    // credentials.
    WriteFile(dir_ + "root/cupsd.conf", "Listen " + dir_ + "cups.sock\nWebInterface No\nBrowsing Off\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
    WriteFile(dir_ + "root/printers.conf", sPrinters);
    const std::string conf = dir_ + "root/cupsd.conf", files = dir_ + "root/cups-files.conf";
    char *argv[] = {const_cast<char *>("/usr/sbin/cupsd"), const_cast<char *>("-f"),
                    const_cast<char *>("-c"), const_cast<char *>(conf.c_str()),
                    const_cast<char *>("-s"), const_cast<char *>(files.c_str()), nullptr};
    // With -f, cupsd stays in the foreground as the spawned child, so the destructor can stop it
    // by pid.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // The loop waits up to 100 × 50 ms = 5 s for the socket to appear before the test uses it.
    for (int i = 0; i < 100 && pid_ > 0 && !fs::exists(dir_ + "cups.sock"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The server is stopped with SIGTERM and reaped, so no cupsd outlives the case.
  ~tPrivatePrintServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The server counts as running only when it was spawned and its socket exists.
  bool Running() const { return pid_ > 0 && fs::exists(dir_ + "cups.sock"); }
  std::string Socket() const { return dir_ + "cups.sock"; }

private:
  std::string dir_;
  pid_t pid_ = -1;
};

// The body of one queue: idle, accepting jobs, not shared, and writing to the null device.
const char *const kQueue =
    "DeviceURI file:///dev/null\nState Idle\nAccepting Yes\nShared No\n";

}  // namespace

TEST_F(Files, DefaultPrinterFromAPrintServer) {
  struct tCase {
    std::string Printers, Default;
  };
  // The first case marks Sheets as the default with a DefaultPrinter block; the second has a queue
  // but no default, which must give an empty name.
  const std::vector<tCase> cases = {
      {"<Printer Other>\n" + std::string(kQueue) + "</Printer>\n<DefaultPrinter Sheets>\n" + kQueue +
           "</DefaultPrinter>\n",
       "Sheets"},
      {"<Printer Other>\n" + std::string(kQueue) + "</Printer>\n", ""},  // queues but no default
  };
  for (const tCase &c : cases) {
    SCOPED_TRACE(c.Printers);
    tPrivatePrintServer server(c.Printers);
    if (!server.Running()) GTEST_SKIP() << "no private print server here (needs root and cupsd)";
    setenv("CUPS_SERVER", server.Socket().c_str(), 1);
    EXPECT_EQ(c.Default, GetDefaultPrinterName());
    unsetenv("CUPS_SERVER");
  }
}

// ---------------------------------------------------------------------------------------------
// Service registry values

TEST_F(Files, ServiceRegistryWritesAndReadsBack) {
  const std::string key = "\\SYSTEM\\CurrentControlSet\\Services\\VQXService";
  std::string value;
  // With the zero start time, the description is the maker, " v", the version and a trailing
  // space, and the display name comes from the settings.
  EXPECT_TRUE(SetServiceRegistry(""));
  ASSERT_TRUE(platform::RegistryReadValue(key, "Description", value));
  EXPECT_EQ("Zellico v2024.1.15.728 ", value);
  ASSERT_TRUE(platform::RegistryReadValue(key, "DisplayName", value));
  EXPECT_EQ("ORQ VQX service", value);

  gGlobalSettings.StartTime = EncodeDateTime(2024, 2, 10, 13, 22, 5);
  EXPECT_TRUE(SetServiceRegistry(""));
  // Value names are looked up regardless of letter case.
  ASSERT_TRUE(platform::RegistryReadValue(key, "description", value));
  // With a start time set, the description gains "started at", then the time as
  // hours:minutes:seconds and the date as day/month/two-digit year.
  EXPECT_EQ("Zellico v2024.1.15.728 started at 13:22:05 10/02/24", value);

  // Any text survives the store: line breaks, "=", "[", "\" and zero bytes.
  const char raw[] = "[a]=b\\n\r\nc\0d]";
  // Subtracting one from sizeof drops only the terminator, so the embedded zero byte stays in the
  // text.
  const std::string odd(raw, sizeof raw - 1);
  gGlobalSettings.DisplayName = "";
  // A non-empty argument replaces the whole description.
  EXPECT_TRUE(SetServiceRegistry(odd));
  ASSERT_TRUE(platform::RegistryReadValue(key, "Description", value));
  EXPECT_EQ(odd, value);
  ASSERT_TRUE(platform::RegistryReadValue(key, "DisplayName", value));
  EXPECT_EQ("ORQ VQX service", value);  // an empty display name leaves the old one

  // The store is a file in the program folder.
  EXPECT_EQ(ProgramFolder() + "VQX-Registry.ini", platform::RegistryFile());
  // The store's text holds a section header that ends with the service key.
  EXPECT_NE(std::string::npos, ReadFile(platform::RegistryFile()).find("Services\\VQXService]"));
}

// The store's text form reads what the store wrote and renders it unchanged; its changes leave
// the file alone and read back through the store once the text is written.
TEST_F(Files, RegistryTextFormMatchesTheStore) {
  // ServiceRegistryKey builds the same key path from the service name that the previous test
  // spelled out.
  const std::string key = ServiceRegistryKey("VQXService");
  const char raw[] = "[a]=b\\n\r\nc\0d]%41";
  const std::string odd(raw, sizeof raw - 1);
  // The final true lets the write create a key that does not yet exist, as the two writes to
  // \Other below show; the value name holds an '='.
  ASSERT_TRUE(platform::RegistryWriteValue(key, "Odd=Name", odd, true));
  const std::string before = ReadFile(platform::RegistryFile());
  platform::tRegistryText text(before);
  // Reading the file and rendering it again must give back the same bytes.
  EXPECT_EQ(text.Text(), before);
  std::string value;
  // The text form matches both key and value name regardless of letter case.
  ASSERT_TRUE(
      text.ReadValue("\\system\\currentcontrolset\\services\\vqxservice", "odd=NAME", value));
  EXPECT_EQ(value, odd);
  EXPECT_FALSE(text.WriteValue("\\Other", "A", "1"));
  EXPECT_TRUE(text.WriteValue("\\Other", "A", "1", true));
  // A key that already exists takes new values without the create flag.
  EXPECT_TRUE(text.WriteValue(key, "UnitFile", "/u"));
  // Changes to the text form stay in memory until the text is written back.
  EXPECT_EQ(ReadFile(platform::RegistryFile()), before);
  WriteFile(platform::RegistryFile(), text.Text());
  // After the text is written back, the store reads the new key, the new value and the old odd
  // value.
  ASSERT_TRUE(platform::RegistryReadValue("\\other", "a", value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(platform::RegistryReadValue(key, "UnitFile", value));
  EXPECT_EQ(value, "/u");
  ASSERT_TRUE(platform::RegistryReadValue(key, "Odd=Name", value));
  EXPECT_EQ(value, odd);
}

TEST_F(Files, ServiceDescriptionOnlyForAnExistingKey) {
  // The key does not exist yet, so SetServiceDescription does nothing and does not create it.
  SetServiceDescription("VQXService", "first");
  EXPECT_FALSE(platform::RegistryKeyExists("\\SYSTEM\\CurrentControlSet\\Services\\VQXService"));
  ASSERT_TRUE(SetServiceRegistry("x"));
  // Once SetServiceRegistry has created the key, the description is set, even with the service
  // name in lower case.
  SetServiceDescription("vqxservice", "second");
  std::string value;
  ASSERT_TRUE(platform::RegistryReadValue(ServiceRegistryKey("VQXService"), "Description", value));
  EXPECT_EQ("second", value);
}

TEST_F(Files, ServiceRegistryReportsAStoreThatCannotBeWritten) {
  const std::string folder = ProgramFolder();
  WriteFile(folder + "plain-file", "x");
  fs::create_directories(folder + "store-is-a-folder");
  // One store path lies under a plain file and the other is a folder; neither can be written as a
  // file.
  for (const std::string &store : {folder + "plain-file/VQX-Registry.ini", folder + "store-is-a-folder"}) {
    SCOPED_TRACE(store);
    platform::SetRegistryFile(store);
    // SetServiceRegistry reports failure both with and without a description.
    EXPECT_FALSE(SetServiceRegistry(""));
    EXPECT_FALSE(SetServiceRegistry("text"));
  }
  // After the store is set back with an empty name, writing succeeds again.
  platform::SetRegistryFile("");
  EXPECT_TRUE(SetServiceRegistry("text"));
}
