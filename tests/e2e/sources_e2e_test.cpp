// The whole road of a page from each of the service's sources, with real peers inside a private
// network: the start-up test page, a LAN datagram, a line of the PDW decoder's log, a line of the
// maker's feed, and the serial decoder (through a pseudo-terminal) whose packets the fake maker
// relays back over the feed. Each page ends as a task text file, a printed sheet on the private
// print server and, when the PDF tool is built, its PDF.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "peers.h"
#include "steps.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::EventLogs;
using e2e::Exists;
using e2e::ReadFile;
using e2e::tFakeMaker;
using e2e::tSerialLine;
using e2e::WaitFor;

// A client of the service's feed server on TCP 15166: sends its hello at once and collects.
class tFeedServerClient {
public:
  bool Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(15166);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    return e2e::tTcpServer::Send(fd_, "VQXSrvc MachineUpTime=1 test client\r\n");
  }
  ~tFeedServerClient() {
    if (fd_ >= 0) close(fd_);
  }
  std::string ReadUntil(const std::string &sText, int iTimeoutMs) {
    got_ += e2e::tTcpServer::ReadUntil(fd_, sText, iTimeoutMs);
    return got_;
  }

private:
  int fd_ = -1;
  std::string got_;
};

// One page of the run, and what it must leave behind.
struct tPage {
  std::string Source;    // the footer's SOURCE
  std::string Incident;  // "S0301"
  std::string TaskText;  // expected task text file content; empty: checked by its head only
};

// The number of pictures in a PDF file.
int Pictures(const std::string &sPdf) {
  std::string list;
  if (sheettest::RunTool({"pdfimages", "-list", sPdf}, &list) != 0) return -1;
  int lines = 0;
  for (char c : list) lines += c == '\n';
  return lines - 2;  // two heading lines
}

// How often sText is in sIn.
size_t Count(const std::string &sIn, const std::string &sText) {
  size_t n = 0;
  for (size_t at = 0; (at = sIn.find(sText, at)) != std::string::npos; ++at) ++n;
  return n;
}

// Whether a line of sLines holds both sA and sB.
bool LineWithBoth(const std::string &sLines, const std::string &sA, const std::string &sB) {
  std::istringstream in(sLines);
  for (std::string line; std::getline(in, line);)
    if (line.find(sA) != std::string::npos && line.find(sB) != std::string::npos) return true;
  return false;
}

// The name among Names that is sStem + ".PDF", or that with the zone behind the stem
// (sStem + "-ZONE.PDF"); empty when none.
std::string PdfOf(const std::vector<std::string> &Names, const std::string &sStem) {
  for (const std::string &name : Names)
    if (name == sStem + ".PDF" || (name.starts_with(sStem + "-") && name.ends_with(".PDF")))
      return name;
  return "";
}

// What page left behind, checked into F: its task text file, its event and syslog lines, its
// printed sheet among Jobs with its footer and pictures, and (when Pelvane is built) its PDF.
void CheckPage(e2e::tFaults &F, const tPage &Page, const std::string &sFolder,
               const std::string &sYmd, const std::string &sLog, const std::string &sSyslog,
               const std::vector<sheettest::TPrivateCupsd::tJob> &Jobs) {
  const std::string P = sFolder + "/";
  const std::string stem = "TASK-" + sYmd + "-" + Page.Incident;
  const std::string text = ReadFile(P + stem + ".TXT");
  if (!Page.TaskText.empty())
    F.Check(text == Page.TaskText, stem + ".TXT holds: " + text);
  else
    F.Check(text.find("*CFSRES INC:" + Page.Incident + " ") != std::string::npos,
            stem + ".TXT holds: " + text);
  const std::string din = "DIN" + Page.Incident.substr(1);
  F.Check(sLog.find(" VQXService " + din + " printed on 'sheettest'") != std::string::npos,
          din + " print event");
  F.Check(LineWithBoth(sSyslog, "finally iResult=3 ", "INC:" + Page.Incident + " "),
          Page.Incident + " syslog line");
  bool printed = false;
  for (const auto &job : Jobs) {
    // The title names the zone when the page has one.
    if (PdfOf({job.Title}, stem).empty()) continue;
    std::string pdf;
    printed = sheettest::RunTool({"qpdf", "--check", job.Pdf}) == 0 &&
              sheettest::RunTool({"pdftotext", "-layout", job.Pdf, "-"}, &pdf) == 0 &&
              pdf.find("EVENT ID:78005 SOURCE:" + Page.Source + " TASK ID:") != std::string::npos &&
              Pictures(job.Pdf) >= 3;  // map, QR code and chart
  }
  F.Check(printed, stem + " not printed with its footer and pictures");
#ifdef VQX_PELVANE_PROGRAM
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(sFolder)) names.push_back(e.path().filename());
  const std::string made = PdfOf(names, stem);
  std::string pdf;
  F.Check(!made.empty() && sheettest::RunTool({"qpdf", "--check", P + made}) == 0 &&
              sheettest::RunTool({"pdftotext", P + made, "-"}, &pdf) == 0 &&
              pdf.find(Page.Incident.substr(1)) != std::string::npos,
          stem + " has no good PDF of the tool");
  F.Check(sLog.find(" VQXService PRINT:'" + stem + ".TXT' saved.") != std::string::npos,
          stem + " saved event");
#endif
}

TEST(DaemonEndToEnd, APageFromEachSourceBecomesATaskFileAPrintedSheetAndAPdf) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = e2e::InServiceNetwork([&]() -> std::string {
    e2e::tFaults F;
    const std::string P = folder + "/";
    e2e::LayProgramFolder(folder);
    // The task types come from the maker's reference-file server.
    const std::string taskTypes = ReadFile(P + "TaskTypes.xml");
    fs::remove(P + "TaskTypes.xml");
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(150, 150));
    fs::create_directories(P + "pdw");

    e2e::tPrintPeers peers;
    if (!peers.Error().empty()) return peers.Error();
    tFakeMaker maker(taskTypes);
    if (!maker.Ok()) return "the fake maker cannot listen";
    tSerialLine serial(folder);
    if (!serial.Ok()) return "no pseudo-terminal pair";
    // Every routine of the road posts its lines: room for all of them.
    const int syslog = e2e::SyslogReceiver(16 << 20);

    const e2e::tDay day;
    // The task QR pictures are there already (their web service is out of reach here).
    for (const char *inc : {"9001", "0301", "0401", "0201", "0101"})
      testsupport::WriteFile(P + "QR-" + day.Ymd + "-INC" + inc + ".jpg",
                             sheettest::Jpeg(120, 120));
    // Each quoted with the values of its run phase.
    auto settings = [&](bool bFeed) {
      return e2e::SettingsText({{"SerialComms", serial.ServiceEnd() + ",57600,N,8,1"},
                                {"ProcessZellicoTCPFeed", bFeed ? "True" : "False"},
                                {"WWWHost", "127.0.0.1"},
                                {"UDPListenPort", bFeed ? "0" : "15167"},
                                {"PDWLogPath", P + "pdw"},
                                {"PrintTestPageAtStartup", "True"},
                                {"EnablePrinting", "True"},
                                {"ProcessORQUnits", "*"},
                                {"HomeUnit", "QHB"},
                                {"DaysOfLogFilesRetained", "7"}});
    };
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", settings(false));
    const auto taskFiled = [&](const std::string &sIncident) {
      return WaitFor([&] { return Exists(P + "TASK-" + day.Ymd + "-" + sIncident + ".TXT"); },
                     20000);
    };

    e2e::tService service;
    std::vector<tPage> pages;

    // 1. The start-up test page.
    pages.push_back({"DummyPage.txt", "S9001", ""});
    F.Check(service.Start(folder, {}, peers.Env()), "start");
    F.Check(e2e::Heartbeat(P), "no heartbeat");
    F.Check(maker.Requests().find("TaskTypes.xml") != std::string::npos,
            "task types not fetched: " + maker.Requests());
    F.Check(ReadFile(P + "TaskTypes.xml") == taskTypes, "fetched task types");

    // 2. A LAN datagram, while the feed is off.
    const std::string udpPage = "1908019 " + e2e::PageText("S0301", day.Date);
    pages.push_back({"UDP", "S0301", udpPage});
    F.Check(e2e::tLanSender().Send(udpPage), "LAN datagram not sent");
    F.Check(taskFiled("S0301"), "no task file of the LAN page");

    // 3. A line appended to today's PDW log.
    const std::string pdwPage = e2e::PageText("S0401", day.Date);
    pages.push_back({"PDW", "S0401", pdwPage});
    e2e::AppendPdwLine(P + "pdw", pdwPage);
    F.Check(taskFiled("S0401"), "no task file of the PDW page");

    // The feed goes on (and the LAN listener off): edited in place.
    F.Check(e2e::RewriteInPlace(P + "VQXSrvc-Settings.xml", settings(true)), "settings edit");
    F.Check(WaitFor(
                [&] {
                  return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Disabled.") !=
                         std::string::npos;
                },
                10000),
            "the LAN listener stayed on");
    F.Check(maker.ListenUdp(), "the fake maker cannot take UDP 15167");

    // 4. A feed line with colour codes, a time stamp and a going count.
    const std::string feedPage = e2e::PageText("S0201", day.Date) + " G=3";
    pages.push_back({"TCP", "S0201", feedPage});
    F.Check(
        maker.SendFeedLine("\033[0;92m" + FormatDateTime("hh:nn:ss.zzz", Now()) + " " + feedPage),
        "the service did not connect to the feed");
    F.Check(taskFiled("S0201"), "no task file of the feed line");

    // 5. The serial decoder: the packet goes out by UDP, to feed-server clients, and comes back
    // over the feed.
    tFeedServerClient other;
    F.Check(other.Connect(), "no connection to the feed server");
    const std::string serialMsg = e2e::PageText("S0101", day.Date);
    pages.push_back({"TCP", "S0101", ""});
    F.Check(serial.Write("<CAPCODE=1908019/>\r\n<MSG>" + serialMsg + "</MSG>\r\n</PAGE>\r\n"),
            "decoder write");
    F.Check(other.ReadUntil("[CapCode=1908019]", 10000)
                    .find(serialMsg + " [C00001][CapCode=1908019]") != std::string::npos,
            "the feed server did not pass the serial packet on");
    F.Check(taskFiled("S0101"), "no task file of the serial page");
    F.Check(maker.Relayed().find(serialMsg + " [C00001][CapCode=1908019]") != std::string::npos,
            "the serial packet did not reach the maker: " + maker.Relayed());
    // The unicast follows the lookup of the feed host's name, made beside the sender.
    WaitFor([&] { return maker.Destinations().count("127.0.0.1") == 1; }, 5000);
    std::string to;
    for (const std::string &d : maker.Destinations()) to += d + " ";
    F.Check(maker.Destinations().count("127.0.0.1") == 1, "no unicast to the feed host: " + to);
    F.Check(std::any_of(maker.Destinations().begin(), maker.Destinations().end(),
                        [](const std::string &d) { return d.ends_with(".255"); }),
            "no broadcast: " + to);

    // Every page: the task text file, the printed sheet with its footer, the event and syslog
    // lines.
    const auto jobs = peers.Cupsd.Jobs(pages.size(), 30000);
    F.Check(!peers.Map.Requests().empty(), "the map service was not asked");
    F.Check(jobs.size() == pages.size(), "printed " + std::to_string(jobs.size()) + " sheets");
    // A sheet is sent while its page's Pelvane still runs, and the run's line follows the run's
    // end: wait for the last.
    std::string log;
    WaitFor(
        [&] {
          log = EventLogs(folder);
          bool bRunsEnded = true;
#ifdef VQX_PELVANE_PROGRAM
          bRunsEnded = Count(log, ".TXT' saved.") >= pages.size();
#endif
          return Count(log, " printed on 'sheettest'") >= pages.size() && bRunsEnded;
        },
        30000);
    const std::string sys = testsupport::ReceiveDatagrams(syslog, 100000);
    for (const tPage &page : pages) CheckPage(F, page, folder, day.Ymd, log, sys, jobs);

    long ms = 0;
    const int code = service.Stop(15000, ms);
    F.Check(code == 0,
            "exit code " + std::to_string(code) + " after " + std::to_string(ms) + " ms");
    F.Check(e2e::ReadFileAnyCase(folder, "VQXSRVC-MSG.txt").starts_with("Service stopped at "),
            "stop message");
    close(syslog);
    return F.Text().empty() ? "" : F.Text() + "--- output:\n" + service.Output();
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
