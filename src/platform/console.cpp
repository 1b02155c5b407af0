#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

class PosixConsole : public IConsole {
public:
  bool StdoutIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  bool WriteStdout(const std::string &sText) override { return WriteAll(STDOUT_FILENO, sText); }
  bool WriteStderr(const std::string &sText) override { return WriteAll(STDERR_FILENO, sText); }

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
