#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vqx::platform {

std::string SerialDevicePath(const std::string &sPort) {
  if (sPort.size() > 3 && strncasecmp(sPort.c_str(), "COM", 3) == 0) {
    int n = 0;
    size_t i = 3;
    for (; i < sPort.size() && sPort[i] >= '0' && sPort[i] <= '9' && n < 100000; ++i) n = n * 10 + (sPort[i] - '0');
    if (i == sPort.size() && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return sPort;
}

tSerialPort::~tSerialPort() { Close(); }

void tSerialPort::Close() {
  if (iFd_ >= 0) close(iFd_);
  iFd_ = -1;
}

bool tSerialPort::Open(const std::string &sDevice, std::string &sError) {
  Close();
  sError.clear();
  if (sDevice.empty()) {
    sError = "no serial device";
    return false;
  }
  const int fd = open(sDevice.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    sError = sDevice + ": " + std::strerror(errno);
    return false;
  }
  iFd_ = fd;
  if (!isatty(fd)) {
    sError = sDevice + ": not a terminal device";
    return true;
  }
  if (ioctl(fd, TIOCEXCL) != 0) sError = sDevice + ": exclusive use refused: " + std::strerror(errno);
  termios t{};
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CRTSCTS | PARENB | CSTOPB | CSIZE);
  t.c_cflag |= CS8;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B57600);
  cfsetospeed(&t, B57600);
  if (tcsetattr(fd, TCSANOW, &t) != 0) sError = sDevice + ": line settings refused: " + std::strerror(errno);
  return true;
}

int tSerialPort::Read(char *pBuffer, size_t iMax, int iTimeoutMs, const tStopSignal *pStop) {
  if (iFd_ < 0) {
    if (pStop)
      pStop->SleepMs(iTimeoutMs);
    else
      poll(nullptr, 0, iTimeoutMs);
    return 0;
  }
  pollfd p[2] = {{iFd_, POLLIN, 0}, {pStop ? pStop->Fd() : -1, POLLIN, 0}};
  const int r = poll(p, pStop ? 2 : 1, iTimeoutMs);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0 || (pStop && (p[1].revents & POLLIN))) return 0;
  const ssize_t n = read(iFd_, pBuffer, iMax);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // A hang-up with nothing left to read, end of file or an I/O error: the device is gone.
  return -1;
}

}  // namespace vqx::platform
