// Random, truncated and mutated page lines through the parser in both builds: it never crashes,
// never writes an exception report and always ends with one of its own result codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "parser_ground.h"
#include "tasklib/reportfrompage.h"
#include "tasklib/resultcodes.h"
#include "tasklib/taskfilename.h"

using namespace vqx;

namespace {

using parsertest::FilesStartingWith;
using parsertest::ParserGround;

// Page lines in the shapes the parser meets: a plain page with bracketed items, a feed line with
// result marker and colour codes, a decoder message, a test page with placeholders, an
// entity-escaped page and a page whose suburb is not in the list. Every prefix of each line is
// parsed, and mutations start from these lines.
const std::vector<std::string> kCorpus = {
    "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TREE ACROSS "
    "ROAD CALLER: JOHN 0400: QHB20_ [CapCode=1234567][LAT=-34.9][LNG=138.6][ZoneName=QHB:N 005Km]",
    "`[RC=0][RESULT=OK]~[0;97m2024-10-03 14:05:01 ~[0;92m\"*CFSRES INC:0093 03/10/24 14:05 RESCUE "
    "GENERAL P1 NORTH BOAT RAMP HAVEN,==PERSON IN WATER\"`",
    "<CAPCODE=1234567/><MSG>*CFSRES INC:S0101 03/10/24 14:05 SEVERE WEATHER P2 9 BAY RD,CHARLIE "
    "BAY,,==ROOF: CALLER ON SITE KVT20_ PZD23 </MSG></PAGE>",
    "TEST PAGE ^DIN^ ^DATE_TIME^ ^TASK^ ^PRTY^ 1 TEST ST ALPHAVILLE MAP:ADL 1 A1,==^COMMENT^ ^UNIT^20_",
    "&lt;b&gt;*CFSRES INC:S0110 03/10/24 14:05 BUILDING DAMAGE ALARM LEVEL: 1 P2 12 MAIN ST &amp; HIGH "
    "ST CAPE LIGHTHOUSE MAP:ADL 45. B6,==LIMB &lt;LARGE&gt; :ORQOOA CAPCODE=7654321",
    "*CFSRES INC:S0091 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 A1,==LIMB QHB20_",
};

// Pieces of the page grammar that mutations splice in.
const std::vector<std::string> kMarkers = {
    "/", " INC", ":S", "MAP:", ",,", "==", "CALLER:", ":", " P1 ", " P0 ", "ALARM LEVEL: 1", "[LAT=",
    "[LNG=", "]", "[CapCode=", "CAPCODE=", "^DIN^", "^DATE^", "~[0;97m", "~[0;92m", "<MSG>", "</MSG>",
    "<td class=message>", "&lt;", " &amp; ", "<...>", "[RC=0][RESULT=OK]", "TEST PAGE ", " INFO:",
    "QHB20_", "PZD23 ", " ORQOOA", "LIGHTHOUSE ", "FOXTON,,", ",==", "99/99/99 99:99", "2147483648",
    std::string("\0", 1), "\xFF", "\r\n"};

// Every result code the parser may leave, so any other value fails the check. The first test
// expects all of them except -30 to be reached, because SetUp loads the lists.
const std::set<int32_t> kParserCodes = {0, -13, -14, -16, -18, -19, -30, -37};

// Each test gets one fixed-seed generator and one start time, so a run draws the same lines every
// time and the random loop is bounded in time.
class ParserFuzz : public ParserGround {
protected:
  // One line through the parser, the file-name rule and the report completion.
  void Check(const std::string &sText, tORQLibBuild Build) {
    // The build is set line by line, so both loops alternate between the two builds. TearDown puts
    // the service build back.
    SetORQLibBuild(Build);
    tTaskRec task;
    NullTask(task);
    ParseRawTextToTask(sText, "fuzz", task);
    const int32_t rc = task.RC.AsInt;
    // The code is recorded in Seen as well as checked, so the test can show that every step that
    // stops a page was reached.
    EXPECT_TRUE(kParserCodes.contains(rc)) << rc;
    Seen.insert(rc);
    EXPECT_EQ(task.RC.AsStr, RCtoStr(rc));
    EXPECT_EQ(task.GRNPage.RC.AsInt, rc);
    // Whatever the text holds, Priority stays in a small fixed set and MapRef stays at 15
    // characters or fewer. The table test shows a longer reference becoming "?".
    EXPECT_TRUE(std::set<int32_t>({0, 1, 2, 3, 5, 7}).contains(task.GRNPage.Priority));
    EXPECT_LE(task.GRNPage.MapRef.size(), 15u);
    EXPECT_GE(task.GRNPage.ID, 0);
    // Only a parsed page copies its id into the task and fills the report. A failed one leaves
    // both as the caller had them, so these checks apply only when rc >= 0.
    if (rc >= 0) {
      EXPECT_EQ(task.ID, task.GRNPage.ID);
      EXPECT_EQ(task.Report.RC.AsInt, 0);
      EXPECT_FALSE(task.Report.AttachedORQUnits.empty());
    }
    // The name may be empty. When it is not, it may hold only upper-case letters, digits, '-' and
    // '.', so mutated bytes never reach a file name.
    const std::string sName = TaskFileName(task, "PDF", true);
    if (!sName.empty()) {
      EXPECT_TRUE(sName.starts_with("TASK-")) << sName;
      EXPECT_EQ(sName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."), std::string::npos)
          << sName;
    }
    // Completing a report from the page record must succeed even when the page itself failed.
    tReportRec report;
    LoadReportFromGRNPage(task.GRNPage, "fuzz", report);
    EXPECT_EQ(report.RC.AsInt, 0);
    ++iLines;
  }

  // Gives n bytes drawn over all 256 values, NUL and high bytes included.
  std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(Draw(256));
    return s;
  }

  // Applies one to six random edits, each chosen by Draw(4): splice in a grammar marker, erase up
  // to 11 characters, overwrite one byte, or truncate at the drawn place. Example: when at equals
  // s.size(), an erase removes nothing and an overwrite is skipped.
  std::string Mutate(std::string s) {
    const int steps = 1 + Draw(6);
    for (int i = 0; i < steps; ++i) {
      // at ranges over 0..size, so an insert can land after the last character. An empty string
      // takes 0 without drawing.
      const size_t at = s.empty() ? 0 : static_cast<size_t>(Draw(static_cast<int>(s.size()) + 1));
      switch (Draw(4)) {
        case 0: s.insert(at, kMarkers[static_cast<size_t>(Draw(static_cast<int>(kMarkers.size())))]); break;
        case 1: s.erase(at, static_cast<size_t>(Draw(12))); break;
        case 2: if (at < s.size()) s[at] = static_cast<char>(Draw(256)); break;
        default: s.resize(at); break;
      }
    }
    return s;
  }

  // Uniform in [0, iRange). iRange must be at least 1.
  int Draw(int iRange) { return std::uniform_int_distribution<int>(0, iRange - 1)(rng_); }

  // Stops the random loop 60 seconds after the fixture was built. The iLines check then fails a
  // run that was cut too short.
  bool OutOfTime() const { return std::chrono::steady_clock::now() - start_ > std::chrono::seconds(60); }

  int iLines = 0;
  std::set<int32_t> Seen;

private:
  std::mt19937 rng_{20241003};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Prefixes first, so every cut point of every corpus line is covered before the random part
// starts.
TEST_F(ParserFuzz, RandomTruncatedAndMutatedLinesEndWithADefinedCode) {
  // Every prefix of every corpus line.
  for (const std::string &page : kCorpus)
    for (size_t n = 0; n <= page.size() && !HasFailure(); ++n)
      Check(page.substr(0, n), n % 2 ? tORQLibBuild::Tool : tORQLibBuild::Service);
  // Random bytes and mutated pages, a bounded number within a bounded time.
  for (int i = 0; i < 3000 && !HasFailure() && !OutOfTime(); ++i) {
    // Even i uses the service build and odd i the tool build. Every third line is random bytes, up
    // to 399 of them; the others are mutated corpus lines.
    const tORQLibBuild build = i % 2 ? tORQLibBuild::Tool : tORQLibBuild::Service;
    if (i % 3 == 0)
      Check(RandomBytes(static_cast<size_t>(Draw(400))), build);
    else
      Check(Mutate(kCorpus[static_cast<size_t>(Draw(static_cast<int>(kCorpus.size())))]), build);
    // Clears the collected syslog lines every 200 lines; nothing in this test reads them.
    if (i % 200 == 0) testsupport::ClearSyslog();
  }
  // At least 2000 lines must have run, so the time limit cannot let the test pass on only a few
  // lines.
  EXPECT_GT(iLines, 2000);
  // The lines reach every step that can stop a page (the lists are loaded, so -30 cannot occur).
  EXPECT_EQ(Seen, std::set<int32_t>({0, -13, -14, -16, -18, -19, -37}));
  // An "E!" file in the program folder would be an exception report written by the parser.
  EXPECT_EQ(FilesStartingWith("E!"), std::vector<std::string>{}) << "no exception report";
  // Unknown-suburb files are named from the incident number only.
  const std::regex name(R"(U!20241003-INC[+-]?[0-9]+\.TXT)");
  // Mutations can change the incident number and add a sign, so only the date and a signed number
  // are fixed in the name.
  for (const std::string &f : FilesStartingWith("U!")) EXPECT_TRUE(std::regex_match(f, name)) << f;
}

// Four threads parse kCorpus[0] while a writer republishes all three lists. Each parse must still
// give the full, unchanged result.
TEST_F(ParserFuzz, PagesParseOnSeveralThreadsWhileTheListsAreReplaced) {
  const std::string sPage = kCorpus[0];
  std::atomic<int> bad{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        tTaskRec task;
        ParseRawTextToTask(sPage, "fuzz", task);
        // 90610042 is the id for incident 42 on 2024-10-03 on an organisation page, following the
        // rule in the TaskId test.
        if (task.RC.AsInt != 0 || task.GRNPage.Suburb != "ALPHAVILLE" || task.GRNPage.ORQUnit != "QHB" ||
            task.ID != 90610042)
          ++bad;
      }
    });
  }
  // The lists are republished (same contents) while the parsers read them.
  std::thread writer([&] {
    // Once the readers finish, done stops the writer after its current round of three Set calls.
    for (int i = 0; i < 300 && !done; ++i) {
      gSuburbs.Set(gSuburbs.Copy());
      gORQUnits.Set(gORQUnits.Copy());
      gTaskTypes.Set(gTaskTypes.Copy());
    }
  });
  for (std::thread &t : threads) t.join();
  // done is set only after every reader has joined, so the writer runs for the whole time the
  // parsers do.
  done = true;
  writer.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
