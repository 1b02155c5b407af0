// The running service under load, timed on the built programs: each run lays a program folder,
// starts a private print server (the default printer) and a loopback map server inside a private
// network namespace, seeds the QR pictures and starts VQXSrvc, which runs Pelvane on every page.
//   PageLatency: 200 pages, one at a time, to the LAN input; from the datagram until its task
//     file, its PDF and its printed job (the document the print server kept) exist.
//   PageLatencyWithAFullFolder: the same pages, alternately in blocks, to a service whose program
//     folder is empty and to one whose folder keeps 200,000 task files (a year and more of pages).
//   RecordDay*: 1277 distinct pages as fast as they can be sent, to the LAN input alone or spread
//     over the four inputs; then task files, PDFs (each checked by qpdf), printed jobs and
//     event-log lines are counted, with the service's peak memory and CPU time, and its CPU time
//     per page over the first and the last tenth of the pages printed.
// The maker's host name resolves to loopback (a private hosts file), so each page's status
// datagrams go out (to no one) as they do in an installation.
// Each figure is printed as a line "FIGURE|name|value|unit|goal" for scripts/bench.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "peers.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Figure(const std::string &sName, double dValue, const std::string &sUnit, const std::string &sGoal) {
  std::printf("FIGURE|%s|%.1f|%s|%s\n", sName.c_str(), dValue, sUnit.c_str(), sGoal.c_str());
  std::fflush(stdout);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

bool IsFile(const std::string &sPath) {
  struct stat st {};
  return stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Page(int iInc, const std::string &sDate) {
  return "*CFSRES INC:S" + std::to_string(iInc) + " " + sDate +
         " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB ACROSS THE DRIVEWAY QHB20_";
}

// CPU seconds of the process itself and of its reaped children (Pelvane runs).
void CpuSeconds(pid_t pid, double &dSelf, double &dChildren) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string x; rest >> x;) f.push_back(x);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Fields after the name: state is [0], utime [11], stime [12], cutime [13], cstime [14].
  dSelf = f.size() > 14 ? (std::stod(f[11]) + std::stod(f[12])) / tick : -1;
  dChildren = f.size() > 14 ? (std::stod(f[13]) + std::stod(f[14])) / tick : -1;
}

// The program folder, print server and map server of one run, and the running service.
class tGround {
public:
  explicit tGround(const std::string &sFolder)
      : P(sFolder + "/"),
        Map([](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); }) {
    e2e::LayProgramFolder(sFolder);
    testsupport::WriteFile(P + "ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(150, 150));
    testsupport::WriteFile(P + "Zellico.jpg", sheettest::Jpeg(240, 100));
    testsupport::WriteFile(P + "ORQ-Settings.xml",
                           "<xml>\r\n  <DBPath></DBPath>\r\n  <WWWHost>127.0.0.1</WWWHost>\r\n</xml>\r\n");
    Now = vqx::Now();
    Date = vqx::FormatDateTime("dd/mm/yy hh:nn", Now);
    Ymd = vqx::FormatDateTime("yyyymmdd", Now);
  }
  std::string Error() const { return Cupsd.Error(); }

  // The QR pictures of the service's sheet and of Pelvane's for incidents iFrom..iTo.
  void SeedQR(int iFrom, int iTo) {
    const std::string qr = sheettest::Jpeg(120, 120);
    for (int i = iFrom; i <= iTo; ++i) {
      testsupport::WriteFile(P + "QR-" + Ymd + "-INC" + std::to_string(i) + ".jpg", qr);
      testsupport::WriteFile(P + "QR-" + Ymd + "-S" + std::to_string(i) + ".JPG", qr);
    }
  }

  bool Start(const std::vector<std::pair<std::string, std::string>> &Extra = {}) {
    std::vector<std::pair<std::string, std::string>> values{
        {"UDPListenPort", "15167"}, {"ProcessZellicoTCPFeed", "False"},
        {"WWWHost", "127.0.0.1"},   {"PrintTestPageAtStartup", "False"},
        {"EnablePrinting", "True"}, {"ProcessORQUnits", "*"},
        {"HomeUnit", "QHB"},        {"DaysOfLogFilesRetained", DaysRetained}};
    for (const auto &e : Extra) values.push_back(e);
    testsupport::WriteFile(P + "VQXSrvc-Settings.xml", e2e::SettingsText(values));
    const bool ok = Service.Start(P.substr(0, P.size() - 1), {},
                                  {{"CUPS_SERVER", Cupsd.Server()}, {"VQX_MAP_URL", Map.Url()}, {"VQX_MAP_KEY", "k"}});
    return ok && e2e::WaitFor([&] { return e2e::Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000) &&
           e2e::WaitFor([&] { return e2e::ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
                                     std::string::npos; },
                        5000);
  }

  std::string TaskFile(int iInc) const { return P + "TASK-" + Ymd + "-S" + std::to_string(iInc) + ".TXT"; }
  // The PDF of the incident (its name may carry the zone); empty while there is none. The tail
  // its name has after the incident is learnt from the first one found, so a folder of
  // thousands of files is not read while a page is timed.
  std::string PdfFile(int iInc) {
    const std::string stem = "TASK-" + Ymd + "-S" + std::to_string(iInc);
    if (IsFile(P + stem + ".PDF")) {
      if (sPdfTail_.empty()) sPdfTail_ = ".PDF";
      return P + stem + ".PDF";
    }
    if (!sPdfTail_.empty()) return IsFile(P + stem + sPdfTail_) ? P + stem + sPdfTail_ : "";
    for (const auto &e : fs::directory_iterator(P)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(stem + "-", 0) == 0 && n.ends_with(".PDF")) {
        sPdfTail_ = n.substr(stem.size());
        return e.path().string();
      }
    }
    return "";
  }
  // The documents the print server has kept.
  size_t PrintedJobs() {
    std::lock_guard<std::mutex> g(mJobs_);
    if (sOut_.empty()) {
      const auto jobs = Cupsd.Jobs(1, 0);
      if (jobs.empty()) return 0;
      sOut_ = fs::path(jobs.front().Pdf).parent_path().string();
    }
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(sOut_))
      n += e.path().filename().string().rfind("job-", 0) == 0 && e.path().extension() == ".pdf";
    return n;
  }
  std::vector<sheettest::TPrivateCupsd::tJob> Jobs(size_t n) { return Cupsd.Jobs(n, 0); }

  std::string EventLog() const { return e2e::ReadFile(P + "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", Now) + ".txt"); }

  std::string P;
  // Days the logs and task files are kept (older ones are purged as the day turns).
  std::string DaysRetained = "7";
  sheettest::TPrivateCupsd Cupsd;
  sheettest::TMapServer Map;
  e2e::tService Service;
  vqx::TDateTime Now = 0;
  std::string Date, Ymd;

  // Writes iCount empty task files (a text file and a PDF per page) of the 400 days before this
  // one.
  bool FillWithOldTaskFiles(int iCount) {
    for (int i = 0; i < iCount; ++i) {
      const vqx::TDateTime day = Now - 1 - (i / 2) % 400;
      const std::string name = P + "TASK-" + vqx::FormatDateTime("yyyymmdd", day) + "-S" +
                               std::to_string(100000 + i / 2) + (i % 2 ? ".PDF" : ".TXT");
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      close(fd);
    }
    return true;
  }

  // Stops the service and clears what tells that it has started, for a Start again.
  bool StopForRestart() {
    long ms = 0;
    const bool ok = Service.Stop(15000, ms) == 0;
    fs::remove(P + "VQXSRVC-Heartbeat.txt");
    fs::remove(P + "VQXSRVC-UDPListen-Heartbeat.txt");
    return ok;
  }

private:
  std::mutex mJobs_;
  std::string sOut_;
  // Every run's pages are of one form, so their PDFs' names end alike (the full folder's
  // first block comes after the empty one's).
  static inline std::string sPdfTail_;
};

// The service's CPU time per page over the first and the last tenth of a run's pages, taken from
// /proc as the printed jobs come (polled beside the run).
class tCpuPerPage {
public:
  tCpuPerPage(tGround &G, int iPages) : G_(G), iPages_(iPages) {
    double children = 0;
    CpuSeconds(G.Service.Pid(), dStart_, children);
    thread_ = std::thread([this] { Poll(); });
  }
  ~tCpuPerPage() { Stop(); }
  void Stop() {
    bStop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Milliseconds of CPU per page; -1 when the tenth was not seen.
  double FirstTenth() const { return Per(dStart_, 0, dFirst_, nFirst_); }
  double LastTenth() const { return Per(dLastFrom_, nLastFrom_, dEnd_, nEnd_); }

private:
  static double Per(double d0, size_t n0, double d1, size_t n1) {
    return d0 < 0 || d1 < 0 || n1 <= n0 ? -1 : (d1 - d0) * 1000.0 / static_cast<double>(n1 - n0);
  }
  void Poll() {
    const size_t tenth = static_cast<size_t>(iPages_) / 10, all = static_cast<size_t>(iPages_);
    const auto t0 = Clock::now();
    while (!bStop_ && Ms(Clock::now() - t0) < 600000) {
      const size_t n = G_.PrintedJobs();
      double self = 0, children = 0;
      CpuSeconds(G_.Service.Pid(), self, children);
      if (dFirst_ < 0 && n >= tenth) {
        dFirst_ = self;
        nFirst_ = n;
      }
      if (dLastFrom_ < 0 && n >= all - tenth) {
        dLastFrom_ = self;
        nLastFrom_ = n;
      }
      if (n >= all) {
        dEnd_ = self;
        nEnd_ = n;
        return;
      }
      usleep(2000);
    }
  }

  tGround &G_;
  int iPages_;
  std::atomic<bool> bStop_{false};
  double dStart_ = -1, dFirst_ = -1, dLastFrom_ = -1, dEnd_ = -1;
  size_t nFirst_ = 0, nLastFrom_ = 0, nEnd_ = 0;
  std::thread thread_;
};

int Lines(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Runs fn in a private network with an own address, where the maker's host name resolves to
// loopback; fails the benchmark on an error text.
void InNetwork(const std::function<std::string()> &fn) {
  const std::string r = testsupport::InPrivateNetwork([&]() -> std::string {
    if (!e2e::AddOwnAddress()) return "no own address in the private network";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "SKIP";
    const std::string hosts = testsupport::MakeFolder("hosts") + "hosts";
    testsupport::WriteFile(hosts, "127.0.0.1 localhost\n127.0.0.1 www.zellico.com.au\n");
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "SKIP";
    e2e::BecomeSubreaper();
    return fn();
  });
  if (r == "SKIP") GTEST_SKIP() << "no private network and mount namespace on this machine";
  EXPECT_EQ(r, "");
}

// Sends iPages pages (incidents iFirst...) one at a time to the LAN input and times each until
// its task file, its PDF and its printed job exist.
std::string TimePages(tGround &G, int iFirst, int iPages, std::vector<double> &Task,
                      std::vector<double> &Pdf, std::vector<double> &Printed) {
  const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
  const size_t printedBefore = G.PrintedJobs();
  for (int i = 0; i < iPages; ++i) {
    const int inc = iFirst + i;
    const auto t0 = Clock::now();
    e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(inc, G.Date));
    double tTask = -1, tPdf = -1, tPrinted = -1;
    const std::string file = G.TaskFile(inc);
    std::string pdfName;
    while (Ms(Clock::now() - t0) < 30000 && (tTask < 0 || tPdf < 0 || tPrinted < 0)) {
      if (tTask < 0 && IsFile(file)) tTask = Ms(Clock::now() - t0);
      if (tPdf < 0 && !(pdfName = G.PdfFile(inc)).empty()) tPdf = Ms(Clock::now() - t0);
      if (tPrinted < 0 && G.PrintedJobs() >= printedBefore + static_cast<size_t>(i + 1))
        tPrinted = Ms(Clock::now() - t0);
      usleep(500);
    }
    if (tTask < 0 || tPdf < 0 || tPrinted < 0) {
      close(lan);
      return "page " + std::to_string(inc) + " not complete: task " + std::to_string(tTask) +
             " pdf " + std::to_string(tPdf) + " printed " + std::to_string(tPrinted) + "\n" +
             G.Service.Output();
    }
    Task.push_back(tTask);
    Pdf.push_back(std::max(tTask, tPdf));
    Printed.push_back(tPrinted);
  }
  close(lan);
  return "";
}

TEST(ServiceBench, PageLatency) {
  InNetwork([]() -> std::string {
    constexpr int kPages = 200, kFirst = 2000;
    tGround G(testsupport::ProgramFolder() + "latency");
    if (!G.Error().empty()) return "print server: " + G.Error();
    G.SeedQR(kFirst, kFirst + kPages - 1);
    if (!G.Start()) return "the service did not start";
    std::vector<double> task, pdf, printed;
    if (std::string e = TimePages(G, kFirst, kPages, task, pdf, printed); !e.empty()) return e;
    Figure("latency task file p50", Percentile(task, 0.5), "ms", "");
    Figure("latency task file p95", Percentile(task, 0.95), "ms", "");
    Figure("latency task file + PDF p50", Percentile(pdf, 0.5), "ms", "<= 30");
    Figure("latency task file + PDF p95", Percentile(pdf, 0.95), "ms", "");
    Figure("latency printed job p50", Percentile(printed, 0.5), "ms", "<= 150");
    Figure("latency printed job p95", Percentile(printed, 0.95), "ms", "<= 150");
    long ms = 0;
    if (G.Service.Stop(15000, ms) != 0) return "the service did not stop cleanly";
    return "";
  });
}

// An empty program folder against one that keeps 200,000 task files, in one run: blocks of pages
// to each in turn (one service at a time: they share the fixed ports), so both meet the same load.
TEST(ServiceBench, PageLatencyWithAFullFolder) {
  InNetwork([]() -> std::string {
    // VQX_BENCH_FULL_BLOCK: pages per block (default 50), fewer for a service that is slow there.
    const char *block = std::getenv("VQX_BENCH_FULL_BLOCK");
    const int kBlocks = 4, kBlock = block ? std::max(1, std::atoi(block)) : 50, kFirst = 6000,
              kOldFiles = 200000;
    tGround empty(testsupport::ProgramFolder() + "latency-empty");
    tGround full(testsupport::ProgramFolder() + "latency-full");
    for (tGround *g : {&empty, &full}) {
      if (!g->Error().empty()) return "print server: " + g->Error();
      g->DaysRetained = "500";  // the task files of more than a year stay
      g->SeedQR(kFirst, kFirst + kBlocks * kBlock - 1);
    }
    const auto t0 = Clock::now();
    if (!full.FillWithOldTaskFiles(kOldFiles)) return "cannot write the old task files";
    Figure("full folder: task files written", kOldFiles, "", "");
    Figure("full folder: writing them took", Ms(Clock::now() - t0) / 1000.0, "s", "");
    struct tSide {
      tGround &G;
      const char *sName;
      std::vector<double> Task, Pdf, Printed;
      long iPeakKb = 0;
      double dCpu = 0;
    } sides[] = {{empty, "empty folder", {}, {}, {}}, {full, "200,000 task files", {}, {}, {}}};
    for (int b = 0; b < kBlocks; ++b)
      for (tSide &side : sides) {
        if (!side.G.Start()) return std::string("the service did not start: ") + side.sName;
        const int first = kFirst + b * kBlock;
        double cpu0 = 0, cpu1 = 0, children = 0;
        CpuSeconds(side.G.Service.Pid(), cpu0, children);
        if (std::string e = TimePages(side.G, first, kBlock, side.Task, side.Pdf, side.Printed);
            !e.empty())
          return side.sName + std::string(": ") + e;
        CpuSeconds(side.G.Service.Pid(), cpu1, children);
        side.dCpu += cpu1 - cpu0;
        side.iPeakKb = std::max(side.iPeakKb, e2e::StatusKb(side.G.Service.Pid(), "VmHWM"));
        if (!side.G.StopForRestart())
          return std::string("the service did not stop cleanly: ") + side.sName;
      }
    for (const tSide &side : sides) {
      const std::string n = std::string("latency, ") + side.sName + ": ";
      Figure(n + "task file p50", Percentile(side.Task, 0.5), "ms", "");
      Figure(n + "task file + PDF p50", Percentile(side.Pdf, 0.5), "ms", "");
      Figure(n + "printed job p50", Percentile(side.Printed, 0.5), "ms", "");
      Figure(n + "printed job p95", Percentile(side.Printed, 0.95), "ms", "");
      Figure(n + "service CPU per page", side.dCpu * 1000.0 / (kBlocks * kBlock), "ms", "");
      Figure(n + "service peak RSS", static_cast<double>(side.iPeakKb) / 1024.0, "MB", "");
    }
    size_t left = 0;
    for (const auto &e : fs::directory_iterator(full.P))
      left += e.path().filename().string().rfind("TASK-", 0) == 0;
    Figure("full folder: task files at the end", static_cast<double>(left), "", "");
    Figure("latency, printed job p50, full folder against empty",
           100.0 * Percentile(sides[1].Printed, 0.5) / Percentile(sides[0].Printed, 0.5), "%",
           "<= 110");
    return "";
  });
}

// What a record-day run left: counts of every product, checked PDFs, memory and time.
std::string CountRecordDay(tGround &G, const std::string &sName, int iFirst, int iPages,
                           Clock::time_point t0, tCpuPerPage *Cpu = nullptr) {
  // Until every page is printed, or nothing moved for 30 s.
  size_t last = 0;
  auto moved = Clock::now();
  double tDone = -1;
  while (Ms(Clock::now() - moved) < 30000) {
    const size_t n = G.PrintedJobs();
    if (n != last) {
      last = n;
      moved = Clock::now();
    }
    if (n >= static_cast<size_t>(iPages)) {
      tDone = Ms(Clock::now() - t0);
      break;
    }
    usleep(5000);
  }
  if (tDone < 0) tDone = Ms(moved - t0);
  const pid_t pid = G.Service.Pid();
  const long hwm = e2e::StatusKb(pid, "VmHWM"), rss = e2e::StatusKb(pid, "VmRSS");
  double self = 0, children = 0;
  CpuSeconds(pid, self, children);

  int tasks = 0, pdfs = 0, valid = 0;
  for (int i = 0; i < iPages; ++i) {
    tasks += IsFile(G.TaskFile(iFirst + i));
    const std::string pdf = G.PdfFile(iFirst + i);
    if (pdf.empty()) continue;
    ++pdfs;
    valid += sheettest::RunTool({"qpdf", "--check", pdf}) == 0;
  }
  int printedValid = 0;
  for (const auto &job : G.Jobs(last)) printedValid += sheettest::RunTool({"qpdf", "--check", job.Pdf}) == 0;
  // A page's "printed on" line may follow its sheet's arrival at the print server.
  std::string log;
  int printedLines = 0;
  e2e::WaitFor(
      [&] {
        log = G.EventLog();
        printedLines = 0;
        for (size_t at = 0; (at = log.find(" printed on '", at)) != std::string::npos; ++at)
          ++printedLines;
        return printedLines >= iPages;
      },
      30000);

  Figure(sName + " pages sent", iPages, "", "");
  Figure(sName + " task files", tasks, "", std::to_string(iPages));
  Figure(sName + " Pelvane PDFs", pdfs, "", std::to_string(iPages));
  Figure(sName + " PDFs passing qpdf", valid, "", std::to_string(iPages));
  Figure(sName + " printed jobs", static_cast<double>(last), "", std::to_string(iPages));
  Figure(sName + " printed jobs passing qpdf", printedValid, "", std::to_string(iPages));
  Figure(sName + " event-log lines", Lines(log), "", "");
  Figure(sName + " event-log printed lines", printedLines, "", std::to_string(iPages));
  Figure(sName + " burst done", tDone / 1000.0, "s", "<= 60");
  Figure(sName + " service peak RSS", static_cast<double>(hwm) / 1024.0, "MB", "< 30");
  Figure(sName + " service RSS at end", static_cast<double>(rss) / 1024.0, "MB", "");
  Figure(sName + " service CPU", self, "s", "");
  if (Cpu) {
    Cpu->Stop();
    Figure(sName + " service CPU per page, first tenth", Cpu->FirstTenth(), "ms", "");
    Figure(sName + " service CPU per page, last tenth", Cpu->LastTenth(), "ms", "");
    Figure(sName + " service CPU per page, last tenth against first",
           100.0 * Cpu->LastTenth() / Cpu->FirstTenth(), "%", "about 100");
  }
  Figure(sName + " Pelvane CPU (all runs)", children, "s", "");
  long ms = 0;
  if (G.Service.Stop(30000, ms) != 0) return "the service did not stop cleanly";
  return "";
}

TEST(ServiceBench, RecordDayOnTheLanInput) {
  InNetwork([]() -> std::string {
    constexpr int kPages = 1277, kFirst = 3000;
    tGround G(testsupport::ProgramFolder() + "recordlan");
    if (!G.Error().empty()) return "print server: " + G.Error();
    G.SeedQR(kFirst, kFirst + kPages - 1);
    if (!G.Start()) return "the service did not start";
    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    const auto t0 = Clock::now();
    tCpuPerPage cpu(G, kPages);
    // As fast as the input takes them: a window of pages at a time, the next once the service
    // has logged them as taken (UDP has no flow control of its own).
    constexpr int kWindow = 100;
    for (int i = 0; i < kPages; i += kWindow) {
      for (int k = i; k < std::min(kPages, i + kWindow); ++k)
        e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(kFirst + k, G.Date));
      e2e::WaitFor([&] { return Lines(e2e::ReadFile(G.P + "VQXSRVC-UDPListen.txt")) >= std::min(kPages, i + kWindow); },
                   10000);
    }
    Figure("record day (LAN) pages taken in", Ms(Clock::now() - t0) / 1000.0, "s", "");
    return CountRecordDay(G, "record day (LAN)", kFirst, kPages, t0, &cpu);
  });
}

// The record day spread over the four inputs, a quarter each: first the LAN datagrams and the
// PDW decoder's log while the paging feed is off, then (the settings edited) the feed's lines and
// the serial decoder, whose packets the maker's host relays back over the feed.
TEST(ServiceBench, RecordDayOverTheFourInputs) {
  InNetwork([]() -> std::string {
    constexpr int kPages = 1277, kFirst = 4000;
    const int kLan = kPages / 4, kPdw = kPages / 4, kFeed = kPages / 4, kSerial = kPages - kLan - kPdw - kFeed;
    tGround G(testsupport::ProgramFolder() + "recordfour");
    if (!G.Error().empty()) return "print server: " + G.Error();
    G.SeedQR(kFirst, kFirst + kPages - 1);
    const std::string taskTypes = e2e::ReadFile(G.P + "TaskTypes.xml");
    e2e::tFakeMaker maker(taskTypes, 60000);
    if (!maker.Ok()) return "the fake maker cannot listen";
    e2e::tSerialLine serial(G.P + ".");
    if (!serial.Ok()) return "no pseudo-terminal pair";
    std::filesystem::create_directories(G.P + "pdw");
    const std::vector<std::pair<std::string, std::string>> common{
        {"SerialComms", serial.ServiceEnd() + ",57600,N,8,1"}, {"PDWLogPath", G.P + "pdw"}};
    if (!G.Start(common)) return "the service did not start";

    const auto t0 = Clock::now();
    int inc = kFirst;
    // LAN and PDW at once, each as fast as the service takes them.
    const int lan = testsupport::BoundUdpReceiver("127.0.0.1", 0);
    const int lanFirst = inc;
    inc += kLan;
    const int pdwFirst = inc;
    inc += kPdw;
    std::thread pdw([&] {
      const vqx::TDateTime now = vqx::Now();
      std::string header = vqx::FormatDateTime("dd-mm-yy hh:nn:ss", now) + " POCSAG-1 ALPHA 1908019 ";
      header.resize(47, ' ');
      const std::string log = G.P + "pdw/" + vqx::FormatDateTime("yymmdd", now) + ".log";
      for (int i = 0; i < kPdw; i += 20) {
        std::string lines;
        for (int k = i; k < std::min(kPdw, i + 20); ++k) lines += header + Page(pdwFirst + k, G.Date) + "\r\n";
        std::ofstream(log, std::ios::app | std::ios::binary) << lines;
        usleep(100000);
      }
    });
    for (int i = 0; i < kLan; i += 50) {
      for (int k = i; k < std::min(kLan, i + 50); ++k)
        e2e::SendDatagram(lan, "127.0.0.1", 15167, "1908019 " + Page(lanFirst + k, G.Date));
      e2e::WaitFor([&] { return Lines(e2e::ReadFile(G.P + "VQXSRVC-UDPListen.txt")) >= std::min(kLan, i + 50); }, 10000);
    }
    pdw.join();
    // Every page of the first half filed before the feed comes on (a PDW page prints only while
    // the feed is quiet).
    e2e::WaitFor([&] { return IsFile(G.TaskFile(pdwFirst + kPdw - 1)) && IsFile(G.TaskFile(lanFirst + kLan - 1)); },
                 600000);

    std::vector<std::pair<std::string, std::string>> feedOn = common;
    feedOn.push_back({"ProcessZellicoTCPFeed", "True"});
    feedOn.push_back({"UDPListenPort", "0"});
    std::vector<std::pair<std::string, std::string>> values{{"WWWHost", "127.0.0.1"},
                                                            {"PrintTestPageAtStartup", "False"},
                                                            {"EnablePrinting", "True"},
                                                            {"ProcessORQUnits", "*"},
                                                            {"HomeUnit", "QHB"},
                                                            {"DaysOfLogFilesRetained", "7"}};
    for (const auto &e : feedOn) values.push_back(e);
    e2e::RewriteInPlace(G.P + "VQXSrvc-Settings.xml", e2e::SettingsText(values));
    if (!e2e::WaitFor([&] { return e2e::ReadFile(G.P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Disabled.") !=
                                   std::string::npos; },
                      20000))
      return "the LAN listener stayed on";
    if (!maker.ListenUdp()) return "the fake maker cannot take UDP 15167";
    const int feedFirst = inc;
    inc += kFeed;
    const int serialFirst = inc;
    std::thread decoder([&] {
      for (int k = 0; k < kSerial; ++k) {
        serial.Write("<CAPCODE=1908019/>\r\n<MSG>" + Page(serialFirst + k, G.Date) + "</MSG>\r\n</PAGE>\r\n");
        usleep(20000);
      }
    });
    for (int k = 0; k < kFeed; ++k)
      if (!maker.SendFeedLine(vqx::FormatDateTime("hh:nn:ss.zzz", vqx::Now()) + " " + Page(feedFirst + k, G.Date))) {
        decoder.join();
        return "the service did not connect to the feed";
      }
    decoder.join();
    Figure("record day (four inputs) pages given in", Ms(Clock::now() - t0) / 1000.0, "s", "");
    return CountRecordDay(G, "record day (four inputs)", kFirst, kPages, t0);
  });
}

}  // namespace
