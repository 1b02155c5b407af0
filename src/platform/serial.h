// The serial line of the paging decoder: a terminal device opened for reading alone and for this
// program alone, raw at 57600 baud 8N1 without flow control, read with a deadline that a stop
// signal can cut short.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/stopsignal.h"

namespace vqx::platform {

// The device of a port name: "COMn" (any case, n from 1) is /dev/ttyS(n-1); any other text is
// taken as a device path as it is.
std::string SerialDevicePath(const std::string &sPort);

// An open serial line; Read as tSerialPort::Read. Closed when dropped.
class ISerialLine {
public:
  virtual ~ISerialLine() = default;
  virtual int Read(char *pBuffer, size_t iMax, int iTimeoutMs, const tStopSignal *pStop) = 0;
};

// The Env's face for serial lines (env.h): opens and sets up a device as tSerialPort::Open
// promises; null with sError when it cannot be opened.
class ISerialPorts {
public:
  virtual ~ISerialPorts() = default;
  virtual std::unique_ptr<ISerialLine> Open(const std::string &sDevice, std::string &sError) = 0;
};

// A serial line opened through the Env in use.
class tSerialPort {
public:
  tSerialPort() = default;
  ~tSerialPort();
  tSerialPort(const tSerialPort &) = delete;
  tSerialPort &operator=(const tSerialPort &) = delete;

  // Opens the device (never as the controlling terminal), claims it exclusively and sets it up:
  // raw, 57600 baud, 8 data bits, no parity, 1 stop bit, no hardware or software flow control,
  // receiver on, modem lines ignored. False with sError when it cannot be opened; a device that
  // opened but refused a setting stays open, with the reason in sError.
  bool Open(const std::string &sDevice, std::string &sError);
  bool IsOpen() const { return pLine_ != nullptr; }
  void Close();

  // Waits at most iTimeoutMs for bytes (or for pStop) and reads what is there, at most iMax.
  // > 0 bytes read; 0 nothing came (or stopped); -1 the device failed or went away (EIO, hang-up),
  // after which the port should be closed and opened again.
  int Read(char *pBuffer, size_t iMax, int iTimeoutMs, const tStopSignal *pStop);

private:
  std::unique_ptr<ISerialLine> pLine_;
};

}  // namespace vqx::platform
