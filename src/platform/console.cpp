#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vqx::platform {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool WriteStdout(const std::string &sText) {
  size_t done = 0;
  while (done < sText.size()) {
    const ssize_t n = write(STDOUT_FILENO, sText.data() + done, sText.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void IgnoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

int ProcessId() { return static_cast<int>(getpid()); }

}  // namespace vqx::platform
