// The console and process of a command-line program: whether standard output is a terminal,
// writing to it unbuffered (a partial line is on the screen at once), keeping a closed reader
// from ending the process, and the process's id.
#pragma once
#include <string>

namespace vqx::platform {

// The Env's face for the console (env.h); the functions below go through the Env in use.
class IConsole {
public:
  virtual ~IConsole() = default;
  virtual bool StdoutIsTerminal() = 0;
  virtual bool WriteStdout(const std::string &sText) = 0;
  virtual bool WriteStderr(const std::string &sText) = 0;
  virtual void IgnoreBrokenPipe() = 0;
};

// True when standard output is a terminal.
bool StdoutIsTerminal();
// Writes all of sText to standard output at once; false when the write fails (a closed pipe,
// a full disk).
bool WriteStdout(const std::string &sText);
// Writes all of sText to standard error; false when it fails or the reader (the service
// manager's journal) has not taken it within kStderrWriteLimitMs, the rest then dropped.
inline constexpr int kStderrWriteLimitMs = 200;
bool WriteStderr(const std::string &sText);
// A write to a pipe whose reader has gone fails with an error instead of ending the process.
void IgnoreBrokenPipe();
// The id of this process (the Env's processes face).
int ProcessId();

}  // namespace vqx::platform
