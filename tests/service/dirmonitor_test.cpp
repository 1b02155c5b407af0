/*
 * Tests the folder watch of the platform layer and the TDirMonitor built on it by pumping a
 * platform event loop by hand, so that every batch of changes is handled on the test's own thread.
 * RunUntil waits for a result and Settle then gives stray deliveries time to show up. WatchThreads
 * counts worker threads by name in /proc, which lets the tests check that stopping, restarting or
 * destroying a monitor leaves the expected number running. Recorder turns each OnChange call into
 * one "action name" string, so a whole sequence can be compared at once.
 */
#include "service/dirmonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/xov32.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vqx::TAction;
using vqx::TDirMonitor;
using vqx::TFil;

// Runs the loop until pred holds or 5 s have passed; true when pred held.
template <class Pred>
bool RunUntil(platform::TEventLoop &loop, Pred pred) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!pred() && Clock::now() < end) loop.RunOnce(20);
  // pred is checked once more after the deadline, so a condition met during the final RunOnce
  // still counts as held.
  return pred();
}

// Gives the loop a moment to deliver anything still on its way.
void Settle(platform::TEventLoop &loop) {
  // Runs for the full 150 ms whatever arrives; used after RunUntil so that a test can tell an
  // extra, unwanted delivery from a wanted one.
  const auto end = Clock::now() + std::chrono::milliseconds(150);
  while (Clock::now() < end) loop.RunOnce(10);
}

// The folder watches' worker threads of this process, found by their name in /proc.
int WatchThreads() {
  int n = 0;
  // Each entry under /proc/self/task is one thread of this process, and its comm file holds that
  // thread's name.
  for (const auto &e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == platform::kDirWatchThreadName) ++n;
  }
  return n;
}

// True once iCount watch threads run (within 5 s): a joined thread leaves /proc a moment after
// its join returns.
bool WatchThreadsBecome(int iCount) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  // Polls every 5 ms because the count can lag behind a join.
  while (WatchThreads() != iCount && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return WatchThreads() == iCount;
}

// Gives the short words used in the expected strings; any value outside the five cases gives "?".
const char *ActionName(TAction a) {
  switch (a) {
    case TAction::faADDED: return "added";
    case TAction::faREMOVED: return "removed";
    case TAction::faMODIFIED: return "modified";
    case TAction::faRENAMED_OLD_NAME: return "old";
    case TAction::faRENAMED_NEW_NAME: return "new";
  }
  return "?";
}

struct Recorder {
  std::vector<std::string> seen;
  void Attach(TDirMonitor &m) {
    // Replaces any earlier handler; for example, faADDED on new.txt is recorded as "added
    // new.txt".
    m.OnChange = [this](TDirMonitor &, TAction a, const std::string &name) {
      seen.push_back(std::string(ActionName(a)) + " " + name);
    };
  }
};

TEST(DirWatch, ChangesMadeWhileABatchIsHandledArriveAsOneBatchInOrder) {
  platform::TEventLoop loop;
  const std::string dir = testsupport::MakeFolder("batch");
  std::vector<std::vector<std::string>> batches;
  platform::TDirWatch watch(loop);
  ASSERT_EQ(watch.Start(dir, platform::kNotifyFileName, false,
                        [&](const std::vector<platform::tDirChange> &b) {
                          std::vector<std::string> names;
                          // Each entry is the numeric action followed by the name, so "1a" is
                          // action 1 on file a.
                          for (const auto &c : b) names.push_back(std::to_string(c.Action) + c.Name);
                          batches.push_back(names);
                          // The worker waits for this handler: these changes queue up meanwhile.
                          if (batches.size() == 1) {
                            testsupport::WriteFile(dir + "b", "");
                            testsupport::WriteFile(dir + "c", "");
                            fs::rename(dir + "b", dir + "d");
                            fs::remove(dir + "a");
                          }
                        }),
            platform::tDirWatchError::None);
  testsupport::WriteFile(dir + "a", "");
  ASSERT_TRUE(RunUntil(loop, [&] { return batches.size() >= 2; }));
  Settle(loop);
  // RunUntil only waits for at least two batches; checking for exactly two after Settle catches a
  // third batch that split the queued changes.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], std::vector<std::string>({"1a"}));
  // Traced from the handler's steps: b and c are written (1b, 1c), b is renamed to d (4b, then 5d)
  // and a is removed (2a), in the order they were made.
  EXPECT_EQ(batches[1], std::vector<std::string>({"1b", "1c", "4b", "5d", "2a"}));
}

TEST(DirMonitor, NotifyAndActionFiltersDecideWhatReachesTheHandler) {
  struct Case {
    const char *name;
    vqx::TFilter notify;
    vqx::TActionFilter actions;
    std::function<void(const std::string &dir)> change;
    std::vector<std::string> want;
  };
  auto write = [](const char *n, const char *data) {
    return [=](const std::string &dir) { testsupport::WriteFile(dir + n, data); };
  };
  // The notify filter picks which kinds of change are watched and the action filter picks which
  // actions reach the handler. For example, a new file under nfSIZE with only faMODIFIED wanted
  // yields just "modified", and a sub-folder under nfFILE_NAME alone yields nothing.
  const std::vector<Case> cases = {
      {"a new file, names only", {TFil::nfFILE_NAME}, {TAction::faADDED, TAction::faMODIFIED},
       write("new.txt", "x"), {"added new.txt"}},
      {"a new file, names and writes", {TFil::nfFILE_NAME, TFil::nfLAST_WRITE}, {TAction::faADDED, TAction::faMODIFIED},
       write("new.txt", "x"), {"added new.txt", "modified new.txt"}},
      {"a new file while only modifications are wanted", {TFil::nfFILE_NAME, TFil::nfSIZE}, {TAction::faMODIFIED},
       write("new.txt", "x"), {"modified new.txt"}},
      {"an existing file written", {TFil::nfFILE_NAME, TFil::nfLAST_WRITE}, {TAction::faADDED, TAction::faMODIFIED},
       [](const std::string &dir) { std::ofstream(dir + "old.txt", std::ios::app) << "more"; },
       {"modified old.txt"}},
      {"a sub-folder with file names only", {TFil::nfFILE_NAME}, {TAction::faADDED},
       [](const std::string &dir) { fs::create_directory(dir + "sub"); }, {}},
      {"a sub-folder with folder names", {TFil::nfDIR_NAME}, {TAction::faADDED},
       [](const std::string &dir) { fs::create_directory(dir + "sub"); }, {"added sub"}},
      {"permissions changed", {TFil::nfSECURITY}, {TAction::faMODIFIED},
       [](const std::string &dir) { fs::permissions(dir + "old.txt", fs::perms::owner_read); },
       {"modified old.txt"}},
      {"removed and renamed", {TFil::nfFILE_NAME}, {TAction::faREMOVED, TAction::faRENAMED_NEW_NAME},
       [](const std::string &dir) {
         // faRENAMED_OLD_NAME is not in this case's action filter, so only the new name and the
         // removal are recorded.
         fs::rename(dir + "old.txt", dir + "moved.txt");
         fs::remove(dir + "moved.txt");
       },
       {"new moved.txt", "removed moved.txt"}},
  };
  for (const Case &c : cases) {
    platform::TEventLoop loop;
    const std::string dir = testsupport::MakeFolder("filters");
    // old.txt is written before SetActive, so that write is not reported; the later cases change
    // it.
    testsupport::WriteFile(dir + "old.txt", "old");
    TDirMonitor m(loop);
    Recorder r;
    r.Attach(m);
    m.Directory = dir;
    m.FilterNotification = c.notify;
    m.FilterAction = c.actions;
    m.SetActive(true);
    c.change(dir);
    // The result is ignored because an empty want holds at once; Settle then shows whether
    // anything unwanted arrives.
    RunUntil(loop, [&] { return r.seen.size() >= c.want.size(); });
    Settle(loop);
    EXPECT_EQ(r.seen, c.want) << c.name;
  }
}

TEST(DirMonitor, AFolderThatCannotBeWatchedRaisesAndStaysInactive) {
  platform::TEventLoop loop;
  const std::string file = testsupport::ProgramFolder() + "plain.txt";
  testsupport::WriteFile(file, "x");
  struct Case {
    std::string dir;
    bool subtree;
    const char *text;
  };
  // A missing folder and a plain file give the same text; a subtree watch gives kSubtreeRefused.
  for (const Case &c : std::vector<Case>{
           {testsupport::ProgramFolder() + "missing/", false, "No se ha encontrado el directorio"},
           {file, false, "No se ha encontrado el directorio"},
           {testsupport::ProgramFolder(), true, vqx::kSubtreeRefused}}) {
    TDirMonitor m(loop);
    m.Directory = c.dir;
    m.WatchSubtree = c.subtree;
    try {
      m.SetActive(true);
      // Reached only if SetActive returned without throwing.
      ADD_FAILURE() << c.dir << " was watched";
    } catch (const EVQXError &e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.ClassName(), "EInvalidOperation");
    }
    EXPECT_FALSE(m.Active());
  }
}

TEST(DirMonitor, StoppedAndStartedOnAnotherFolderReportsOnlyTheNewFolder) {
  platform::TEventLoop loop;
  const std::string one = testsupport::MakeFolder("one");
  const std::string two = testsupport::MakeFolder("two");
  TDirMonitor m(loop);
  Recorder r;
  r.Attach(m);
  m.Directory = one;
  m.SetActive(true);
  // A repeat start with nothing changed; WatchThreadsBecome(1) below shows that it started no
  // second worker.
  m.SetActive(true);  // no change
  testsupport::WriteFile(one + "first", "");
  ASSERT_TRUE(RunUntil(loop, [&] { return r.seen.size() == 1; }));
  EXPECT_TRUE(WatchThreadsBecome(1)) << WatchThreads() << " watch threads run";

  m.SetActive(false);
  EXPECT_FALSE(m.Active());
  EXPECT_TRUE(WatchThreadsBecome(0)) << WatchThreads() << " watch threads run";
  // Written while stopped, and later to the old folder: neither may appear in the final list.
  testsupport::WriteFile(one + "while-stopped", "");
  m.Directory = two;
  m.SetActive(true);
  EXPECT_TRUE(WatchThreadsBecome(1)) << WatchThreads() << " watch threads run";
  testsupport::WriteFile(one + "old-folder", "");
  testsupport::WriteFile(two + "second", "");
  ASSERT_TRUE(RunUntil(loop, [&] { return r.seen.size() >= 2; }));
  Settle(loop);
  EXPECT_EQ(r.seen, std::vector<std::string>({"added first", "added second"}));
}

TEST(DirMonitor, DestroyedOrStoppedWhileItsWorkerWaitsForTheLoopEndsAtOnce) {
  const std::string dir = testsupport::MakeFolder("destroy");
  platform::TEventLoop loop;
  {
    // A batch is on its way to a loop that is not running: the worker waits for it.
    auto m = std::make_unique<TDirMonitor>(loop);
    Recorder r;
    r.Attach(*m);
    m->Directory = dir;
    m->SetActive(true);
    testsupport::WriteFile(dir + "pending", "");
    // The sleep lets the worker pick up the change and wait on the loop, which is not run here;
    // reset must still return within 1 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    m.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // The batch left behind in the loop is dropped, not delivered to a monitor that is gone.
    Settle(loop);
    EXPECT_TRUE(r.seen.empty());
  }
  {
    // Stopped from inside its own handler, and started again there on the same folder.
    TDirMonitor m(loop);
    int calls = 0;
    // Stopping and restarting on the same folder from inside the handler; x1 and x2 may come as
    // one batch, and x3, made after the restart, must still arrive on a single worker thread.
    m.OnChange = [&](TDirMonitor &sender, TAction, const std::string &) {
      ++calls;
      sender.SetActive(false);
      sender.SetActive(true);
    };
    m.Directory = dir;
    m.SetActive(true);
    testsupport::WriteFile(dir + "x1", "");
    testsupport::WriteFile(dir + "x2", "");
    ASSERT_TRUE(RunUntil(loop, [&] { return calls >= 1; }));
    testsupport::WriteFile(dir + "x3", "");
    ASSERT_TRUE(RunUntil(loop, [&] { return calls >= 2; }));
    EXPECT_TRUE(m.Active());
    EXPECT_TRUE(WatchThreadsBecome(1)) << WatchThreads() << " watch threads run";
  }
  // Leaving the block destroys the monitor, so no watch thread may remain.
  EXPECT_TRUE(WatchThreadsBecome(0)) << WatchThreads() << " watch threads run";
}

// The PDW decoder keeps writing while the service stops the watch (a settings reload, the stop):
// a watch stopped, started again and destroyed while another thread keeps making files never
// calls its handler while stopped, and leaves no thread behind.
TEST(DirMonitor, StoppedStartedAndDestroyedWhileFilesKeepArriving) {
  const std::string dir = testsupport::MakeFolder("busy");
  platform::TEventLoop loop;
  std::atomic<bool> done{false};
  // The writer cycles through 200 names, so files are both created and rewritten; it stops after
  // 3000 writes or when done is set.
  std::thread writer([&] {
    for (int i = 0; i < 3000 && !done; ++i) {
      testsupport::WriteFile(dir + "f" + std::to_string(i % 200), std::to_string(i));
      if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int calls = 0, callsWhileStopped = 0;
  {
    auto m = std::make_unique<TDirMonitor>(loop);
    m->OnChange = [&](TDirMonitor &sender, TAction, const std::string &) {
      ++calls;
      if (!sender.Active()) ++callsWhileStopped;
    };
    m->Directory = dir;
    m->FilterNotification = {TFil::nfFILE_NAME, TFil::nfLAST_WRITE};
    // Each round starts the watch, handles a few slices, stops it, then runs one more slice for
    // deliveries meant for the stopped watch; any that reach the handler are counted in
    // callsWhileStopped.
    for (int round = 0; round < 20; ++round) {
      m->SetActive(true);
      for (int k = 0; k < 3; ++k) loop.RunOnce(3);
      m->SetActive(false);
      loop.RunOnce(3);  // what was on its way to the stopped watch
    }
    m->SetActive(true);
    loop.RunOnce(5);
    m.reset();  // destroyed while active, with changes still coming
  }
  Settle(loop);
  // done is set only after Settle, so files keep arriving through the destruction and the last
  // deliveries.
  done = true;
  writer.join();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(callsWhileStopped, 0);
  EXPECT_TRUE(WatchThreadsBecome(0)) << WatchThreads() << " watch threads run";
}

}  // namespace
