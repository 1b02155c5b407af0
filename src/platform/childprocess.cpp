#include "platform/childprocess.h"
#include "platform/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

extern char **environ;

namespace vqx::platform {

namespace {

// The children being waited for, and whether the program has cut every wait short.
std::mutex gmRunning;
std::set<pid_t> gRunning;
bool gbCutShort = false;

// Registers a started child; false when the waits are cut short (the child is killed then).
bool Register(pid_t pid) {
  std::lock_guard<std::mutex> g(gmRunning);
  if (gbCutShort) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    return false;
  }
  gRunning.insert(pid);
  return true;
}

void Unregister(pid_t pid) {
  std::lock_guard<std::mutex> g(gmRunning);
  gRunning.erase(pid);
}

bool CutShort() {
  std::lock_guard<std::mutex> g(gmRunning);
  return gbCutShort;
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Owns the spawn attributes and file actions for one start.
class tSpawnSetup {
public:
  tSpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~tSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  tSpawnSetup(const tSpawnSetup &) = delete;
  tSpawnSetup &operator=(const tSpawnSetup &) = delete;

  // Standard input from /dev/null, output and error to iWriteEnd, no other descriptor, the
  // folder, a process group
  // of its own (so the deadline can end everything it started), default signal handling.
  int Prepare(int iWriteEnd, const std::string &sFolder) {
    int rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, iWriteEnd, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, iWriteEnd, 2);
    if (rc == 0 && !sFolder.empty())
      rc = posix_spawn_file_actions_addchdir_np(&actions_, sFolder.c_str());
    // Nothing but the three standard streams reaches the child, whatever this process holds.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc != 0) return rc;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setpgroup(&attr_, 0);
    return posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t *Actions() const { return &actions_; }
  const posix_spawnattr_t *Attr() const { return &attr_; }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

void AppendRead(std::string &sOut, const char *pData, size_t iLen, bool bCutAtNul) {
  if (bCutAtNul) {
    const void *nul = std::memchr(pData, 0, iLen);
    if (nul) iLen = static_cast<size_t>(static_cast<const char *>(nul) - pData);
  }
  sOut.append(pData, iLen);
}

// Reads the pipe until every writer has closed it or the deadline passes. True at end of data.
bool ReadUntilEnd(int iReadEnd, int64_t iDeadline, const tChildOptions &Options, std::string &sOut) {
  std::string buf(std::max<size_t>(Options.ReadSize, 1), '\0');
  for (;;) {
    const int64_t left = iDeadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd pfd{iReadEnd, POLLIN, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return true;  // the pipe cannot be watched: treat as ended
    }
    if (rc == 0) continue;
    const ssize_t n = read(iReadEnd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    if (n == 0) return true;
    AppendRead(sOut, buf.data(), static_cast<size_t>(n), Options.CutAtNul);
  }
}

// Collects the exit status; false when the child had not exited by the deadline.
bool ReapBy(pid_t pid, int64_t iDeadline, int &iStatus, bool &bGone) {
  int64_t pause = 1;
  for (;;) {
    const pid_t w = waitpid(pid, &iStatus, WNOHANG);
    if (w == pid) return true;
    if (w < 0 && errno != EINTR) {
      bGone = true;  // reaped elsewhere (SIGCHLD ignored)
      return true;
    }
    const int64_t left = iDeadline - MonotonicMs();
    if (left <= 0) return false;
    const int64_t ms = std::min(pause, left);
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
    pause = std::min<int64_t>(pause * 2, 20);
  }
}

// The caller's environment less the variables named in Without ("NAME=value" entries).
std::vector<char *> ChildEnvironment(const std::vector<std::string> &Without) {
  std::vector<char *> env;
  for (char **p = environ; p && *p; ++p) {
    const char *eq = std::strchr(*p, '=');
    const size_t iName = eq ? static_cast<size_t>(eq - *p) : std::strlen(*p);
    const bool bDropped = std::any_of(Without.begin(), Without.end(), [&](const std::string &s) {
      return s.size() == iName && std::strncmp(*p, s.data(), iName) == 0;
    });
    if (!bDropped) env.push_back(*p);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

tChildResult PosixRunChild(const std::vector<std::string> &Args, const tChildOptions &Options) {
  tChildResult result;
  if (Args.empty() || Args[0].empty()) {
    result.StartErrno = EINVAL;
    return result;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.StartErrno = errno;
    return result;
  }
  std::vector<char *> argv;
  argv.reserve(Args.size() + 1);
  for (const std::string &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp = ChildEnvironment(Options.WithoutVariables);

  pid_t pid = -1;
  int rc;
  {
    tSpawnSetup setup;
    rc = setup.Prepare(fds[1], Options.Folder);
    if (rc == 0)
      rc = posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), envp.data());
  }
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.StartErrno = rc;
    return result;
  }
  result.Started = true;
  const bool bWaiting = Register(pid);

  const int64_t deadline = MonotonicMs() + std::max<int64_t>(Options.DeadlineMs, 0);
  const bool ended = ReadUntilEnd(fds[0], deadline, Options, result.Output);
  close(fds[0]);
  // Not yet reaped, so its number cannot have passed to another process meanwhile.
  if (bWaiting) Unregister(pid);

  int status = 0;
  bool gone = false;
  const bool reaped = ended && ReapBy(pid, deadline, status, gone);
  if (!bWaiting || !reaped || (!gone && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && CutShort()))
    result.TimedOut = true;
  if (!reaped) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        gone = true;
        break;
      }
    }
  }
  if (!gone && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (!gone && WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

bool IsTerminationSignal(int iSignal) {
  return iSignal == SIGTERM || iSignal == SIGINT || iSignal == SIGHUP || iSignal == SIGQUIT ||
         iSignal == SIGKILL;
}

std::string SignalName(int iSignal) {
  const char *s = sigabbrev_np(iSignal);
  return s ? std::string("SIG") + s : "signal " + std::to_string(iSignal);
}

void CutShortRunningChildren() {
  std::lock_guard<std::mutex> g(gmRunning);
  gbCutShort = true;
  for (const pid_t pid : gRunning) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
}

}  // namespace vqx::platform
