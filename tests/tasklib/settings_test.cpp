/*
 * Checks the shared settings holder gORQSettings: its defaults, that Get hands out a snapshot
 * which later Update, Set or Reset calls leave alone, and that concurrent Update calls neither
 * tear a record for readers nor lose each other's edits. Compile-time checks keep both password
 * fields in a type that can neither become text nor be printed. The tests share one global, so the
 * concurrent test resets it first and the snapshot test resets it last.
 */
#include "tasklib/orqsettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace vqx;

namespace {

// The paging password must not reach any text by accident: no conversion, no stream output.
template <class T>
concept Streamable = requires(std::ostream &os, const T &v) {
  // True for any type that has an operator<< into std::ostream; the asserts below require
  // tSecretText to fail it.
  os << v;
};
static_assert(!std::is_convertible_v<tSecretText, std::string>);
static_assert(!std::is_convertible_v<tSecretText, std::string_view>);
static_assert(!Streamable<tSecretText>);
// Both password fields must stay tSecretText, so changing their type breaks the build instead of
// silently escaping these checks.
static_assert(std::is_same_v<decltype(tORQSettings::ORQPagingPassword), tSecretText>);
static_assert(std::is_same_v<decltype(tORQSettings::DBPassword), tSecretText>);

// Runs against the global as first loaded, so it relies on no earlier test leaving writes behind;
// DBUserName is the only field with a built-in value.
TEST(ORQSettings, StartsZeroedExceptTheDatabaseAccount) {
  const auto s = gORQSettings.Get();
  EXPECT_FALSE(s->PlayHeartBeat);
  EXPECT_EQ(s->IncidentSamplePeriod, 0.0);
  EXPECT_EQ(s->IncidentSampleSince, 0.0);
  for (const std::string *t : {&s->GUID, &s->WWWHost, &s->WWWHostAlt, &s->WWWHostActive, &s->URI,
                               &s->UPSXML, &s->LoginSuccessURL, &s->LoginFailURL, &s->HQEmail,
                               &s->EmailMissingTaskTo, &s->LoadTime, &s->SMTPRelay, &s->DBPath})
    EXPECT_EQ(*t, "");
  for (int32_t v : {s->VQXPort, s->SystemPort, s->FileTxPort, s->UnitStatusPort, s->QueueDuration,
                    s->GRNSamplePeriod, s->ORQDebugFileCount, s->TaskPDFFileCount})
    EXPECT_EQ(v, 0);
  EXPECT_TRUE(s->ORQPagingPassword.empty());
  for (const auto &t : s->LocationTexts) EXPECT_EQ(t, "");
  for (const auto &t : s->CurrentWeather.Texts) EXPECT_EQ(t, "");
  EXPECT_EQ(s->DBUserName, "SYSDBA");
  EXPECT_TRUE(s->DBPassword.empty()) << "no password is built in";
}

TEST(ORQSettings, ASnapshotDoesNotChangeUnderItsReader) {
  gORQSettings.Update([](tORQSettings &s) { s.WWWHost = "first.example"; });
  const auto held = gORQSettings.Get();
  gORQSettings.Update([](tORQSettings &s) { s.WWWHost = "second.example"; });
  EXPECT_EQ(held->WWWHost, "first.example");
  EXPECT_EQ(gORQSettings.Get()->WWWHost, "second.example");
  tORQSettings whole;
  whole.URI = "/orq/orqisapi.dll";
  // Set replaces the whole record, so WWWHost goes back to empty although only URI was set; Copy
  // returns a value rather than a pointer.
  gORQSettings.Set(whole);
  EXPECT_EQ(gORQSettings.Get()->WWWHost, "");
  EXPECT_EQ(gORQSettings.Copy().URI, "/orq/orqisapi.dll");
  gORQSettings.Reset();
  EXPECT_EQ(gORQSettings.Get()->URI, "");
}

// A settings reload rewrites the hosts while the feed client moves the active host, the status
// datagram refreshes its counts and other threads read: every reader sees fields that belong to
// one moment, and no writer loses another writer's change.
TEST(ORQSettings, ReadersSeeWholeRecordsWhileSeveralThreadsWrite) {
  gORQSettings.Reset();
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};

  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto s = gORQSettings.Get();
        // The reload writes these three together.
        if (s->WWWHost != s->WWWHostAlt || s->WWWHost.size() != s->URI.size()) ++torn;
        ++reads;
      }
    });

  std::thread reload([&] {
    for (int i = 0; i < kRounds; ++i)
      gORQSettings.Update([i](tORQSettings &s) {
        s.WWWHost = s.WWWHostAlt = "host" + std::to_string(i) + std::string(i % 50, 'x');
        s.URI = std::string(s.WWWHost.size(), '/');
      });
  });
  std::thread feed([&] {
    for (int i = 0; i < kRounds; ++i)
      gORQSettings.Update([](tORQSettings &s) { ++s.TaskPDFFileCount; });
  });
  std::thread status([&] {
    for (int i = 0; i < kRounds; ++i)
      gORQSettings.Update([](tORQSettings &s) { ++s.ORQDebugFileCount; });
  });
  reload.join();
  feed.join();
  status.join();
  // Let the readers see the final record at least once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const long seen = reads.load();
  while (reads.load() < seen + 10 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  stop = true;
  for (auto &t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  const auto s = gORQSettings.Get();
  // Each writer's kRounds increments must all survive; a count below 2000 means one Update
  // overwrote another's change.
  EXPECT_EQ(s->TaskPDFFileCount, kRounds);
  EXPECT_EQ(s->ORQDebugFileCount, kRounds);
  // The last reload round is 1999, which gives "host1999" followed by 49 x characters.
  EXPECT_EQ(s->WWWHost,
            "host" + std::to_string(kRounds - 1) + std::string((kRounds - 1) % 50, 'x'));
}

}  // namespace
