// The whole road of a page from each of the service's sources, with real peers inside a private
// network: the start-up test page, a LAN datagram, a line of the PDW decoder's log, a line of the
// maker's feed, and the serial decoder (through a pseudo-terminal) whose packets the fake maker
// relays back over the feed. Each page ends as a task text file, a printed sheet on the private
// print server and, when the PDF tool is built, its PDF.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "peers.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using e2e::tFakeMaker;
using e2e::tSerialLine;
using e2e::Exists;
using e2e::ReadFile;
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

std::string Page(const std::string &sInc, const std::string &sDate) {
  return "*CFSRES INC:" + sInc + " " + sDate +
         " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
}

TEST(DaemonEndToEnd, APageFromEachSourceBecomesATaskFileAPrintedSheetAndAPdf) {
  const std::string folder = testsupport::ProgramFolder() + "prog";
  const std::string result = testsupport::InPrivateNetwork([&]() -> std::string {
    std::ostringstream faults;
    auto check = [&](bool bOk, const std::string &sWhat) {
      if (!bOk) faults << sWhat << "\n";
    };
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    e2e::BecomeSubreaper();
    std::function<std::string()> outputOf;
    std::string output;
    {
      const std::string P = folder + "/";
      e2e::LayProgramFolder(folder);
      // The task types come from the maker's reference-file server.
      const std::string taskTypes = ReadFile(P + "TaskTypes.xml");
      fs::remove(P + "TaskTypes.xml");
      testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(150, 150));
      fs::create_directories(P + "pdw");

      sheettest::TPrivateCupsd cupsd;
      if (!cupsd.Error().empty()) return "print server: " + cupsd.Error();
      sheettest::TMapServer map(
          [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); });
      tFakeMaker maker(taskTypes);
      if (!maker.Ok()) return "the fake maker cannot listen";
      tSerialLine serial(folder);
      if (!serial.Ok()) return "no pseudo-terminal pair";
      const int syslog = testsupport::BoundUdpReceiver("0.0.0.0", 514);
      // Every routine of the road posts its lines: room for all of them.
      const int rcvbuf = 16 << 20;
      setsockopt(syslog, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);

      const TDateTime now = Now();
      const std::string date = FormatDateTime("dd/mm/yy hh:nn", now);
      const std::string ymd = FormatDateTime("yyyymmdd", now);
      // The task QR pictures are there already (their web service is out of reach here).
      for (const char *inc : {"9001", "0301", "0401", "0201", "0101"})
        testsupport::WriteFile(P + "QR-" + ymd + "-INC" + inc + ".jpg", sheettest::Jpeg(120, 120));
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

      e2e::tService service;
      outputOf = [&service] { return service.Output(); };
      check(
          service.Start(
              folder, {},
              {{"CUPS_SERVER", cupsd.Server()}, {"VQX_MAP_URL", map.Url()}, {"VQX_MAP_KEY", "k"}}),
          "start");
      std::vector<tPage> pages;

      // 1. The start-up test page.
      pages.push_back({"DummyPage.txt", "S9001", ""});
      check(WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000), "no heartbeat");
      check(maker.Requests().find("TaskTypes.xml") != std::string::npos,
            "task types not fetched: " + maker.Requests());
      check(ReadFile(P + "TaskTypes.xml") == taskTypes, "fetched task types");

      // 2. A LAN datagram, while the feed is off.
      const std::string udpPage = "1908019 " + Page("S0301", date);
      pages.push_back({"UDP", "S0301", udpPage});
      const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
      check(e2e::SendDatagram(lan, "127.0.0.1", 15167, udpPage), "LAN datagram not sent");
      check(WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S0301.TXT"); }, 20000),
            "no task file of the LAN page");

      // 3. A line appended to today's PDW log.
      std::string header = FormatDateTime("dd-mm-yy hh:nn:ss", now) + " POCSAG-1 ALPHA 1908019 ";
      header.resize(47, ' ');
      const std::string pdwPage = Page("S0401", date);
      pages.push_back({"PDW", "S0401", pdwPage});
      {
        std::ofstream log(P + "pdw/" + FormatDateTime("yymmdd", now) + ".log",
                          std::ios::app | std::ios::binary);
        log << header << pdwPage << "\r\n";
      }
      check(WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S0401.TXT"); }, 20000),
            "no task file of the PDW page");

      // The feed goes on (and the LAN listener off): edited in place.
      check(e2e::RewriteInPlace(P + "VQXSrvc-Settings.xml", settings(true)), "settings edit");
      check(WaitFor(
                [&] {
                  return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Disabled.") !=
                         std::string::npos;
                },
                10000),
            "the LAN listener stayed on");
      check(maker.ListenUdp(), "the fake maker cannot take UDP 15167");

      // 4. A feed line with colour codes, a time stamp and a going count.
      const std::string feedPage = Page("S0201", date) + " G=3";
      pages.push_back({"TCP", "S0201", feedPage});
      check(maker.SendFeedLine("\033[0;92m" + FormatDateTime("hh:nn:ss.zzz", now) + " " + feedPage),
            "the service did not connect to the feed");
      check(WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S0201.TXT"); }, 20000),
            "no task file of the feed line");

      // 5. The serial decoder: the packet goes out by UDP, to feed-server clients, and comes back
      // over the feed.
      tFeedServerClient other;
      check(other.Connect(), "no connection to the feed server");
      const std::string serialMsg = Page("S0101", date);
      pages.push_back({"TCP", "S0101", ""});
      check(serial.Write("<CAPCODE=1908019/>\r\n<MSG>" + serialMsg + "</MSG>\r\n</PAGE>\r\n"),
            "decoder write");
      check(other.ReadUntil("[CapCode=1908019]", 10000)
                    .find(serialMsg + " [C00001][CapCode=1908019]") != std::string::npos,
            "the feed server did not pass the serial packet on");
      check(WaitFor([&] { return Exists(P + "TASK-" + ymd + "-S0101.TXT"); }, 20000),
            "no task file of the serial page");
      check(maker.Relayed().find(serialMsg + " [C00001][CapCode=1908019]") != std::string::npos,
            "the serial packet did not reach the maker: " + maker.Relayed());
      // The unicast follows the lookup of the feed host's name, made beside the sender.
      WaitFor([&] { return maker.Destinations().count("127.0.0.1") == 1; }, 5000);
      std::string to;
      for (const std::string &d : maker.Destinations()) to += d + " ";
      check(maker.Destinations().count("127.0.0.1") == 1, "no unicast to the feed host: " + to);
      check(std::any_of(maker.Destinations().begin(), maker.Destinations().end(),
                        [](const std::string &d) { return d.ends_with(".255"); }),
            "no broadcast: " + to);

      // Every page: the task text file, the printed sheet with its footer, the event and syslog
      // lines.
      const auto jobs = cupsd.Jobs(pages.size(), 30000);
      check(!map.Requests().empty(), "the map service was not asked");
      check(jobs.size() == pages.size(), "printed " + std::to_string(jobs.size()) + " sheets");
      // Every weekday's log: a run across midnight writes into two. A sheet is sent while its
      // page's Pelvane still runs, and the run's line follows the run's end: wait for the last.
      std::string log;
      const auto count = [&](const std::string &sText) {
        size_t n = 0;
        for (size_t at = 0; (at = log.find(sText, at)) != std::string::npos; ++at) ++n;
        return n;
      };
      const auto readLog = [&] {
        log.clear();
        for (const auto &e : fs::directory_iterator(folder))
          if (e.path().filename().string().starts_with("VQXSRVC-EventLog-"))
            log += ReadFile(e.path().string());
        bool bRunsEnded = true;
#ifdef VQX_PELVANE_PROGRAM
        bRunsEnded = count(".TXT' saved.") >= pages.size();
#endif
        return count(" printed on 'sheettest'") >= pages.size() && bRunsEnded;
      };
      WaitFor(readLog, 30000);
      const std::string sys = testsupport::ReceiveDatagrams(syslog, 100000);
      for (const tPage &page : pages) {
        const std::string stem = "TASK-" + ymd + "-" + page.Incident;
        const std::string text = ReadFile(P + stem + ".TXT");
        if (!page.TaskText.empty())
          check(text == page.TaskText, stem + ".TXT holds: " + text);
        else
          check(text.find("*CFSRES INC:" + page.Incident + " ") != std::string::npos,
                stem + ".TXT holds: " + text);
        const std::string din = "DIN" + page.Incident.substr(1);
        check(log.find(" VQXService " + din + " printed on 'sheettest'") != std::string::npos,
              din + " print event");
        bool bSyslog = false;
        for (size_t at = 0, end; at < sys.size(); at = end + 1) {
          end = sys.find('\n', at);
          if (end == std::string::npos) end = sys.size();
          const std::string line = sys.substr(at, end - at);
          bSyslog = bSyslog || (line.find("finally iResult=3 ") != std::string::npos &&
                                line.find("INC:" + page.Incident + " ") != std::string::npos);
        }
        check(bSyslog, page.Incident + " syslog line");
        bool printed = false;
        for (const auto &job : jobs) {
          // The title names the zone when the page has one.
          if (!(job.Title == stem + ".PDF" ||
                (job.Title.starts_with(stem + "-") && job.Title.ends_with(".PDF"))))
            continue;
          std::string pdf;
          printed =
              sheettest::RunTool({"qpdf", "--check", job.Pdf}) == 0 &&
              sheettest::RunTool({"pdftotext", "-layout", job.Pdf, "-"}, &pdf) == 0 &&
              pdf.find("EVENT ID:78005 SOURCE:" + page.Source + " TASK ID:") != std::string::npos &&
              Pictures(job.Pdf) >= 3;  // map, QR code and chart
        }
        check(printed, stem + " not printed with its footer and pictures");
#ifdef VQX_PELVANE_PROGRAM
        std::string made;
        for (const auto &e : fs::directory_iterator(folder)) {
          const std::string name = e.path().filename().string();
          if (name == stem + ".PDF" || (name.starts_with(stem + "-") && name.ends_with(".PDF")))
            made = e.path().string();
        }
        std::string pdf;
        check(!made.empty() && sheettest::RunTool({"qpdf", "--check", made}) == 0 &&
                  sheettest::RunTool({"pdftotext", made, "-"}, &pdf) == 0 &&
                  pdf.find(page.Incident.substr(1)) != std::string::npos,
              stem + " has no good PDF of the tool");
        check(log.find(" VQXService PRINT:'" + stem + ".TXT' saved.") != std::string::npos,
              stem + " saved event");
#endif
      }

      long ms = 0;
      const int code = service.Stop(15000, ms);
      check(code == 0,
            "exit code " + std::to_string(code) + " after " + std::to_string(ms) + " ms");
      check(e2e::ReadFileAnyCase(folder, "VQXSRVC-MSG.txt").starts_with("Service stopped at "),
            "stop message");
      output = outputOf();
    }
    // The print server, the serial line and the service are gone: nothing of theirs is left.
    check(e2e::NoChildLeft(), "a child process was left");
    const std::string out = faults.str();
    return out.empty() ? out : out + "--- output:\n" + output;
  });
  if (result == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(result, "");
}

}  // namespace
