// The page dispatcher on the recording printer with a stand-in PDF tool (a shell script that
// records its folder and arguments). Each test process enters a private network namespace
// first: the status datagrams of the event lines then go nowhere.
#include "service/dispatcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../tasklib/printsheet_helpers.h"
#include "common/files.h"
#include "common/helpers.h"
#include "common/outside.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/jpeg.h"
#include "platform/printer.h"
#include "service/maker.h"
#include "service/pelvaneruns.h"
#include "service/settings.h"
#include "support.h"
#include "tasklib/orqlib.h"
#include "tasklib/orqsettings.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"
#include "tasklib/sheetimages.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using Doc = vqx::platform::TRecordingPrinter::tDocument;

// The syslog id of the lines of a tool run (its start, its end).
constexpr int32_t kRunLineID = 58005;

bool EnterPrivateNetwork() {
  static const bool entered = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
  }();
  return entered;
}

// What the printers made by the dispatcher did.
struct tPrinted {
  std::mutex M;
  std::vector<Doc> Docs;
  int Aborted = 0;
};
tPrinted gPrinted;

class tCapturePrinter : public vqx::platform::TRecordingPrinter {
public:
  explicit tCapturePrinter(bool bHasDefault) : TRecordingPrinter(vqx::platform::kA4Width, vqx::platform::kA4Height, bHasDefault) {}
  ~tCapturePrinter() override {
    std::lock_guard<std::mutex> g(gPrinted.M);
    for (auto &d : Submitted) gPrinted.Docs.push_back(std::move(d));
    gPrinted.Aborted += iAborted;
  }
};

// A printer whose canvas fails once the footer is written.
class tFailingCanvas : public vqx::platform::TRecordingCanvas {
public:
  void TextOut(int X, int Y, const std::string &sText) override {
    if (sText.starts_with("Printed at ")) throw std::runtime_error("device lost");
    TRecordingCanvas::TextOut(X, Y, sText);
  }
};
class tFailingPrinter : public tCapturePrinter {
public:
  tFailingPrinter() : tCapturePrinter(true) {}
  vqx::platform::TCanvas &Canvas() override { return canvas_; }

private:
  tFailingCanvas canvas_;
};

// A page through the dispatcher, and then the tool runs to their end, so that what the page
// leaves can be looked at.
int32_t PrintPacket(const std::string &sPacket, const std::string &sSource,
                    const std::string &sCaller) {
  const int32_t rc = vqx::PrintPacket(sPacket, sSource, sCaller);
  vqx::WaitForPelvaneRuns();
  return rc;
}

std::string OrgPage(const std::string &sInc, const std::string &sUnit = "QHB") {
  return "*CFSRES INC:S" + sInc + " 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB " +
         sUnit + "20_";
}
// A page of the other fire service that names the unit QHB.
std::string CfsPage(const std::string &sInc) {
  return "*CFSRES INC:" + sInc + " 03/10/24 14:05 TREE DOWN P2 5 OAK ST ALPHAVILLE MAP:ADL 1 A1,==BRANCH QHB20_";
}

std::vector<std::string> Lines(const std::string &sText, const std::string &sEnd = "\n") {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < sText.size()) {
    size_t end = sText.find(sEnd, start);
    if (end == std::string::npos) end = sText.size();
    out.push_back(sText.substr(start, end - start));
    start = end + sEnd.size();
  }
  return out;
}

// The answer of the test's map and QR servers: nothing there.
std::string NotFound(const std::string &) { return sheettest::Answer("404 Not Found", "", "text/plain"); }

// The texts written on a document's page, in order.
std::vector<std::string> Texts(const Doc &d) {
  std::vector<std::string> out;
  for (const auto &op : d.Ops)
    if (op.Kind == vqx::platform::tCanvasOp::opText) out.push_back(op.Text);
  return out;
}

class Dispatcher : public ::testing::Test {
protected:
  void SetUp() override {
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace here";
    for (const auto &e : fs::directory_iterator(ProgramFolder())) fs::remove_all(e);
    for (const char *f : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"})
      fs::copy_file(std::string(VQX_FIXTURES) + "/tasklib/parser/" + f, ProgramFolder() + f);
    fs::copy_file(std::string(VQX_FIXTURES) + "/service/Pelvane", ProgramFolder() + "Pelvane");
    fs::permissions(ProgramFolder() + "Pelvane", fs::perms::owner_all | fs::perms::group_exec);
    gGlobalSettings.SelfName = "VQXSrvc";
    gGlobalSettings.HostName = "WATCHROOM";
    gGlobalSettings.DefaultPrinterName = "Office";
    gGlobalSettings.Version = "1.0.0.1";
    SetORQLibBuild(tORQLibBuild::Service);
    gORQSettings.Reset();
    clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 10, 3, 15, 30, 45), 1000);
    if (previousClock_)
      platform::SetClock(clock_);
    else
      previousClock_ = platform::SetClock(clock_);
    tRC rc;
    LoadSuburbArrayFromXML("Suburbs.xml", rc);
    LoadORQUnitsArrayFromXML("", rc);
    LoadTaskTypesFromXML(rc);
    ASSERT_EQ(gORQUnits.Get()->size(), 4u);
    vqx::gVQXSettings.Update([](vqx::tVQXSettings &s) {
      s.ProcessORQUnits = "QHB";
      s.EnablePrinting = vqx::kPrintingOn;
      s.PrintCFSTasks = false;
    });
    tORQUnitRec home;
    LoadORQUnitFromArray("QHB", home);
    vqx::gHomeUnit.Set(home);
    vqx::ClearProcessedDINs();
    vqx::SetPelvaneDeadlineMs(10000);
    SetQRCodeHost("127.0.0.1:1");  // refused at once: no QR picture
    UseRecordingPrinter(true);
    {
      std::lock_guard<std::mutex> g(gPrinted.M);
      gPrinted.Docs.clear();
      gPrinted.Aborted = 0;
    }
    testsupport::ClearSyslog();
  }
  void TearDown() override {
    vqx::WaitForPelvaneRuns();
    if (previousClock_) platform::SetClock(previousClock_);
    vqx::platform::SetPrinterMaker(nullptr);
  }

  static void UseRecordingPrinter(bool bHasDefault) {
    vqx::platform::SetPrinterMaker(
        [bHasDefault] { return std::make_unique<tCapturePrinter>(bHasDefault); });
  }

  static std::vector<Doc> Printed() {
    std::lock_guard<std::mutex> g(gPrinted.M);
    return gPrinted.Docs;
  }
  static std::vector<std::string> PelvaneCalls() { return Lines(ReadFile(ProgramFolder() + "pelvane-calls.txt")); }
  // The task files of the tool runs that ended, in the order they ended.
  static std::vector<std::string> PelvaneEnded() {
    return Lines(ReadFile(ProgramFolder() + "pelvane-ended.txt"));
  }
  static std::vector<std::string> EventLines() {
    return Lines(ReadFile(ProgramFolder() + "VQXSRVC-EventLog-Thu.txt"), "\r\n");
  }
  // The event texts of the log, without time and program name.
  static std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto &l : EventLines()) out.push_back(l.substr(l.find(" VQXSrvc ") + 9));
    return out;
  }
  // The event texts of the pages' roads, and those of the tool's runs (steps 8100 and 8200).
  static std::vector<std::string> PageEvents() {
    std::vector<std::string> out = Events();
    std::erase_if(out, IsRunEvent);
    return out;
  }
  static std::vector<std::string> RunEvents() {
    std::vector<std::string> out = Events();
    std::erase_if(out, [](const std::string &e) { return !IsRunEvent(e); });
    return out;
  }
  static bool IsRunEvent(const std::string &e) {
    return e.ends_with(":8100]") || e.ends_with(":8200]");
  }
  static bool HasFile(const std::string &sName) { return fs::exists(ProgramFolder() + sName); }

  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previousClock_;
};

TEST_F(Dispatcher, StagesThatStopAPage) {
  struct Case {
    std::string name;
    std::string packet;
    std::string units;  // ProcessORQUnits
    int32_t result;
    std::string file;   // task text file written, empty: none
    bool pelvane;
    bool printed;
  };
  const std::vector<Case> cases = {
      {"empty text", "", "QHB", -23, "", false, false},
      {"watchdog", "mhs-watchdog ping", "QHB", -24, "", false, false},
      {"keep-alive anywhere", "xx Zellico keepalive. yy", "QHB", -24, "", false, false},
      {"information line", "feed INFO: hello", "QHB", -24, "", false, false},
      {"debug line", "DEBUG: x", "QHB", -24, "", false, false},
      {"hundred OK", "200 100 OK", "QHB", -24, "", false, false},
      {"PR at character 9", "12345678 PR: x", "QHB", -24, "", false, false},
      {"PR at character 12 goes on (and fails to parse)", "0123456789A PR: x", "QHB", -33, "",
       false, false},
      {"no page", "nothing a parser can use", "QHB", -33, "", false, false},
      {"our unit", OrgPage("0042"), "QHB", 3, "TASK-20241003-S0042.TXT", true, true},
      {"another unit", OrgPage("0043", "YBR"), "QHB", -26, "TASK-20241003-S0043.TXT", true, false},
      {"every unit", OrgPage("0044", "YBR"), "*", 3, "TASK-20241003-S0044.TXT", true, true},
      {"no unit printed", OrgPage("0045"), "", -26, "TASK-20241003-S0045.TXT", true, false},
      {"our unit inside a list", OrgPage("0046", "KVT"), "QHB,KVT", 3, "TASK-20241003-S0046.TXT",
       true, true},
      // Incident 0 gives the task file no name: nothing is saved and the tool is not started.
      {"incident 0", OrgPage("0000"), "QHB", 3, "", false, true},
  };
  for (const Case &c : cases) {
    SetUp();
    vqx::gVQXSettings.Update([&](vqx::tVQXSettings &s) { s.ProcessORQUnits = c.units; });
    EXPECT_EQ(PrintPacket(c.packet, "TCP", "test"), c.result) << c.name;
    if (c.file.empty()) {
      EXPECT_TRUE(platform::ListByPattern(ProgramFolder(), "TASK-*").empty()) << c.name;
    } else {
      EXPECT_EQ(ReadFile(ProgramFolder() + c.file), c.packet) << c.name;
    }
    EXPECT_EQ(PelvaneCalls().size(), c.pelvane ? 1u : 0u) << c.name;
    EXPECT_EQ(Printed().size(), c.printed ? 1u : 0u) << c.name;
    // The end line goes out on every return (the tool run's lines are its own).
    auto sys = testsupport::SyslogLines();
    std::erase_if(sys, [](const auto &l) { return l.Rec.ID == kRunLineID; });
    ASSERT_FALSE(sys.empty()) << c.name;
    EXPECT_EQ(sys.back().Rec.ID, 78005);
    EXPECT_TRUE(sys.back().Rec.Message.starts_with("ServiceMain.PrintPacket:finally iResult=" +
                                                   std::to_string(c.result) + " ("))
        << sys.back().Rec.Message;
    EXPECT_TRUE(sys.back().Rec.Message.ends_with("sPacket=\"" + c.packet + "\"")) << c.name;
  }
}

TEST_F(Dispatcher, WithoutAUnitListNothingIsParsed) {
  gORQUnits.Set({});
  EXPECT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), -25);
  EXPECT_FALSE(HasFile("TASK-20241003-S0042.TXT"));
  EXPECT_TRUE(PelvaneCalls().empty());
}

TEST_F(Dispatcher, PrintedPageRunsTheToolWritesItsEventLinesAndFooter) {
  testsupport::Env().Datagrams().MapHost(vqx::kMakerWebHost, "127.0.0.1");
  const int status = testsupport::BoundUdpReceiver("127.0.0.1", 15171);
  ASSERT_GE(status, 0);
  sheettest::TMapServer qr(NotFound);
  SetQRCodeHost(qr.Url().substr(7));
  const std::string page = OrgPage("0042");
  ASSERT_EQ(PrintPacket(page, "UDP", "test"), 3);
  EXPECT_EQ(ReadFile(ProgramFolder() + "TASK-20241003-S0042.TXT"), page);
  const std::string folder = ProgramFolder().substr(0, ProgramFolder().size() - 1);
  EXPECT_EQ(PelvaneCalls(), std::vector<std::string>({folder + "|1|TASK-20241003-S0042.TXT"}));
  EXPECT_EQ(PageEvents(), std::vector<std::string>({
                              "PRINT:Processed DINs: \"S0042QHB,\" [ServiceMain.PrintPacket:10010]",
                              "DIN0042 printed on 'Office' [ServiceMain.PrintPacket:17000]",
                          }));
  EXPECT_EQ(RunEvents(), std::vector<std::string>({"PRINT:'TASK-20241003-S0042.TXT' saved. "
                                                   "[ServiceMain.PrintPacket:8200]"}));
  const auto docs = Printed();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].Title, "TASK-20241003-S0042.PDF");
  EXPECT_EQ(docs[0].Copies, 1);
  const auto texts = Texts(docs[0]);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2],
            "Printed at 15:30:45 03/10/24 from WATCHROOM by VQXSrvc v" + FileVersion2("") +
                ", an Zellico product.");
  EXPECT_EQ(texts.back(), "EVENT ID:78005 SOURCE:UDP TASK ID:90610042" + std::string(vqx::kFooterMakerText) +
                              " Printer.PageWidth:4960");
  // The footer in italic 8 points on the rows 60 and 61 of 62.
  const auto &line2 = docs[0].Ops.back();
  EXPECT_EQ(line2.Font.Style, vqx::platform::fsItalic);
  EXPECT_EQ(line2.Font.Size, 8);
  EXPECT_EQ(line2.X, 20);
  EXPECT_EQ(line2.Y, 7016 / 62 * 61);
  const auto sys = testsupport::SyslogLines();
  int toolLines = 0;
  for (const auto &s : sys) toolLines += s.Rec.ID == 58005;
  EXPECT_EQ(toolLines, 2);
  // The QR picture was asked for the task's status page.
  ASSERT_EQ(qr.Requests().size(), 1u);
  EXPECT_NE(qr.Requests()[0].find("data=" + PercentEncodedText(std::string("https://") + vqx::kMakerWebHost +
                                                           "/orq/m-rfastatus.html?ID=90610042")),
            std::string::npos)
      << qr.Requests()[0];
  // The saved and the printed event went out as status datagrams too.
  const std::string datagrams = testsupport::ReceiveDatagrams(status, 2);
  close(status);
  EXPECT_NE(datagrams.find("<Event>PRINT:'TASK-20241003-S0042.TXT' saved. [ServiceMain.PrintPacket:8200]</Event>"),
            std::string::npos);
  EXPECT_NE(datagrams.find("<Event>DIN0042 printed on 'Office' [ServiceMain.PrintPacket:17000]</Event>"),
            std::string::npos);
}

TEST_F(Dispatcher, AQRPictureOfAnEarlierPageIsPrintedWithoutFetching) {
  platform::tPixels px;
  px.Width = px.Height = 8;
  px.Data.assign(8 * 8 * 3, 0);
  testsupport::WriteFile(ProgramFolder() + "QR-20241003-INC0042.jpg", platform::EncodeJpeg(px));
  SetQRCodeHost("127.0.0.1:1");
  ASSERT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
  const auto docs = Printed();
  ASSERT_EQ(docs.size(), 1u);
  int pictures = 0;
  for (const auto &op : docs[0].Ops) pictures += op.Kind == vqx::platform::tCanvasOp::opPicture;
  EXPECT_EQ(pictures, 1);  // no map service and no chart here: the QR picture alone
}

// The QR code is fetched by the service itself, so a missing download program is no reason to
// note on the sheet.
TEST_F(Dispatcher, WithoutTheToolOrWgetThePageStillPrintsAndSaysSo) {
  fs::remove(ProgramFolder() + "Pelvane");
  const std::string emptyPath = testsupport::MakeFolder("nopath");
  const std::string savedPath = std::getenv("PATH");
  setenv("PATH", emptyPath.c_str(), 1);
  const int32_t rc = PrintPacket(OrgPage("0042"), "PDW", "test");
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(rc, 3);
  EXPECT_TRUE(HasFile("TASK-20241003-S0042.TXT"));
  bool missing = false;
  for (const auto &s : testsupport::SyslogLines()) missing |= s.Rec.Message.ends_with(" Pelvane Missing!");
  EXPECT_TRUE(missing);
  EXPECT_EQ(Events().front(), "PRINT:Processed DINs: \"S0042QHB,\" [ServiceMain.PrintPacket:10010]");
  const auto texts = Texts(Printed().at(0));
  EXPECT_EQ(texts.back(), "EVENT ID:78005 SOURCE:PDW TASK ID:90610042" + std::string(vqx::kFooterMakerText) +
                              " Printer.PageWidth:4960");
}

TEST_F(Dispatcher, TheSameIncidentPrintsOnceADayAndAgainAfterMidnight) {
  const std::string page = OrgPage("0042");
  EXPECT_EQ(PrintPacket(page, "TCP", "test"), 3);
  fs::remove(ProgramFolder() + "TASK-20241003-S0042.TXT");
  EXPECT_EQ(PrintPacket(page, "UDP", "test"), -27);
  EXPECT_EQ(ReadFile(ProgramFolder() + "TASK-20241003-S0042.TXT"), page) << "rewritten";
  EXPECT_EQ(PelvaneCalls().size(), 2u);
  EXPECT_EQ(PageEvents().back(),
            "PRINT:RFA already processed (S0042QHB) [ServiceMain.PrintPacket:10020]");
  EXPECT_EQ(Printed().size(), 1u);

  // Printing switched off: the page still counts as handled and does not print later that day.
  vqx::gVQXSettings.Update([](vqx::tVQXSettings &s) { s.EnablePrinting = vqx::kPrintingNoDefaultPrinter; });
  EXPECT_EQ(PrintPacket(OrgPage("0050"), "TCP", "test"), -28);
  EXPECT_EQ(PageEvents().back(), "Printing is disabled. [ServiceMain.PrintPacket:12100]");
  vqx::gVQXSettings.Update([](vqx::tVQXSettings &s) { s.EnablePrinting = vqx::kPrintingOn; });
  EXPECT_EQ(PrintPacket(OrgPage("0050"), "TCP", "test"), -27);
  EXPECT_EQ(vqx::ProcessedDINs(), "S0042QHB,S0050QHB,");

  // Midnight: the service empties the list on the new day.
  clock_->Set(EncodeDateTime(2024, 10, 4, 0, 0, 5));
  vqx::ClearProcessedDINs();
  EXPECT_EQ(PrintPacket(page, "TCP", "test"), 3);
  EXPECT_EQ(PrintPacket(OrgPage("0050"), "TCP", "test"), 3);
  EXPECT_EQ(Printed().size(), 3u);
}

TEST_F(Dispatcher, PagesOfTheOtherServicePrintOnlyWhenAskedFor) {
  EXPECT_EQ(PrintPacket(CfsPage("0060"), "TCP", "test"), -24);
  EXPECT_EQ(PageEvents().back(), "CFS Task. [ServiceMain.PrintPacket:13000]");
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(HasFile("TASK-20241003-C0060.TXT"));

  vqx::gVQXSettings.Update([](vqx::tVQXSettings &s) { s.PrintCFSTasks = true; });
  EXPECT_EQ(PrintPacket(CfsPage("0061"), "TCP", "test"), 3);
  EXPECT_EQ(Printed().size(), 1u);
  EXPECT_EQ(vqx::ProcessedDINs(), "C0060QHB,C0061QHB,");
}

TEST_F(Dispatcher, NoDefaultPrinterStopsThePage) {
  UseRecordingPrinter(false);
  EXPECT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), -29);
  EXPECT_EQ(PageEvents().back(), "No default printer. [ServiceMain.PrintPacket:14000]");
  vqx::platform::SetPrinterMaker([]() -> std::unique_ptr<vqx::platform::TPrinter> {
    throw vqx::platform::EPrinterError("no print server");
  });
  EXPECT_EQ(PrintPacket(OrgPage("0043"), "TCP", "test"), -29);
  EXPECT_EQ(PageEvents().back(), "No default printer. [ServiceMain.PrintPacket:14100]");
}

TEST_F(Dispatcher, AJobBrokenOffByAFaultIsAbortedReportedAndTheNextPagePrints) {
  vqx::platform::SetPrinterMaker([] { return std::make_unique<tFailingPrinter>(); });
  EXPECT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), -33);
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(gPrinted.Aborted, 1);
  const auto reports = platform::ListByPattern(ProgramFolder(), "E!*");
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = ReadFile(ProgramFolder() + reports[0]);
  EXPECT_NE(report.find("ServiceMain.PrintPacket"), std::string::npos);
  EXPECT_NE(report.find("ORQLib.TaskFileName=TASK-20241003-S0042.PDF (DefaultPrinterName=Office)"),
            std::string::npos)
      << report;
  auto sys = testsupport::SyslogLines();
  std::erase_if(sys, [](const auto &l) { return l.Rec.ID == kRunLineID; });
  ASSERT_FALSE(sys.empty());
  EXPECT_TRUE(sys.back().Rec.Message.starts_with(
      "ServiceMain.PrintPacket:finally iResult=-33 (Undefined)."));
  // The sheet lost is said in the event log and the syslog, which need no report file.
  EXPECT_EQ(PageEvents().back(),
            "PRINT:'TASK-20241003-S0042.PDF' not printed: device lost. "
            "[ServiceMain.PrintPacket:16000]");
  EXPECT_EQ(sys[sys.size() - 2].Rec.Message,
            "ServiceMain.PrintPacket:16000 'TASK-20241003-S0042.PDF' not printed: device lost.");

  UseRecordingPrinter(true);
  EXPECT_EQ(PrintPacket(OrgPage("0043"), "TCP", "test"), 3);
  EXPECT_EQ(Printed().size(), 1u);
}

// A task file that cannot be made leaves a trace of the page however it failed: with no
// descriptor to be had (the process's limit reached for real) the syslog line says so with the
// reason, and the page's text goes out in its end line; with a folder under the task file's name
// the event log says so too. The sheet is printed all the same.
TEST_F(Dispatcher, ATaskFileThatCannotBeMadeIsSaidWithItsReason) {
  const struct {
    const char *Fault;
    const char *Reason;
    bool bEventLog;  // an event log line can be written
  } faults[] = {
      {"no descriptor", "Too many open files", false},
      {"a folder under the name", "Is a directory", true},
  };
  int inc = 50;
  for (const auto &f : faults) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks (of a pointer's object type) open a pipe: with no descriptor to
    // be had they report faults that are not there.
    if (!f.bEventLog) continue;
#endif
    const std::string sInc = "00" + std::to_string(++inc);
    const std::string sFile = "TASK-20241003-S" + sInc + ".TXT";
    const std::string sPage = OrgPage(sInc);
    const std::string out = testsupport::RunInChild([&]() -> std::string {
      alarm(20);
      testsupport::ClearSyslog();
      std::string r;
      rlimit before{};
      getrlimit(RLIMIT_NOFILE, &before);
      if (f.bEventLog) {
        fs::create_directories(ProgramFolder() + sFile + "/inside");
      } else {
        // The lowest free descriptor number becomes the limit: no new one can be had.
        const int fd = dup(0);
        close(fd);
        const rlimit none{static_cast<rlim_t>(fd), before.rlim_max};
        if (fd < 0 || setrlimit(RLIMIT_NOFILE, &none) != 0) return std::string("no limit");
      }
      r += "result " + std::to_string(vqx::PrintPacket(sPage, "TCP", "test")) + "; ";
      setrlimit(RLIMIT_NOFILE, &before);
      r += "printed " + std::to_string(Printed().size()) + "; ";
      bool bSaid = false, bEnd = false;
      for (const auto &l : testsupport::SyslogLines()) {
        bSaid |= l.Rec.Message ==
                 "ServiceMain.PrintPacket:8000 '" + sFile + "' not written. " + f.Reason + ".";
        bEnd |= l.Rec.Message.ends_with("sPacket=\"" + sPage + "\"");
      }
      if (!bSaid) r += "not said; ";
      if (!bEnd) r += "no end line with the page; ";
      const auto events = Events();
      if (f.bEventLog && std::find(events.begin(), events.end(),
                                   "PRINT:'" + sFile + "' not written. " + f.Reason +
                                       ". [ServiceMain.PrintPacket:8000]") == events.end())
        r += "not in the event log; ";
      return r;
    });
    EXPECT_EQ(out, "result 3; printed 1; ") << f.Fault;
    fs::remove_all(ProgramFolder() + sFile);
  }
}

TEST_F(Dispatcher, TheTestPageIsSavedAndPrintedAsAPageOfTheOrganisation) {
  const std::string page =
      "TEST PAGE INC:S9001 ^DATE^ ^TIME^ TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TEST "
      "QHB20_";
  EXPECT_EQ(PrintPacket(page, "DummyPage.txt", "test"), 3);
  EXPECT_EQ(ReadFile(ProgramFolder() + "TASK-20241003-S9001.TXT"),
            "*CFSRES INC:S9001 03/10/24 15:30 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 "
            "B6,==TEST QHB20_");
  const auto texts = Texts(Printed().at(0));
  EXPECT_TRUE(texts.back().starts_with("EVENT ID:78005 SOURCE:DummyPage.txt TASK ID:90619001")) << texts.back();
}

TEST_F(Dispatcher, TheMapIsCentredOnTheHomeUnitOrOnTheStateWhenThereIsNone) {
  sheettest::TMapServer server(NotFound);
  setenv(vqx::kMapUrlVariable, server.Url().c_str(), 1);
  setenv(vqx::kMapKeyVariable, "k", 1);
  const std::string target = "12 MAIN ST,ALPHAVILLE,south australia";
  struct Case {
    std::string home;
    std::string centre;
  };
  int inc = 42;
  for (const Case &c : std::vector<Case>{{"QHB", "1 First Street,south australia"},
                                         {"", ",south australia"},
                                         {"ZZZ", ",south australia"}}) {
    tORQUnitRec home;
    home.UnitCode = c.home;
    vqx::gHomeUnit.Set(home);
    ASSERT_EQ(PrintPacket(OrgPage(IntToStrDigits(inc++, 4)), "TCP", "test"), 3);
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().substr(0, requests.back().find("\r\n")), "GET " + vqx::MapRequestPath(c.centre, target, "k") + " HTTP/1.1") << c.home;
  }
  // The key is the service's alone: the PDF tool's runs are not given it.
  vqx::WaitForPelvaneRuns();
  EXPECT_EQ(PelvaneCalls().size(), 3u);
  EXPECT_FALSE(fs::exists(ProgramFolder() + "pelvane-map-key.txt"));
  unsetenv(vqx::kMapUrlVariable);
  unsetenv(vqx::kMapKeyVariable);
}

// A printer that leaves a mark in the program folder when its document is sent.
class tMarkingPrinter : public tCapturePrinter {
public:
  tMarkingPrinter() : tCapturePrinter(true) {}
  void EndDoc() override {
    tCapturePrinter::EndDoc();
    testsupport::WriteFile(ProgramFolder() + "sheet-sent", "");
  }
};

TEST_F(Dispatcher, TheSheetIsSentWhileTheToolRunsAndTheLinesKeepTheirOrder) {
  vqx::platform::SetPrinterMaker([] { return std::make_unique<tMarkingPrinter>(); });
  testsupport::WriteFile(ProgramFolder() + "pelvane-wait-for-sheet", "");
  ASSERT_EQ(PrintPacket(OrgPage("0042"), "UDP", "test"), 3);
  EXPECT_EQ(ReadFile(ProgramFolder() + "pelvane-saw.txt"), "sheet sent while running\n");
  EXPECT_EQ(Printed().size(), 1u);
  // The road's lines are in the order of its steps; the run's lines are its start and its end.
  EXPECT_EQ(PageEvents(), std::vector<std::string>({
                              "PRINT:Processed DINs: \"S0042QHB,\" [ServiceMain.PrintPacket:10010]",
                              "DIN0042 printed on 'Office' [ServiceMain.PrintPacket:17000]",
                          }));
  EXPECT_EQ(RunEvents(), std::vector<std::string>({"PRINT:'TASK-20241003-S0042.TXT' saved. "
                                                   "[ServiceMain.PrintPacket:8200]"}));
  std::vector<std::string> road, run;
  int lastStep = 0;
  for (const auto &l : testsupport::SyslogLines()) {
    const std::string &m = l.Rec.Message;
    if (!m.starts_with("ServiceMain.PrintPacket:")) continue;
    if (l.Rec.ID == kRunLineID) {
      run.push_back(m);
      continue;
    }
    road.push_back(m);
    const int step = std::atoi(m.c_str() + std::strlen("ServiceMain.PrintPacket:"));
    if (step == 0) continue;  // the end line
    EXPECT_GE(step, lastStep) << m;
    lastStep = step;
  }
  EXPECT_EQ(run, std::vector<std::string>({
                     "ServiceMain.PrintPacket:8100 Running Pelvane TASK-20241003-S0042.TXT",
                     "ServiceMain.PrintPacket:8100 Pelvane ended.",
                 }));
  EXPECT_TRUE(road.back().starts_with("ServiceMain.PrintPacket:finally iResult=3 ")) << road.back();
}

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

TEST_F(Dispatcher, AToolThatHangsIsKilledAtTheDeadlineWithItsChildrenAndNoZombie) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-hang", "");
  vqx::SetPelvaneDeadlineMs(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(PelvaneCalls().size(), 1u);
  // Nothing of ours is left to reap, and the tool's own child is gone too.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  const pid_t sleeper = std::atoi(ReadFile(ProgramFolder() + "pelvane-sleeper.pid").c_str());
  ASSERT_GT(sleeper, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !(gone = ProcessGone(sleeper)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone);
}

TEST_F(Dispatcher, TwoThreadsBringingTheSameIncidentAtOncePrintItOnce) {
  const std::string page = OrgPage("0042");
  int32_t results[2] = {0, 0};
  std::thread a([&] { results[0] = PrintPacket(page, "TCP", "test"); });
  std::thread b([&] { results[1] = PrintPacket(page, "UDP", "test"); });
  a.join();
  b.join();
  EXPECT_EQ(std::min(results[0], results[1]), -27);
  EXPECT_EQ(std::max(results[0], results[1]), 3);
  EXPECT_EQ(Printed().size(), 1u);
  EXPECT_EQ(PelvaneCalls().size(), 2u);
  EXPECT_EQ(vqx::ProcessedDINs(), "S0042QHB,");
}

// The feed client, the serial decoder's LAN echo and the PDW worker hand pages over at the same
// time: four threads bringing the same four incidents in different orders print each once.
TEST_F(Dispatcher, FourThreadsBringingFourIncidentsPrintEachOnce) {
  constexpr int kThreads = 4;
  const std::vector<std::string> incidents = {"0042", "0044", "0045", "0046"};
  std::vector<std::vector<int32_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < incidents.size(); ++k)
        results[t].push_back(PrintPacket(OrgPage(incidents[(k + t) % incidents.size()]),
                                         t % 2 ? "TCP" : "UDP", "test"));
    });
  }
  for (auto &th : threads) th.join();
  std::map<int32_t, int> counts;
  for (const auto &r : results)
    for (const int32_t rc : r) ++counts[rc];
  EXPECT_EQ(counts, (std::map<int32_t, int>{{-27, 12}, {3, 4}}));
  EXPECT_EQ(Printed().size(), incidents.size());
  std::string dins = vqx::ProcessedDINs();
  for (const auto &inc : incidents)
    EXPECT_NE(dins.find("S" + inc + "QHB,"), std::string::npos) << dins;
}

TEST_F(Dispatcher, TheSheetGoesToTheDefaultPrinterOfThePrintServer) {
  sheettest::TPrivateCupsd cupsd;
  ASSERT_EQ(cupsd.Error(), "");
  vqx::platform::SetPrinterMaker(nullptr);
  gGlobalSettings.DefaultPrinterName = sheettest::TPrivateCupsd::kQueue;
  ASSERT_EQ(PrintPacket(OrgPage("0042"), "UDP", "test"), 3);
  const auto jobs = cupsd.Jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Title, "TASK-20241003-S0042.PDF");
  EXPECT_EQ(sheettest::RunTool({"qpdf", "--check", jobs[0].Pdf}), 0);
  std::string text;
  ASSERT_EQ(sheettest::RunTool({"pdftotext", "-layout", jobs[0].Pdf, "-"}, &text), 0);
  EXPECT_NE(text.find("EVENT ID:78005 SOURCE:UDP TASK ID:90610042"), std::string::npos) << text;
  EXPECT_NE(text.find("Printer.PageWidth:4960"), std::string::npos) << text;
  EXPECT_EQ(PageEvents().back(), "DIN0042 printed on 'sheettest' [ServiceMain.PrintPacket:17000]");
}

// The PrintPacket lines of the syslog, cut into pages: each page's lines from its first stage to
// its end line. False when a page's lines are broken up by another's.
bool RoadsOfThePages(std::vector<std::vector<std::string>> &Roads) {
  Roads.clear();
  bool bOpen = false;
  for (const auto &l : testsupport::SyslogLines()) {
    const std::string &m = l.Rec.Message;
    if (!m.starts_with("ServiceMain.PrintPacket:") || l.Rec.ID == kRunLineID) continue;
    if (m.find(" Filters. sSource=") != std::string::npos) {
      if (bOpen) return false;  // a page began inside another
      Roads.emplace_back();
      bOpen = true;
    }
    if (!bOpen) return false;
    Roads.back().push_back(m);
    if (m.starts_with("ServiceMain.PrintPacket:finally ")) bOpen = false;
  }
  return !bOpen;
}

// Pages come one after another while the tool is still busy with the first: each page is saved
// and printed at once and its lines are in the log at once, the tool's runs follow in the pages'
// order, one at a time, and each run's line follows its end. Each page's lines stay together.
TEST_F(Dispatcher, NoPageWaitsForTheToolRunsOfEarlierPages) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-hold", "");
  const std::vector<std::string> incidents = {"0042", "0044", "0045"};
  const auto start = std::chrono::steady_clock::now();
  for (const auto &inc : incidents)
    EXPECT_EQ(vqx::PrintPacket(OrgPage(inc), "UDP", "test"), 3) << inc;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Printed().size(), 3u);
  for (const auto &inc : incidents) EXPECT_TRUE(HasFile("TASK-20241003-S" + inc + ".TXT")) << inc;
  // Only the first run has begun; the pages' own lines are out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string folder = ProgramFolder().substr(0, ProgramFolder().size() - 1);
  EXPECT_EQ(PelvaneCalls(), std::vector<std::string>({folder + "|1|TASK-20241003-S0042.TXT"}));
  const std::vector<std::string> pageLines = {
      "PRINT:Processed DINs: \"S0042QHB,\" [ServiceMain.PrintPacket:10010]",
      "DIN0042 printed on 'Office' [ServiceMain.PrintPacket:17000]",
      "PRINT:Processed DINs: \"S0042QHB,S0044QHB,\" [ServiceMain.PrintPacket:10010]",
      "DIN0044 printed on 'Office' [ServiceMain.PrintPacket:17000]",
      "PRINT:Processed DINs: \"S0042QHB,S0044QHB,S0045QHB,\" [ServiceMain.PrintPacket:10010]",
      "DIN0045 printed on 'Office' [ServiceMain.PrintPacket:17000]",
  };
  EXPECT_EQ(Events(), pageLines);

  fs::remove(ProgramFolder() + "pelvane-hold");
  vqx::WaitForPelvaneRuns();
  EXPECT_EQ(PelvaneEnded(),
            std::vector<std::string>(
                {"TASK-20241003-S0042.TXT", "TASK-20241003-S0044.TXT", "TASK-20241003-S0045.TXT"}));
  EXPECT_EQ(PelvaneCalls().size(), 3u);
  std::vector<std::string> expected = pageLines;
  for (const auto &inc : incidents)
    expected.push_back("PRINT:'TASK-20241003-S" + inc +
                       ".TXT' saved. [ServiceMain.PrintPacket:8200]");
  EXPECT_EQ(Events(), expected);
  std::vector<std::vector<std::string>> roads;
  ASSERT_TRUE(RoadsOfThePages(roads));
  ASSERT_EQ(roads.size(), 3u);
  for (size_t i = 0; i < roads.size(); ++i) {
    EXPECT_NE(roads[i].back().find("sPacket=\"" + OrgPage(incidents[i]) + "\""), std::string::npos)
        << roads[i].back();
    EXPECT_NE(std::find(roads[i].begin(), roads[i].end(),
                        "ServiceMain.PrintPacket:8100 Pelvane run listed for TASK-20241003-S" +
                            incidents[i] + ".TXT."),
              roads[i].end())
        << incidents[i];
  }
  // Each run's syslog lines: its start, then its end, the runs one after another.
  std::vector<std::string> runLines;
  for (const auto &l : testsupport::SyslogLines())
    if (l.Rec.ID == kRunLineID) runLines.push_back(l.Rec.Message);
  std::vector<std::string> expectedRuns;
  for (const auto &inc : incidents) {
    expectedRuns.push_back("ServiceMain.PrintPacket:8100 Running Pelvane TASK-20241003-S" + inc +
                           ".TXT");
    expectedRuns.push_back("ServiceMain.PrintPacket:8100 Pelvane ended.");
  }
  EXPECT_EQ(runLines, expectedRuns);
}

// The tool hangs while a flood of pages comes, far more than the runs held in memory: no page
// waits for room among the runs, every sheet is printed at once, and once the tool goes on every
// run is made, in the pages' order, none dropped.
TEST_F(Dispatcher, APageNeverWaitsForRoomAmongTheRunsAndNoRunIsDropped) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-hold", "");
  const int kPages = static_cast<int>(vqx::kPelvaneRunsInMemory) + 16;
  std::vector<std::string> files;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(vqx::PrintPacket(OrgPage(IntToStrDigits(100 + i, 4)), "TCP", "test"), 3);
    files.push_back("TASK-20241003-S" + IntToStrDigits(100 + i, 4) + ".TXT");
  }
  // A page past any room waited a second for it before.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Printed().size(), static_cast<size_t>(kPages));
  size_t printedLines = 0;
  for (const auto &e : Events()) printedLines += e.find(" printed on ") != std::string::npos;
  EXPECT_EQ(printedLines, static_cast<size_t>(kPages));
  // The runs still to be made are in the journal.
  EXPECT_EQ(Lines(ReadFile(ProgramFolder() + vqx::kPelvaneRunsFile)).size(),
            static_cast<size_t>(kPages));
  fs::remove(ProgramFolder() + "pelvane-hold");
  vqx::WaitForPelvaneRuns();
  EXPECT_EQ(PelvaneEnded(), files);
  for (const auto &e : Events()) EXPECT_EQ(e.find(" not run"), std::string::npos) << e;
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
  std::vector<std::vector<std::string>> roads;
  ASSERT_TRUE(RoadsOfThePages(roads));
  ASSERT_EQ(roads.size(), static_cast<size_t>(kPages));
}

// The service stops while the tool hangs on one page and two more wait: the run is cut short,
// the waiting ones are not started, the pages are printed all the same, and the cut run, the
// waiting ones and the run of a page after the stop stay listed, in order, for the next start.
TEST_F(Dispatcher, AStopLeavesTheCutRunAndTheWaitingOnesForTheNextStart) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-hang", "");
  for (const char *inc : {"0042", "0044", "0045"})
    EXPECT_EQ(vqx::PrintPacket(OrgPage(inc), "TCP", "test"), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const vqx::tPelvaneRunsLeft kept = vqx::EndPelvaneRuns();
  EXPECT_EQ(kept.iKept, 3u);
  EXPECT_EQ(kept.iLost, 0u);
  EXPECT_FALSE(kept.bUncounted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(vqx::PrintPacket(OrgPage("0046"), "TCP", "test"), 3);
  EXPECT_EQ(Printed().size(), 4u);
  EXPECT_EQ(PelvaneCalls().size(), 1u);
  EXPECT_TRUE(PelvaneEnded().empty());
  EXPECT_TRUE(RunEvents().empty());
  vqx::tPelvaneRunList next;
  EXPECT_EQ(next.Load(), 4u);
  std::vector<std::string> left;
  for (vqx::tPelvaneRun run; next.Front(run); next.PopFront()) left.push_back(run.sFile);
  EXPECT_EQ(left, std::vector<std::string>({"TASK-20241003-S0042.TXT", "TASK-20241003-S0044.TXT",
                                            "TASK-20241003-S0045.TXT", "TASK-20241003-S0046.TXT"}));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The start after a stop or a crash makes the runs left in the list first, in order; a task file
// that is gone by then is passed over with a line in the event log.
TEST_F(Dispatcher, AStartMakesTheRunsLeftInOrderAndPassesOverAMissingTaskFile) {
  for (const char *inc : {"0042", "0045"})
    testsupport::WriteFile(ProgramFolder() + "TASK-20241003-S" + inc + ".TXT", OrgPage(inc));
  testsupport::WriteFile(ProgramFolder() + vqx::kPelvaneRunsFile,
                         "RUN 7 TASK-20241003-S0041.TXT\nDONE 7\nRUN 8 TASK-20241003-S0042.TXT\n"
                         "RUN 9 TASK-20241003-S0044.TXT\nRUN 10 TASK-20241003-S0045.TXT\n");
  std::atomic<int> loaded{-1};
  vqx::ResumePelvaneRuns([&](size_t n) { loaded = static_cast<int>(n); });
  EXPECT_EQ(PrintPacket(OrgPage("0046"), "UDP", "test"), 3);
  EXPECT_EQ(loaded, 3);
  EXPECT_EQ(PelvaneEnded(),
            std::vector<std::string>(
                {"TASK-20241003-S0042.TXT", "TASK-20241003-S0045.TXT", "TASK-20241003-S0046.TXT"}));
  EXPECT_EQ(RunEvents(),
            std::vector<std::string>({
                "PRINT:'TASK-20241003-S0042.TXT' saved. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0044.TXT', Pelvane not run: the task file is "
                "missing. [ServiceMain.PrintPacket:8100]",
                "PRINT:'TASK-20241003-S0045.TXT' saved. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0046.TXT' saved. [ServiceMain.PrintPacket:8200]",
            }));
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
}

// The process number of the stand-in tool's run in progress (it writes it first), 0 when none
// has started within 5 s.
pid_t ToolPid() {
  for (int i = 0; i < 250; ++i) {
    const std::string text = ReadFile(ProgramFolder() + "pelvane.pid");
    if (text.ends_with("\n")) return std::atoi(text.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The runs a stop left in the journal, as the next start reads them.
std::vector<std::string> RunsLeftInTheJournal() {
  vqx::tPelvaneRunList next;
  next.Load();
  std::vector<std::string> left;
  for (vqx::tPelvaneRun run; next.Front(run); next.PopFront()) left.push_back(run.sFile);
  return left;
}

const std::vector<std::string> kThreeRuns = {"TASK-20241003-S0042.TXT", "TASK-20241003-S0044.TXT",
                                             "TASK-20241003-S0045.TXT"};

// The service manager stops the service by signalling every process of it at once: the tool's
// run ends by the TERM signal before the service has begun its stop. The run counts as cut short,
// not as made, and stays listed with the two waiting behind it.
TEST_F(Dispatcher, ARunEndedByTheStopSignalBeforeTheServiceStopsStaysListed) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-hang", "");
  for (const char *inc : {"0042", "0044", "0045"})
    ASSERT_EQ(vqx::PrintPacket(OrgPage(inc), "TCP", "test"), 3);
  const pid_t tool = ToolPid();
  ASSERT_GT(tool, 0);
  ASSERT_EQ(kill(-tool, SIGTERM), 0);  // the tool and its child, as the service manager does
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const vqx::tPelvaneRunsLeft left = vqx::EndPelvaneRuns();
  EXPECT_EQ(left.iKept, 3u);
  EXPECT_EQ(left.iLost, 0u);
  EXPECT_TRUE(RunEvents().empty()) << RunEvents().front();
  EXPECT_EQ(PelvaneCalls().size(), 1u);
  EXPECT_EQ(RunsLeftInTheJournal(), kThreeRuns);
}

// The stop in progress cuts the tool short in the ways a stop can: the service manager's TERM
// signal reaches the tool while the runs end, and the tool dies of it or ends with a status of
// its own. Either way the run stays listed, with no "saved" line.
class DispatcherStop : public Dispatcher {
protected:
  void StopWhileTheToolEndsBadly();
};
void DispatcherStop::StopWhileTheToolEndsBadly() {
  vqx::SetPelvaneCutShort([] {
    const pid_t tool = ToolPid();
    if (tool > 0) {
      kill(-tool, SIGTERM);
      for (int i = 0; i < 250 && !ProcessGone(tool); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    vqx::platform::CutShortRunningChildren();
  });
  testsupport::WriteFile(ProgramFolder() + "pelvane-hang", "");
  for (const char *inc : {"0042", "0044", "0045"})
    ASSERT_EQ(vqx::PrintPacket(OrgPage(inc), "TCP", "test"), 3);
  ASSERT_GT(ToolPid(), 0);
  EXPECT_EQ(vqx::EndPelvaneRuns().iKept, 3u);
  std::vector<std::string> events = Events();
  std::erase_if(events, [](const std::string &e) { return !e.ends_with(":8200]"); });
  EXPECT_TRUE(events.empty()) << events.front();
  EXPECT_EQ(PelvaneCalls().size(), 1u);
  EXPECT_EQ(RunsLeftInTheJournal(), kThreeRuns);
}
TEST_F(DispatcherStop, AToolKilledByTheStopSignalWhileTheRunsEndStaysListed) {
  StopWhileTheToolEndsBadly();
}
TEST_F(DispatcherStop, AToolEndingWithAStatusOfItsOwnOnTheStopSignalStaysListed) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-trap-term", "");
  StopWhileTheToolEndsBadly();
}

// The runs learn of the stop before any child is cut short: however long the cut takes (a
// loaded machine), the run it kills and those waiting are not taken for made.
TEST_F(Dispatcher, TheRunsLearnOfTheStopBeforeTheirChildIsCutShort) {
  vqx::SetPelvaneCutShort([] {
    vqx::platform::CutShortRunningChildren();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  testsupport::WriteFile(ProgramFolder() + "pelvane-hang", "");
  for (const char *inc : {"0042", "0044", "0045"})
    ASSERT_EQ(vqx::PrintPacket(OrgPage(inc), "TCP", "test"), 3);
  ASSERT_GT(ToolPid(), 0);
  EXPECT_EQ(vqx::EndPelvaneRuns().iKept, 3u);
  EXPECT_TRUE(RunEvents().empty()) << RunEvents().front();
  EXPECT_EQ(PelvaneCalls().size(), 1u);
  EXPECT_EQ(RunsLeftInTheJournal(), kThreeRuns);
}

// Outside a stop, a run that a signal ends (a kill by hand) is said with the signal once the
// service is sure no stop sent it, and is not saved; it is not made again and again, and the
// next run is made.
TEST_F(Dispatcher, ARunKilledOutsideAStopIsNotSavedAndNotMadeAgain) {
  testsupport::WriteFile(ProgramFolder() + "pelvane-hang", "");
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
  const pid_t tool = ToolPid();
  ASSERT_GT(tool, 0);
  fs::remove(ProgramFolder() + "pelvane-hang");
  ASSERT_EQ(kill(-tool, SIGTERM), 0);
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0044"), "TCP", "test"), 3);
  vqx::WaitForPelvaneRuns();
  EXPECT_EQ(RunEvents(), std::vector<std::string>({
                             "PRINT:'TASK-20241003-S0042.TXT' not saved: Pelvane was ended by "
                             "SIGTERM. [ServiceMain.PrintPacket:8200]",
                             "PRINT:'TASK-20241003-S0044.TXT' saved. [ServiceMain.PrintPacket:8200]",
                         }));
  EXPECT_EQ(PelvaneCalls().size(), 2u);
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
}

// Only a run the tool ends with 0 is saved. One it ends with another status that is no "try
// again" is said with the status and passed over; the runs behind it go on.
TEST_F(Dispatcher, ARunTheToolEndsWithAFailureIsSaidWithItsStatusAndNotMadeAgain) {
  for (const char *status : {"1", "157", "2"}) {
    SCOPED_TRACE(status);
    fs::remove(ProgramFolder() + "pelvane-calls.txt");
    fs::remove(ProgramFolder() + "VQXSRVC-EventLog-Thu.txt");
    vqx::ClearProcessedDINs();
    testsupport::WriteFile(ProgramFolder() + "pelvane-fails", std::string(status) + " 1\n");
    ASSERT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
    ASSERT_EQ(PrintPacket(OrgPage("0044"), "TCP", "test"), 3);
    EXPECT_EQ(RunEvents(), std::vector<std::string>({
                               "PRINT:'TASK-20241003-S0042.TXT' not saved: Pelvane ended with exit "
                               "status " + std::string(status) + ". [ServiceMain.PrintPacket:8200]",
                               "PRINT:'TASK-20241003-S0044.TXT' saved. [ServiceMain.PrintPacket:8200]",
                           }));
    EXPECT_EQ(PelvaneCalls().size(), 2u);
    EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
  }
}

// A run the tool could not make for a cause that passes (exit status 75: no room on the disk,
// the database away) stays first in the list, and the runs behind it wait with it; once the
// cause is gone it is made, and each run behind it is made once.
TEST_F(Dispatcher, ARunThatFailsForACauseThatPassesIsMadeAgainAndTheRunsBehindItOnce) {
  vqx::SetPelvaneRetryFirstMs(100);
  testsupport::WriteFile(ProgramFolder() + "pelvane-fails", "75 2\n");
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0044"), "TCP", "test"), 3);
  vqx::WaitForPelvaneRuns();
  const std::string why =
      "Pelvane ended with exit status 75 (a cause that passes: no room on the disk, or the task "
      "database away)";
  EXPECT_EQ(RunEvents(),
            std::vector<std::string>({
                "PRINT:'TASK-20241003-S0042.TXT' not saved: " + why +
                    "; try 1 of 5, tried again in 0.1 s. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0042.TXT' not saved: " + why +
                    "; try 2 of 5, tried again in 0.2 s. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0042.TXT' saved. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0044.TXT' saved. [ServiceMain.PrintPacket:8200]",
            }));
  EXPECT_EQ(PelvaneEnded(), std::vector<std::string>(
                                {"TASK-20241003-S0042.TXT", "TASK-20241003-S0044.TXT"}));
  EXPECT_EQ(PelvaneCalls().size(), 4u);
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
}

// A run that fails for a cause that passes every time is given up after its fifth try, so it
// cannot hold the list for ever; the run behind it is made then.
TEST_F(Dispatcher, ARunThatAlwaysFailsForACauseThatPassesIsGivenUpAfterFiveTries) {
  vqx::SetPelvaneRetryFirstMs(10);
  testsupport::WriteFile(ProgramFolder() + "pelvane-fails", "75 5\n");
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0044"), "TCP", "test"), 3);
  vqx::WaitForPelvaneRuns();
  const std::vector<std::string> events = RunEvents();
  ASSERT_EQ(events.size(), 6u) << testing::PrintToString(events);
  EXPECT_TRUE(events[3].ends_with("; try 4 of 5, tried again in 0.1 s. [ServiceMain.PrintPacket:8200]"))
      << events[3];
  EXPECT_EQ(events[4],
            "PRINT:'TASK-20241003-S0042.TXT' not saved: Pelvane ended with exit status 75 (a cause "
            "that passes: no room on the disk, or the task database away); given up after try 5 "
            "of 5. [ServiceMain.PrintPacket:8200]");
  EXPECT_EQ(events[5], "PRINT:'TASK-20241003-S0044.TXT' saved. [ServiceMain.PrintPacket:8200]");
  EXPECT_EQ(Lines(ReadFile(ProgramFolder() + "pelvane-failed.txt")),
            std::vector<std::string>(5, "TASK-20241003-S0042.TXT"));
  EXPECT_EQ(PelvaneEnded(), std::vector<std::string>({"TASK-20241003-S0044.TXT"}));
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
}

// A stop while a run waits for its next try leaves it (and the runs behind it) for the next
// start, at once.
TEST_F(Dispatcher, AStopWhileARunWaitsForItsNextTryLeavesItListed) {
  vqx::SetPelvaneRetryFirstMs(60000);
  testsupport::WriteFile(ProgramFolder() + "pelvane-fails", "75 1\n");
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0042"), "TCP", "test"), 3);
  ASSERT_EQ(vqx::PrintPacket(OrgPage("0044"), "TCP", "test"), 3);
  for (int i = 0; i < 1000 && RunEvents().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(RunEvents().size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vqx::EndPelvaneRuns().iKept, 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(RunsLeftInTheJournal(), std::vector<std::string>({"TASK-20241003-S0042.TXT",
                                                              "TASK-20241003-S0044.TXT"}));
}

// Something that is no file stands under the journal's name: the pages' runs are held in memory
// and made, the service says so once (not at every run), and a stop counts them as lost, not as
// left for the next start.
TEST_F(Dispatcher, RunsTheListCannotKeepAreSaidOnceAndCountAsLostAtTheStop) {
  fs::create_directory(ProgramFolder() + vqx::kPelvaneRunsFile);
  testsupport::WriteFile(ProgramFolder() + "pelvane-hold", "");
  for (const char *inc : {"0042", "0044", "0045", "0046", "0047"})
    ASSERT_EQ(vqx::PrintPacket(OrgPage(inc), "TCP", "test"), 3);
  const std::string said =
      "PRINT:The list of Pelvane runs cannot be written: runs are kept in memory only, a stop "
      "loses them. [ServiceMain.PrintPacket:8100]";
  EXPECT_EQ(RunEvents(), std::vector<std::string>({said}));
  int syslogLines = 0;
  for (const auto &l : testsupport::SyslogLines())
    syslogLines += l.Rec.Message.find(" runs are kept in memory only") != std::string::npos;
  EXPECT_EQ(syslogLines, 1);
  ASSERT_GT(ToolPid(), 0);
  const vqx::tPelvaneRunsLeft left = vqx::EndPelvaneRuns();
  EXPECT_EQ(left.iKept, 0u);
  EXPECT_EQ(left.iLost, 5u);
  EXPECT_TRUE(fs::is_directory(ProgramFolder() + vqx::kPelvaneRunsFile));
}

// A journal naming files that are no task text files of the program folder, and a long row of
// runs whose task files are gone: the tool is handed only the task files there, the lines
// passed over are counted in one line, and the missing ones are said in one line, not one each.
TEST_F(Dispatcher, TheToolIsHandedOnlyTaskFilesAndMissingOnesAreSaidInOneLine) {
  for (const char *inc : {"0042", "0045"})
    testsupport::WriteFile(ProgramFolder() + "TASK-20241003-S" + inc + ".TXT", OrgPage(inc));
  ASSERT_EQ(mkfifo((ProgramFolder() + "runs.fifo").c_str(), 0600), 0);
  constexpr int kMissing = 5000;
  std::string journal = "RUN 1 /etc/shadow\nRUN 2 /proc/self/environ\nRUN 3 " + ProgramFolder() +
                        "runs.fifo\nRUN 4 runs.fifo\nRUN 5 ../TASK-20241003-S0042.TXT\n";
  int seq = 5;
  for (int i = 0; i < kMissing; ++i)
    journal +=
        "RUN " + std::to_string(++seq) + " TASK-20241003-S" + std::to_string(10000 + i) + ".TXT\n";
  journal += "RUN " + std::to_string(++seq) + " TASK-20241003-S0042.TXT\n";
  journal += "RUN " + std::to_string(++seq) + " TASK-20241003-S0043.TXT\n";
  journal += "RUN " + std::to_string(++seq) + " TASK-20241003-S0045.TXT\n";
  testsupport::WriteFile(ProgramFolder() + vqx::kPelvaneRunsFile, journal);
  std::atomic<int> loaded{-1};
  vqx::ResumePelvaneRuns([&](size_t n) { loaded = static_cast<int>(n); });
  EXPECT_EQ(PrintPacket(OrgPage("0046"), "UDP", "test"), 3);
  EXPECT_EQ(loaded, kMissing + 3);
  const std::string folder = ProgramFolder().substr(0, ProgramFolder().size() - 1);
  EXPECT_EQ(PelvaneCalls(), std::vector<std::string>({folder + "|1|TASK-20241003-S0042.TXT",
                                                      folder + "|1|TASK-20241003-S0045.TXT",
                                                      folder + "|1|TASK-20241003-S0046.TXT"}));
  EXPECT_EQ(RunEvents(),
            std::vector<std::string>({
                "PRINT:5 line(s) of the list of Pelvane runs passed over: they name no task text "
                "file of the program folder. [ServiceMain.PrintPacket:8100]",
                "PRINT:5000 runs from 'TASK-20241003-S10000.TXT' to 'TASK-20241003-S14999.TXT', "
                "Pelvane not run: their task files are missing. [ServiceMain.PrintPacket:8100]",
                "PRINT:'TASK-20241003-S0042.TXT' saved. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0043.TXT', Pelvane not run: the task file is missing. "
                "[ServiceMain.PrintPacket:8100]",
                "PRINT:'TASK-20241003-S0045.TXT' saved. [ServiceMain.PrintPacket:8200]",
                "PRINT:'TASK-20241003-S0046.TXT' saved. [ServiceMain.PrintPacket:8200]",
            }));
  size_t runSyslogLines = 0;
  for (const auto &l : testsupport::SyslogLines()) runSyslogLines += l.Rec.ID == kRunLineID;
  EXPECT_LT(runSyslogLines, 20u);
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
}

// A journal of millions of lines (a long backlog, most of it made) is read on the runs' thread:
// the start goes on at once, a page that comes meanwhile is handled and its run listed behind
// the journal's runs, and the runs left are made first, in order.
TEST_F(Dispatcher, ABigJournalHoldsUpNeitherTheStartNorThePages) {
  constexpr int kLines = 6000000;
  std::string journal;
  journal.reserve(static_cast<size_t>(kLines) * 40);
  for (int seq = 1; seq <= kLines - 3; ++seq)
    journal += "RUN " + std::to_string(seq) + " TASK-20241003-S" + std::to_string(1000000 + seq) +
               ".TXT\n";
  journal += "DONE " + std::to_string(kLines - 3) + "\n";
  for (int i = 0; i < 3; ++i)
    journal += "RUN " + std::to_string(kLines - 2 + i) + " " + kThreeRuns[i] + "\n";
  for (const auto &file : kThreeRuns) testsupport::WriteFile(ProgramFolder() + file, "page");
  testsupport::WriteFile(ProgramFolder() + vqx::kPelvaneRunsFile, journal);
  ASSERT_GT(journal.size(), 200u * 1000 * 1000);
  journal.clear();
  journal.shrink_to_fit();

  std::atomic<int> loaded{-1};
  auto start = std::chrono::steady_clock::now();
  vqx::ResumePelvaneRuns([&](size_t n) { loaded = static_cast<int>(n); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(loaded, -1) << "the start waited for the journal";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(vqx::PrintPacket(OrgPage("0046"), "UDP", "test"), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(loaded, -1) << "the page waited for the journal";
  vqx::WaitForPelvaneRuns();
  EXPECT_EQ(loaded, 3);
  std::vector<std::string> expected = kThreeRuns;
  expected.push_back("TASK-20241003-S0046.TXT");
  EXPECT_EQ(PelvaneEnded(), expected);
  EXPECT_FALSE(HasFile(vqx::kPelvaneRunsFile));
}

// A page that the printing switch, the filter of the other service's pages or a missing default
// printer stops is not printed, so no QR picture is fetched for it; a page that is printed
// fetches its picture.
TEST_F(Dispatcher, TheQRPictureIsFetchedOnlyForAPageThatIsPrinted) {
  sheettest::TMapServer qr(NotFound);
  SetQRCodeHost(qr.Url().substr(7));
  vqx::gVQXSettings.Update(
      [](vqx::tVQXSettings &s) { s.EnablePrinting = vqx::kPrintingNoDefaultPrinter; });
  EXPECT_EQ(PrintPacket(OrgPage("0042"), "TCP", "test"), -28);
  vqx::gVQXSettings.Update([](vqx::tVQXSettings &s) { s.EnablePrinting = vqx::kPrintingOn; });
  EXPECT_EQ(PrintPacket(CfsPage("0060"), "TCP", "test"), -24);
  UseRecordingPrinter(false);
  EXPECT_EQ(PrintPacket(OrgPage("0043"), "TCP", "test"), -29);
  EXPECT_TRUE(qr.Requests().empty());
  UseRecordingPrinter(true);
  EXPECT_EQ(PrintPacket(OrgPage("0044"), "TCP", "test"), 3);
  ASSERT_EQ(qr.Requests().size(), 1u);
  EXPECT_NE(qr.Requests()[0].find("data=" +
                                  PercentEncodedText(std::string("https://") + vqx::kMakerWebHost +
                                                     "/orq/m-rfastatus.html?ID=90610044")),
            std::string::npos)
      << qr.Requests()[0];
}

TEST(UnitFilter, WhichPagesAreForTheUnitsPrinted) {
  std::string many;  // 102 codes: A00 .. A99, B00, B01
  for (int i = 0; i < 100; ++i) many += "A" + IntToStrDigits(i, 2) + ",";
  many += "B00,B01.";
  struct Case {
    const char *unit;
    std::string attached;
    const char *process;
    bool passes;
  } cases[] = {
      {"QHB", "QHB.", "*", true},       {"", "", "*", true},
      {"QHB", "QHB.", "QHB", true},     {"QHB", "QHB.", "KVT,QHB,PZD", true},
      {"QHB", "QHB.", "", false},       {"QHB", "QHB.", "KVT", false},
      {"CFS", "QHB,KVT.", "KVT", true},  // the second attached unit is ours
      {"CFS", "QHB,KVT", "KVT", false},  // without the closing full stop the last one is not tried
      {"CFS", "KVT", "KVT", false},      // one attached unit without a comma: no passes
      {"CFS", "", "KVT", false},        {"CFS", many, "B00", true},  // found in the 101st pass
      {"CFS", many, "B01", false},                                   // would need a 102nd
      {"", ".", "QHB,KVT", false},  // a page naming no unit is nobody's
  };
  for (const auto &c : cases)
    EXPECT_EQ(vqx::UnitFilterPasses(c.unit, c.attached, c.process), c.passes)
        << c.unit << " / " << c.attached.substr(0, 20) << " / " << c.process;
}

}  // namespace
