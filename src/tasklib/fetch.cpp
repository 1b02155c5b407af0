#include "tasklib/fetch.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/fs.h"
#include "tasklib/orqsettings.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace {

using tSteady = std::chrono::steady_clock;

std::mutex gSettingsMutex;
tFetchSettings gSettings;

int MsUntil(tSteady::time_point tDeadline) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - tSteady::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

// Waits for one poll event; false on time-out or error.
bool WaitFor(int fd, short iEvents, int iTimeoutMs) {
  pollfd p{fd, iEvents, 0};
  for (;;) {
    const int n = poll(&p, 1, iTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

class tSocket {
public:
  tSocket() = default;
  explicit tSocket(int fd) : fd_(fd) {}
  tSocket(const tSocket &) = delete;
  tSocket &operator=(const tSocket &) = delete;
  tSocket(tSocket &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  tSocket &operator=(tSocket &&o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~tSocket() { Close(); }
  int fd() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// A connection to sHost:iPort within iTimeoutMs, trying each address of the host in turn.
tSocket Connect(const std::string &sHost, int32_t iPort, int iTimeoutMs) {
  const auto tDeadline = tSteady::now() + std::chrono::milliseconds(iTimeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(sHost.c_str(), std::to_string(iPort).c_str(), &hints, &list) != 0) return {};
  tSocket result;
  for (addrinfo *a = list; a && !result.Open(); a = a->ai_next) {
    tSocket s(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.Open()) continue;
    if (connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS || !WaitFor(s.fd(), POLLOUT, MsUntil(tDeadline))) continue;
      int iError = 0;
      socklen_t len = sizeof iError;
      if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &iError, &len) != 0 || iError != 0) continue;
    }
    result = std::move(s);
  }
  freeaddrinfo(list);
  return result;
}

bool SendAll(int fd, const std::string &sData, tSteady::time_point tDeadline) {
  size_t done = 0;
  while (done < sData.size()) {
    const ssize_t n = send(fd, sData.data() + done, sData.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, MsUntil(tDeadline))) return false;
    } else {
      return false;
    }
  }
  return true;
}

enum class tRead { Line, Closed, TimedOut, TooLarge };

// Lines ending in LF (a CR before it is dropped); the last line may end with the connection.
class tLineReader {
public:
  tLineReader(int fd, const tFetchSettings &Settings, tSteady::time_point tDeadline)
      : fd_(fd), settings_(Settings), tDeadline_(tDeadline) {}

  tRead Next(std::string &sLine) {
    for (;;) {
      const size_t lf = sBuffer_.find('\n');
      if (lf != std::string::npos) {
        Take(lf, lf + 1, sLine);
        return tRead::Line;
      }
      const int iWait = std::min(settings_.ReadTimeoutMs, MsUntil(tDeadline_));
      if (iWait <= 0 || !WaitFor(fd_, POLLIN, iWait)) return tRead::TimedOut;
      char buf[16384];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        if (sBuffer_.empty()) return tRead::Closed;
        Take(sBuffer_.size(), sBuffer_.size(), sLine);
        return tRead::Line;
      }
      iTotal_ += static_cast<size_t>(n);
      if (iTotal_ > settings_.MaxBytes) return tRead::TooLarge;
      sBuffer_.append(buf, static_cast<size_t>(n));
    }
  }

private:
  void Take(size_t iEnd, size_t iNext, std::string &sLine) {
    sLine.assign(sBuffer_, 0, iEnd);
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
    sBuffer_.erase(0, iNext);
  }

  int fd_;
  tFetchSettings settings_;
  tSteady::time_point tDeadline_;
  std::string sBuffer_;
  size_t iTotal_ = 0;
};

}  // namespace

tFetchSettings FetchSettings() {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  return gSettings;
}

void SetFetchSettings(const tFetchSettings &Settings) {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  gSettings = Settings;
}

void GetFileFromZellico(const std::string &FileName, const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("ORQLib.GetFileFromZellico", true);
  try {
    RC.AsInt = -1;
    RC.AsStr = "General fail.";
    const tFetchSettings settings = FetchSettings();
    const auto tDeadline = tSteady::now() + std::chrono::milliseconds(settings.DeadlineMs);
    const std::string sHost = gORQSettings.Get()->WWWHost;
    if (sHost.empty()) {
      RC.AsInt = -2;
      return;
    }
    R.Step(200);
    RC.AsInt = -3;
    tSocket s =
        Connect(sHost, settings.Port, std::min(settings.ConnectTimeoutMs, MsUntil(tDeadline)));
    if (!s.Open()) {
      RC.AsInt = -10;
      RC.AsStr = "Failed to connect to " + sHost + ":" + std::to_string(settings.Port);
      return;
    }
    R.Step(300);
    RC.AsInt = -4;
    int32_t iResult = -23;  // closed before "<EOF>"
    bool bEOF = false;
    std::string sContent;
    if (SendAll(s.fd(), FileName + "\r\n", tDeadline)) {
      R.Step(400);
      RC.AsInt = -5;
      tLineReader reader(s.fd(), settings, tDeadline);
      bool bSOF = false;
      std::string sLine;
      for (;;) {
        const tRead r = reader.Next(sLine);
        if (r == tRead::TimedOut) iResult = -10060;
        if (r == tRead::TooLarge) iResult = -24;
        if (r != tRead::Line) break;
        if (!bSOF) {
          bSOF = Pos("<SOF>", sLine) > 0;
        } else if (Pos("<EOF>", sLine) > 0) {
          bEOF = true;
          break;
        } else {
          sContent += sLine;
          sContent += "\r\n";
        }
      }
    }
    s.Close();
    R.Step(500);
    RC.AsInt = -6;
    if (!bEOF) {
      SetRC(RC, iResult);
      return;
    }
    R.Step(600);
    RC.AsInt = -7;
    const int32_t iRecords = CountReferenceRecords(FileName, sContent);
    if (iRecords == 0 || (iRecords < 0 && sContent.empty())) {
      SetRC(RC, -24);
      return;
    }
    R.Step(700);
    RC.AsInt = -8;
    if (!platform::WriteFileAtomic(FileName, sContent)) {
      SetRC(RC, -8);
      return;
    }
    SetRC(RC, 0);
  } catch (const std::exception &e) {
    R.Step(3000);
    RC.AsInt = -999;
    RC.AsStr = "Exception. Trace=3000";
    R.Report(e, sCallingFunction, "FileName=" + FileName);
  }
}
