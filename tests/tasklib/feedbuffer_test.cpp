#include "tasklib/feedbuffer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tasklib/orqsettings.h"

namespace {

using vqx::Append_gsVQXFeed4KBuff;
using vqx::ReadFeedBuffer;

std::string Packet(int i) { return "PAGE " + std::to_string(i) + " [C" + std::to_string(i) + "]\r\n"; }

struct tAppendCase {
  size_t Before, Added, After;
};

TEST(FeedBuffer, KeepsTheLast2048CharactersOnlyWhenAnAppendGoesBeyond3072) {
  for (const tAppendCase c : {tAppendCase{3000, 100, 2048}, {3000, 72, 3072}, {3072, 1, 2048},
                              {0, 5000, 2048}, {10, 20, 30}}) {
    vqx::ClearFeedBuffer();
    std::string sBefore(c.Before, 'a'), sAdded;
    for (size_t i = 0; i < c.Added; ++i) sAdded += static_cast<char>('0' + i % 10);
    if (c.Before) Append_gsVQXFeed4KBuff(sBefore);
    Append_gsVQXFeed4KBuff(sAdded);
    const std::string sAll = sBefore + sAdded;
    EXPECT_EQ(vqx::gsVQXFeed4KBuff, sAll.substr(sAll.size() - c.After)) << c.Before << "+" << c.Added;
  }
}

TEST(FeedBuffer, AReaderGetsEachNewByteOnceAndRestartsAtAWholePacketWhenBehind) {
  vqx::ClearFeedBuffer();
  Append_gsVQXFeed4KBuff(Packet(1) + Packet(2));
  auto r = ReadFeedBuffer(0);
  EXPECT_EQ(r.Text, Packet(1) + Packet(2));
  EXPECT_FALSE(r.Resumed);
  EXPECT_EQ(ReadFeedBuffer(r.Position).Text, "");
  // The same packet text again is new bytes, not "already sent".
  Append_gsVQXFeed4KBuff(Packet(1));
  r = ReadFeedBuffer(r.Position);
  EXPECT_EQ(r.Text, Packet(1));

  // More than the buffer holds arrives between two reads: the reader starts again at the first
  // packet that is whole in the buffer, and gets nothing twice.
  std::string sSent;
  for (int i = 100; i < 400; ++i) Append_gsVQXFeed4KBuff(Packet(i));
  const auto behind = ReadFeedBuffer(r.Position);
  EXPECT_TRUE(behind.Resumed);
  ASSERT_FALSE(behind.Text.empty());
  EXPECT_EQ(behind.Text.rfind("PAGE ", 0), 0u) << behind.Text.substr(0, 40);
  EXPECT_EQ(behind.Text.substr(behind.Text.size() - Packet(399).size()), Packet(399));
  EXPECT_TRUE(vqx::gsVQXFeed4KBuff.ends_with(behind.Text));
  EXPECT_LE(vqx::gsVQXFeed4KBuff.size() - behind.Text.size(), Packet(399).size());
  // A new reader after a cut inside a packet also starts at a whole packet.
  EXPECT_EQ(ReadFeedBuffer(0).Text, behind.Text);
}

TEST(FeedBuffer, ReadersOnOtherThreadsSeeEveryPacketOnceInOrder) {
  vqx::ClearFeedBuffer();
  constexpr int kPackets = 3000, kReaders = 3;
  std::atomic<bool> bDone{false};
  std::vector<std::string> received(kReaders);
  std::vector<std::atomic<uint64_t>> positions(kReaders);
  std::vector<std::thread> readers;
  for (int k = 0; k < kReaders; ++k)
    readers.emplace_back([k, &received, &positions, &bDone] {
      uint64_t iPos = 0;
      bool bResumed = false;
      // Bounded in time, not in rounds: on a busy machine the writer can be slow to come round.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!bResumed && std::chrono::steady_clock::now() < end) {
        const bool bLast = bDone.load();
        const auto r = ReadFeedBuffer(iPos);
        bResumed = r.Resumed;
        received[k] += r.Text;
        iPos = r.Position;
        positions[k] = iPos;
        if (bLast) break;
        if (r.Text.empty()) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  uint64_t iAppended = 0;
  for (int i = 0; i < kPackets; ++i) {
    Append_gsVQXFeed4KBuff(Packet(i));
    iAppended += Packet(i).size();
    // Every 40 packets (well inside what the buffer keeps) the writer lets the readers catch up.
    if (i % 40 == 39)
      for (int w = 0; w < 5000; ++w) {
        bool bAll = true;
        for (auto &p : positions) bAll = bAll && p.load() == iAppended;
        if (bAll) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
  }
  bDone = true;
  for (auto &t : readers) t.join();
  std::string sExpected;
  for (int i = 0; i < kPackets; ++i) sExpected += Packet(i);
  for (const auto &sGot : received) EXPECT_EQ(sGot, sExpected);
}

TEST(FileCounts, CountDebugFilesAndTaskPdfsWhateverTheirCase) {
  const std::string d = testsupport::ProgramFolder();
  vqx::SetORQDebugFileCount();
  vqx::SetTaskPDFFileCount();
  EXPECT_EQ(gORQSettings.Get()->ORQDebugFileCount, 0);
  EXPECT_EQ(gORQSettings.Get()->TaskPDFFileCount, 0);
  for (const char *s : {"D!VQXSrvc-a.txt", "d!lower.txt", "TASK-20240102-S0001.PDF",
                        "task-20240102-C0002.pdf", "TASK-20240102-S0001.TXT", "Other.PDF", "xD!.txt"})
    testsupport::WriteFile(d + s, "x");
  mkdir((d + "D!folder").c_str(), 0755);
  mkdir((d + "TASK-folder.PDF").c_str(), 0755);
  vqx::SetORQDebugFileCount();
  vqx::SetTaskPDFFileCount();
  EXPECT_EQ(gORQSettings.Get()->ORQDebugFileCount, 2);
  EXPECT_EQ(gORQSettings.Get()->TaskPDFFileCount, 2);
}

}  // namespace
