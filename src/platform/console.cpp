#include "platform/console.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

class PosixConsole : public IConsole {
public:
  bool StdoutIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  bool WriteStdout(const std::string &sText) override { return WriteAll(STDOUT_FILENO, sText); }
  bool WriteStderr(const std::string &sText) override {
    return WriteWithin(STDERR_FILENO, sText, kStderrWriteLimitMs);
  }

  // Standard error is the service manager's journal: a reader that has stopped reading must not
  // hold up the thread that writes (a stop on its own clock among them). Each piece is written
  // only once the descriptor takes it, in pieces no larger than a pipe takes at once, without
  // waiting on a socket; what is not written within iLimitMs is dropped.
  static bool WriteWithin(int iFd, const std::string &sText, int iLimitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
    size_t done = 0;
    while (done < sText.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left < 0) return false;
      pollfd p{iFd, POLLOUT, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      const size_t chunk = std::min<size_t>(sText.size() - done, PIPE_BUF);
      ssize_t n = send(iFd, sText.data() + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = write(iFd, sText.data() + done, chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  static bool WriteAll(int iFd, const std::string &sText) {
    size_t done = 0;
    while (done < sText.size()) {
      const ssize_t n = write(iFd, sText.data() + done, sText.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void IgnoreBrokenPipe() override {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  }
};

}  // namespace

std::shared_ptr<IConsole> NewPosixConsole() { return std::make_shared<PosixConsole>(); }

bool StdoutIsTerminal() { return CurrentEnv()->Console->StdoutIsTerminal(); }
bool WriteStdout(const std::string &sText) { return CurrentEnv()->Console->WriteStdout(sText); }
bool WriteStderr(const std::string &sText) { return CurrentEnv()->Console->WriteStderr(sText); }
void IgnoreBrokenPipe() { CurrentEnv()->Console->IgnoreBrokenPipe(); }
int ProcessId() { return CurrentEnv()->Processes->ProcessId(); }

}  // namespace vqx::platform
