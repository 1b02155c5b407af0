// Running a child program and collecting what it writes. The child starts from an argument
// vector (no shell unless the caller names one), in a folder of the caller's choice, with its
// standard output and error on one pipe and no other descriptor of the caller; a real deadline ends the wait, and the child is always
// reaped (killed with its process group first when it is still running at the deadline).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vqx::platform {

struct tChildResult {
  bool Started = false;   // the program could be started
  bool TimedOut = false;  // the deadline passed before the child ended; it was killed
  int ExitCode = -1;      // the exit status, or -1 when the child did not exit normally
  int Signal = 0;         // the signal that ended the child, or 0 when it exited
  int StartErrno = 0;     // why the start failed (0 when it started)
  std::string Output;     // standard output and error as read
};

struct tChildOptions {
  std::string Folder;           // current folder of the child; empty: the caller's
  int64_t DeadlineMs = 140000;  // from the start; the child is killed when it runs longer
  size_t ReadSize = 255;        // bytes asked for by each read of the pipe
  bool CutAtNul = true;         // each read's bytes are kept only up to its first zero byte
  // Variables of the caller's environment the child is not given (the caller's secrets).
  std::vector<std::string> WithoutVariables;
};

// Starts Args[0] (looked up on the search path when it has no "/") with Args as its argument
// vector and the caller's environment less Options.WithoutVariables. Standard input is /dev/null.
// Returns when the child has ended and closed its output, or at the deadline; either way no child
// or pipe end is left.
tChildResult RunChild(const std::vector<std::string> &Args, const tChildOptions &Options);

// True for the signals that end a program from outside: a stop of the service manager, a kill
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL).
bool IsTerminationSignal(int iSignal);
// The signal's name ("SIGTERM"), or "signal <n>" for one without a name.
std::string SignalName(int iSignal);

// For a program that is stopping: every child RunChild is waiting for now or starts from now on
// is killed with its process group at once (its result is that of a child killed at its
// deadline), so no wait outlasts the stop.
void CutShortRunningChildren();

}  // namespace vqx::platform
