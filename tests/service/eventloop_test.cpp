/*
 * Tests platform::TEventLoop: tasks posted from other threads, one-shot and repeating timers with
 * cancellation, watched descriptors, signal handlers, and the ways Run ends. The thread that calls
 * RunOnce or Run acts as the loop thread, here the test thread. RunUntil drives the loop in 20 ms
 * turns, so a loop that never delivers fails after 5 s instead of hanging the test.
 */
#include "platform/eventloop.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::TEventLoop;
using Clock = std::chrono::steady_clock;

// Runs the loop until pred holds or 5 s have passed; true when pred held.
template <class Pred>
bool RunUntil(TEventLoop &loop, Pred pred) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!pred() && Clock::now() < end) loop.RunOnce(20);
  // The predicate is checked once more after the deadline, so the result reflects the last turn.
  return pred();
}

TEST(EventLoop, TasksFromOtherThreadsRunOnTheLoopThreadInTheOrderPosted) {
  TEventLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::vector<std::string> ran;
  bool allOnLoop = true;
  std::vector<std::thread> posters;
  for (char t : {'a', 'b', 'c'})
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        loop.Post([&, t, i] {
          allOnLoop &= std::this_thread::get_id() == loopThread && loop.InLoopThread();
          ran.push_back(std::string(1, t) + std::to_string(i));
        });
    });
  for (auto &p : posters) p.join();
  ASSERT_TRUE(RunUntil(loop, [&] { return ran.size() == 600; }));
  EXPECT_TRUE(allOnLoop);
  // Outside a RunOnce call the test thread is not counted as the loop thread.
  EXPECT_FALSE(loop.InLoopThread());
  // Tasks from different posters may interleave freely; only each poster's own order, 0 to 199, is
  // checked.
  for (char t : {'a', 'b', 'c'}) {
    int expected = 0;
    for (const auto &r : ran)
      if (r[0] == t) {
        EXPECT_EQ(r, std::string(1, t) + std::to_string(expected++));
      }
    EXPECT_EQ(expected, 200);
  }
}

TEST(EventLoop, TimersFireOnceOrRepeatedlyUntilCancelled) {
  TEventLoop loop;
  int once = 0, repeated = 0, cancelled = 0;
  loop.AddTimer(5, false, [&] { ++once; });
  TEventLoop::tSourceId rep = 0;
  // rep is captured by reference and set before any callback can run, because callbacks run only
  // inside RunOnce.
  rep = loop.AddTimer(5, true, [&] {
    if (++repeated == 4) loop.CancelTimer(rep);
  });
  const auto gone = loop.AddTimer(5, true, [&] { ++cancelled; });
  // Cancelled before the loop ever turns, so this timer never fires.
  loop.CancelTimer(gone);
  ASSERT_TRUE(RunUntil(loop, [&] { return repeated == 4; }));
  // A while longer: nothing fires again.
  const auto end = Clock::now() + std::chrono::milliseconds(100);
  while (Clock::now() < end) loop.RunOnce(10);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 4);
  EXPECT_EQ(cancelled, 0);
}

TEST(EventLoop, ReadableDescriptorsAndSignalsAreHandledOnTheLoop) {
  TEventLoop loop;
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint64_t got = 0;
  const auto watch = loop.WatchReadable(fd, [&] {
    uint64_t v = 0;
    if (read(fd, &v, sizeof v) == sizeof v) got += v;
  });
  std::vector<int> signals;
  loop.OnSignal(SIGUSR1, [&](int s) { signals.push_back(s); });
  loop.OnSignal(SIGUSR2, [&](int s) { signals.push_back(s); });

  std::thread([fd] {
    const uint64_t three = 3;
    // Writing 3 to the eventfd adds to its counter; the watch's read returns 3 and resets the
    // counter to zero.
    [[maybe_unused]] auto n = write(fd, &three, sizeof three);
  }).join();
  // Both signals are raised on this thread before the loop runs; their handlers run later on the
  // loop, and only their count is checked.
  raise(SIGUSR2);
  raise(SIGUSR1);
  ASSERT_TRUE(RunUntil(loop, [&] { return got == 3 && signals.size() == 2; }));
  EXPECT_EQ(signals.size(), 2u);
  // After RemoveWatch the write below is never read, so got stays 3.
  loop.RemoveWatch(watch);
  const uint64_t one = 1;
  ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  loop.RunOnce(50);
  EXPECT_EQ(got, 3u);
  close(fd);
}

TEST(EventLoop, StopFromAnotherThreadEndsRunAndAFailingTaskKeepsTheRestQueued) {
  TEventLoop loop;
  std::vector<int> ran;
  loop.Post([&] { ran.push_back(1); });
  loop.Post([] { throw std::runtime_error("task failed"); });
  loop.Post([&] { ran.push_back(3); });
  // The exception leaves Run; task 3 stays queued and runs in the next Run, ahead of task 4.
  EXPECT_THROW(loop.Run(), std::runtime_error);
  EXPECT_EQ(ran, std::vector<int>({1}));

  std::atomic<bool> fourRan{false};
  std::thread stopper([&] {
    loop.Post([&] {
      ran.push_back(4);
      fourRan = true;
    });
    // Waits up to 5 s for task 4 to run, so Stop cannot come before it.
    for (int i = 0; i < 500 && !fourRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.Stop();
  });
  const auto start = Clock::now();
  loop.Run();
  stopper.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ran, std::vector<int>({1, 3, 4}));
  EXPECT_TRUE(loop.Stopped());
  // Once stopped, RunOnce handles nothing and returns 0.
  EXPECT_EQ(loop.RunOnce(0), 0);
}

}  // namespace
