// Printing for real: jobs go through a private print server of the test to a queue that keeps
// each document, which is then read back with independent PDF tools.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "common/outside.h"
#include "platform/stopsignal.h"
#include "printsheet_helpers.h"
#include "support.h"
#include "tasklib/parser.h"
#include "tasklib/printsheet.h"
#include "tasklib/reflists.h"
#include "tasklib/sheetimages.h"
#include "tasklib/taskfilename.h"

using namespace vqx::platform;
using sheettest::RunTool;
using sheettest::TPrivateCupsd;

namespace {

constexpr double kPt = 72.0 / 600;  // points per device unit

struct tWord {
  double X0, Y0, X1, Y1;
};

// The words of the page with their boxes in points, from pdftotext -bbox.
std::multimap<std::string, tWord> Words(const std::string &sPdf) {
  std::string html;
  EXPECT_EQ(RunTool({"pdftotext", "-bbox", sPdf, "-"}, &html), 0);
  std::multimap<std::string, tWord> out;
  const std::regex re(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    out.insert({(*it)[5], {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])}});
  return out;
}

// A grey raster of a part of the page at 600 dpi (one pixel per device unit).
struct tRaster {
  int W = 0, H = 0;
  std::string Px;
  int At(int x, int y) const { return static_cast<unsigned char>(Px[static_cast<size_t>(y) * W + x]); }
};

tRaster Render(const std::string &sPdf, int x, int y, int w, int h) {
  const std::string stem = testsupport::ProgramFolder() + "crop";
  EXPECT_EQ(RunTool({"pdftoppm", "-gray", "-r", "600", "-aa", "no", "-aaVector", "no", "-x", std::to_string(x), "-y",
                 std::to_string(y), "-W", std::to_string(w), "-H", std::to_string(h), "-singlefile", sPdf, stem}),
            0);
  const std::string pgm = testsupport::ReadFile(stem + ".pgm");
  tRaster r;
  std::smatch m;
  if (std::regex_search(pgm, m, std::regex(R"(^P5\s+(\d+)\s+(\d+)\s+255\s)"))) {
    r.W = std::stoi(m[1]);
    r.H = std::stoi(m[2]);
    r.Px = pgm.substr(m.length(0));
  }
  return r;
}

class PrintOnCups : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    ASSERT_EQ(cupsd_.Error(), "");
  }
  TPrivateCupsd cupsd_;
};

TEST_F(PrintOnCups, WholeSheetArrivesAsOneA4Page) {
  tRC rc;
  LoadSuburbArrayFromXML(std::string(VQX_FIXTURES) + "/tasklib/Suburbs.xml", rc);
  ASSERT_GT(rc.AsInt, 0);
  LoadORQUnitsArrayFromXML(std::string(VQX_FIXTURES) + "/tasklib/ORQUnits.xml", rc);
  ASSERT_GT(rc.AsInt, 0);
  testsupport::WriteFile(testsupport::ProgramFolder() + "TaskTypes.xml",
                         testsupport::ReadFile(std::string(VQX_FIXTURES) + "/tasklib/TaskTypes.xml"));
  LoadTaskTypesFromXML(rc);
  ASSERT_GT(rc.AsInt, 0);
  tTaskRec task;
  NullTask(task);
  ParseRawTextToTask("*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 "
                     "B6,==TREE ACROSS ROAD CALLER: JOHN 0400: QHB20_ [CapCode=1234567]",
                     "test", task);
  ASSERT_EQ(task.GRNPage.MFSIncNo, 42);
  ASSERT_EQ(task.GRNPage.TaskType, "TREE DOWN");

  const std::string map = sheettest::Jpeg(160, 80);
  sheettest::TMapServer server([&](const std::string &) { return sheettest::Answer("200 OK", map); });
  setenv(vqx::kMapUrlVariable, server.Url().c_str(), 1);
  setenv(vqx::kMapKeyVariable, "TestKey123", 1);
  testsupport::WriteFile(testsupport::ProgramFolder() + "QR-42.jpg", sheettest::Jpeg(40, 40));
  testsupport::WriteFile(testsupport::ProgramFolder() + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(60, 60));

  // What the dispatcher does, in its order.
  const auto start = std::chrono::steady_clock::now();
  auto printer = NewPrinter();
  ASSERT_TRUE(printer->SelectDefault());
  EXPECT_EQ(printer->PrinterName(), TPrivateCupsd::kQueue);
  printer->Orientation = TPrinterOrientation::poPortrait;
  printer->Title = TaskFileName(task, "PDF", true);
  printer->Copies = 1;
  {
    tPrintJob job(*printer);
    TCanvas &c = printer->Canvas();
    c.Font.Size = 30;
    c.SelectDeviceDefaultFont();
    c.Font.Style = 0;
    vqx::PrintTaskStrip(task, *printer);
    EXPECT_EQ(vqx::PrintGoogleMap("1 HOME RD,TOWN,south australia", "12 MAIN ST,ALPHAVILLE,south australia", *printer), 0);
    vqx::PrintTaskSheet(task, *printer);
    EXPECT_EQ(vqx::PrintTaskQRCode("QR-42.jpg", *printer), 0);
    EXPECT_EQ(vqx::PrintChartGoogleTrack_QHB_QRCode(*printer), 0);
    c.Font.Style = fsItalic;
    c.Font.Size = 8;
    const int r = printer->PageHeight() / 62;
    c.TextOut(20, r * 60, "Printed at the test");
    c.TextOut(20, r * 61, "EVENT ID:78005");
    c.Font.Style = 0;
    job.End();
  }
  const auto jobs = cupsd_.Jobs(1);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_LT(seconds, 15);
  EXPECT_EQ(jobs[0].Title, TaskFileName(task, "PDF", true));
  EXPECT_EQ(jobs[0].Title, "TASK-20241003-S0042.PDF");  // a fresh parse has no zone
  const std::string pdf = jobs[0].Pdf;

  EXPECT_EQ(RunTool({"qpdf", "--check", pdf}), 0);
  std::string info;
  EXPECT_EQ(RunTool({"pdfinfo", pdf}, &info), 0);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:.*\(A4\))"))) << info;
  std::string images;
  EXPECT_EQ(RunTool({"pdfimages", "-list", pdf}, &images), 0);
  std::vector<std::string> sizes;
  const std::regex imageLine(R"(image\s+(\d+)\s+(\d+)\s+\w+\s+\d+\s+\d+\s+(\w+))");
  for (auto it = std::sregex_iterator(images.begin(), images.end(), imageLine);
       it != std::sregex_iterator(); ++it)
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str() + " " + (*it)[3].str());
  EXPECT_EQ(sizes, (std::vector<std::string>{"160x80 jpeg", "40x40 jpeg", "60x60 jpeg"})) << images;
  std::string fonts;
  EXPECT_EQ(RunTool({"pdffonts", pdf}, &fonts), 0);
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\+LiberationSans\s)"))) << fonts;
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\+LiberationSans-Bold\s)"))) << fonts;

  // Chosen labels at their device positions (the top-left of each word's box).
  const int W = kA4Width, r = kA4Height / 62;
  struct {
    const char *Word;
    int X, Y;
  } want[] = {
      {"S:0042", 20, 0},
      {"Crew", static_cast<int>(W * 0.8) + 120, r + 80},
      {"Council:", 20, 6 * r},
      {"CLR:", static_cast<int>(5 * W / 6.0) + 140, 6 * r + 80},
      {"STOP", 20, 23 * r},
      {"Salvage", static_cast<int>(W * 0.1) + 120, 24 * r},
      {"Clear", static_cast<int>(W * 0.2) + 100, 26 * r},
      {"ASSIST:", 20, 28 * r},
      {"Details", 100, 58 * r},
      {"Entered", 20, 59 * r},
  };
  const auto words = Words(pdf);
  for (const auto &w : want) {
    auto [lo, hi] = words.equal_range(w.Word);
    ASSERT_NE(lo, hi) << w.Word;
    if (std::string(w.Word) == "Details") {  // "Task Details": the second word of the caption
      EXPECT_NEAR(lo->second.Y0 / kPt, w.Y, 2) << w.Word;
      continue;
    }
    bool found = false;
    std::string seen;
    for (auto it = lo; it != hi; ++it) {
      found |= std::abs(it->second.X0 / kPt - w.X) <= 2 && std::abs(it->second.Y0 / kPt - w.Y) <= 2;
      seen += " (" + std::to_string(it->second.X0 / kPt) + "," + std::to_string(it->second.Y0 / kPt) + ")";
    }
    EXPECT_TRUE(found) << w.Word << " wanted at (" << w.X << "," << w.Y << "), seen" << seen;
  }
  unsetenv(vqx::kMapUrlVariable);
  unsetenv(vqx::kMapKeyVariable);
}

TEST_F(PrintOnCups, CanvasDrawsLikeTheDesktopDevice) {
  // Left half black, right half white: 8-pixel halves keep the JPEG blocks uniform.
  const std::string halves = sheettest::Jpeg(16, 8, [](int x, int) { return x < 8 ? 0 : 255; });
  TJpegImage picture;
  picture.LoadFromString(halves);
  auto printer = NewCupsPrinter();
  ASSERT_TRUE(printer->SelectDefault());
  printer->Title = "canvas";
  {
    tPrintJob job(*printer);
    TCanvas &c = printer->Canvas();
    c.MoveTo(100, 100);
    c.LineTo(200, 100);  // pixels 100..199
    c.MoveTo(300, 300);
    c.LineTo(300, 500);
    c.Font.Size = 10;
    c.TextOut(290, 330, " ");  // a blank: only its white cell
    c.StretchDraw(TRect{1000, 1000, 1160, 1080}, picture);
    c.StretchDraw(TRect{4900, 7000, 5060, 7080}, picture);  // runs off the page
    c.TextOut(20, 600, "caf\xE9 \x80 \x81");  // 1252 bytes, one unused
    job.End();
  }
  const auto jobs = cupsd_.Jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(RunTool({"qpdf", "--check", jobs[0].Pdf}), 0);
  std::string text;
  EXPECT_EQ(RunTool({"pdftotext", jobs[0].Pdf, "-"}, &text), 0);
  EXPECT_NE(text.find("caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD"), std::string::npos) << text;

  const tRaster px = Render(jobs[0].Pdf, 0, 0, 1200, 1200);
  ASSERT_EQ(px.W, 1200);
  struct {
    int X, Y;
    bool Black;
  } probes[] = {
      {99, 100, false},  {100, 100, true}, {199, 100, true},   {200, 100, false}, {150, 101, false},
      {300, 320, true},  {300, 329, true}, {300, 331, false},  {300, 400, false}, {300, 440, true},
      {300, 499, true},  {300, 500, false},
      {1000, 1000, true}, {1078, 1040, true}, {1079, 1079, true}, {1081, 1040, false}, {1159, 1079, false},
      {999, 1040, false}, {1000, 998, false}, {1000, 1082, false},
  };
  for (const auto &p : probes)
    EXPECT_EQ(px.At(p.X, p.Y) < 64, p.Black) << "(" << p.X << "," << p.Y << ") = " << px.At(p.X, p.Y);
}

TEST_F(PrintOnCups, AbortSubmitsNothing) {
  auto printer = NewPrinter();
  ASSERT_TRUE(printer->SelectDefault());
  try {
    printer->Title = "dropped";
    tPrintJob job(*printer);
    printer->Canvas().TextOut(20, 20, "never printed");
    throw std::runtime_error("drawing failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_FALSE(printer->Printing());
  printer->Title = "kept";
  {
    tPrintJob job(*printer);
    job.End();
  }
  const auto jobs = cupsd_.Jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Title, "kept");
}

TEST_F(PrintOnCups, RefusedJobRaises) {
  auto printer = NewPrinter();
  ASSERT_TRUE(printer->SelectDefault());
  ASSERT_EQ(RunTool({"cupsreject", "-h", cupsd_.Server(), TPrivateCupsd::kQueue}), 0);
  printer->Title = "refused";
  printer->BeginDoc();
  printer->Canvas().TextOut(20, 20, "refused");
  EXPECT_THROW(printer->EndDoc(), EPrinterError);
  EXPECT_FALSE(printer->Printing());
  EXPECT_TRUE(cupsd_.Jobs(1, 1000).empty());
}

// Prints one sheet titled sTitle on the default printer, with a printer object of its own as
// the service makes one per sheet: the printer's name, or what went wrong.
std::string PrintSheet(const std::string &sTitle) {
  auto printer = NewPrinter();
  if (!printer->SelectDefault()) return "no default printer";
  printer->Title = sTitle;
  try {
    tPrintJob job(*printer);
    printer->Canvas().TextOut(20, 20, sTitle);
    job.End();
  } catch (const EPrinterError &e) {
    return e.what();
  }
  return printer->PrinterName();
}

// A frozen print server (SIGSTOP: it takes connections and never answers) holds a sheet up for
// its answer time-out, unless the thread's waits are cut short: then the question for the default
// printer and the job each give up within about 100 ms of the cut, and no job is begun once it is
// raised. Thawed, the server prints the next sheet.
TEST_F(PrintOnCups, AFrozenPrintServerGivesWayToTheThreadsCut) {
  auto printer = NewPrinter();
  ASSERT_TRUE(printer->SelectDefault());
  auto sheet = NewPrinter();  // its default printer asked before the server froze
  ASSERT_TRUE(sheet->SelectDefault());
  ASSERT_EQ(kill(cupsd_.Pid(), SIGSTOP), 0);
  tStopSignal cut;
  SetThreadCutSignal(&cut);
  std::thread raiser([&cut] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cut.Raise();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const bool bSelected = printer->SelectDefault();
  const auto tGaveUp = std::chrono::steady_clock::now() - t0;
  raiser.join();
  EXPECT_FALSE(bSelected);
  EXPECT_GE(tGaveUp, std::chrono::milliseconds(450));
  EXPECT_LT(tGaveUp, std::chrono::milliseconds(1500));
  // A sheet drawn after the cut is not submitted.
  sheet->Title = "after the cut";
  sheet->BeginDoc();
  sheet->Canvas().TextOut(20, 20, "after the cut");
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_THROW(sheet->EndDoc(), EPrinterError);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(500));
  SetThreadCutSignal(nullptr);
  ASSERT_EQ(kill(cupsd_.Pid(), SIGCONT), 0);
  EXPECT_EQ(PrintSheet("thawed"), TPrivateCupsd::kQueue);
  const auto jobs = cupsd_.Jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Title, "thawed");
}

// The print server's connection is kept from one sheet to the next: sheets are still printed
// after the server restarts, and on the new default printer once it changes.
TEST_F(PrintOnCups, SheetsArePrintedAfterTheServerRestartsAndOnANewDefaultPrinter) {
  EXPECT_EQ(PrintSheet("first"), TPrivateCupsd::kQueue);
  EXPECT_EQ(PrintSheet("second"), TPrivateCupsd::kQueue);
  ASSERT_TRUE(cupsd_.Restart());
  EXPECT_EQ(PrintSheet("after restart"), TPrivateCupsd::kQueue);
  ASSERT_TRUE(cupsd_.AddQueue("other", true));
  EXPECT_EQ(PrintSheet("on the other"), "other");
  const auto jobs = cupsd_.Jobs(4);
  std::vector<std::string> titles;
  for (const auto &job : jobs) titles.push_back(job.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "after restart", "on the other"}));
}

// A relay on 127.0.0.1 in front of the print server at 127.0.0.1:iPort: it passes the bytes of
// every connection both ways and counts the connections it accepts.
class tCountingRelay {
public:
  explicit tCountingRelay(int iPort) : iTarget_(iPort) {
    iListen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t n = sizeof a;
    if (bind(iListen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        listen(iListen_, 16) == 0 &&
        getsockname(iListen_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
      iPort_ = ntohs(a.sin_port);
    worker_ = std::thread([this] { Serve(); });
  }
  ~tCountingRelay() {
    bStop_ = true;
    worker_.join();
    for (const auto &[client, server] : pairs_) {
      close(client);
      close(server);
    }
    close(iListen_);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(iPort_); }
  int Accepted() const { return iAccepted_; }

private:
  static sockaddr_in Loopback(int iPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(iPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // Copies what fd has to read onto to; false when fd ended or either failed.
  static bool Pass(int fd, int to) {
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const ssize_t k = write(to, buf + at, static_cast<size_t>(n - at));
      if (k <= 0) return false;
      at += k;
    }
    return true;
  }
  void Serve() {
    while (!bStop_) {
      std::vector<pollfd> p{{iListen_, POLLIN, 0}};
      for (const auto &[client, server] : pairs_) {
        p.push_back({client, POLLIN, 0});
        p.push_back({server, POLLIN, 0});
      }
      if (poll(p.data(), p.size(), 20) <= 0) continue;
      for (size_t i = (p.size() - 1) / 2; i-- > 0;) {  // the pairs polled
        const auto [client, server] = pairs_[i];
        const short fromClient = p[1 + 2 * i].revents, fromServer = p[2 + 2 * i].revents;
        const bool bOpen =
            (!fromClient || Pass(client, server)) && (!fromServer || Pass(server, client));
        if (bOpen) continue;
        close(client);
        close(server);
        pairs_.erase(pairs_.begin() + static_cast<long>(i));
      }
      if (p[0].revents & POLLIN) {
        const int client = accept4(iListen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++iAccepted_;
          const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const sockaddr_in a = Loopback(iTarget_);
          if (connect(server, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
            pairs_.emplace_back(client, server);
          } else {
            close(client);
            close(server);
          }
        }
      }
    }
  }
  int iTarget_, iListen_ = -1, iPort_ = 0;
  std::atomic<bool> bStop_{false};
  std::atomic<int> iAccepted_{0};
  std::vector<std::pair<int, int>> pairs_;  // client, print server; the worker's own
  std::thread worker_;
};

// Every sheet after the first costs no new connection to the print server: the one connection
// made for the first sheet serves them all.
TEST_F(PrintOnCups, SheetsShareOneConnectionToThePrintServer) {
  const std::string server = cupsd_.Server();
  tCountingRelay relay(std::stoi(server.substr(server.rfind(':') + 1)));
  sheettest::UsePrintServer(relay.Server());
  constexpr int kSheets = 5;
  for (int i = 1; i <= kSheets; ++i)
    EXPECT_EQ(PrintSheet("sheet " + std::to_string(i)), TPrivateCupsd::kQueue);
  EXPECT_EQ(cupsd_.Jobs(kSheets).size(), static_cast<size_t>(kSheets));
  EXPECT_EQ(relay.Accepted(), 1);
}

TEST_F(PrintOnCups, NoQueueMeansNoDefaultPrinterAtOnce) {
  ASSERT_TRUE(cupsd_.RemoveQueue());
  const auto start = std::chrono::steady_clock::now();
  auto printer = NewPrinter();
  EXPECT_FALSE(printer->SelectDefault());
  EXPECT_EQ(printer->PrinterName(), "");
  EXPECT_THROW(printer->BeginDoc(), EPrinterError);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST(PrintWithoutServer, ClosedPortMeansNoDefaultPrinterAtOnce) {
  sheettest::UsePrintServer("127.0.0.1:" + std::to_string(testsupport::FreePort(true)));
  const auto start = std::chrono::steady_clock::now();
  auto printer = NewPrinter();
  EXPECT_FALSE(printer->SelectDefault());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

}  // namespace
