/*
 * Opens a serial device through the Env's ISerialPorts and reads it with a deadline. The POSIX
 * line claims the terminal exclusively, sets it raw at 57600 8N1, and gives the claim up before
 * closing. tSerialPort owns at most one ISerialLine and drops it on every Open. A port without a
 * line still waits out each read's timeout, so a polling loop does not spin.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

std::string SerialDevicePath(const std::string &sPort) {
  // Needs at least one character after "COM" and only decimal digits there: "COM1" gives
  // /dev/ttyS0 and "com12" /dev/ttyS11, while "COM", "COM0" and "COM1a" come back unchanged.
  if (sPort.size() > 3 && strncasecmp(sPort.c_str(), "COM", 3) == 0) {
    int n = 0;
    size_t i = 3;
    // The n < 100000 test ends the loop before n can overflow; a longer number leaves i short of
    // the end, so the name is returned unchanged.
    for (; i < sPort.size() && sPort[i] >= '0' && sPort[i] <= '9' && n < 100000; ++i) n = n * 10 + (sPort[i] - '0');
    if (i == sPort.size() && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return sPort;
}

namespace {

class PosixSerialLine : public ISerialLine {
public:
  explicit PosixSerialLine(int iFd) : iFd_(iFd) {}
  ~PosixSerialLine() override {
    // The claim outlives the descriptor while anyone holds the line (the far end of a
    // pseudo-terminal, a relay): given up first, so the next open (of this program after a
    // restart) is not refused.
    if (bExclusive_) ioctl(iFd_, TIOCNXCL);
    close(iFd_);
  }
  void SetExclusive() { bExclusive_ = true; }
  PosixSerialLine(const PosixSerialLine &) = delete;
  PosixSerialLine &operator=(const PosixSerialLine &) = delete;

  int Read(char *pBuffer, size_t iMax, int iTimeoutMs, const tStopSignal *pStop) override {
    // With no stop signal only the first entry is passed to poll, so the -1 placeholder is never
    // looked at.
    pollfd p[2] = {{iFd_, POLLIN, 0}, {pStop ? pStop->Fd() : -1, POLLIN, 0}};
    const int r = poll(p, pStop ? 2 : 1, iTimeoutMs);
    // A wait cut by a signal counts as no data; the caller simply reads again.
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A raised stop wins over data that arrived in the same poll.
    if (r == 0 || (pStop && (p[1].revents & POLLIN))) return 0;
    const ssize_t n = read(iFd_, pBuffer, iMax);
    if (n > 0) return static_cast<int>(n);
    // The descriptor is non-blocking, so readiness that vanished before read gives EAGAIN and
    // counts as no data.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // A hang-up with nothing left to read, end of file or an I/O error: the device is gone.
    return -1;
  }

private:
  int iFd_;
  bool bExclusive_ = false;
};

class PosixSerialPorts : public ISerialPorts {
public:
  std::unique_ptr<ISerialLine> Open(const std::string &sDevice, std::string &sError) override {
    // Read-only and non-blocking, so open does not wait on modem lines and read never blocks
    // outside poll.
    const int fd = open(sDevice.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      sError = sDevice + ": " + std::strerror(errno);
      return nullptr;
    }
    auto line = std::make_unique<PosixSerialLine>(fd);
    if (!isatty(fd)) {
      sError = sDevice + ": not a terminal device";
      // A non-terminal is still returned as an open line, with the reason in sError.
      return line;
    }
    // Only a granted claim is marked, so the destructor releases only what was taken.
    if (ioctl(fd, TIOCEXCL) != 0)
      sError = sDevice + ": exclusive use refused: " + std::strerror(errno);
    else
      line->SetExclusive();
    termios t{};
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | PARENB | CSTOPB | CSIZE);
    t.c_cflag |= CS8;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN and VTIME at zero make read return at once with whatever is buffered; all waiting
    // happens in poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B57600);
    cfsetospeed(&t, B57600);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
      sError = sDevice + ": line settings refused: " + std::strerror(errno);
    return line;
  }
};

}  // namespace

std::shared_ptr<ISerialPorts> NewPosixSerialPorts() { return std::make_shared<PosixSerialPorts>(); }

tSerialPort::~tSerialPort() { Close(); }

void tSerialPort::Close() { pLine_.reset(); }

bool tSerialPort::Open(const std::string &sDevice, std::string &sError) {
  Close();
  sError.clear();
  if (sDevice.empty()) {
    sError = "no serial device";
    return false;
  }
  // sError can be set even when a line comes back, if the device opened but refused a setting.
  pLine_ = CurrentEnv()->Serial->Open(sDevice, sError);
  return pLine_ != nullptr;
}

int tSerialPort::Read(char *pBuffer, size_t iMax, int iTimeoutMs, const tStopSignal *pStop) {
  if (!pLine_) {
    // Without a line the call still takes up to iTimeoutMs, through pStop's SleepMs or through
    // poll with no descriptors.
    if (pStop)
      pStop->SleepMs(iTimeoutMs);
    else
      poll(nullptr, 0, iTimeoutMs);
    return 0;
  }
  return pLine_->Read(pBuffer, iMax, iTimeoutMs, pStop);
}

}  // namespace vqx::platform
