// The list of the PDF tool's runs still to be made, on its journal in the test's program folder:
// what a crash, a torn line or a long backlog leaves, and what the next start reads back.
#include "service/pelvaneruns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Journal() { return ProgramFolder() + vqx::kPelvaneRunsFile; }

std::string Task(int i) { return "TASK-20241003-S" + std::to_string(1000 + i) + ".TXT"; }

// The task files of the list, front to back, each made (popped) as it is read.
std::vector<std::string> Drain(vqx::tPelvaneRunList &List) {
  List.Load();
  std::vector<std::string> out;
  vqx::tPelvaneRun run;
  while (List.Front(run)) {
    out.push_back(run.sFile);
    List.PopFront();
  }
  return out;
}

class PelvaneRunList : public ::testing::Test {
protected:
  void SetUp() override { std::filesystem::remove(Journal()); }
};

// A journal left part-done by a crash, its last line torn: the runs without a DONE line come back
// in order, the torn line is dropped, and what is added then is read whole by the next start.
TEST_F(PelvaneRunList, AListLeftPartDoneIsResumedInOrderAndATornLastLineIsDropped) {
  WriteFile(Journal(), "RUN 1 " + Task(1) + "\nRUN 2 " + Task(2) + "\nDONE 1\nRUN 3 " + Task(3) +
                           "\nRUN 4 " + Task(4) + "\nDONE 2\nRUN 5 TASK-2024");
  {
    vqx::tPelvaneRunList list;
    EXPECT_EQ(list.Load(), 2u);
    vqx::tPelvaneRun run;
    ASSERT_TRUE(list.Front(run));
    EXPECT_EQ(run.sFile, Task(3));
    ASSERT_TRUE(list.Add(Task(6)));
    EXPECT_EQ(list.Count(), 3u);
    // The crash comes here: nothing more is written.
  }
  vqx::tPelvaneRunList again;
  EXPECT_EQ(again.Load(), 3u);
  EXPECT_EQ(Drain(again), std::vector<std::string>({Task(3), Task(4), Task(6)}));
  EXPECT_FALSE(std::filesystem::exists(Journal()));  // nothing left to make: no journal
}

// The process dies after any byte of the journal's writes: the next start makes every run whose
// DONE line was whole, never again, and every other run that was listed, in order.
TEST_F(PelvaneRunList, ACrashAtAnyByteLosesNoRunAndRepeatsNoneMade) {
  {
    vqx::tPelvaneRunList list;
    list.Load();
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(list.Add(Task(i)));
    list.PopFront();
    list.PopFront();
    ASSERT_TRUE(list.Add(Task(6)));
    list.PopFront();
    ASSERT_TRUE(list.Add(Task(7)));
  }
  const std::string full = ReadFile(Journal());
  ASSERT_FALSE(full.empty());
  // What each whole prefix of the journal holds, worked out from its lines.
  for (size_t iCut = 0; iCut <= full.size(); ++iCut) {
    const std::string prefix = full.substr(0, iCut);
    std::vector<std::pair<int, std::string>> listed;
    int iDone = 0;
    size_t pos = 0;
    for (size_t nl; (nl = prefix.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      const std::string line = prefix.substr(pos, nl - pos);
      if (line.starts_with("RUN ")) {
        const size_t blank = line.find(' ', 4);
        listed.emplace_back(std::stoi(line.substr(4, blank - 4)), line.substr(blank + 1));
      } else if (line.starts_with("DONE ")) {
        iDone = std::stoi(line.substr(5));
      }
    }
    std::vector<std::string> expected;
    for (const auto &[seq, file] : listed)
      if (seq > iDone) expected.push_back(file);

    std::filesystem::remove(Journal());
    if (iCut > 0) WriteFile(Journal(), prefix);
    vqx::tPelvaneRunList list;
    EXPECT_EQ(list.Load(), expected.size()) << "cut at " << iCut;
    // A run added after the crash goes behind them, whole.
    ASSERT_TRUE(list.Add(Task(99)));
    expected.push_back(Task(99));
    vqx::tPelvaneRunList next;
    EXPECT_EQ(Drain(next), expected) << "cut at " << iCut << " of:\n" << full;
  }
}

// However long the list grows, only a few runs are held in memory; the rest come back from the
// journal in order, across a restart and across the rewrites that keep the journal short.
TEST_F(PelvaneRunList, MemoryStaysBoundedHoweverLongTheListGrows) {
  constexpr size_t kInMemory = 4;
  constexpr int kRuns = 5000;  // a journal of over 100 kB: rewritten on the way
  std::vector<std::string> made;
  {
    vqx::tPelvaneRunList list(vqx::kPelvaneRunsFile, kInMemory);
    list.Load();
    for (int i = 0; i < kRuns; ++i) {
      ASSERT_TRUE(list.Add(Task(i)));
      ASSERT_LE(list.InMemory(), kInMemory);
    }
    EXPECT_EQ(list.Count(), static_cast<size_t>(kRuns));
    vqx::tPelvaneRun run;
    for (int i = 0; i < kRuns / 2; ++i) {
      ASSERT_TRUE(list.Front(run));
      made.push_back(run.sFile);
      list.PopFront();
      ASSERT_LE(list.InMemory(), kInMemory);
    }
  }
  EXPECT_LT(ReadFile(Journal()).size(), 200u * 1024);
  vqx::tPelvaneRunList next(vqx::kPelvaneRunsFile, kInMemory);
  EXPECT_EQ(next.Load(), static_cast<size_t>(kRuns - kRuns / 2));
  EXPECT_LE(next.InMemory(), kInMemory);
  vqx::tPelvaneRun run;
  while (next.Front(run)) {
    made.push_back(run.sFile);
    next.PopFront();
    ASSERT_LE(next.InMemory(), kInMemory);
  }
  ASSERT_EQ(made.size(), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(made[i], Task(i)) << i;
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

}  // namespace
