// The list of the PDF tool's runs still to be made, on its journal in the test's program folder:
// what a crash, a torn line or a long backlog leaves, and what the next start reads back.
#include "service/pelvaneruns.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "tasklib/taskfilename.h"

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

// The journal is swapped for a folder between two reads and put back: the read that fails takes
// no run and forgets none, the journal is not removed while it holds runs not read, and the
// runs come back from it in order. While it cannot be read, the list says no run is ready but
// keeps counting them.
TEST_F(PelvaneRunList, AReadThatFailsPartWayNeverRemovesTheJournal) {
  constexpr size_t kInMemory = 2;
  {
    vqx::tPelvaneRunList list(vqx::kPelvaneRunsFile, kInMemory);
    list.Load();
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(list.Add(Task(i)));
  }
  vqx::tPelvaneRunList list(vqx::kPelvaneRunsFile, kInMemory);
  ASSERT_EQ(list.Load(), 6u);
  std::vector<std::string> made;
  vqx::tPelvaneRun run;
  ASSERT_TRUE(list.Front(run));
  made.push_back(run.sFile);
  list.PopFront();  // read back: runs 2 and 3 in memory

  const std::string away = Journal() + ".away";
  std::filesystem::rename(Journal(), away);
  std::filesystem::create_directory(Journal());
  ASSERT_TRUE(list.Front(run));
  made.push_back(run.sFile);
  list.PopFront();              // the read of the next runs fails
  EXPECT_EQ(list.Count(), 4u);  // none forgotten
  std::filesystem::remove(Journal());
  std::filesystem::rename(away, Journal());
  ASSERT_TRUE(list.Front(run));
  made.push_back(run.sFile);
  list.PopFront();  // the last one in memory goes
  EXPECT_TRUE(std::filesystem::exists(Journal()));

  while (list.Front(run)) {
    made.push_back(run.sFile);
    list.PopFront();
  }
  EXPECT_EQ(made, std::vector<std::string>({Task(1), Task(2), Task(3), Task(4), Task(5), Task(6)}));
  EXPECT_FALSE(std::filesystem::exists(Journal()));

  // A journal that stays unreadable: no run is ready, none is forgotten.
  {
    vqx::tPelvaneRunList writer(vqx::kPelvaneRunsFile, kInMemory);
    writer.Load();
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(writer.Add(Task(i)));
  }
  vqx::tPelvaneRunList reader(vqx::kPelvaneRunsFile, kInMemory);
  ASSERT_EQ(reader.Load(), 4u);
  std::filesystem::rename(Journal(), away);
  std::filesystem::create_directory(Journal());
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(reader.Front(run));
    EXPECT_EQ(run.sFile, Task(i));
    reader.PopFront();
  }
  EXPECT_FALSE(reader.Front(run));
  EXPECT_EQ(reader.Count(), 2u);
  EXPECT_EQ(reader.Left().iKept, 2u);
  std::filesystem::remove(Journal());
  std::filesystem::rename(away, Journal());
  EXPECT_EQ(Drain(reader), std::vector<std::string>({Task(3), Task(4)}));
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

// A journal the list cannot write: the runs are held in memory, the first failure is news once
// (not at every run), and what a stop would leave is told apart: on disk, or lost.
TEST_F(PelvaneRunList, RunsTheJournalCannotTakeAreCountedAsLost) {
  vqx::tPelvaneRunList list;
  list.Load();
  ASSERT_TRUE(list.Add(Task(1)));
  ASSERT_TRUE(list.Add(Task(2)));
  EXPECT_FALSE(list.TakeWriteFailureNews());
  const std::string away = Journal() + ".away";
  std::filesystem::rename(Journal(), away);
  std::filesystem::create_directory(Journal());
  ASSERT_TRUE(list.Add(Task(3)));
  EXPECT_TRUE(list.TakeWriteFailureNews());
  ASSERT_TRUE(list.Add(Task(4)));
  EXPECT_FALSE(list.TakeWriteFailureNews());
  std::filesystem::remove(Journal());
  std::filesystem::rename(away, Journal());
  ASSERT_TRUE(list.Add(Task(5)));
  EXPECT_FALSE(list.TakeWriteFailureNews());
  const vqx::tPelvaneRunsLeft left = list.Left();
  EXPECT_EQ(left.iKept, 3u);
  EXPECT_EQ(left.iLost, 2u);
  EXPECT_FALSE(left.bUncounted);
  // The next start finds what was on disk.
  vqx::tPelvaneRunList next;
  EXPECT_EQ(Drain(next), std::vector<std::string>({Task(1), Task(2), Task(5)}));

  // A FIFO under the journal's name: nothing is written, every run is lost to a stop, and the
  // FIFO is left as it is.
  std::filesystem::remove(Journal());
  ASSERT_EQ(mkfifo(Journal().c_str(), 0600), 0);
  vqx::tPelvaneRunList onFifo;
  EXPECT_EQ(onFifo.Load(), 0u);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(onFifo.Add(Task(i)));
  EXPECT_TRUE(onFifo.TakeWriteFailureNews());
  EXPECT_FALSE(onFifo.TakeWriteFailureNews());
  EXPECT_EQ(onFifo.Left().iKept, 0u);
  EXPECT_EQ(onFifo.Left().iLost, 5u);
  EXPECT_EQ(Drain(onFifo), std::vector<std::string>({Task(1), Task(2), Task(3), Task(4), Task(5)}));
  EXPECT_TRUE(std::filesystem::is_fifo(Journal()));
}

// Only the service's own task text file names are taken from the journal; every other line is
// passed over and counted once.
TEST_F(PelvaneRunList, OnlyTaskTextFilesOfTheProgramFolderAreRun) {
  struct Case {
    std::string name;
    bool run;
  };
  const std::vector<Case> cases = {
      {"TASK-20241003-S0042.TXT", true},
      {"task-20241003-c0042.txt", true},    // any case
      {"TASK-20241003-S123456.TXT", true},  // an incident number of more than 4 digits
      {"/etc/shadow", false},
      {"/proc/self/environ", false},
      {"runs.fifo", false},
      {"../TASK-20241003-S0042.TXT", false},
      {"sub/TASK-20241003-S0042.TXT", false},
      {"/tmp/TASK-20241003-S0042.TXT", false},
      {"--help", false},
      {"-TASK-20241003-S0042.TXT", false},
      {"TASK-20241003-S0042.TXT/..", false},
      {"TASK-20241003-S0042.PDF", false},
      {"TASK-20241003-S0042-ZONE.TXT", false},
      {"TASK-2024103-S0042.TXT", false},
      {"TASK-20241003-X0042.TXT", false},
      {"TASK-20241003-S042.TXT", false},
      {"TASK-20241003-S0042.TXT ", false},
      {"TASK-20241003-S0042.TXT\r", false},
  };
  std::string journal;
  std::vector<std::string> expected;
  int seq = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(vqx::IsPelvaneTaskFileName(c.name), c.run) << c.name;
    journal += "RUN " + std::to_string(++seq) + " " + c.name + "\n";
    if (c.run) expected.push_back(c.name);
  }
  journal += "something else\n";
  WriteFile(Journal(), journal);
  vqx::tPelvaneRunList list;
  EXPECT_EQ(list.Load(), expected.size());
  EXPECT_EQ(list.SkippedAtLoad(), cases.size() - expected.size() + 1);
  EXPECT_EQ(Drain(list), expected);
  EXPECT_FALSE(list.Add("/etc/shadow"));

  // The names the service gives task text files are all taken.
  for (const double date :
       {vqx::EncodeDateTime(2024, 10, 3, 14, 5, 0), vqx::EncodeDateTime(1999, 1, 31)})
    for (const int inc : {1, 42, 9999, 123456})
      for (const bool org : {true, false}) {
        vqx::tTaskRec task;
        task.GRNPage.DateTime = date;
        task.GRNPage.MFSIncNo = inc;
        task.GRNPage.ORQ = org;
        const std::string name = vqx::TaskFileName(task, "TXT", false);
        EXPECT_TRUE(vqx::IsPelvaneTaskFileName(name)) << name;
      }
}

}  // namespace
