// Faults the running service must outlive, each on the built programs inside a private network:
// a flood at the LAN input, a full disk under the program folder, and broken or gigantic
// pictures. Each asserts that no page is lost and that the service goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WaitFor;

using e2e::tFaults;

std::string Page(int iInc, const std::string &sDate) {
  return "*CFSRES INC:S" + std::to_string(iInc) + " " + sDate +
         " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
}

// The service's list of the Pelvane runs still to be made, in its program folder.
constexpr const char *kRunsFile = "VQXSrvc-PelvaneRuns.txt";

// The lines of a text.
std::vector<std::string> Lines(const std::string &sText) {
  std::vector<std::string> out;
  std::istringstream in(sText);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0 && e2e::StatusKb(pid, "VmRSS") > 0; }

// The settings of these runs: LAN input on, feed off, the QR pictures seeded by the test.
std::string Settings(bool bPrint) {
  return e2e::SettingsText({{"UDPListenPort", "15167"},
                            {"ProcessZellicoTCPFeed", "False"},
                            {"WWWHost", "127.0.0.1"},
                            {"PrintTestPageAtStartup", "False"},
                            {"EnablePrinting", bPrint ? "True" : "False"},
                            {"ProcessORQUnits", "*"},
                            {"HomeUnit", "QHB"},
                            {"DaysOfLogFilesRetained", "7"}});
}

struct tDay {
  std::string Date, Ymd;
  tDay() {
    const vqx::TDateTime now = vqx::Now();
    Date = vqx::FormatDateTime("dd/mm/yy hh:nn", now);
    Ymd = vqx::FormatDateTime("yyyymmdd", now);
  }
  std::string TaskFile(const std::string &P, int iInc) const {
    return P + "TASK-" + Ymd + "-S" + std::to_string(iInc) + ".TXT";
  }
  std::string PdfFile(const std::string &P, int iInc) const {
    return P + "TASK-" + Ymd + "-S" + std::to_string(iInc) + ".PDF";
  }
  // The QR pictures of the service's sheet and of Pelvane's, so nothing is fetched.
  void SeedQR(const std::string &P, int iInc, const std::string &sJpeg) const {
    testsupport::WriteFile(P + "QR-" + Ymd + "-INC" + std::to_string(iInc) + ".jpg", sJpeg);
    testsupport::WriteFile(P + "QR-" + Ymd + "-S" + std::to_string(iInc) + ".JPG", sJpeg);
  }
};

std::string InNetwork(const std::function<std::string()> &fn) {
  return testsupport::InPrivateNetwork([&]() -> std::string {
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    return fn();
  });
}

// The datagrams the kernel dropped at the UDP socket bound to iPort in this network namespace, as
// the last column of /proc/net/udp counts them; -1 when no socket is bound there.
long UdpDrops(int iPort) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char sPort[8];
  snprintf(sPort, sizeof sPort, ":%04X", iPort);
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, field;
    fields >> sl >> local;
    if (!local.ends_with(sPort)) continue;
    while (fields >> field) {
    }
    return std::atol(field.c_str());
  }
  return -1;
}

// Where the page of incident iInc stopped, for a page without a task file: whether the service
// took its datagram off the socket (its line in the listen file) and the event log's lines that
// name its task file.
std::string WhereIsPage(const std::string &P, int iInc) {
  const std::string sInc = "INC:S" + std::to_string(iInc) + " ";
  std::string out = "S" + std::to_string(iInc) + ": ";
  out += ReadFile(P + "VQXSRVC-UDPListen.txt").find(sInc) != std::string::npos
             ? "taken off the socket"
             : "not taken off the socket";
  const std::string log = e2e::ReadFileAnyCase(
      P, "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", vqx::Now()) + ".txt");
  std::istringstream lines(log);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("-S" + std::to_string(iInc) + ".") != std::string::npos && n++ < 3)
      out += "; log: " + line;
  }
  if (n == 0) out += "; the event log does not name it";
  return out + "\n";
}

// 100 000 datagrams in about ten seconds from loopback, one in a thousand a well-formed page, the
// rest noise (one in fifty behind a cap code, so it goes down the page road and fails there).
// The service stays up with its memory bounded, and every page among them gets its task file.
TEST(DaemonFaults, AFloodAtTheLanInputLosesNoPageAndKeepsMemoryBounded) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayProgramFolder(folder);
    // Pelvane's pace is not what this test is about: on a loaded machine (more so in the
    // sanitizer build) its runs are slow, and once 32 wait the pages' road waits for each, so the
    // pages would be filed at its pace. A stand-in that ends at once keeps the hand-over.
    testsupport::WriteFile(P + "Pelvane", "#!/bin/sh\nexit 0\n");
    chmod((P + "Pelvane").c_str(), 0755);
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings(false));
    const tDay day;
    constexpr int kDatagrams = 100000, kEvery = 1000, kFirst = 5000;
    const std::string qr = sheettest::Jpeg(40, 40);
    for (int i = 0; i < kDatagrams / kEvery; ++i) day.SeedQR(P, kFirst + i, qr);
    e2e::tService service;
    // In the sanitizer build, freed memory is held back for a while: only a little of it here.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan && *asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=4";
    F.Check(service.Start(folder, {}, {{"CUPS_SERVER", folder + "/no-print-server"}, {"ASAN_OPTIONS", asanOptions}}),
            "start");
    F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
    F.Check(WaitFor([&] { return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                                 std::string::npos; },
                    5000),
            "LAN listener not on");
    const long rssBefore = e2e::StatusKb(service.Pid(), "VmRSS");

    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    std::mt19937 rnd(19);
    const auto t0 = std::chrono::steady_clock::now();
    int iPage = 0;
    for (int i = 0; i < kDatagrams; ++i) {
      std::string d;
      if (i % kEvery == kEvery / 2) {
        d = "1908019 " + Page(kFirst + iPage++, day.Date);
      } else {
        d.resize(1 + rnd() % 600);
        for (char &c : d) c = static_cast<char>(rnd());
        if (i % 50 == 3) d = "1908019 " + d;
      }
      e2e::SendDatagram(lan, "127.0.0.1", 15167, d);
      // 10 000 a second: each batch of 100 waits for its time.
      if (i % 100 == 99)
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds((i + 1) / 10));
    }
    F.Check(Alive(service.Pid()), "the service died in the flood");
    int iFiled = 0;
    WaitFor(
        [&] {
          iFiled = 0;
          for (int i = 0; i < iPage; ++i) iFiled += Exists(day.TaskFile(P, kFirst + i));
          return iFiled == iPage;
        },
        90000);
    if (iFiled != iPage) {
      std::string sWhere;
      for (int i = 0; i < iPage; ++i)
        if (!Exists(day.TaskFile(P, kFirst + i))) sWhere += WhereIsPage(P, kFirst + i);
      F.Check(false, std::to_string(iFiled) + " of " + std::to_string(iPage) + " pages filed; " +
                         std::to_string(UdpDrops(15167)) +
                         " datagrams dropped by the kernel at the LAN socket\n" + sWhere);
    }
    const long hwm = e2e::StatusKb(service.Pid(), "VmHWM");
#ifdef __SANITIZE_ADDRESS__
    constexpr long kGrowthKb = 256 * 1024;  // the sanitizer's own books on every allocation
#else
    constexpr long kGrowthKb = 64 * 1024;
#endif
    F.Check(hwm > 0 && hwm < rssBefore + kGrowthKb,
            "peak memory " + std::to_string(hwm) + " kB after " + std::to_string(rssBefore) + " kB");
    // And it goes on: one more page afterwards.
    day.SeedQR(P, kFirst + 999, qr);
    e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(kFirst + 999, day.Date));
    F.Check(WaitFor([&] { return Exists(day.TaskFile(P, kFirst + 999)); }, 30000), "no page after the flood");
    long ms = 0;
    F.Check(service.Stop(15000, ms) == 0, "stop");
    if (iFiled != iPage) {
      // Whether the pages not filed were still waiting for the road (the stop counts them).
      const std::string log = e2e::ReadFileAnyCase(
          P, "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", vqx::Now()) + ".txt");
      const size_t at = log.find("LAN page(s) not handled before the stop");
      F.Check(false, at == std::string::npos
                         ? std::string("no LAN page was waiting at the stop")
                         : log.substr(log.rfind("STOP:", at) + 5, at - log.rfind("STOP:", at) - 5) +
                               "LAN page(s) were waiting at the stop");
    }
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// Gives the calling process a mount namespace of its own with a tmpfs of iBytes on sFolder.
bool SmallDiskOn(const std::string &sFolder, size_t iBytes) {
  fs::create_directories(sFolder);
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", sFolder.c_str(), "tmpfs", 0, ("size=" + std::to_string(iBytes)).c_str()) == 0;
}

// Fills the file system of sPath until no byte more fits.
void FillUp(const std::string &sPath) {
  const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(65536, 'F');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

// The program folder's file system fills up: the page that comes then is still printed and its
// failure reported, the service runs on, and once there is room again the next page gets its
// task file and PDF as before.
TEST(DaemonFaults, AFullDiskLosesNoPrintedSheetAndTheServiceRecoversWhenSpaceReturns) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    {
    const std::string P = folder + "/";
    size_t iProgram = fs::file_size(VQX_SRVC_PROGRAM);
#ifdef VQX_PELVANE_PROGRAM
    iProgram += fs::file_size(VQX_PELVANE_PROGRAM);
#endif
    if (!SmallDiskOn(folder, iProgram + (4 << 20))) return "SKIP";
    e2e::LayProgramFolder(folder);
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings(true));
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    day.SeedQR(P, 6001, qr);
    day.SeedQR(P, 6002, qr);
    sheettest::TPrivateCupsd cupsd;
    if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
    sheettest::TMapServer map(
        [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
    const int syslog = testsupport::BoundUdpReceiver("0.0.0.0", 514);
    const int rcvbuf = 16 << 20;
    setsockopt(syslog, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    e2e::tService service;
    F.Check(service.Start(folder, {},
                          {{"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}}),
            "start");
    F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
    F.Check(WaitFor([&] { return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                                 std::string::npos; },
                    5000),
            "LAN listener not on");

    FillUp(P + "filler.bin");
    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(6001, day.Date));
    F.Check(cupsd.Jobs(1, 30000).size() == 1, "the page was not printed while the disk was full");
    F.Check(!Exists(day.TaskFile(P, 6001)), "a task file on a full disk");
    const std::string sys = testsupport::ReceiveDatagrams(syslog, 100000);
    F.Check(sys.find("'TASK-" + day.Ymd + "-S6001.TXT' not written.") != std::string::npos,
            "the lost task file was not reported");
    F.Check(Alive(service.Pid()), "the service died on the full disk");

    fs::remove(P + "filler.bin");
    e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(6002, day.Date));
    F.Check(WaitFor([&] { return Exists(day.TaskFile(P, 6002)); }, 30000), "no task file once space returned");
#ifdef VQX_PELVANE_PROGRAM
    F.Check(WaitFor([&] { return Exists(day.PdfFile(P, 6002)); }, 30000), "no PDF once space returned");
#endif
    F.Check(cupsd.Jobs(2, 30000).size() == 2, "the second page was not printed");
    long ms = 0;
    F.Check(service.Stop(15000, ms) == 0, "stop");
    }
    // The print server and the service are gone: nothing of theirs is left.
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private mount or network namespace on this machine";
  EXPECT_EQ(result, "");
}

// A JPEG whose header claims w x h pixels, with the body of a small real picture behind it.
std::string Gigantic(int w, int h) {
  std::string j = sheettest::Jpeg(16, 16);
  for (size_t i = 2; i + 9 < j.size(); ++i) {
    const auto m = static_cast<unsigned char>(j[i + 1]);
    if (static_cast<unsigned char>(j[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
      j[i + 5] = static_cast<char>(h >> 8);
      j[i + 6] = static_cast<char>(h & 0xFF);
      j[i + 7] = static_cast<char>(w >> 8);
      j[i + 8] = static_cast<char>(w & 0xFF);
      break;
    }
  }
  return j;
}

// Broken and gigantic pictures everywhere a sheet takes one: the map service's answer, the QR
// pictures of the service and of Pelvane, the chart and Pelvane's logo. The sheet is printed and
// the PDF made without them, and the next page is handled as well.
TEST(DaemonFaults, BrokenOrGiganticPicturesLeaveThemOffTheSheet) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    {
    const std::string P = folder + "/";
    e2e::LayProgramFolder(folder);
    const std::string good = sheettest::Jpeg(60, 60);
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", Gigantic(60000, 60000));
    testsupport::WriteFile(P + "Zellico.jpg", good.substr(0, good.size() / 2));
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings(true));
    const tDay day;
    // Page 7001: a QR picture that is no picture; page 7002: one that claims to be gigantic.
    day.SeedQR(P, 7001, "\xFF\xD8\xFF not a picture at all");
    day.SeedQR(P, 7002, Gigantic(65000, 65000));
    sheettest::TPrivateCupsd cupsd;
    if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
    std::atomic<int> iMapCalls{0};
    sheettest::TMapServer map([&](const std::string &) {
      return sheettest::Answer("200 OK", ++iMapCalls % 2 ? Gigantic(65000, 65000) : good.substr(0, 100));
    });
    e2e::tService service;
    F.Check(service.Start(folder, {},
                          {{"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}}),
            "start");
    F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
    F.Check(WaitFor([&] { return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                                 std::string::npos; },
                    5000),
            "LAN listener not on");
    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    for (int inc : {7001, 7002}) e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, day.Date));
    const auto jobs = cupsd.Jobs(2, 30000);
    F.Check(jobs.size() == 2, "printed " + std::to_string(jobs.size()) + " sheets");
    for (const auto &job : jobs) {
      std::string text;
      F.Check(sheettest::RunTool({"qpdf", "--check", job.Pdf}) == 0 &&
                  sheettest::RunTool({"pdftotext", job.Pdf, "-"}, &text) == 0 &&
                  text.find("EVENT ID:78005 SOURCE:UDP") != std::string::npos,
              job.Title + " is no whole sheet");
    }
#ifdef VQX_PELVANE_PROGRAM
    for (int inc : {7001, 7002}) {
      const std::string pdf = day.PdfFile(P, inc);
      F.Check(WaitFor([&] { return Exists(pdf); }, 10000) && sheettest::RunTool({"qpdf", "--check", pdf}) == 0,
              pdf + " missing or broken");
    }
#endif
    F.Check(Alive(service.Pid()), "the service died");
    long ms = 0;
    F.Check(service.Stop(15000, ms) == 0, "stop");
    }
    // The print server and the service are gone: nothing of theirs is left.
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// Pelvane hangs on a page from the LAN, then on one from the PDW log: the stop asked for meanwhile
// ends the run at once instead of waiting out its 140 s deadline, the page is still printed, and
// nothing of the run is left.
TEST(DaemonFaults, AStopDuringAHungPelvaneRunIsQuickAndThePageStillPrints) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    for (const std::string source : {"LAN", "PDW"}) {
      const std::string P = folder + "/";
      e2e::LayProgramFolder(folder);
      testsupport::WriteFile(P + "Pelvane", "#!/bin/sh\nsleep 120\n");
      chmod((P + "Pelvane").c_str(), 0755);
      testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
      fs::create_directories(P + "pdw");
      testsupport::WriteFile(P + "VQXSrvc-Settings.xml",
                             e2e::SettingsText({{"UDPListenPort", "15167"},
                                                {"ProcessZellicoTCPFeed", "False"},
                                                {"WWWHost", "127.0.0.1"},
                                                {"PDWLogPath", P + "pdw"},
                                                {"EnablePrinting", "True"},
                                                {"ProcessORQUnits", "*"},
                                                {"HomeUnit", "QHB"}}));
      const tDay day;
      const int inc = source == "LAN" ? 8001 : 8002;
      day.SeedQR(P, inc, sheettest::Jpeg(40, 40));
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      fs::remove(P + "VQXSRVC-Heartbeat.txt");
      e2e::tService service;
      F.Check(service.Start(folder, {},
                            {{"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}}),
              "start");
      F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
      if (source == "LAN") {
        const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
        e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, day.Date));
        close(lan);
      } else {
        std::string header = vqx::FormatDateTime("dd-mm-yy hh:nn:ss", vqx::Now()) + " POCSAG-1 ALPHA 1908019 ";
        header.resize(47, ' ');
        usleep(300000);  // the watch is on
        std::ofstream(P + "pdw/" + vqx::FormatDateTime("yymmdd", vqx::Now()) + ".log", std::ios::app | std::ios::binary)
            << header << Page(inc, day.Date) << "\r\n";
      }
      F.Check(WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 20000), source + ": no task file");
      usleep(300000);  // Pelvane is running
      long ms = 0;
      const int code = service.Stop(20000, ms);
      F.Check(code == 0 && ms < 10000,
              source + ": stop: exit code " + std::to_string(code) + " after " + std::to_string(ms) + " ms");
      F.Check(cupsd.Jobs(1, 10000).size() == 1, source + ": the page was not printed");
    }
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// The lines of the day's event log that a page's road wrote, each with the incident it is for
// (the task file's, the last of the processed list, the printed one's).
std::vector<std::pair<int, std::string>> RoadEvents(const std::string &sLog) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(sLog);
  std::string line;
  static const std::regex inc("TASK-\\d{8}-S(\\d+)\\.TXT'|S(\\d+)QHB,\" \\[|DIN(\\d+) printed");
  while (std::getline(in, line)) {
    if (line.find("[ServiceMain.PrintPacket:") == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_search(line, m, inc)) {
      out.emplace_back(-1, line);
      continue;
    }
    for (size_t k = 1; k < m.size(); ++k)
      if (m[k].matched) out.emplace_back(std::stoi(m[k].str()), line);
  }
  return out;
}

// Pelvane takes long on one page from the LAN: the pages after it are saved and printed at once
// all the same, their lines in the event log at once; the Pelvane runs follow one by one in the
// pages' order once it ends, each run's line as it ends. Then Pelvane hangs on another page and a
// stop comes while a page waits behind it: the stop is quick, the waiting page's run is not
// started, and both runs are left listed for the next start, which the log says.
TEST(DaemonFaults, NoPageWaitsForTheRunOfAnEarlierPage) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    {
      const std::string P = folder + "/";
      e2e::LayProgramFolder(folder);
      // Waits on page 8201 until released (at most 30 s), hangs on 8205; a short run otherwise.
      testsupport::WriteFile(
          P + "Pelvane",
          "#!/bin/sh\necho \"start $1\" >> runs.txt\ncase \"$1\" in\n"
          "  *S8201.TXT) i=0; while [ ! -e release ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); "
          "done ;;\n"
          "  *S8205.TXT) sleep 120 ;;\n  *) sleep 0.1 ;;\nesac\necho \"end $1\" >> runs.txt\n");
      chmod((P + "Pelvane").c_str(), 0755);
      testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
      testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings(true));
      const tDay day;
      const std::string qr = sheettest::Jpeg(40, 40);
      for (int inc = 8201; inc <= 8206; ++inc) day.SeedQR(P, inc, qr);
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      // Nothing of an earlier run in this folder may pass for this one's start.
      for (const char *f : {"VQXSRVC-Heartbeat.txt", "VQXSRVC-UDPListen-Heartbeat.txt"}) fs::remove(P + f);
      e2e::tService service;
      F.Check(
          service.Start(
              folder, {},
              {{"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}}),
          "start");
      F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
      F.Check(WaitFor(
                  [&] {
                    return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                           std::string::npos;
                  },
                  5000),
              "LAN listener not on");
      const std::string runs = P + "runs.txt";
      const auto file = [&](int inc) {
        return "TASK-" + day.Ymd + "-S" + std::to_string(inc) + ".TXT";
      };
      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      const auto sent = std::chrono::steady_clock::now();
      for (int inc = 8201; inc <= 8204; ++inc) {
        e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, day.Date));
        usleep(100000);
      }
      // Every sheet is printed while the first page's run still goes on.
      F.Check(cupsd.Jobs(4, 20000).size() == 4, "not every page was printed");
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - sent)
                          .count();
      F.Check(ms < 15000, "the four sheets took " + std::to_string(ms) + " ms");
      for (int inc = 8201; inc <= 8204; ++inc)
        F.Check(Exists(P + file(inc)), "no task file for " + std::to_string(inc));
      F.Check(ReadFile(runs) == "start " + file(8201) + "\n",
              "runs while the first waits: " + ReadFile(runs));

      testsupport::WriteFile(P + "release", "");
      F.Check(WaitFor([&] { return ReadFile(runs).find("end " + file(8204)) != std::string::npos; },
                      15000),
              "the runs did not all end");
      std::string inOrder;
      for (int inc = 8201; inc <= 8204; ++inc)
        inOrder += "start " + file(inc) + "\nend " + file(inc) + "\n";
      F.Check(ReadFile(runs) == inOrder, "runs out of order or at once:\n" + ReadFile(runs));
      const std::string logName =
          "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", vqx::Now()) + ".txt";
      // Each page's own lines as it went through, each run's line as it ended.
      F.Check(
          WaitFor(
              [&] {
                return e2e::ReadFileAnyCase(folder, logName).find("'" + file(8204) + "' saved.") !=
                       std::string::npos;
              },
              5000),
          "the last run's line is missing");
      {
        const auto events = RoadEvents(e2e::ReadFileAnyCase(folder, logName));
        std::vector<std::string> expected, got;
        for (int inc = 8201; inc <= 8204; ++inc)
          for (const char *what : {"processed", "printed"})
            expected.push_back(std::to_string(inc) + " " + what);
        for (int inc = 8201; inc <= 8204; ++inc) expected.push_back(std::to_string(inc) + " saved");
        for (const auto &[inc, line] : events)
          if (inc < 0 || (inc >= 8201 && inc <= 8204))  // not a line of an earlier run here
            got.push_back(std::to_string(inc) +
                        (line.find("saved.") != std::string::npos           ? " saved"
                         : line.find("Processed DINs") != std::string::npos ? " processed"
                         : line.find(" printed on ") != std::string::npos   ? " printed"
                                                                            : " " + line));
        F.Check(got == expected, "the pages' lines are not together and in order");
      }

      // A stop while Pelvane hangs on a page and another page waits behind it.
      for (int inc : {8205, 8206}) {
        e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, day.Date));
        usleep(100000);
      }
      close(lan);
      F.Check(cupsd.Jobs(6, 20000).size() == 6, "the last two pages were not printed");
      F.Check(
          WaitFor([&] { return ReadFile(runs).find("start " + file(8205)) != std::string::npos; },
                  5000),
          "the hanging run did not start");
      long stopMs = 0;
      const int code = service.Stop(20000, stopMs);
      F.Check(code == 0 && stopMs < 10000, "stop: exit code " + std::to_string(code) + " after " +
                                               std::to_string(stopMs) + " ms");
      F.Check(ReadFile(runs).find(file(8206)) == std::string::npos,
              "the waiting run was started after the stop");
      // The cut run and the waiting one are left for the next start.
      const std::string log = e2e::ReadFileAnyCase(folder, logName);
      F.Check(log.find("'" + file(8205) + "' saved.") == std::string::npos,
              "the cut run counts as made");
      F.Check(log.find("STOP:2 Pelvane run(s) left for the next start.") != std::string::npos,
              "the runs left are not named");
      const std::string left = ReadFile(P + kRunsFile);
      F.Check(left.find(" " + file(8205) + "\n") != std::string::npos &&
                  left.find(" " + file(8206) + "\n") != std::string::npos,
              "the runs left are not listed:\n" + left);
    }
    // The print server and the service are gone: nothing of theirs is left.
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// Pages come one after another, each as soon as the sheet of the one before has printed, while
// Pelvane takes 2 s a run, so the runs pile up far beyond what is held in memory: every sheet is
// printed at once and its "printed on" line is in the event log at once. A stop comes while the
// runs wait; the next start on the same folder makes the runs left, in order: every page's run is
// made exactly once (Pelvane notes each run it ends; a run the stop cut short notes nothing).
TEST(DaemonFaults, NoPelvaneRunIsDroppedAndNoPageWaitsForRoomAmongThem) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    {
      const std::string P = folder + "/";
      constexpr int kFirst = 8301, kPages = 80;
      fs::remove_all(folder);  // no runs an earlier test left here
      e2e::LayProgramFolder(folder);
      testsupport::WriteFile(
          P + "Pelvane",
          "#!/bin/sh\nif [ -e pelvane-quick ]; then sleep 0.01; else sleep 2; fi\n"
          "echo \"$1\" >> made.txt\n");
      chmod((P + "Pelvane").c_str(), 0755);
      testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
      testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings(true));
      const tDay day;
      const std::string qr = sheettest::Jpeg(40, 40);
      for (int inc = kFirst; inc < kFirst + kPages; ++inc) day.SeedQR(P, inc, qr);
      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      const std::map<std::string, std::string> env = {
          {"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}};
      const std::string logName =
          "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", vqx::Now()) + ".txt";
      const auto file = [&](int inc) {
        return "TASK-" + day.Ymd + "-S" + std::to_string(inc) + ".TXT";
      };
      const auto started = [&](e2e::tService &service) {
        for (const char *f : {"VQXSRVC-Heartbeat.txt", "VQXSRVC-UDPListen-Heartbeat.txt"})
          fs::remove(P + f);
        return service.Start(folder, {}, env) &&
               WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000) &&
               WaitFor(
                   [&] {
                     return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                            std::string::npos;
                   },
                   5000);
      };
      {
        e2e::tService service;
        if (!started(service)) return "first start: " + service.Output();
        // Watches the event log: when each page's "printed on" line is first there.
        std::mutex mSeen;
        std::map<int, std::chrono::steady_clock::time_point> seen;
        std::atomic<bool> bWatching{true};
        std::thread watcher([&] {
          while (bWatching) {
            const std::string log = e2e::ReadFileAnyCase(folder, logName);
            const auto now = std::chrono::steady_clock::now();
            {
              std::lock_guard<std::mutex> g(mSeen);
              for (int inc = kFirst; inc < kFirst + kPages; ++inc)
                if (!seen.count(inc) &&
                    log.find("DIN" + std::to_string(inc) + " printed on ") != std::string::npos)
                  seen[inc] = now;
            }
            usleep(10000);
          }
        });
        const auto since = [](std::chrono::steady_clock::time_point t) {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - t)
              .count();
        };
        const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
        std::map<int, std::chrono::steady_clock::time_point> printed;
        long worstSheetMs = 0;
        int slowSheets = 0;
        for (int k = 0; k < kPages; ++k) {
          const int inc = kFirst + k;
          const auto sent = std::chrono::steady_clock::now();
          e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, day.Date));
          bool bPrinted = false;
          while (!(bPrinted = cupsd.Jobs(k + 1, 0).size() >= static_cast<size_t>(k + 1)) &&
                 since(sent) < 10000)
            usleep(5000);
          if (!bPrinted) {
            F.Check(false, "page " + std::to_string(inc) + " was not printed");
            break;
          }
          printed[inc] = std::chrono::steady_clock::now();
          const long sheetMs = since(sent);
          worstSheetMs = std::max(worstSheetMs, sheetMs);
          slowSheets += sheetMs >= 300;
        }
        close(lan);
        usleep(1100000);
        bWatching = false;
        watcher.join();
        // Every sheet comes at once; a loaded machine may hold up one or two of the print
        // server's own jobs a little, never by the second a page waiting for room costs.
        F.Check(slowSheets <= 2 && worstSheetMs < 1000,
                std::to_string(slowSheets) +
                    " sheets came 300 ms or more after their page (the slowest " +
                    std::to_string(worstSheetMs) + " ms)");
        int lateLines = 0;
        for (const auto &[inc, at] : printed)
          lateLines += !seen.count(inc) || seen[inc] - at >= std::chrono::seconds(1);
        F.Check(lateLines == 0, std::to_string(lateLines) +
                                    " \"printed on\" lines were not in the event log 1 s after "
                                    "their sheet");
        // Runs still wait: the stop leaves them.
        const size_t madeBefore = Lines(ReadFile(P + "made.txt")).size();
        F.Check(madeBefore < static_cast<size_t>(kPages) - 10,
                std::to_string(madeBefore) + " runs made before the stop");
        long stopMs = 0;
        const int code = service.Stop(20000, stopMs);
        F.Check(code == 0 && stopMs < 10000, "stop: exit code " + std::to_string(code) + " after " +
                                                 std::to_string(stopMs) + " ms");
        F.Check(e2e::ReadFileAnyCase(folder, logName)
                        .find(" Pelvane run(s) left for the next start.") != std::string::npos,
                "the stop does not name the runs left");
      }
      {
        testsupport::WriteFile(P + "pelvane-quick", "");
        e2e::tService service;
        if (!started(service)) return F.Text() + "second start: " + service.Output();
        F.Check(WaitFor([&] { return Lines(ReadFile(P + "made.txt")).size() >= kPages; }, 120000),
                "the runs left were not all made after the start");
        usleep(300000);  // a run made twice would show by now
        long stopMs = 0;
        F.Check(service.Stop(20000, stopMs) == 0, "second stop");
        F.Check(
            e2e::ReadFileAnyCase(folder, logName).find(" Pelvane run(s) left by the last run.") !=
                std::string::npos,
            "the start does not name the runs left");
      }
      std::vector<std::string> expected;
      for (int inc = kFirst; inc < kFirst + kPages; ++inc) expected.push_back(file(inc));
      const std::vector<std::string> made = Lines(ReadFile(P + "made.txt"));
      F.Check(made == expected,
              "the runs made are not every page's once, in order:\n" + ReadFile(P + "made.txt"));
      F.Check(!Exists(P + kRunsFile), "runs are still listed: " + ReadFile(P + kRunsFile));
    }
    // The print server and the services are gone: nothing of theirs is left.
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// Another program holds the feed server's port 15166 at start: the service starts without its
// feed server and takes pages as before; once the port is free again the next start serves it.
TEST(DaemonFaults, TheFeedServerPortTakenAtStartLeavesThePagesFlowing) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayProgramFolder(folder);
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", Settings(false));
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    auto other = std::make_unique<e2e::tTcpServer>();
    if (!other->Listen("0.0.0.0", 15166)) return "cannot hold port 15166";
    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    for (int run = 1; run <= 2; ++run) {
      const int inc = 8100 + run;
      day.SeedQR(P, inc, qr);
      std::filesystem::remove(P + "VQXSRVC-Heartbeat.txt");
      e2e::tService service;
      F.Check(service.Start(folder, {}, {{"CUPS_SERVER", folder + "/no-print-server"}}), "start");
      F.Check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
      e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, day.Date));
      F.Check(WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 20000), "run " + std::to_string(run) + ": no task file");
      if (run == 2) {
        // The service's own feed server greets a client.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(15166);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        F.Check(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                    e2e::tTcpServer::ReadUntil(fd, "INFO:", 5000).find("INFO:") != std::string::npos,
                "no feed server on the second start");
        close(fd);
      }
      long ms = 0;
      F.Check(service.Stop(15000, ms) == 0, "stop");
      other.reset();  // the port is free for the second start
    }
    const std::string log = e2e::ReadFileAnyCase(folder, "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", vqx::Now()) + ".txt");
    F.Check(log.find(" VQXService START:Feed server not started on TCP 15166: ") != std::string::npos,
            "the taken port was not reported");
    F.Check(e2e::NoChildLeft(), "a child process was left");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
