// Faults the running service must outlive, each on the built programs inside a private network:
// a flood at the LAN input, a full disk under the program folder, and broken or gigantic
// pictures. Each asserts that no page is lost and that the service goes on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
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
#include "steps.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::FillUp;
using e2e::ReadFile;
using e2e::SmallDiskOn;
using e2e::WaitFor;

using e2e::InServiceNetwork;
using e2e::LanPage;
using e2e::tDay;
using e2e::tFaults;
using e2e::tLanSender;
using e2e::tPrintPeers;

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

// Why pages among iFirst .. iFirst + iPages - 1 have no task file: the datagrams the kernel
// dropped at the LAN socket, and where each such page stopped.
std::string NotFiled(const std::string &P, const tDay &Day, int iFirst, int iPages) {
  std::string out = std::to_string(UdpDrops(e2e::kLanPort)) +
                    " datagrams dropped by the kernel at the LAN socket\n";
  for (int i = 0; i < iPages; ++i)
    if (!Exists(Day.TaskFile(P, iFirst + i))) out += WhereIsPage(P, iFirst + i);
  return out;
}

// What the stop said of the pages still waiting for the page road: handed on in its time, or
// kept for the next start.
std::string WaitingAtTheStop(const std::string &P) {
  const std::string log = e2e::ReadFileAnyCase(P, e2e::EventLogName());
  std::string said;
  for (const char *sWhat : {" page(s) handed on during the stop.", " page(s) not handed on"}) {
    const size_t at = log.find(sWhat);
    if (at == std::string::npos) continue;
    const size_t from = log.rfind("STOP:", at) + 5;
    said += "the stop said: " + log.substr(from, at - from) + sWhat + "\n";
  }
  return said.empty() ? "no page was waiting at the stop" : said;
}

// 100 000 datagrams in about ten seconds from loopback (thirty in the sanitizer build, whose
// receiver takes each about three times as long), one in a thousand a well-formed page, the
// rest noise (one in fifty behind a cap code, so it goes down the page road and fails there).
// The service stays up with its memory bounded, and every page among them gets its task file.
TEST(DaemonFaults, AFloodAtTheLanInputLosesNoPageAndKeepsMemoryBounded) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayLanFolder(folder, false);
    // Pelvane's pace is not what this test is about: on a loaded machine (more so in the
    // sanitizer build) its runs are slow, and once 32 wait the pages' road waits for each, so the
    // pages would be filed at its pace. A stand-in that ends at once keeps the hand-over.
    e2e::StandInPelvane(P, "exit 0\n");
    const tDay day;
    constexpr int kDatagrams = 100000, kEvery = 1000, kFirst = 5000;
#ifdef __SANITIZE_ADDRESS__
    constexpr int kPerMs = 3;
#else
    constexpr int kPerMs = 10;
#endif
    const std::string qr = sheettest::Jpeg(40, 40);
    for (int i = 0; i < kDatagrams / kEvery; ++i) day.SeedQR(P, kFirst + i, qr);
    e2e::tService service;
    // In the sanitizer build, freed memory is held back for a while: only a little of it here.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=4";
    e2e::CheckStarted(
        F, service, folder,
        {{"CUPS_SERVER", folder + "/no-print-server"}, {"ASAN_OPTIONS", asanOptions}});
    const long rssBefore = e2e::StatusKb(service.Pid(), "VmRSS");

    tLanSender lan;
    std::mt19937 rnd(19);
    const auto t0 = std::chrono::steady_clock::now();
    int iPage = 0;
    for (int i = 0; i < kDatagrams; ++i) {
      std::string d;
      if (i % kEvery == kEvery / 2) {
        d = LanPage(kFirst + iPage++, day.Date);
      } else {
        d.resize(1 + rnd() % 600);
        for (char &c : d) c = static_cast<char>(rnd());
        if (i % 50 == 3) d = "1908019 " + d;
      }
      lan.Send(d);
      // kPerMs a millisecond: each batch of 100 waits for its time.
      if (i % 100 == 99)
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds((i + 1) / kPerMs));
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
    F.Check(iFiled == iPage, std::to_string(iFiled) + " of " + std::to_string(iPage) +
                                 " pages filed; " + NotFiled(P, day, kFirst, iPage));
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
    lan.Send(LanPage(kFirst + 999, day.Date));
    F.Check(WaitFor([&] { return Exists(day.TaskFile(P, kFirst + 999)); }, 30000),
            "no page after the flood");
    e2e::CheckStopped(F, service);
    if (iFiled != iPage) F.Check(false, WaitingAtTheStop(P));
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

// The program folder's file system fills up: the page that comes then is still printed and its
// failure reported, the service runs on, and once there is room again the next page gets its
// task file and PDF as before.
TEST(DaemonFaults, AFullDiskLosesNoPrintedSheetAndTheServiceRecoversWhenSpaceReturns) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    size_t iProgram = fs::file_size(VQX_SRVC_PROGRAM);
#ifdef VQX_PELVANE_PROGRAM
    iProgram += fs::file_size(VQX_PELVANE_PROGRAM);
#endif
    if (!SmallDiskOn(folder, iProgram + (4 << 20))) return "SKIP";
    e2e::LayLanFolder(folder, true);
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    day.SeedQR(P, 6001, qr);
    day.SeedQR(P, 6002, qr);
    tPrintPeers peers;
    if (!peers.Error().empty()) return peers.Error();
    const int syslog = e2e::SyslogReceiver(16 << 20);
    e2e::tService service;
    e2e::CheckStarted(F, service, folder, peers.Env());

    FillUp(P + "filler.bin");
    tLanSender lan;
    lan.Send(LanPage(6001, day.Date));
    F.Check(peers.Cupsd.Jobs(1, 30000).size() == 1,
            "the page was not printed while the disk was full");
    F.Check(!Exists(day.TaskFile(P, 6001)), "a task file on a full disk");
    const std::string sys = testsupport::ReceiveDatagrams(syslog, 100000);
    F.Check(sys.find("'TASK-" + day.Ymd + "-S6001.TXT' not written.") != std::string::npos,
            "the lost task file was not reported");
    F.Check(Alive(service.Pid()), "the service died on the full disk");

    fs::remove(P + "filler.bin");
    lan.Send(LanPage(6002, day.Date));
    F.Check(WaitFor([&] { return Exists(day.TaskFile(P, 6002)); }, 30000),
            "no task file once space returned");
#ifdef VQX_PELVANE_PROGRAM
    F.Check(WaitFor([&] { return Exists(day.PdfFile(P, 6002)); }, 30000),
            "no PDF once space returned");
#endif
    F.Check(peers.Cupsd.Jobs(2, 30000).size() == 2, "the second page was not printed");
    e2e::CheckStopped(F, service);
    close(syslog);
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
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayLanFolder(folder, true);
    const std::string good = sheettest::Jpeg(60, 60);
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", Gigantic(60000, 60000));
    testsupport::WriteFile(P + "Zellico.jpg", good.substr(0, good.size() / 2));
    const tDay day;
    // Page 7001: a QR picture that is no picture; page 7002: one that claims to be gigantic.
    day.SeedQR(P, 7001, "\xFF\xD8\xFF not a picture at all");
    day.SeedQR(P, 7002, Gigantic(65000, 65000));
    sheettest::TPrivateCupsd cupsd;
    if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
    std::atomic<int> iMapCalls{0};
    sheettest::TMapServer map([&](const std::string &) {
      return sheettest::Answer("200 OK",
                               ++iMapCalls % 2 ? Gigantic(65000, 65000) : good.substr(0, 100));
    });
    e2e::tService service;
    e2e::CheckStarted(F, service, folder, e2e::PrintingEnv(cupsd, map.Url()));
    tLanSender lan;
    for (int inc : {7001, 7002}) lan.Send(LanPage(inc, day.Date));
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
      F.Check(WaitFor([&] { return Exists(pdf); }, 10000) &&
                  sheettest::RunTool({"qpdf", "--check", pdf}) == 0,
              pdf + " missing or broken");
    }
#endif
    F.Check(Alive(service.Pid()), "the service died");
    e2e::CheckStopped(F, service);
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
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    for (const std::string source : {"LAN", "PDW"}) {
      const std::string P = folder + "/";
      e2e::LayLanFolder(folder, true);
      e2e::StandInPelvane(P, "sleep 120\n");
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
      tPrintPeers peers;
      if (!peers.Error().empty()) return peers.Error();
      e2e::tService service;
      e2e::CheckStarted(F, service, folder, peers.Env());
      if (source == "LAN") {
        tLanSender().Send(LanPage(inc, day.Date));
      } else {
        usleep(300000);  // the watch is on
        e2e::AppendPdwLine(P + "pdw", e2e::PageText("S" + std::to_string(inc), day.Date));
      }
      F.Check(WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 20000),
              source + ": no task file");
      usleep(300000);  // Pelvane is running
      e2e::CheckStopped(F, service, source + ": ", 10000);
      F.Check(peers.Cupsd.Jobs(1, 10000).size() == 1, source + ": the page was not printed");
    }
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

// Whether the road lines of the event log sLog for the pages iFirst .. iLast are together and in
// order: each page's "processed" and "printed" lines as it went through, then each run's "saved"
// line as it ended; a line of another page of this run counts as out of place.
bool RoadLinesInOrder(const std::string &sLog, int iFirst, int iLast) {
  std::vector<std::string> expected, got;
  for (int inc = iFirst; inc <= iLast; ++inc)
    for (const char *what : {"processed", "printed"})
      expected.push_back(std::to_string(inc) + " " + what);
  for (int inc = iFirst; inc <= iLast; ++inc) expected.push_back(std::to_string(inc) + " saved");
  for (const auto &[inc, line] : RoadEvents(sLog))
    if (inc < 0 || (inc >= iFirst && inc <= iLast))  // not a line of an earlier run here
      got.push_back(std::to_string(inc) +
                    (line.find("saved.") != std::string::npos           ? " saved"
                     : line.find("Processed DINs") != std::string::npos ? " processed"
                     : line.find(" printed on ") != std::string::npos   ? " printed"
                                                                        : " " + line));
  return got == expected;
}

// Pelvane takes long on one page from the LAN: the pages after it are saved and printed at once
// all the same, their lines in the event log at once; the Pelvane runs follow one by one in the
// pages' order once it ends, each run's line as it ends. Then Pelvane hangs on another page and a
// stop comes while a page waits behind it: the stop is quick, the waiting page's run is not
// started, and both runs are left listed for the next start, which the log says.
TEST(DaemonFaults, NoPageWaitsForTheRunOfAnEarlierPage) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayLanFolder(folder, true);
    // Waits on page 8201 until released (at most 30 s), hangs on 8205; a short run otherwise.
    e2e::StandInPelvane(
        P,
        "echo \"start $1\" >> runs.txt\ncase \"$1\" in\n"
        "  *S8201.TXT) i=0; while [ ! -e release ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); "
        "done ;;\n"
        "  *S8205.TXT) sleep 120 ;;\n  *) sleep 0.1 ;;\nesac\necho \"end $1\" >> runs.txt\n");
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    for (int inc = 8201; inc <= 8206; ++inc) day.SeedQR(P, inc, qr);
    tPrintPeers peers;
    if (!peers.Error().empty()) return peers.Error();
    e2e::tService service;
    e2e::CheckStarted(F, service, folder, peers.Env());
    const std::string runs = P + "runs.txt";
    const auto file = [&](int inc) {
      return "TASK-" + day.Ymd + "-S" + std::to_string(inc) + ".TXT";
    };
    const std::string logName = e2e::EventLogName();
    tLanSender lan;
    const auto sent = std::chrono::steady_clock::now();
    for (int inc = 8201; inc <= 8204; ++inc) {
      lan.Send(LanPage(inc, day.Date));
      usleep(100000);
    }
    // Every sheet is printed while the first page's run still goes on.
    F.Check(peers.Cupsd.Jobs(4, 20000).size() == 4, "not every page was printed");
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
    // Each page's own lines as it went through, each run's line as it ended.
    F.Check(
        WaitFor(
            [&] {
              return e2e::ReadFileAnyCase(folder, logName).find("'" + file(8204) + "' saved.") !=
                     std::string::npos;
            },
            5000),
        "the last run's line is missing");
    F.Check(RoadLinesInOrder(e2e::ReadFileAnyCase(folder, logName), 8201, 8204),
            "the pages' lines are not together and in order");

    // A stop while Pelvane hangs on a page and another page waits behind it.
    for (int inc : {8205, 8206}) {
      lan.Send(LanPage(inc, day.Date));
      usleep(100000);
    }
    F.Check(peers.Cupsd.Jobs(6, 20000).size() == 6, "the last two pages were not printed");
    F.Check(WaitFor([&] { return ReadFile(runs).find("start " + file(8205)) != std::string::npos; },
                    5000),
            "the hanging run did not start");
    e2e::CheckStopped(F, service, "", 10000);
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
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

using tSteady = std::chrono::steady_clock;

long MsSince(tSteady::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tSteady::now() - t).count());
}

// Watches the event log of sFolder while it lives: when the "printed on" line of each page
// iFirst .. iFirst + iPages - 1 is first there.
class tPrintedLineWatch {
public:
  tPrintedLineWatch(const std::string &sFolder, int iFirst, int iPages)
      : sFolder_(sFolder),
        sLog_(e2e::EventLogName()),
        iFirst_(iFirst),
        iPages_(iPages),
        worker_([this] { Watch(); }) {}
  ~tPrintedLineWatch() { Stop(); }
  void Stop() {
    bWatching_ = false;
    if (worker_.joinable()) worker_.join();
  }
  // When the line of page iInc was first seen; false when it was not.
  bool Seen(int iInc, tSteady::time_point &At) {
    std::lock_guard<std::mutex> g(m_);
    const auto it = seen_.find(iInc);
    if (it == seen_.end()) return false;
    At = it->second;
    return true;
  }

private:
  void Watch() {
    while (bWatching_) {
      const std::string log = e2e::ReadFileAnyCase(sFolder_, sLog_);
      const auto now = tSteady::now();
      {
        std::lock_guard<std::mutex> g(m_);
        for (int inc = iFirst_; inc < iFirst_ + iPages_; ++inc)
          if (!seen_.count(inc) &&
              log.find("DIN" + std::to_string(inc) + " printed on ") != std::string::npos)
            seen_[inc] = now;
      }
      usleep(10000);
    }
  }
  std::string sFolder_, sLog_;
  int iFirst_, iPages_;
  std::mutex m_;
  std::map<int, tSteady::time_point> seen_;
  std::atomic<bool> bWatching_{true};
  std::thread worker_;
};

// Pages come one after another, each as soon as the sheet of the one before has printed, while
// Pelvane takes 10 s a run, so the runs pile up far beyond what is held in memory: every sheet is
// printed at once and its "printed on" line is in the event log at once (a page that waited for
// room among the runs would come a run's time late). A stop comes while the
// runs wait; the next start on the same folder makes the runs left, in order: every page's run is
// made exactly once (Pelvane notes each run it ends; a run the stop cut short notes nothing).
TEST(DaemonFaults, NoPelvaneRunIsDroppedAndNoPageWaitsForRoomAmongThem) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    constexpr int kFirst = 8301, kPages = 80;
    fs::remove_all(folder);  // no runs an earlier test left here
    e2e::LayLanFolder(folder, true);
    e2e::StandInPelvane(P,
                        "if [ -e pelvane-quick ]; then sleep 0.01; else sleep 10; fi\n"
                        "echo \"$1\" >> made.txt\n");
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    for (int inc = kFirst; inc < kFirst + kPages; ++inc) day.SeedQR(P, inc, qr);
    tPrintPeers peers;
    if (!peers.Error().empty()) return peers.Error();
    const std::string logName = e2e::EventLogName();
    {
      e2e::tService service;
      tFaults start;
      e2e::CheckStarted(start, service, folder, peers.Env());
      if (!start.Text().empty()) return "first start: " + start.Text() + service.Output();
      // Half a run: a loaded machine (the sanitizer build beside a full CPU load) holds a sheet
      // or its line up by a second or so, never by this much; a page waiting for a run takes all.
      constexpr long kLateMs = 5000;
      tPrintedLineWatch watch(folder, kFirst, kPages);
      tLanSender lan;
      std::map<int, tSteady::time_point> printed;
      long worstSheetMs = 0;
      int slowSheets = 0;
      for (int k = 0; k < kPages; ++k) {
        const int inc = kFirst + k;
        const auto sent = tSteady::now();
        lan.Send(LanPage(inc, day.Date));
        bool bPrinted = false;
        while (!(bPrinted = peers.Cupsd.Jobs(k + 1, 0).size() >= static_cast<size_t>(k + 1)) &&
               MsSince(sent) < 10000)
          usleep(5000);
        if (!bPrinted) {
          F.Check(false, "page " + std::to_string(inc) + " was not printed");
          break;
        }
        printed[inc] = tSteady::now();
        const long sheetMs = MsSince(sent);
        worstSheetMs = std::max(worstSheetMs, sheetMs);
        slowSheets += sheetMs >= kLateMs;
      }
      WaitFor(
          [&] {
            tSteady::time_point seen;
            for (const auto &[inc, at] : printed)
              if (!watch.Seen(inc, seen)) return false;
            return true;
          },
          kLateMs);
      watch.Stop();
      F.Check(slowSheets == 0, std::to_string(slowSheets) + " sheets came " +
                                   std::to_string(kLateMs) +
                                   " ms or more after their page (the slowest " +
                                   std::to_string(worstSheetMs) + " ms)");
      int lateLines = 0;
      for (const auto &[inc, at] : printed) {
        tSteady::time_point seen;
        lateLines += !watch.Seen(inc, seen) || seen - at >= std::chrono::milliseconds(kLateMs);
      }
      F.Check(lateLines == 0, std::to_string(lateLines) +
                                  " \"printed on\" lines were not in the event log " +
                                  std::to_string(kLateMs) + " ms after their sheet");
      // Runs still wait: the stop leaves them.
      const size_t madeBefore = Lines(ReadFile(P + "made.txt")).size();
      F.Check(madeBefore < static_cast<size_t>(kPages) - 10,
              std::to_string(madeBefore) + " runs made before the stop");
      e2e::CheckStopped(F, service, "", 10000);
      F.Check(
          e2e::ReadFileAnyCase(folder, logName).find(" Pelvane run(s) left for the next start.") !=
              std::string::npos,
          "the stop does not name the runs left");
    }
    {
      testsupport::WriteFile(P + "pelvane-quick", "");
      e2e::tService service;
      tFaults start;
      e2e::CheckStarted(start, service, folder, peers.Env());
      if (!start.Text().empty())
        return F.Text() + "second start: " + start.Text() + service.Output();
      F.Check(WaitFor([&] { return Lines(ReadFile(P + "made.txt")).size() >= kPages; }, 120000),
              "the runs left were not all made after the start");
      usleep(300000);  // a run made twice would show by now
      e2e::CheckStopped(F, service, "second ");
      F.Check(e2e::ReadFileAnyCase(folder, logName).find(" Pelvane run(s) left by the last run.") !=
                  std::string::npos,
              "the start does not name the runs left");
    }
    std::vector<std::string> expected;
    for (int inc = kFirst; inc < kFirst + kPages; ++inc)
      expected.push_back("TASK-" + day.Ymd + "-S" + std::to_string(inc) + ".TXT");
    const std::vector<std::string> made = Lines(ReadFile(P + "made.txt"));
    F.Check(made == expected,
            "the runs made are not every page's once, in order:\n" + ReadFile(P + "made.txt"));
    F.Check(!Exists(P + kRunsFile), "runs are still listed: " + ReadFile(P + kRunsFile));
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace

namespace {

// Whether a client of the feed server on TCP 15166 is greeted within 5 s.
bool FeedServerGreets() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(15166);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bGreeted =
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      e2e::tTcpServer::ReadUntil(fd, "INFO:", 5000).find("INFO:") != std::string::npos;
  close(fd);
  return bGreeted;
}

// Another program holds the feed server's port 15166 at start: the service starts without its
// feed server and takes pages as before; once the port is free again the next start serves it.
TEST(DaemonFaults, TheFeedServerPortTakenAtStartLeavesThePagesFlowing) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = InServiceNetwork([&]() -> std::string {
    tFaults F;
    const std::string P = folder + "/";
    e2e::LayLanFolder(folder, false);
    const tDay day;
    const std::string qr = sheettest::Jpeg(40, 40);
    auto other = std::make_unique<e2e::tTcpServer>();
    if (!other->Listen("0.0.0.0", 15166)) return "cannot hold port 15166";
    tLanSender lan;
    for (int run = 1; run <= 2; ++run) {
      const int inc = 8100 + run;
      day.SeedQR(P, inc, qr);
      e2e::tService service;
      e2e::CheckStarted(F, service, folder, {{"CUPS_SERVER", folder + "/no-print-server"}});
      lan.Send(LanPage(inc, day.Date));
      F.Check(WaitFor([&] { return Exists(day.TaskFile(P, inc)); }, 20000),
              "run " + std::to_string(run) + ": no task file");
      // The service's own feed server greets a client.
      if (run == 2) F.Check(FeedServerGreets(), "no feed server on the second start");
      e2e::CheckStopped(F, service);
      other.reset();  // the port is free for the second start
    }
    const std::string log = e2e::ReadFileAnyCase(folder, e2e::EventLogName());
    F.Check(
        log.find(" VQXService START:Feed server not started on TCP 15166: ") != std::string::npos,
        "the taken port was not reported");
    return F.Text();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
