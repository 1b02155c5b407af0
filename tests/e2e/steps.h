// Steps the end-to-end tests of the running service share: the private network a run lives in,
// the day's pages and the files they leave, the settings of a service on the LAN input, its
// start with the private print server and map service, and its syslog.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tasklib/printsheet_helpers.h"
#include "common/compat.h"
#include "harness.h"
#include "support.h"

namespace e2e {

// The service's LAN input port.
inline constexpr int kLanPort = 15167;

// Runs fn in a child process in a private network with an address of its own (so the service's
// broadcasts stay inside), as the reaper of the service's orphans: what fn found, and a line
// when a child process (the service's, a peer's) is left once fn has ended; "SKIP" when the
// machine cannot make the network (or fn says so).
inline std::string InServiceNetwork(const std::function<std::string()> &fn) {
  return testsupport::InPrivateNetwork([&]() -> std::string {
    if (!AddOwnAddress()) return "no own address in the private network";
    BecomeSubreaper();
    const std::string sFound = fn();
    if (sFound == "SKIP" || NoChildLeft()) return sFound;
    return sFound + "a child process was left\n";
  });
}

// A page of incident sIncident ("S0301") at sDate ("dd/mm/yy hh:nn") for the home unit's area.
inline std::string PageText(const std::string &sIncident, const std::string &sDate) {
  return "*CFSRES INC:" + sIncident + " " + sDate +
         " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
}

// The same page as a LAN datagram: behind its cap code.
inline std::string LanPage(int iInc, const std::string &sDate) {
  return "1908019 " + PageText("S" + std::to_string(iInc), sDate);
}

// Appends sPage to today's log in sPdwFolder as the PDW decoder writes a line: behind the time,
// the mode and the cap code, in a header of 47 characters.
inline void AppendPdwLine(const std::string &sPdwFolder, const std::string &sPage) {
  const vqx::TDateTime now = vqx::Now();
  std::string header = vqx::FormatDateTime("dd-mm-yy hh:nn:ss", now) + " POCSAG-1 ALPHA 1908019 ";
  header.resize(47, ' ');
  std::ofstream(sPdwFolder + "/" + vqx::FormatDateTime("yymmdd", now) + ".log",
                std::ios::app | std::ios::binary)
      << header << sPage << "\r\n";
}

// Today, as pages name it, and the files a page of today leaves in the program folder P.
struct tDay {
  std::string Date, Ymd;
  tDay() {
    const vqx::TDateTime now = vqx::Now();
    Date = vqx::FormatDateTime("dd/mm/yy hh:nn", now);
    Ymd = vqx::FormatDateTime("yyyymmdd", now);
  }
  // "TASK-yyyymmdd-S7001": the task file, the PDFs and the print job are named after it.
  std::string Stem(int iInc) const { return "TASK-" + Ymd + "-S" + std::to_string(iInc); }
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

// The maker's reference-file server on TCP 15170: each list asked for, from the sample lists,
// for as long as it lives.
class tListServer {
public:
  tListServer() {
    bOk_ = Server_.Listen("127.0.0.1", 15170);
    Thread_ = std::thread([this] {
      while (!bStop_) {
        const int fd = Server_.Accept(50);
        if (fd < 0) continue;
        std::string name = e2e::tTcpServer::ReadUntil(fd, ".xml", 2000);
        name.erase(name.find_last_not_of(" \r\n") + 1);
        name.erase(0, name.find_last_of(" \r\n/") + 1);
        const std::string list =
            e2e::ReadFileAnyCase(std::string(VQX_FIXTURES) + "/tasklib/parser/", name);
        e2e::tTcpServer::Send(fd, "<SOF>\r\n" + list + "<EOF>\r\n");
        shutdown(fd, SHUT_WR);
        std::lock_guard<std::mutex> g(m_);
        Asked_.push_back(name);
      }
    });
  }
  ~tListServer() {
    bStop_ = true;
    Thread_.join();
  }
  bool Ok() const { return bOk_; }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(m_);
    return Asked_;
  }

private:
  e2e::tTcpServer Server_;
  bool bOk_ = false;
  std::atomic<bool> bStop_{false};
  std::mutex m_;
  std::vector<std::string> Asked_;
  std::thread Thread_;
};

// The settings of a service on the LAN input alone (the feed off), its lists from the maker's
// host at 127.0.0.1, printing as bPrint says, every unit's pages taken.
inline std::string LanSettings(bool bPrint) {
  return SettingsText({{"UDPListenPort", std::to_string(kLanPort)},
                       {"ProcessZellicoTCPFeed", "False"},
                       {"WWWHost", "127.0.0.1"},
                       {"PrintTestPageAtStartup", "False"},
                       {"EnablePrinting", bPrint ? "True" : "False"},
                       {"ProcessORQUnits", "*"},
                       {"HomeUnit", "QHB"},
                       {"DaysOfLogFilesRetained", "7"}});
}

// The environment that points the service at the private print server and a map service.
inline std::map<std::string, std::string> PrintingEnv(const sheettest::TPrivateCupsd &Cupsd,
                                                      const std::string &sMapUrl) {
  return {{"CUPS_SERVER", Cupsd.Server()}, {"VQX_MAP_URL", sMapUrl}, {"VQX_MAP_KEY", "k"}};
}

// The peers of a printing service: the private print server and a map service that answers
// every request with a picture.
struct tPrintPeers {
  sheettest::TPrivateCupsd Cupsd;
  sheettest::TMapServer Map{
      [](const std::string &) { return sheettest::Answer("200 OK", sheettest::Jpeg(64, 64)); }};
  // Empty when the print server runs with its queue.
  std::string Error() const {
    return Cupsd.Error().empty() ? "" : "print server: " + Cupsd.Error();
  }
  std::map<std::string, std::string> Env() const { return PrintingEnv(Cupsd, Map.Url()); }
};

// The program folder sFolder laid out for a service on the LAN input (LanSettings(bPrint)),
// with the home unit's chart picture.
inline void LayLanFolder(const std::string &sFolder, bool bPrint) {
  LayProgramFolder(sFolder);
  testsupport::WriteFile(sFolder + "/ChartGoogleTrack-QHB.JPG", sheettest::Jpeg(50, 50));
  testsupport::WriteFile(sFolder + "/VQXSrvc-Settings.xml", LanSettings(bPrint));
}

// A stand-in for Pelvane in the program folder P: a shell script of sBody.
inline void StandInPelvane(const std::string &P, const std::string &sBody) {
  testsupport::WriteFile(P + "Pelvane", "#!/bin/sh\n" + sBody);
  chmod((P + "Pelvane").c_str(), 0755);
}

// Whether the service in program folder P has written its heartbeat (within 20 s).
inline bool Heartbeat(const std::string &P) {
  return WaitFor([&] { return Exists(P + "VQXSRVC-Heartbeat.txt"); }, 20000);
}

// Whether the service in program folder P says its LAN input listens (within iTimeoutMs).
inline bool LanListening(const std::string &P, int iTimeoutMs) {
  return WaitFor(
      [&] {
        return ReadFile(P + "VQXSRVC-UDPListen-Heartbeat.txt").find(" Enabled.") !=
               std::string::npos;
      },
      iTimeoutMs);
}

// The service's start in sFolder with the extra environment Env, checked into F (each fault
// headed sWhat): it runs, has written its heartbeat and listens on the LAN input. The heartbeats
// of an earlier run there are removed first, so they cannot pass for this one's.
inline void CheckStarted(tFaults &F, tService &Service, const std::string &sFolder,
                         const std::map<std::string, std::string> &Env,
                         const std::string &sWhat = "") {
  const std::string P = sFolder + "/";
  for (const char *sFile : {"VQXSRVC-Heartbeat.txt", "VQXSRVC-UDPListen-Heartbeat.txt"})
    std::remove((P + sFile).c_str());
  F.Check(Service.Start(sFolder, {}, Env), sWhat + "start");
  F.Check(Heartbeat(P), sWhat + "no heartbeat");
  F.Check(LanListening(P, 10000), sWhat + "the LAN listener is not on");
}

// The service's stop on SIGTERM, checked into F (the fault headed sWhat): exit code 0, within
// iLimitMs when given.
inline void CheckStopped(tFaults &F, tService &Service, const std::string &sWhat = "",
                         long iLimitMs = 0) {
  long ms = 0;
  const int code = Service.Stop(20000, ms);
  F.Check(
      code == 0 && (iLimitMs == 0 || ms < iLimitMs),
      sWhat + "stop: exit code " + std::to_string(code) + " after " + std::to_string(ms) + " ms");
}

// A sender of LAN datagrams to the service, from loopback.
class tLanSender {
public:
  tLanSender() : iFd_(testsupport::BoundUdpReceiver("127.0.0.1", 0)) {}
  ~tLanSender() { close(iFd_); }
  tLanSender(const tLanSender &) = delete;
  tLanSender &operator=(const tLanSender &) = delete;
  bool Send(const std::string &sText) { return SendDatagram(iFd_, "127.0.0.1", kLanPort, sText); }

private:
  int iFd_;
};

// A receiver of the service's syslog lines (UDP 514 of this network) with room for iBytes.
inline int SyslogReceiver(int iBytes) {
  const int fd = testsupport::BoundUdpReceiver("0.0.0.0", 514);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &iBytes, sizeof iBytes);
  return fd;
}

// How many times sText stands in s.
inline size_t Count(const std::string &s, const std::string &sText) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(sText, at)) != std::string::npos; at += sText.size()) ++n;
  return n;
}

// Gives the calling process a mount namespace of its own with a tmpfs of iBytes on sFolder.
inline bool SmallDiskOn(const std::string &sFolder, size_t iBytes) {
  std::filesystem::create_directories(sFolder);
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", sFolder.c_str(), "tmpfs", 0, ("size=" + std::to_string(iBytes)).c_str()) ==
             0;
}

// Fills the file system of sPath until no byte more fits.
inline void FillUp(const std::string &sPath) {
  const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(65536, 'F');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

// Every weekday's event log of the program folder sFolder, one after another (a run across
// midnight writes into two).
inline std::string EventLogs(const std::string &sFolder) {
  std::string log;
  for (const auto &e : std::filesystem::directory_iterator(sFolder))
    if (e.path().filename().string().starts_with("VQXSRVC-EventLog-"))
      log += ReadFile(e.path().string());
  return log;
}

// The name of today's event log.
inline std::string EventLogName() {
  return "VQXSRVC-EventLog-" + vqx::FormatDateTime("ddd", vqx::Now()) + ".txt";
}

}  // namespace e2e
