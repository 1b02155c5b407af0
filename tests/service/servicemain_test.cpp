// The service thread's main loop under a fixed clock: heartbeat on the first turn and once a
// minute, the day change at midnight with its event line, the stop asked for from outside.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/useraccount.h"
#include "service/eventlog.h"
#include "service/servicemain.h"
#include "service/servicetexts.h"
#include "service/settings.h"
#include "support.h"

using namespace vqx;
using testsupport::ProgramFolder;
using testsupport::ReadFile;

namespace {

// Each case runs in a private network: event lines with the status datagram go to the maker's host.
TEST(DaemonMainLoop, HeartbeatDayChangeAndStopUnderAFixedClock) {
  const std::string result = testsupport::InPrivateNetwork([]() -> std::string {
    std::string faults;
    auto check = [&](bool bOk, const char *sWhat) {
      if (!bOk) faults += std::string(sWhat) + "\n";
    };
    const std::string P = ProgramFolder();
    gGlobalSettings.SelfName = "VQXService";
    gGlobalSettings.Log.DaysOfLogFilesRetained = 7;
    // Friday 4 October 2024, a second before midnight.
    auto clock =
        std::make_shared<vqx::platform::FakeClock>(EncodeDateTime(2024, 10, 4, 23, 59, 59));
    vqx::platform::SetClock(clock);
    for (const char *name : {"VQXSRVC-Serial-Sat.txt", "VQXSRVC-EventLog-Sat.txt",
                             "VQXSRVC-TCP15167-Sat.txt", "Task-20240901-S0001.txt"}) {
      testsupport::WriteFile(P + name, "old");
      // Last written a week before.
      std::filesystem::last_write_time(
          P + name, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{
                        std::chrono::year{2024} / 9 / 28}}));
    }

    vqx::platform::TEventLoop loop;
    tVQXService service(loop, {});
    check(service.MainLoopTurn(), "first turn ended the loop");
    check(ReadFile(P + "VQXSRVC-Heartbeat.txt") == "04/10/24 23:59:59.000", "first heartbeat");
    check(!std::filesystem::exists(P + "Task-20240901-S0001.txt"), "first turn purges");
    check(std::filesystem::exists(P + "VQXSRVC-Serial-Sat.txt"), "first turn keeps the serial log");

    clock->AdvanceMs(30000);  // Saturday 00:00:29
    check(service.MainLoopTurn(), "second turn ended the loop");
    check(ReadFile(P + "VQXSRVC-Heartbeat.txt") == "04/10/24 23:59:59.000",
          "heartbeat before the minute");
    check(!std::filesystem::exists(P + "VQXSRVC-Serial-Sat.txt"),
          "serial weekday log kept at midnight");
    check(!std::filesystem::exists(P + "VQXSRVC-TCP15167-Sat.txt"),
          "feed weekday log kept at midnight");
    const std::string log = ReadFile(P + EventLogFileName(Now()));
    check(log.find(" VQXService New day. [tVQXService.ServiceExecute:8200]") != std::string::npos,
          "new day line");
    check(log.find("old") == std::string::npos, "last week's event log kept");

    clock->AdvanceMs(31000);  // a minute after the first heartbeat
    check(service.MainLoopTurn(), "third turn ended the loop");
    check(ReadFile(P + "VQXSRVC-Heartbeat.txt") == "05/10/24 00:01:00.000", "minute heartbeat");
    const std::string later = ReadFile(P + EventLogFileName(Now()));
    check(later.find("New day.") == later.rfind("New day."), "a second new day");

    service.RequestStop();
    check(!service.MainLoopTurn(), "the stop did not end the loop");
    check(service.Terminated(), "not terminated");
    check(ReadFile(P + "VQXSRVC-MSG.txt") == "Service stopped at 00:01:00 05/10/24",
          "stop message");
    return faults;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// Only an in-place change of the settings file is applied, once per save; other files, debug
// traces, the heartbeat and a settings file replaced by rename are not.
TEST(DaemonMainLoop, OnlyAModifiedSettingsFileIsReloaded) {
  const std::string result = testsupport::InPrivateNetwork([]() -> std::string {
    std::string faults;
    const std::string P = ProgramFolder();
    gGlobalSettings.SelfName = "VQXService";
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                           "<xml>\r\n<UDPListenPort>0</UDPListenPort>\r\n"
                           "<ProcessZellicoTCPFeed>False</ProcessZellicoTCPFeed>\r\n</xml>\r\n");
    gVQXSettings.Update(
        [&](tVQXSettings &s) { s.VQXSrvcSettingsFilePath = P + "VQXSrvc-Settings.xml"; });
    vqx::platform::TEventLoop loop;
    tVQXService service(loop, {});
    struct Case {
      TAction Action;
      const char *Name;
      bool Reloads;
    } cases[] = {
        {TAction::faMODIFIED, "Other.txt", false},
        {TAction::faMODIFIED, "D!VQXSrvc-Settings.xml", false},
        {TAction::faMODIFIED, "VQXSRVC-Heartbeat.txt", false},
        {TAction::faRENAMED_NEW_NAME, "VQXSrvc-Settings.xml", false},
        {TAction::faADDED, "VQXSrvc-Settings.xml", false},
        {TAction::faMODIFIED, "vqxsrvc-settings.XML", true},
    };
    for (const Case &c : cases) {
      std::filesystem::remove(P + kServiceUDPListenHeartbeatFile);
      const std::string before = ReadFile(P + EventLogFileName(Now()));
      service.DirMonitorChange(c.Action, c.Name);
      service.DirMonitorChange(c.Action, c.Name);  // a second write of the same save
      for (int i = 0; i < 20; ++i) loop.RunOnce(20);
      const std::string after = ReadFile(P + EventLogFileName(Now()));
      const size_t first = after.find("\"VQXSRVC-SETTINGS.XML\" changed.", before.size());
      const bool reloaded = after.size() > before.size() && first != std::string::npos;
      if (reloaded && after.rfind("\"VQXSRVC-SETTINGS.XML\" changed.") != first)
        faults += std::string(c.Name) + " reloaded twice for one save\n";
      if (reloaded != c.Reloads)
        faults += std::string(c.Name) + (c.Reloads ? " not reloaded\n" : " reloaded\n");
      if (c.Reloads &&
          !ReadFile(P + kServiceUDPListenHeartbeatFile)
               .ends_with(" Disabled. VQXSrvc-Settings.xml - <UDPListenPort>0</UDPListenPort>"))
        faults += "LAN listener status not written\n";
    }
    return faults;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

// ---- The stop: pages taken in are handed on once, before the stop ends or at the next start ----

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/outside.h"
#include "service/keptpages.h"
#include "service/pagehandoff.h"
#include "tasklib/fetch.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A settings file for a service run with the LAN input on iPort and nothing else outside.
void WriteServiceSettings(int iPort, const std::string &sWWWHost, bool bTestPage = false) {
  testsupport::WriteFile(ProgramFolder() + "VQXSrvc-Settings.xml",
                         "<xml>\r\n<UDPListenPort>" + std::to_string(iPort) +
                             "</UDPListenPort>\r\n"
                             "<ProcessZellicoTCPFeed>False</ProcessZellicoTCPFeed>\r\n"
                             "<PrintTestPageAtStartup>" +
                             (bTestPage ? "True" : "False") +
                             "</PrintTestPageAtStartup>\r\n"
                             "<WWWHost>" +
                             sWWWHost + "</WWWHost>\r\n</xml>\r\n");
}

void CopyReferenceLists() {
  for (const char *name : {"ORQUnits.xml", "Suburbs.xml", "TaskTypes.xml"})
    testsupport::WriteFile(ProgramFolder() + name,
                           ReadFile(std::string(VQX_FIXTURES) + "/tasklib/parser/" + name));
}

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  while (!done() && SteadyClock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

std::string EventLog() { return ReadFile(ProgramFolder() + EventLogFileName(Now())); }

// One run of the service as the program runs it: created, its thread started, its main loop run
// on this thread until the service ends it. During runs on a thread of its own once the start-up
// is through (Started) or from the start (!bWaitForStart); then the stop is asked for. The
// seconds from the stop's request to the service's end.
double RunService(const tServiceTiming &Timing, bool bWaitForStart,
                  const std::function<void(tVQXService &)> &During) {
  vqx::platform::TEventLoop loop;
  tVQXService service(loop, {}, Timing);
  service.ServiceCreate();
  service.Run();
  SteadyClock::time_point tAsked{};
  std::thread driver([&] {
    if (bWaitForStart)
      WaitFor([] { return EventLog().find("EXECUTE:SerialComms=") != std::string::npos; },
              std::chrono::seconds(20));
    During(service);
    tAsked = SteadyClock::now();
    service.RequestStop();
  });
  while (!loop.Stopped()) loop.Run();
  const auto tEnded = SteadyClock::now();
  driver.join();
  service.Join();
  return std::chrono::duration<double>(tEnded - tAsked).count();
}

// 60 LAN pages sent back to back, the stop asked for 0.2 s later while the dispatcher takes
// 40 ms a page and the stop has 0.8 s for pages: the pages not handed on by then are kept and
// the next start hands them on first. Every page is handed on exactly once, in order.
TEST(DaemonStop, LanPagesQueuedAtTheStopAreHandedOnOnceEachAcrossTheRestart) {
  const std::string result = testsupport::InPrivateNetwork([]() -> std::string {
    std::string faults;
    gGlobalSettings.SelfName = "VQXService";
    WriteServiceSettings(15167, "");
    CopyReferenceLists();
    std::mutex m;
    std::vector<std::string> handled;
    std::atomic<int> iDelayMs{40};
    SetPageDispatchForTests(
        [&](const std::string &sPacket, const std::string &sSource, const std::string &) {
          std::this_thread::sleep_for(std::chrono::milliseconds(iDelayMs.load()));
          std::lock_guard<std::mutex> g(m);
          handled.push_back(sSource + "|" + sPacket);
          return 0;
        });
    auto count = [&] {
      std::lock_guard<std::mutex> g(m);
      return handled.size();
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i)
      expected.push_back("1908019 BURST PAGE " + std::to_string(i) + " INC:S" +
                         std::to_string(9100 + i));
    tServiceTiming timing;
    timing.StopPagesMs = 800;

    RunService(timing, true, [&](tVQXService &) {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(15167);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      for (const std::string &s : expected)
        if (sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
            static_cast<ssize_t>(s.size()))
          faults += "cannot send\n";
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    const size_t iFirstRun = count();
    const std::string stopLog = EventLog();
    if (iFirstRun >= expected.size()) faults += "the stop had time for every page\n";
    if (iFirstRun < expected.size() &&
        stopLog.find("STOP:" + std::to_string(expected.size() - iFirstRun) +
                     " page(s) not handed on in the stop's time kept for the next start in "
                     "\"VQXSrvc-KeptPages.txt\" (UDP " +
                     std::to_string(expected.size() - iFirstRun) + ").") == std::string::npos)
      faults += "the stop's event line does not name the kept pages:\n" + stopLog;

    // The next start on the same folder.
    iDelayMs = 0;
    RunService(timing, true, [&](tVQXService &) {
      WaitFor([&] { return count() >= expected.size(); }, std::chrono::seconds(10));
    });
    {
      std::lock_guard<std::mutex> g(m);
      std::vector<std::string> want;
      for (const std::string &s : expected) want.push_back("UDP|" + s);
      if (handled != want) {
        faults += "handled " + std::to_string(handled.size()) + " pages:\n";
        for (const std::string &s : handled) faults += s + "\n";
      }
    }
    if (std::filesystem::exists(ProgramFolder() + kKeptPagesFile))
      faults += "the file of kept pages is still there\n";
    if (iFirstRun < expected.size() &&
        EventLog().find("START:" + std::to_string(expected.size() - iFirstRun) +
                        " page(s) kept at the last stop taken back from "
                        "\"VQXSrvc-KeptPages.txt\", handed on beside new pages (UDP " +
                        std::to_string(expected.size() - iFirstRun) + ").") == std::string::npos)
      faults += "the start's event line does not name the pages taken back\n";
    SetPageDispatchForTests(nullptr);
    return faults;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// A server that accepts connections and never answers (nor closes them).
class HungServer {
public:
  HungServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!bStop_) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        // What the client asks for is read, never answered.
        pollfd p{c, POLLIN, 0};
        char buf[256];
        const ssize_t n = poll(&p, 1, 1000) > 0 ? recv(c, buf, sizeof buf, 0) : 0;
        std::lock_guard<std::mutex> g(m_);
        held_.push_back(c);
        asked_.emplace_back(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
      }
    });
  }
  ~HungServer() {
    bStop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    for (int c : held_) close(c);
  }
  int Port() const { return port_; }
  // The start of each request, in order.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(m_);
    return asked_;
  }

private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> bStop_{false};
  std::mutex m_;
  std::vector<int> held_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// A stop asked for while the start-up waits on a host that accepts and never answers: the
// reference-list fetch (lists missing) and the QR picture's fetch (lists there). The stop ends
// within about a second (their own time limits are 10 s), the host is not marked down for a
// request the stop cut short, and the test page the settings ask for is not printed.
TEST(DaemonStop, AStopDuringStartUpCutsItsOutsideRequestsShort) {
  struct Case {
    const char *What;
    bool bLists;
    const char *Asked;  // the start of the request the stop cut short
  } cases[] = {{"reference list", false, "ORQUnits.xml\r\n"},
               {"QR picture", true, "GET /v1/create-qr-code/"}};
  for (const Case &c : cases) {
    const std::string result = testsupport::InPrivateNetwork([&c]() -> std::string {
      gGlobalSettings.SelfName = "VQXService";
      HungServer hung;
      WriteServiceSettings(0, "127.0.0.1", true);
      if (c.bLists)
        CopyReferenceLists();
      else
        for (const char *name : {"ORQUnits.xml", "Suburbs.xml", "TaskTypes.xml"})
          std::filesystem::remove(ProgramFolder() + name);
      tFetchSettings fetch = FetchSettings();
      fetch.Port = hung.Port();
      SetFetchSettings(fetch);
      SetQRCodeHost("127.0.0.1:" + std::to_string(hung.Port()));
      const size_t iLogBefore = EventLog().size();
      const double dSeconds = RunService(tServiceTiming{}, false, [&](tVQXService &) {
        WaitFor([&] { return !hung.Asked().empty(); }, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      });
      std::string faults;
      const std::vector<std::string> asked = hung.Asked();
      if (asked.size() != 1 || !asked[0].starts_with(c.Asked))
        faults += "the hung host was asked " + std::to_string(asked.size()) +
                  " times, first: " + (asked.empty() ? "" : asked[0]) + "\n";
      if (dSeconds > 2.0) faults += "the stop took " + std::to_string(dSeconds) + " s\n";
      for (const auto &p : testsupport::SyslogLines())
        if (p.Rec.Message.find("failed (") != std::string::npos) faults += p.Rec.Message + "\n";
      const std::string log = EventLog().substr(iLogBefore);
      if (log.find(std::string(kServiceDummyPageFile) + "\"") != std::string::npos)
        faults += "the test page was not skipped:\n" + log;
      return faults;
    });
    if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
    EXPECT_EQ(result, "") << c.What;
  }
}

// ---- The file of kept pages ----

std::string KeptFile() { return ProgramFolder() + kKeptPagesFile; }

// The stop writes the pages (any bytes, line ends included) after those an earlier file still
// holds; a start hands each on once, marks it as it goes and removes the file at the end.
TEST(KeptPages, PagesOfAnyBytesComeBackInOrderOnce) {
  const std::vector<tKeptPage> first = {{"UDP", "1234567 ONE\r\nSECOND LINE"},
                                        {"PDW", std::string("TWO\0WITH A ZERO", 15)}};
  const std::vector<tKeptPage> second = {{"TCP", "THREE"}, {"UDP", ""}};
  tKeepResult kept = KeepPages(first);
  EXPECT_EQ(kept.iKept, 2u);
  EXPECT_EQ(kept.sError, "");
  // A start that handed on the first page only (a stop came), then the next stop.
  std::vector<tKeptEntry> entries;
  ASSERT_EQ(ReadKeptPages(entries).iPages, 2u);
  HandOnKeptPage(entries[0], [](const tKeptPage &) { return true; });
  kept = KeepPages(second);
  EXPECT_EQ(KeepResultTexts(kept, second),
            (std::vector<std::string>{
                "Kept for the next start (TCP): THREE", "Kept for the next start (UDP): ",
                "2 page(s) not handed on in the stop's time kept for the next start in "
                "\"VQXSrvc-KeptPages.txt\" (TCP 1, UDP 1)."}));
  const tResumeResult read = ReadKeptPages(entries);
  std::vector<std::string> got;
  for (const tKeptEntry &e : entries) {
    // Handed on in the file's order: the earlier stop's page still waiting, then the second
    // stop's; the page the start handed on before that stop is not among them. Each is marked
    // in the file as it goes, so the read below finds none left.
    HandOnKeptPage(e, [&](const tKeptPage &p) {
      got.push_back(p.sSource + "|" + p.sPage);
      return true;
    });
  }
  EXPECT_EQ(got, (std::vector<std::string>{"PDW|" + first[1].sPage, "TCP|THREE", "UDP|"}));
  EXPECT_EQ(ResumeResultTexts(read),
            std::vector<std::string>{"3 page(s) kept at the last stop taken back from "
                                     "\"VQXSrvc-KeptPages.txt\", handed on beside new pages "
                                     "(PDW 1, TCP 1, UDP 1)."});
  ASSERT_EQ(ReadKeptPages(entries).iPages, 0u);
  EXPECT_TRUE(RemoveKeptPages());
  EXPECT_FALSE(std::filesystem::exists(KeptFile()));
}

// The program folder's disk is full at the stop: nothing is written (the pages kept at an
// earlier stop stay in the file as they were) and every page that could not be kept is named.
TEST(KeptPages, AFullDiskLosesNoEarlierPageAndNamesTheLostOnes) {
  const std::string result = testsupport::RunInChild([]() -> std::string {
    const std::string P = ProgramFolder();
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", P.c_str(), "tmpfs", 0, "size=64k") != 0)
      return "SKIP";
    if (!KeepPages({{"UDP", "1234567 EARLIER"}}).sError.empty()) return "the first keeping failed";
    const int fd = open((P + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'F');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    // Larger than what the file's last block has left.
    const std::string sPad(8192, '.');
    const std::vector<tKeptPage> pages = {{"UDP", "1234567 LOST ONE" + sPad},
                                          {"TCP", "LOST TWO" + sPad}};
    const tKeepResult kept = KeepPages(pages);
    std::string r;
    for (const std::string &s : KeepResultTexts(kept, pages)) r += s + "\n";
    std::vector<tKeptEntry> entries;
    ReadKeptPages(entries);
    for (const tKeptEntry &e : entries) r += "in the file: " + e.Page.sPage + "\n";
    for (size_t at; (at = r.find(sPad)) != std::string::npos;) r.erase(at, sPad.size());
    return r;
  });
  if (result == "SKIP") GTEST_SKIP() << "no mount namespace on this machine";
  EXPECT_EQ(result,
            "2 page(s) not handed on could not be kept in \"VQXSrvc-KeptPages.txt\" (No space "
            "left on device); they are lost:\n"
            "Page lost (UDP): 1234567 LOST ONE\n"
            "Page lost (TCP): LOST TWO\n"
            "in the file: 1234567 EARLIER\n");
}

// A page whose road a crash cut short (its TAKEN line without its DONE line) is named and never
// handed on again; a page handed on whole is passed over; bytes a crash cut off (or any other
// bytes that are no entry) are named and left out.
TEST(KeptPages, ACrashOnAPagesRoadNeverHandsItOnTwice) {
  testsupport::WriteFile(KeptFile(),
                         "PAGE 1 UDP 5\nFIRST\nPAGE 2 UDP 6\nSECOND\n"
                         "PAGE 3 PDW 5\nTHIRD\nTAKEN 1\nDONE 1\nTAKEN 2\nPAGE 4 UDP 9\nCUT");
  std::vector<tKeptEntry> entries;
  const tResumeResult read = ReadKeptPages(entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Page.sPage, "THIRD");
  EXPECT_EQ(ResumeResultTexts(read),
            (std::vector<std::string>{
                "\"VQXSrvc-KeptPages.txt\" held 16 byte(s) from byte 81 that are no kept page; "
                "left out.",
                "Kept page (UDP) was on its road when the last run ended; not handed on again: "
                "SECOND",
                "1 page(s) kept at the last stop taken back from \"VQXSrvc-KeptPages.txt\", "
                "handed on beside new pages (PDW 1)."}));
}

// The last mark of a page decides: none, or CUT (a stop cut its road short), it is handed on (as
// cut); TAKEN alone (a crash on its road again) is named; DONE, passed over. A page kept as cut
// is written with its CUT mark.
TEST(KeptPages, TheLastMarkOfAPageDecides) {
  const struct {
    const char *Marks;
    int Handed;  // 0 not handed on, 1 handed on, 2 handed on as cut
    bool Named;
  } cases[] = {
      {"", 1, false},
      {"TAKEN 1\nCUT 1\n", 2, false},
      {"TAKEN 1\nCUT 1\nTAKEN 1\n", 0, true},
      {"TAKEN 1\nCUT 1\nTAKEN 1\nDONE 1\n", 0, false},
      {"TAKEN 1\nDONE 1\n", 0, false},
  };
  for (const auto &c : cases) {
    testsupport::WriteFile(KeptFile(), std::string("PAGE 1 UDP 4\nPAGE\n") + c.Marks);
    std::vector<tKeptEntry> entries;
    const tResumeResult read = ReadKeptPages(entries);
    EXPECT_EQ(entries.size(), c.Handed > 0 ? 1u : 0u) << c.Marks;
    if (!entries.empty()) EXPECT_EQ(entries[0].bCut, c.Handed == 2) << c.Marks;
    EXPECT_EQ(read.iCutShort, c.Named ? 1u : 0u) << c.Marks;
  }
  // A page the stop keeps after its road was cut short goes down with its CUT mark.
  std::filesystem::remove(KeptFile());
  ASSERT_EQ(KeepPages({{"UDP", "1234567 ON ITS ROAD", true}, {"UDP", "1234567 WAITING"}}).sError,
            "");
  std::vector<tKeptEntry> entries;
  ReadKeptPages(entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].bCut);
  EXPECT_FALSE(entries[1].bCut);
}

// A file beyond what a stop keeps is set aside whole, unread, and named: one of more pages than
// a stop keeps at the start; one whose end is no whole entry (a write cut off) when the stop
// appends to it, which then writes its pages to a new file. Nothing is deleted.
TEST(KeptPages, AFileBeyondWhatAStopKeepsIsSetAsideWhole) {
  const auto setAside = [] {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(ProgramFolder()))
      if (e.path().filename().string().starts_with(kKeptPagesSetAsidePrefix))
        names.push_back(e.path().filename().string());
    return names;
  };
  {
    std::string many;
    for (size_t i = 0; i <= kKeptPagesMax; ++i)
      many += "PAGE " + std::to_string(many.size() + 1) + " UDP 1\nX\n";
    testsupport::WriteFile(KeptFile(), many);
    std::vector<tKeptEntry> entries;
    const tResumeResult read = ReadKeptPages(entries);
    EXPECT_TRUE(entries.empty());
    const std::vector<std::string> said = ResumeResultTexts(read);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "\"VQXSrvc-KeptPages.txt\" holds more than " +
                           std::to_string(kKeptPagesMax) +
                           " pages, more than a stop keeps; set aside whole, unread, as \"" +
                           read.sSetAside + "\".");
    ASSERT_EQ(setAside(), std::vector<std::string>{read.sSetAside});
    EXPECT_EQ(std::filesystem::file_size(ProgramFolder() + read.sSetAside), many.size());
    EXPECT_FALSE(std::filesystem::exists(KeptFile()));
    std::filesystem::remove(ProgramFolder() + read.sSetAside);
  }
  {
    const std::string torn = "PAGE 1 UDP 7\nEARLIER\nPAGE 22 UDP 9\nCUT O";
    testsupport::WriteFile(KeptFile(), torn);
    const std::vector<tKeptPage> pages = {{"UDP", "1234567 NEW"}};
    const tKeepResult kept = KeepPages(pages);
    EXPECT_EQ(kept.sError, "");
    EXPECT_EQ(kept.iKept, 1u);
    EXPECT_EQ(KeepResultTexts(kept, pages).front(),
              "\"VQXSrvc-KeptPages.txt\" does not end with a whole entry; set aside whole, "
              "unread, as \"" +
                  kept.sSetAside + "\".");
    ASSERT_EQ(setAside(), std::vector<std::string>{kept.sSetAside});
    EXPECT_EQ(ReadFile(ProgramFolder() + kept.sSetAside), torn);
    EXPECT_EQ(ReadFile(KeptFile()), "PAGE 1 UDP 11\n1234567 NEW\n");
  }
}

// A link or a FIFO planted under the file's name is never read through or waited on: the start
// sets it aside (renamed, the link's target untouched) and hands nothing on; the stop's keeping
// then writes a plain file of its own.
TEST(KeptPages, APlantedLinkOrFifoIsNeitherReadNorWrittenThrough) {
  const std::string sTarget = testsupport::MakeFolder("elsewhere") + "target.txt";
  testsupport::WriteFile(sTarget, "PAGE 1 UDP 6\nSECRET\n");
  struct Case {
    const char *What;
    std::function<void()> Plant;
    std::string Said;
  } cases[] = {
      {"link", [&] { std::filesystem::create_symlink(sTarget, KeptFile()); },
       "\"VQXSrvc-KeptPages.txt\" is no plain file (a link); set aside whole, unread, as "},
      {"fifo", [&] { mkfifo(KeptFile().c_str(), 0644); },
       "\"VQXSrvc-KeptPages.txt\" is no plain file; set aside whole, unread, as "},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(KeptFile());
    c.Plant();
    std::vector<tKeptEntry> entries;
    const auto tBefore = SteadyClock::now();
    const tResumeResult read = ReadKeptPages(entries);
    EXPECT_TRUE(entries.empty()) << c.What;
    const std::vector<std::string> said = ResumeResultTexts(read);
    ASSERT_EQ(said.size(), 1u) << c.What;
    EXPECT_TRUE(said[0].starts_with(c.Said + "\"" + kKeptPagesSetAsidePrefix)) << said[0];
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(KeptFile()))) << c.What;
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(ProgramFolder() + read.sSetAside)))
        << c.What;
    const tKeepResult kept = KeepPages({{"UDP", "1234567 KEPT"}});
    EXPECT_EQ(kept.sError, "") << c.What;
    EXPECT_LT(SteadyClock::now() - tBefore, std::chrono::seconds(2)) << c.What;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(KeptFile())))
        << c.What;
    EXPECT_EQ(ReadFile(KeptFile()), "PAGE 1 UDP 12\n1234567 KEPT\n") << c.What;
    EXPECT_EQ(ReadFile(sTarget), "PAGE 1 UDP 6\nSECRET\n") << c.What;
  }
}

}  // namespace
