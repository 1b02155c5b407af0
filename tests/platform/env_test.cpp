#include "platform/env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/beeper.h"
#include "platform/childprocess.h"
#include "platform/console.h"
#include "platform/datagram.h"
#include "platform/fakeenv.h"
#include "platform/fonts.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/netif.h"
#include "platform/posix.h"
#include "platform/printer.h"
#include "support.h"

using namespace vqx;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const std::string &sFolder) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(sFolder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FakeClock, SleepMovesTheClockInsteadOfWaiting) {
  auto &clock = testsupport::Env().Clock();
  const auto t0 = std::chrono::steady_clock::now();
  // Running: it follows the system clock, and a sleep adds to it at once.
  const int64_t ticks = clock.TickMs();
  platform::SleepMs(150000);
  EXPECT_GE(clock.TickMs(), ticks + 150000);
  EXPECT_LT(clock.TickMs(), ticks + 160000);
  // Set: it stands still but for sleeps and advances.
  clock.Set(45000.5, 1000);
  const struct {
    int64_t sleep;
    int64_t ticks;
    double now;
  } steps[] = {{0, 1000, 45000.5},
               {-5, 1000, 45000.5},
               {10, 1010, 45000.5 + 10 / 86400000.0},
               {86400000, 86401010, 45001.5 + 10 / 86400000.0}};
  for (const auto &s : steps) {
    platform::SleepMs(s.sleep);
    EXPECT_EQ(s.ticks, platform::TickMs()) << s.sleep;
    EXPECT_DOUBLE_EQ(s.now, platform::Now()) << s.sleep;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(FakeEnvFixture, EveryTestStartsOnAFreshGround) {
  // Steer every double away from its start, then lay the ground again as before each test.
  auto &env = testsupport::Env();
  env.Clock().Set(1.0, 2);
  env.Net().SetAddresses({"127.0.0.9"});
  env.Net().SetBroadcastTarget("127.0.0.10");
  platform::Beep(440, 5);
  env.Random().SetDraw([](int32_t) { return 7; });
  env.Datagrams().MapHost("status.example", "127.0.0.1");
  platform::SetFontService(std::make_shared<platform::FakeFontService>());
  platform::SetProgramFolder(testsupport::MakeFolder("elsewhere"));
  platform::ModifyEnv([](platform::Env &e) { e.PrinterMaker = [] { return nullptr; }; });
  platform::SetClock(std::make_shared<platform::FakeClock>(3.0, 4));
  ASSERT_EQ(3.0, platform::Now());

  testsupport::ResetEnv();
  EXPECT_GT(platform::Now(), 40000.0);  // running with the system's time again
  EXPECT_GT(platform::TickMs(), 1000);
  EXPECT_TRUE(platform::LocalIPv4Addresses().empty());
  EXPECT_EQ("127.255.255.255", platform::BroadcastTarget());
  EXPECT_TRUE(testsupport::Beeps().empty());
  EXPECT_EQ(testsupport::ProgramFolder(), platform::ProgramFolder());
  EXPECT_EQ(nullptr, platform::CurrentEnv()->Fonts);
  EXPECT_FALSE(platform::CurrentEnv()->PrinterMaker);
  std::string sError;
  EXPECT_FALSE(platform::SendDatagram("status.example", testsupport::FreePort(false), "x", sError));
  // The draws come from the fixed seed again: the same row as a fresh fake gives.
  platform::FakeRandom fresh;
  std::vector<int32_t> a, b;
  for (int i = 0; i < 5; ++i) a.push_back(platform::Random()->Draw(1000));
  for (int i = 0; i < 5; ++i) b.push_back(fresh.Draw(1000));
  EXPECT_EQ(a, b);
  EXPECT_NE(std::vector<int32_t>(5, 7), a);
}

TEST(StatusDatagrams, TheRealFaceAsksTheSystemAndTheTestFaceOnlyItsTable) {
  const int port = testsupport::FreePort(false);
  const int fd = testsupport::BoundUdpReceiver("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  auto &fake = testsupport::Env().Datagrams();
  fake.MapHost("Status.Example", "127.0.0.1");
  const std::shared_ptr<platform::IDatagrams> real = platform::PosixEnv().Datagrams;
  struct tCase {
    const char *name;
    platform::IDatagrams *face;
    std::string host;
    int port;
    std::string error;  // the reason; empty: the datagram arrives
  } cases[] = {
      {"real, dotted", real.get(), "127.0.0.1", port, ""},
      {"real, hosts file", real.get(), "localhost", port, ""},
      {"real, bad port", real.get(), "127.0.0.1", 0, "bad port 0"},
      {"real, port too high", real.get(), "127.0.0.1", 65536, "bad port 65536"},
      {"test, dotted", &fake, "127.0.0.1", port, ""},
      {"test, its table in any case", &fake, "status.EXAMPLE", port, ""},
      {"test, localhost", &fake, "localhost", port, ""},
      {"test, a name not in its table", &fake, "www.example.com", port,
       "cannot resolve www.example.com: not a host of the test"},
  };
  for (const tCase &c : cases) {
    std::string sError;
    const bool sent = c.face->Send(c.host, c.port, c.name, sError);
    const std::string got = testsupport::ReceiveDatagrams(fd, c.error.empty() ? 1 : 0);
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << c.name << ": " << sError;
      EXPECT_EQ("127.0.0.1|" + std::string(c.name) + "\n", got) << c.name;
    } else {
      EXPECT_FALSE(sent) << c.name;
      EXPECT_EQ(c.error, sError) << c.name;
      EXPECT_EQ("", got) << c.name;
    }
  }
  close(fd);
}

TEST(PosixFiles, AtomicSaveOfTheLongestNameLeavesOnlyTheFile) {
  const std::string folder = testsupport::MakeFolder("long");
  for (const size_t len : {size_t{1}, size_t{200}, size_t{250}, size_t{255}}) {
    const std::string name(len, 'n');
    SCOPED_TRACE(len);
    EXPECT_LE(platform::AtomicTempName(folder + name).size() - folder.size(), 255u);
    ASSERT_TRUE(platform::WriteFileAtomic(folder + name, "data-" + std::to_string(len)));
    EXPECT_EQ("data-" + std::to_string(len), testsupport::ReadFile(folder + name));
    EXPECT_EQ(std::vector<std::string>{name}, Entries(folder));
    fs::remove(folder + name);
  }
}

TEST(PosixFiles, AtomicFileDroppedBeforeCommitLeavesNothing) {
  const std::string folder = testsupport::MakeFolder("drop");
  testsupport::WriteFile(folder + "keep.txt", "old");
  int iErrno = 0;
  {
    auto f = platform::Files()->NewAtomicFile(folder + "keep.txt", 0644, iErrno);
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, f->Append("new", 3));
    std::string back;
    ASSERT_EQ(0, f->ReadBack(back));
    EXPECT_EQ("new", back);
  }
  EXPECT_EQ("old", testsupport::ReadFile(folder + "keep.txt"));
  EXPECT_EQ(std::vector<std::string>{"keep.txt"}, Entries(folder));
  EXPECT_EQ(nullptr, platform::Files()->NewAtomicFile(folder + "no/such/x", 0644, iErrno));
  EXPECT_EQ(ENOENT, iErrno);
}

// Every writer of the file face leaves a link planted under its name, and the file the link
// points at, as they are: it refuses the name, or (a whole-file save) puts its own file there.
TEST(PosixFiles, NoWriterWritesThroughALinkPlantedUnderItsName) {
  const std::string folder = testsupport::MakeFolder("planted");
  const std::string target = testsupport::MakeFolder("elsewhere") + "owned-by-another.txt";
  const auto files = platform::Files();
  struct {
    const char *Writer;
    std::function<int(const std::string &)> Write;  // 0 or an errno
    bool bReplacesTheLink;
  } cases[] = {
      {"append", [&](const std::string &p) { return files->WriteFile(p, "x", true, 0644); }, false},
      {"rewrite", [&](const std::string &p) { return files->WriteFile(p, "x", false, 0644); },
       false},
      {"new file only", [&](const std::string &p) { return files->WriteNewFile(p, "x", 0644); },
       false},
      {"streamed file",
       [&](const std::string &p) {
         int iErrno = 0;
         auto f = files->NewFile(p, 0644, iErrno);
         return f ? f->Append("x", 1) : iErrno;
       },
       false},
      {"whole-file save",
       [&](const std::string &p) {
         return platform::WriteFileAtomic(p, "x", 0644, false) ? 0 : EIO;
       },
       true},
  };
  for (const auto &c : cases) {
    testsupport::WriteFile(target, "untouched");
    const std::string name = folder + "file.txt";
    fs::remove(name);
    fs::create_symlink(target, name);
    const int rc = c.Write(name);
    EXPECT_EQ("untouched", testsupport::ReadFile(target)) << c.Writer;
    if (c.bReplacesTheLink) {
      EXPECT_EQ(0, rc) << c.Writer;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << c.Writer;
      EXPECT_EQ("x", testsupport::ReadFile(name)) << c.Writer;
    } else {
      EXPECT_NE(0, rc) << c.Writer;
      EXPECT_TRUE(fs::is_symlink(name)) << c.Writer;
    }
    EXPECT_EQ(std::vector<std::string>{"file.txt"}, Entries(folder)) << c.Writer;
  }
}

// Plants an entry that is no plain file under sPath; false when it cannot.
bool PlantSpecial(const std::string &sKind, const std::string &sPath) {
  if (sKind == "FIFO") return mkfifo(sPath.c_str(), 0644) == 0;
  if (sKind == "folder") return mkdir(sPath.c_str(), 0755) == 0;
  if (sKind == "socket") {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || sPath.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, sPath.c_str(), sPath.size());
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
    return ok;  // the socket stays open (and listening) for the rest of the test's process
  }
  return false;
}

fs::file_type KindOf(const std::string &sPath) { return fs::symlink_status(sPath).type(); }

// Every reader and writer of the file face meets a FIFO, a folder or a socket under its name
// (a FIFO also with a reader at its other end, and behind a link a reader follows): none waits
// on it, none reads or writes it, the entry stays as it was, and the observer hears its name.
// A whole-file save puts its own file in place of a FIFO or socket (a folder stays).
TEST(PosixFiles, NoReaderOrWriterWaitsOnOrUsesAnEntryThatIsNoPlainFile) {
  const std::string folder = testsupport::MakeFolder("special");
  const auto files = platform::Files();
  struct tFace {
    const char *Name;
    std::function<int(const std::string &)> Use;  // 0 used, or why not
    bool bSaveWhole = false;                      // replaces the entry
  };
  const tFace faces[] = {
      {"read whole",
       [&](const std::string &p) {
         std::string d = "stale";
         return files->ReadFile(p, d) ? 0 : d.empty() ? ENXIO : EIO;
       }},
      {"read a range",
       [&](const std::string &p) {
         std::string d;
         int64_t n = 0;
         return files->ReadRange(p, 0, 100, d, n) ? 0 : ENXIO;
       }},
      {"append", [&](const std::string &p) { return files->WriteFile(p, "x", true, 0644); }},
      {"rewrite", [&](const std::string &p) { return files->WriteFile(p, "x", false, 0644); }},
      {"streamed file",
       [&](const std::string &p) {
         int iErrno = 0;
         auto f = files->NewFile(p, 0644, iErrno);
         return f ? 0 : iErrno;
       }},
      {"new file only", [&](const std::string &p) { return files->WriteNewFile(p, "x", 0644); }},
      {"whole-file save",
       [&](const std::string &p) {
         return platform::WriteFileAtomic(p, "x", 0644, false) ? 0 : EIO;
       },
       true},
  };
  struct tPlanted {
    const char *Kind;
    bool bReader = false;  // a reader holds the FIFO's other end
    bool bLinked = false;  // the name is a link to the entry
  };
  const tPlanted planted[] = {
      {"FIFO"}, {"FIFO", true}, {"FIFO", false, true}, {"folder"}, {"socket"},
  };
  static std::vector<std::string> gHeard;
  static std::mutex gmHeard;
  const auto previous = platform::SetNotPlainFileObserver([](const std::string &sPath) {
    std::lock_guard<std::mutex> g(gmHeard);
    gHeard.push_back(sPath);
  });
  int n = 0;
  for (const tPlanted &e : planted) {
    for (const tFace &f : faces) {
      const std::string sCase = std::string(f.Name) + " on a " + e.Kind +
                                (e.bReader ? " with a reader" : "") +
                                (e.bLinked ? " behind a link" : "");
      const std::string entry = folder + "e" + std::to_string(++n);
      const std::string name = e.bLinked ? folder + "l" + std::to_string(n) : entry;
      ASSERT_TRUE(PlantSpecial(e.Kind, entry)) << sCase;
      if (e.bLinked) fs::create_symlink(entry, name);
      const fs::file_type kind = KindOf(entry);
      const int reader = e.bReader ? open(entry.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      {
        std::lock_guard<std::mutex> g(gmHeard);
        gHeard.clear();
      }
      // The face is used in a child bounded by an alarm, so one that waits fails the test.
      const std::string out = testsupport::RunInChild([&] {
        alarm(10);
        return std::to_string(f.Use(name));
      });
      if (reader >= 0) close(reader);
      const std::string sFace = f.Name;
      const bool bReads = sFace.starts_with("read");
      if (f.bSaveWhole && kind != fs::file_type::directory) {
        EXPECT_EQ(out, "0") << sCase;  // its own file in place of the name (a link's entry stays)
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << sCase;
        EXPECT_EQ(testsupport::ReadFile(name), "x") << sCase;
        if (e.bLinked) {
          EXPECT_EQ(KindOf(entry), kind) << sCase;
        }
        continue;
      }
      // A writer refuses a link before it looks further; a new file only never opens a name.
      const int expected = f.bSaveWhole               ? EIO
                           : sFace == "new file only" ? EEXIST
                           : (e.bLinked && !bReads)   ? ELOOP
                                                      : ENXIO;
      EXPECT_EQ(out, std::to_string(expected)) << sCase;
      EXPECT_EQ(KindOf(entry), kind) << sCase;
      if (e.bLinked) {
        EXPECT_TRUE(fs::is_symlink(name)) << sCase;
      }
      // The observer hears the refused name (heard here: the face no longer waits, as the
      // child showed).
      if (expected == ENXIO && out == std::to_string(expected)) {
        EXPECT_EQ(std::to_string(f.Use(name)), out) << sCase;
        std::lock_guard<std::mutex> g(gmHeard);
        EXPECT_EQ(gHeard, std::vector<std::string>{name}) << sCase;
      }
    }
  }
  platform::SetNotPlainFileObserver(previous);
}

// A child gets the caller's environment less the variables the caller names, and only those:
// the platform itself holds no list of secrets.
// A whole read takes a file of the limit's size and refuses a larger one (sparse files here)
// before reading a byte of it, keeping nothing and telling the observer each time; a read of a
// range of the larger file still works, and a link to it is refused the same way.
TEST(PosixFiles, AWholeReadRefusesAFileLargerThanTheLimitUnread) {
  const std::string folder = testsupport::MakeFolder("large");
  const auto files = platform::Files();
  static std::vector<std::string> gHeard;
  const auto previous =
      platform::SetTooLargeFileObserver([](const std::string &sPath) { gHeard.push_back(sPath); });
  const struct {
    const char *Name;
    int64_t iSize;
    bool bRead;
  } cases[] = {
      {"at-the-limit.xml", platform::kReadFileMaxBytes, true},
      {"over-the-limit.xml", platform::kReadFileMaxBytes + 1, false},
      {"gigantic.xml", int64_t{4} << 30, false},
  };
  for (const auto &c : cases) {
    const std::string path = folder + c.Name;
    testsupport::WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.iSize)), 0) << c.Name;
    std::filesystem::create_symlink(path, path + ".lnk");
    for (const std::string &name : {path, path + ".lnk"}) {
      gHeard.clear();
      std::string data = "stale";
      EXPECT_EQ(files->ReadFile(name, data), c.bRead) << name;
      EXPECT_EQ(static_cast<int64_t>(data.size()), c.bRead ? c.iSize : 0) << name;
      if (!c.bRead) EXPECT_EQ(data.capacity(), std::string().capacity()) << name << ": memory kept";
      EXPECT_EQ(gHeard, c.bRead ? std::vector<std::string>{} : std::vector<std::string>{name})
          << name;
    }
    std::string piece;
    int64_t iSize = 0;
    EXPECT_TRUE(files->ReadRange(path, c.iSize - 10, 100, piece, iSize)) << c.Name;
    EXPECT_EQ(piece, std::string(10, '\0')) << c.Name;
    EXPECT_EQ(iSize, c.iSize) << c.Name;
    std::filesystem::remove(path);
  }
  platform::SetTooLargeFileObserver(previous);
}

// Standard error is the service manager's journal: a pipe or stream socket whose reader has
// stopped reading costs a line, not the thread that writes it; once the reader reads again the
// next line arrives whole.
TEST(PosixConsole, AStandardErrorNobodyReadsHoldsNoWriterUp) {
  const auto console = platform::PosixEnv().Console;
  for (const bool bSocket : {false, true}) {
    SCOPED_TRACE(bSocket ? "stream socket" : "pipe");
    int fds[2];
    ASSERT_EQ(bSocket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds), 0);
    const int iReader = fds[0], iWriter = fds[1];
    // Fill the reader's side until it takes no more, then leave the descriptor blocking as the
    // service manager hands it over.
    fcntl(iWriter, F_SETFL, fcntl(iWriter, F_GETFL) | O_NONBLOCK);
    const std::string block(4096, 'x');
    size_t iFilled = 0;
    for (int i = 0; i < 100000; ++i) {
      const ssize_t n = write(iWriter, block.data(), block.size());
      if (n <= 0) break;
      iFilled += static_cast<size_t>(n);
    }
    fcntl(iWriter, F_SETFL, fcntl(iWriter, F_GETFL) & ~O_NONBLOCK);
    const int iSaved = dup(STDERR_FILENO);
    ASSERT_GE(iSaved, 0);
    dup2(iWriter, STDERR_FILENO);
    const auto t0 = std::chrono::steady_clock::now();
    const bool bFull = console->WriteStderr("<5>STOP:a line nobody reads\n");
    const auto iMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
    // The reader reads what was there; the next line comes whole.
    std::string drained(iFilled, '\0');
    size_t iDrained = 0;
    while (iDrained < iFilled) {
      const ssize_t n = read(iReader, drained.data() + iDrained, iFilled - iDrained);
      if (n <= 0) break;
      iDrained += static_cast<size_t>(n);
    }
    const bool bAfter = console->WriteStderr("<5>STOP:the next line\n");
    dup2(iSaved, STDERR_FILENO);
    close(iSaved);
    close(iWriter);
    std::string rest;
    char buf[256];
    for (ssize_t n; (n = read(iReader, buf, sizeof buf)) > 0;) rest.append(buf, n);
    close(iReader);
    EXPECT_FALSE(bFull);
    EXPECT_LT(iMs, 5000) << "the write waited for a reader that does not read";
    EXPECT_EQ(iDrained, iFilled);
    EXPECT_TRUE(bAfter);
    EXPECT_EQ(rest, "<5>STOP:the next line\n");
  }
}

TEST(PosixProcesses, ChildrenAreNotGivenTheVariablesTheCallerNames) {
  setenv("VQX_TEST_SECRET", "SECRET-KEY-123", 1);
  setenv("VQX_TEST_OTHER_SECRET", "SECRET-KEY-456", 1);
  setenv("VQX_TEST_PASSED_ON", "yes", 1);
  const struct {
    std::vector<std::string> Without;
    std::vector<std::string> Kept, Dropped;
  } cases[] = {
      {{},
       {"VQX_TEST_SECRET=SECRET-KEY-123", "VQX_TEST_OTHER_SECRET=SECRET-KEY-456",
        "VQX_TEST_PASSED_ON=yes", "PATH="},
       {}},
      {{"VQX_TEST_SECRET", "VQX_TEST_OTHER_SECRET"},
       {"VQX_TEST_PASSED_ON=yes", "PATH="},
       {"VQX_TEST_SECRET", "VQX_TEST_OTHER_SECRET", "SECRET-KEY-"}},
  };
  for (const auto &c : cases) {
    platform::tChildOptions options;
    options.DeadlineMs = 10000;
    options.WithoutVariables = c.Without;
    const platform::tChildResult r = platform::RunChild({"env"}, options);
    ASSERT_TRUE(r.Started);
    for (const std::string &kept : c.Kept)
      EXPECT_NE(("\n" + r.Output).find("\n" + kept), std::string::npos) << kept << "\n" << r.Output;
    for (const std::string &dropped : c.Dropped)
      EXPECT_EQ(r.Output.find(dropped), std::string::npos) << dropped << "\n" << r.Output;
  }
  unsetenv("VQX_TEST_SECRET");
  unsetenv("VQX_TEST_OTHER_SECRET");
  unsetenv("VQX_TEST_PASSED_ON");
}

// In a big folder that is not indexed (a short-lived program's look-ups), a name is found in any
// case by looking up its spellings, without reading the folder: an account that may look names up
// there but not list the folder finds every spelling, as a listing would; a name of too many
// letters for that is looked for in the listing.
TEST(PosixFiles, ABigFolderIsNotReadToFindAFewNamesInAnyCase) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to look up names as another account";
  std::string folder = testsupport::MakeFolder("big");
  // Others may pass through the test's own folder on the way.
  chmod(fs::path(folder).parent_path().parent_path().c_str(), 0711);
  for (int i = 0; i < 20000; ++i) testsupport::WriteFile(folder + "n" + std::to_string(i), "");
  for (const char *f : {"Suburbs.xml", "TaskTypes.xml", "a.txt", "A.TXT", "TASK-20261213-S0042.TXT",
                        "VQXSrvc-PelvaneRuns.txt"})
    testsupport::WriteFile(folder + f, "");
  struct {
    const char *sAsked;
    std::vector<std::string> Found;  // every spelling there, sorted
    bool bNoListing;                 // found without reading the folder
  } cases[] = {
      {"SUBURBS.XML", {"Suburbs.xml"}, true},
      {"tasktypes.XML", {"TaskTypes.xml"}, true},
      {"A.txt", {"A.TXT", "a.txt"}, true},
      {"task-20261213-s0042.txt", {"TASK-20261213-S0042.TXT"}, true},
      {"Zellico.jpg", {}, true},
      {"n19999", {"n19999"}, true},
      {"vqxsrvc-pelvaneruns.txt", {"VQXSrvc-PelvaneRuns.txt"}, false},
  };
  // As an account that may pass through the folder but not read it.
  chmod(folder.c_str(), 0711);
  const std::string out = testsupport::RunInChild([&]() -> std::string {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      return "cannot become another account";
    std::string faults;
    const auto files = platform::Files();
    for (const auto &c : cases) {
      std::vector<std::string> all = platform::ListByPattern(folder, c.sAsked);
      const std::string one = files->FindNoCase(folder, c.sAsked);
      std::vector<std::string> want = c.bNoListing ? c.Found : std::vector<std::string>();
      if (all != want)
        faults += std::string(c.sAsked) + ": listed " + testing::PrintToString(all) + "\n";
      const bool bOneOk =
          want.empty() ? one.empty() : std::count(want.begin(), want.end(), one) == 1;
      if (!bOneOk) faults += std::string(c.sAsked) + ": found \"" + one + "\"\n";
    }
    return faults;
  });
  EXPECT_EQ(out, "");
  // The folder's owner, who may list it, finds the long name too.
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(platform::Files()->FindNoCase(folder, "vqxsrvc-pelvaneruns.txt"),
            "VQXSrvc-PelvaneRuns.txt");
  EXPECT_EQ(platform::ListByPattern(folder, "a.TXT"), std::vector<std::string>({"A.TXT", "a.txt"}));
}

// The case-free look-up and the listings keep up with every change of a big folder, whoever
// makes it: this process, another process, a folder put in the place of the one read.
TEST(PosixFiles, CaseFreeLookUpsAndListingsFollowEveryChangeOfABigFolder) {
  const auto files = platform::Files();
  std::string folder = testsupport::MakeFolder("many");
  for (int i = 0; i < 3000; ++i)
    testsupport::WriteFile(folder + "TASK-20261213-S" + std::to_string(i) + ".PDF", "");
  testsupport::WriteFile(folder + "Suburbs.xml", "");
  testsupport::WriteFile(folder + "a.txt", "");
  testsupport::WriteFile(folder + "A.TXT", "");
  fs::create_directory(folder + "Sub");
  auto agrees = [&](const char *sWhen) {
    SCOPED_TRACE(sWhen);
    std::vector<std::string> names;
    ASSERT_TRUE(files->ListFolderNames(folder, nullptr, names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Entries(folder), names);
    std::vector<platform::tFolderEntry> pdfs;
    ASSERT_TRUE(files->ListFolderMatching(
        folder, [](const std::string &n) { return platform::WildcardMatch("task-*.pdf", n); },
        pdfs));
    size_t expected = 0;
    for (const std::string &n : Entries(folder))
      expected += platform::WildcardMatch("task-*.pdf", n);
    EXPECT_EQ(expected, pdfs.size());
  };
  struct tCase {
    const char *sAsked;
    const char *sFound;
  };
  auto finds = [&](const char *sWhen, std::initializer_list<tCase> Cases) {
    for (const tCase &c : Cases)
      EXPECT_EQ(c.sFound, files->FindNoCase(folder, c.sAsked)) << sWhen << ": " << c.sAsked;
  };
  finds("at first", {{"SUBURBS.XML", "Suburbs.xml"},
                     {"task-20261213-s17.pdf", "TASK-20261213-S17.PDF"},
                     {"sub", "Sub"},
                     {"ORQSRVC.EXE", ""},
                     {"Suburbs.xm", ""}});
  const std::string either = files->FindNoCase(folder, "A.txt");
  EXPECT_TRUE(either == "a.txt" || either == "A.TXT") << either;
  agrees("at first");

  // Another process renames, creates, deletes and replaces entries.
  EXPECT_EQ("", testsupport::RunInChild([&] {
              const bool ok =
                  rename((folder + "Suburbs.xml").c_str(), (folder + "SUBURBS.Xml").c_str()) == 0 &&
                  unlink((folder + "TASK-20261213-S17.PDF").c_str()) == 0 &&
                  unlink((folder + either).c_str()) == 0 && rmdir((folder + "Sub").c_str()) == 0 &&
                  mkdir((folder + "sub").c_str(), 0755) == 0 &&
                  rename((folder + "TASK-20261213-S18.PDF").c_str(),
                         (folder + "TASK-20261213-S19.PDF").c_str()) == 0;
              testsupport::WriteFile(folder + "orqsrvc.exe", "");
              return std::string(ok ? "" : "a change failed");
            }));
  finds("after the other process", {{"suburbs.xml", "SUBURBS.Xml"},
                                    {"ORQSRVC.EXE", "orqsrvc.exe"},
                                    {"TASK-20261213-S17.PDF", ""},
                                    {"TASK-20261213-S18.PDF", ""},
                                    {"task-20261213-s19.pdf", "TASK-20261213-S19.PDF"},
                                    {"SUB", "sub"},
                                    {"a.TXT", either == "a.txt" ? "A.TXT" : "a.txt"}});
  agrees("after the other process");

  // This process saves by rename and removes.
  ASSERT_TRUE(platform::WriteFileAtomic(folder + "TASK-20261213-S5000.TXT", "x"));
  ASSERT_TRUE(platform::DeleteFileCI(folder + "orqsrvc.EXE"));
  finds("after our own changes",
        {{"task-20261213-s5000.txt", "TASK-20261213-S5000.TXT"}, {"orqsrvc.exe", ""}});
  agrees("after our own changes");

  // So many changes at once that the system's queue of notices overflows: read afresh.
  EXPECT_EQ("", testsupport::RunInChild([&] {
              // Four notices a file and round: more than the 16384 the system queues by default.
              for (int round = 0; round < 2; ++round)
                for (int i = 19; i < 3000; ++i) {
                  const std::string n = folder + "TASK-20261213-S" + std::to_string(i) + ".PDF",
                                    t = folder + "t";
                  if (rename(n.c_str(), t.c_str()) != 0 || rename(t.c_str(), n.c_str()) != 0)
                    return std::string("no rename");
                }
              unlink((folder + "TASK-20261213-S2999.PDF").c_str());
              return std::string();
            }));
  finds("after a flood of changes",
        {{"task-20261213-s2999.pdf", ""}, {"task-20261213-s2998.PDF", "TASK-20261213-S2998.PDF"}});
  agrees("after a flood of changes");

  // Another folder put in the place of the one read.
  fs::rename(folder, folder.substr(0, folder.size() - 1) + "-old");
  fs::create_directory(folder);
  testsupport::WriteFile(folder + "Only.TXT", "");
  finds("in the new folder", {{"only.txt", "Only.TXT"}, {"suburbs.xml", ""}});
  agrees("in the new folder");
}

bool IsTaskPdf(const std::string &n) { return platform::WildcardMatch("task-*.pdf", n); }
bool IsMarked(const std::string &n) { return n.size() >= 2 && n[1] == '!'; }

// The counts and the few names kept with a folder's names equal a fresh reading of the folder
// after each kind of change, made by this process or another one.
TEST(PosixFiles, KeptCountsAndFewNamesEqualAFreshReadingAfterEveryChange) {
  const auto files = platform::Files();
  const std::string folder = testsupport::MakeFolder("counted");
  for (int i = 0; i < 500; ++i)
    testsupport::WriteFile(folder + "TASK-20261213-S" + std::to_string(i) + ".PDF", "");
  testsupport::WriteFile(folder + "TASK-20261213-S0.TXT", "");
  testsupport::WriteFile(folder + "E!VQXSrvc-1.xml", "");
  const auto path = [&](const char *n) { return folder + n; };
  const auto write = [&](const char *n) { testsupport::WriteFile(path(n), ""); };
  const auto move = [&](const char *a, const char *b) { fs::rename(path(a), path(b)); };
  struct tStep {
    const char *sWhat;
    std::function<void()> Change;
  };
  const tStep steps[] = {
      {"as read", [] {}},
      {"a PDF added", [&] { write("TASK-20261213-S900.PDF"); }},
      {"case variants of one PDF",
       [&] {
         write("task-20261213-s900.pdf");
         write("Task-20261213-S900.Pdf");
       }},
      {"one case variant removed", [&] { fs::remove(path("task-20261213-s900.pdf")); }},
      {"a PDF removed", [&] { fs::remove(path("TASK-20261213-S3.PDF")); }},
      {"a PDF renamed to a text file",
       [&] { move("TASK-20261213-S4.PDF", "TASK-20261213-S4.TXT"); }},
      {"a text file renamed to a PDF",
       [&] { move("TASK-20261213-S0.TXT", "TASK-20261213-S0.pdf"); }},
      {"a PDF renamed over another", [&] { move("TASK-20261213-S5.PDF", "TASK-20261213-S6.PDF"); }},
      {"a PDF renamed onto itself", [&] { move("TASK-20261213-S7.PDF", "TASK-20261213-S7.PDF"); }},
      {"a PDF renamed over its case variant",
       [&] { move("Task-20261213-S900.Pdf", "TASK-20261213-S900.PDF"); }},
      {"a second name of a PDF",
       [&] {
         fs::create_hard_link(path("TASK-20261213-S8.PDF"), path("TASK-20261213-S8-copy.PDF"));
       }},
      {"a folder and a link named as PDFs",
       [&] {
         fs::create_directory(path("TASK-20261213-S901.PDF"));
         fs::create_symlink("nowhere", path("TASK-20261213-S902.pdf"));
       }},
      {"marked names added",
       [&] {
         write("D!VQXSrvc-trace");
         write("d!pelvane-trace");
         write("U!20261213-INC1.TXT");
         fs::create_directory(path("E!folder"));
       }},
      {"a marked name renamed and one removed",
       [&] {
         move("E!VQXSrvc-1.xml", "E!VQXSrvc-2.xml");
         fs::remove(path("d!pelvane-trace"));
       }},
      {"a name renamed into the marked ones", [&] { move("TASK-20261213-S9.PDF", "U!x"); }},
      {"another process's changes",
       [&] {
         EXPECT_EQ("", testsupport::RunInChild([&] {
                     bool ok = rename(path("TASK-20261213-S10.PDF").c_str(),
                                      path("TASK-20261213-S11.pdf").c_str()) == 0 &&
                               unlink(path("U!x").c_str()) == 0 &&
                               unlink(path("TASK-20261213-S12.PDF").c_str()) == 0;
                     for (int i = 1000; i < 1100 && ok; ++i)
                       ok = symlink("x", (folder + "task-" + std::to_string(i) + ".pdf").c_str()) ==
                            0;
                     return std::string(ok ? "" : "a change failed");
                   }));
       }},
  };
  for (const tStep &step : steps) {
    SCOPED_TRACE(step.sWhat);
    step.Change();
    size_t expectedPdfs = 0;
    std::vector<std::string> expectedMarked;
    for (const std::string &n : Entries(folder)) {
      expectedPdfs += IsTaskPdf(n);
      if (IsMarked(n)) expectedMarked.push_back(n);
    }
    size_t pdfs = 0;
    ASSERT_TRUE(files->CountFolderNames(folder, IsTaskPdf, pdfs));
    EXPECT_EQ(expectedPdfs, pdfs);
    std::vector<std::string> marked;
    ASSERT_TRUE(files->ListFewFolderNames(folder, IsMarked, marked));
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(expectedMarked, marked);
  }
}

// A loopback listener that accepts one connection and runs fn on it.
class tLoopbackServer {
public:
  explicit tLoopbackServer(std::function<void(int)> fn) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this, fn] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        fn(c);
        close(c);
      }
    });
  }
  ~tLoopbackServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }

private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

TEST(PosixNet, TcpClientKeepsItsTimeLimits) {
  std::atomic<bool> release{false};
  tLoopbackServer server([&](int c) {
    char buf[16];
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n > 0) send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    for (int i = 0; i < 300 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto s = platform::Net()->ConnectTcp("localhost", server.Port(), 2000);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Send("ping", 1000));
  char buf[16];
  ASSERT_EQ(4, s->Receive(buf, sizeof buf, 2000));
  EXPECT_EQ("ping", std::string(buf, 4));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, s->Receive(buf, sizeof buf, 100));  // nothing more within the time
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(2));
  release = true;
  EXPECT_EQ(0, s->Receive(buf, sizeof buf, 4000));  // the peer closed
}

TEST(PosixNet, ConnectFailuresComeBackEmpty) {
  const int port = testsupport::FreePort(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, platform::Net()->ConnectTcp("127.0.0.1", port, 1000));  // refused
  EXPECT_EQ(nullptr, platform::Net()->ConnectTcp("no-such-host.invalid", port, 1000));
  EXPECT_EQ(nullptr, platform::Net()->ConnectTcp("127.0.0.1", port, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// Runs fn in a private network and mount namespace whose resolver asks a name server on
// loopback that never answers (resolv.conf holds sOptions) and gives fn that name server's
// socket; "SKIP" when the machine cannot make such a namespace.
std::string InSilentNameServerNamespace(const std::string &sOptions,
                                        const std::function<std::string(int)> &fn) {
  return testsupport::InPrivateNetwork([&] {
    const std::string skip = "SKIP";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return skip;
    const std::string conf = testsupport::MakeFolder("dns") + "resolv.conf";
    testsupport::WriteFile(conf, "nameserver 127.0.0.1\noptions " + sOptions + "\n");
    if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return skip;
    const int fd = testsupport::BoundUdpReceiver("127.0.0.1", 53);
    if (fd < 0) return skip;
    const std::string result = fn(fd);
    close(fd);
    return result;
  });
}

// As above with a name server that would keep the resolver waiting 2 x 5 s. Gives fn's text,
// then " asked" when the name server was asked, then " in-time" when fn took less than iLimitMs
// ("late" otherwise).
std::string WithSilentNameServer(int iLimitMs, const std::function<std::string()> &fn) {
  return InSilentNameServerNamespace("timeout:5 attempts:2", [&](int fd) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string result = fn();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    const bool bAsked = !testsupport::ReceiveDatagrams(fd, 1).empty();
    return result + (bAsked ? " asked" : " not-asked") +
           (ms < std::chrono::milliseconds(iLimitMs) ? " in-time" : " late");
  });
}

TEST(PosixNet, ANameLookupThatGetsNoAnswerEndsWithTheConnectTimeLimit) {
  const std::string out = WithSilentNameServer(2000, [] {
    return std::string(platform::Net()->ConnectTcp("no-answer.example", 80, 300) ? "connected" : "none");
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ("none asked in-time", out);
}

// A map or QR request to a host whose name server swallows the query costs its connect time
// limit, not the resolver's own time-outs (here 2 x 5 s); the name is then down and a request to
// it times out at once, as the value of the lookup's outcome.
TEST(PosixHttp, ANameServerThatSwallowsQueriesCostsARequestItsConnectLimitOnly) {
  const std::string out = InSilentNameServerNamespace("timeout:1 attempts:2", [](int) {
    std::ostringstream F;
    const auto http = platform::NewPosixHttp();
    platform::tHttpRequest request;
    request.sUrl = "http://maps.no-answer.example:8080/map.jpg";
    request.iConnectTimeoutMs = 300;
    request.iTotalTimeoutMs = 5000;
    const auto timed = [&](platform::tHttpOutcome &Outcome) {
      const auto t0 = std::chrono::steady_clock::now();
      Outcome = http->Get(request).Outcome;
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - t0)
          .count();
    };
    platform::tHttpOutcome outcome{};
    if (const auto ms = timed(outcome); ms > 800 || outcome != platform::tHttpOutcome::TimedOut)
      F << "first request: " << ms << " ms, outcome " << static_cast<int>(outcome) << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the lookup has failed
    if (const auto ms = timed(outcome); ms > 100 || outcome != platform::tHttpOutcome::TimedOut)
      F << "request after the failed lookup: " << ms << " ms, outcome " << static_cast<int>(outcome)
        << "\n";
    return F.str();
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ("", out);
}

// The status datagram and the serial reader's page datagrams are sent from a page's road: a name
// server that swallows every query costs them nothing, and once its lookup has failed the name
// is not asked again for a minute (of the Env's clock), then it is.
TEST(PosixDatagrams, ANameServerThatSwallowsQueriesCostsTheSenderNothingAndRestsAMinute) {
  const std::string out = InSilentNameServerNamespace("timeout:1 attempts:1", [](int ns) {
    std::ostringstream F;
    const auto real = platform::NewPosixDatagrams();
    const auto net = platform::PosixEnv().Net;
    const auto quick = [](const std::function<void()> &fn) {
      const auto t0 = std::chrono::steady_clock::now();
      fn();
      return std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(100);
    };
    std::string sError;
    bool bSent = false;
    if (!quick([&] { bSent = real->Send("no-answer.example", 15171, "x", sError); }) || !bSent)
      F << "the first datagram waited for the lookup or was refused: " << sError << "\n";
    if (testsupport::ReceiveDatagrams(ns, 1).empty()) F << "the name server was not asked\n";
    // The lookup ends with the resolver's own time-out (1 s); the name then rests.
    bool bRests = false;
    for (int i = 0; i < 25 && !bRests; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      bRests = !real->Send("no-answer.example", 15171, "x", sError) &&
               sError.find("looked up again within") != std::string::npos;
    }
    if (!bRests) F << "the failed lookup was not remembered: " << sError << "\n";
    testsupport::ReceiveDatagrams(ns, 0);  // what was asked until then
    int iErrno = 0;
    int iUnicast = 0;
    if (!quick([&] {
          for (int i = 0; i < 20; ++i) real->Send("no-answer.example", 15171, "x", sError);
          iUnicast = net->SendUDP("x", "no-answer.example", 15167, {"127.0.0.1"}, sError, iErrno);
        }))
      F << "a resting name held the senders up\n";
    if (iUnicast != -1 || iErrno != EAGAIN)
      F << "the page datagram to a resting name was not refused\n";
    if (!testsupport::ReceiveDatagrams(ns, 0).empty()) F << "a resting name was asked again\n";
    testsupport::Env().Clock().AdvanceMs(platform::HostCheckIntervalMs() + 1000);
    if (!real->Send("no-answer.example", 15171, "x", sError))
      F << "not sent after the rest: " << sError << "\n";
    if (testsupport::ReceiveDatagrams(ns, 1).empty())
      F << "the name server was not asked after the rest\n";
    return F.str();
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ("", out);
}

}  // namespace

namespace {

// TCP connects, HTTP requests and datagrams look names up through one table: once a name's
// lookup has kept a connect waiting past its time limit, the name is down for all three, which
// go on at once without asking the name server again, and HTTP reports a time-out.
TEST(PosixNames, OneTableRemembersANameThatTimedOutForConnectsHttpAndDatagrams) {
  const std::string out = InSilentNameServerNamespace("timeout:5 attempts:2", [](int ns) {
    std::ostringstream F;
    const auto net = platform::PosixEnv().Net;
    const auto http = platform::NewPosixHttp();
    const auto datagrams = platform::NewPosixDatagrams();
    const auto ms = [](const std::function<void()> &fn) {
      const auto t0 = std::chrono::steady_clock::now();
      fn();
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - t0)
          .count();
    };
    if (const auto t = ms([&] {
          if (net->ConnectTcp("hung.example", 80, 300)) F << "connected\n";
        });
        t > 1500)
      F << "the first connect took " << t << " ms\n";
    if (testsupport::ReceiveDatagrams(ns, 1).empty()) F << "the name server was not asked\n";
    platform::tHttpRequest request;
    request.sUrl = "http://hung.example/map.jpg";
    request.iConnectTimeoutMs = 2000;
    platform::tHttpOutcome outcome{};
    std::string sError;
    bool bSent = true;
    if (const auto t = ms([&] {
          outcome = http->Get(request).Outcome;
          if (net->ConnectTcp("HUNG.example", 80, 2000)) F << "connected\n";
          bSent = datagrams->Send("hung.example", 15171, "x", sError);
        });
        t > 300)
      F << "a name that timed out held its later callers up " << t << " ms\n";
    if (outcome != platform::tHttpOutcome::TimedOut)
      F << "HTTP outcome " << static_cast<int>(outcome) << ", not a time-out\n";
    if (bSent) F << "the datagram to a down name was taken\n";
    if (!testsupport::ReceiveDatagrams(ns, 0).empty()) F << "the down name was asked again\n";
    return F.str();
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ("", out);
}

}  // namespace
