/*
 * Runs and watches the service binary in end-to-end tests, and supplies the sockets, files,
 * network setup and /proc reads the tests need. Start forks a holder process that stays in the
 * unit's place. The holder forks the service, reports its pid and later its wait status over a
 * pipe, and reaps every process the service leaves behind. Stop reads the KillMode, KillSignal and
 * stop timeout parsed from the unit text, then signals the main process or the holder's whole
 * process tree and waits for the holder to exit. The holder exits only when no descendants remain.
 * WaitMain, WaitUnitGone and the destructor share Holder_, iStatusFd_ and bMainEnded_, and each
 * one resets them once its part is over.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "service/serviceinstall.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {
// Runs Args with a PATH lookup and waits for it. Returns the exit code, 127 if exec failed, or -1
// if a signal ended the program.
int Shell(const std::vector<std::string> &Args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// Stops at the first command that exits non-zero, and leaves the steps already done in place.
bool AddOwnAddress() {
  return Shell({"ip", "link", "add", "vqx0", "type", "veth", "peer", "name", "vqx1"}) == 0 &&
         Shell({"ip", "addr", "add", std::string(kOwnAddress) + "/24", "dev", "vqx0"}) == 0 &&
         Shell({"ip", "link", "set", "vqx0", "up"}) == 0 &&
         Shell({"ip", "link", "set", "vqx1", "up"}) == 0;
}

// Names and values go in exactly as given, with no escaping. For example, {{"Port","80"}} yields
// the wrapper lines with "  <Port>80</Port>\r\n" between them, each line ending in CRLF.
std::string SettingsText(const std::vector<std::pair<std::string, std::string>> &Values) {
  std::string s = "<xml>\r\n <GlobalSettings>\r\n";
  for (const auto &[name, value] : Values) s += "  <" + name + ">" + value + "</" + name + ">\r\n";
  return s + " </GlobalSettings>\r\n</xml>\r\n";
}

// Overwrites existing copies so a folder can be laid out again. fs::copy_file throws if a source
// is missing.
void LayProgramFolder(const std::string &sFolder) {
  fs::create_directories(sFolder);
  fs::copy_file(VQX_SRVC_PROGRAM, sFolder + "/VQXSrvc", fs::copy_options::overwrite_existing);
#ifdef VQX_PELVANE_PROGRAM
  fs::copy_file(VQX_PELVANE_PROGRAM, sFolder + "/Pelvane", fs::copy_options::overwrite_existing);
#endif
  for (const char *list : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"})
    fs::copy_file(std::string(VQX_FIXTURES) + "/tasklib/parser/" + list, sFolder + "/" + list,
                  fs::copy_options::overwrite_existing);
}

// Checks fn every 20 ms. fn runs at least once, even with a zero timeout, and a true result on the
// check just before the deadline still counts.
bool WaitFor(const std::function<bool()> &fn, int iTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (!fn()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A file that can't be opened gives the same empty string as an empty file.
std::string ReadFile(const std::string &sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string &sPath) { return fs::exists(sPath); }

// Compares names in upper case and returns the first match in directory order, or "" if none
// matches. The directory iterator throws if sFolder does not exist.
std::string ReadFileAnyCase(const std::string &sFolder, const std::string &sName) {
  auto upper = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto &e : fs::directory_iterator(sFolder))
    if (upper(e.path().filename().string()) == upper(sName)) return ReadFile(e.path().string());
  return "";
}

// Unlike Shell, the path is used as given, output is discarded, and the run is limited to 30 s.
// Returns the exit code, or -1 if a signal ended the program or it timed out.
int RunProgram(const std::string &sProgram, const std::vector<std::string> &Args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    UseLeakSuppressions();
    std::vector<char *> argv{const_cast<char *>(sProgram.c_str())};
    for (const std::string &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(sProgram.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // Polls with WNOHANG every 20 ms. On timeout the child is killed and reaped, so no zombie is
  // left behind.
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps any existing options and appends after a colon. For example, "verbosity=1" becomes
// "verbosity=1:suppressions=.../lsan.supp". Callers use it only in forked children, so the test's
// own environment is unchanged.
void UseLeakSuppressions() {
  const char *old = std::getenv("LSAN_OPTIONS");
  const std::string opts = std::string(old && *old ? std::string(old) + ":" : "") +
                           "suppressions=" VQX_SOURCE_DIR "/tests/e2e/lsan.supp";
  setenv("LSAN_OPTIONS", opts.c_str(), 1);
}

// Fields not found in the [Service] section keep tStopSettings' defaults.
tStopSettings StopSettingsOf(const std::string &sUnitText) {
  tStopSettings out;
  std::istringstream in(sUnitText);
  bool bService = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      // Any other section header turns reading off until the next [Service].
      bService = line.rfind("[Service]", 0) == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!bService || eq == std::string::npos) continue;
    // Key and value are taken exactly as written, without trimming spaces.
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // A later line of a setting overrides an earlier one, as for the manager.
    if (key == "KillMode") out.KillMode = value;
    if (key == "KillSignal") {
      static const std::map<std::string, int> kSignals = {
          {"TERM", SIGTERM}, {"INT", SIGINT},   {"HUP", SIGHUP},  {"QUIT", SIGQUIT},
          {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
      // "SIGTERM" and "TERM" both map to SIGTERM. A name not in the table goes through atoi, so
      // "9" gives 9 and an unknown word gives 0.
      const std::string name = value.rfind("SIG", 0) == 0 ? value.substr(3) : value;
      const auto it = kSignals.find(name);
      out.KillSignal = it != kSignals.end() ? it->second : std::atoi(name.c_str());
    }
    // Parts are summed. For "1min 30s", "1min" adds 60000 and "30s" adds 30000, for 90000 ms. A
    // bare number or an unknown unit counts as seconds, and std::stol throws on a part that does
    // not start with a number.
    if (key == "TimeoutStopSec" || key == "TimeoutSec") {
      // A time span: numbers with their units ("20", "20s", "1min 30s", "500ms").
      std::istringstream span(value);
      long ms = 0;
      for (std::string part; span >> part;) {
        size_t digits = 0;
        const long n = std::stol(part, &digits);
        const std::string unit = part.substr(digits);
        ms += unit == "ms"                   ? n
              : unit == "min" || unit == "m" ? n * 60000
              : unit == "h"                  ? n * 3600000
                                             : n * 1000;
      }
      out.TimeoutMs = static_cast<int>(ms);
    }
  }
  return out;
}

// Uses the same unit text the installer produces for the VQXSrvc in sFolder, so the tests stop the
// service as that unit would.
std::string UnitTextFor(const std::string &sFolder) {
  return vqx::UnitFileText(sFolder + "/VQXSrvc", "daemon",
                           vqx::EnvironmentFilePath(vqx::kDefaultUnitDir));
}

// Kills the whole tree and waits for the holder to exit on its own, which it does once its last
// child is reaped. It kills the holder directly only if that takes longer than 10 s.
tService::~tService() {
  if (Holder_ > 0) {
    SignalUnit(SIGKILL);
    if (!WaitUnitGone(10000)) {
      kill(Holder_, SIGKILL);
      waitpid(Holder_, nullptr, 0);
    }
  }
  if (iStatusFd_ >= 0) close(iStatusFd_);
}

// Returns false without a holder if the pipe or fork fails, or if the holder ends before reporting
// a pid.
bool tService::Start(const std::string &sFolder, const std::vector<std::string> &Args,
                     const std::map<std::string, std::string> &Env) {
  Stop_ = StopSettingsOf(UnitTextFor(sFolder));
  sLog_ = sFolder + "/service-output.log";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t holder = fork();
  if (holder < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (holder == 0) {
    // The unit's holder: every process the service leaves behind becomes its child, as it stays
    // in the unit's control group.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // With SIGPIPE ignored, a write after the test closed the read end fails, and the holder exits
    // with 126 instead of dying from the signal.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir("/") != 0) _exit(126);
      for (const auto &[k, v] : Env) setenv(k.c_str(), v.c_str(), 1);
      UseLeakSuppressions();
      // If freopen fails, stdout and stderr stay inherited from the holder.
      FILE *out = freopen(sLog_.c_str(), "w", stdout);
      if (out) dup2(fileno(stdout), 2);
      const std::string program = sFolder + "/VQXSrvc";
      std::vector<char *> argv{const_cast<char *>(program.c_str())};
      for (const std::string &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // Only the pipe is kept: a socket or file the test closes must not live on here.
    if (pid < 0 || dup2(fds[1], 3) != 3) _exit(126);
    // Closes every descriptor from 4 up, including the original pipe descriptors.
    close_range(4, ~0U, 0);
    // The pipe carries exactly the pid first, then the main process's wait status. The loop reaps
    // orphans too, and exits 0 only on ECHILD, so the holder's exit means the unit is empty.
    if (write(3, &pid, sizeof pid) != sizeof pid) _exit(126);
    for (;;) {
      int status = 0;
      const pid_t ended = waitpid(-1, &status, 0);
      if (ended == pid) {
        if (write(3, &status, sizeof status) != sizeof status) _exit(126);
      } else if (ended < 0 && errno == ECHILD) {
        _exit(0);
      }
    }
  }
  // Closing the write end here lets the read below see EOF if the holder dies.
  close(fds[1]);
  Holder_ = holder;
  iStatusFd_ = fds[0];
  bMainEnded_ = false;
  pid_t pid = -1;
  ssize_t n;
  while ((n = read(iStatusFd_, &pid, sizeof pid)) < 0 && errno == EINTR) {
  }
  // A short read means the holder exited before reporting, for example because the service fork
  // failed, so it is reaped here.
  if (n != sizeof pid) {
    waitpid(Holder_, nullptr, 0);
    Holder_ = -1;
    return false;
  }
  Pid_ = pid;
  return true;
}

// Takes one snapshot of /proc, maps each parent to its non-zombie children, and walks depth-first
// from Holder_. The result holds every descendant but not the holder itself. Processes forked or
// ended during the scan can be missed.
std::vector<pid_t> tService::Processes() const {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    // The last ')' ends the name. For "12 (a) b) S 45 ...", the fields read are state 'S' and
    // parent 45.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(fields >> state >> parent) || state == 'Z') continue;
    children[parent].push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{Holder_};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

void tService::SignalUnit(int iSignal) const {
  if (Holder_ <= 0) return;
  std::set<pid_t> signalled;
  // Each pass signals only pids not yet signalled, which catches children forked between scans.
  // The loop ends after a pass finds none new, or after 100 passes.
  for (int pass = 0; pass < 100; ++pass) {
    bool bNew = false;
    for (const pid_t p : Processes())
      if (signalled.insert(p).second) {
        kill(p, iSignal);
        bNew = true;
      }
    if (!bNew) return;
  }
}

bool tService::WaitMain(int iTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  // Once bMainEnded_ is set, later calls return at once. A zero timeout gives a single
  // non-blocking poll.
  while (!bMainEnded_ && iStatusFd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left < 0) break;
    pollfd p{iStatusFd_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    int status = 0;
    const ssize_t n = read(iStatusFd_, &status, sizeof status);
    if (n < 0 && errno == EINTR) continue;
    bMainEnded_ = true;
    // The holder ended without word of the service: no exit code.
    iMainStatus_ = n == sizeof status ? status : -1;
  }
  return bMainEnded_;
}

bool tService::WaitUnitGone(int iTimeoutMs) {
  if (Holder_ <= 0) return true;
  // ECHILD counts as gone because the holder has already been reaped.
  const bool bGone = WaitFor(
      [&] {
        const pid_t r = waitpid(Holder_, nullptr, WNOHANG);
        return r == Holder_ || (r < 0 && errno == ECHILD);
      },
      iTimeoutMs);
  // Clearing Holder_ makes later Stop, SignalUnit and destructor calls do nothing.
  if (bGone) Holder_ = -1;
  return bGone;
}

// Follows the unit's KillMode. "control-group" signals the whole tree, waits, then sends
// KillSignal again to what is left. "mixed" signals the main process only, then SIGKILLs the rest.
// "process" SIGKILLs the main process if it outlives the timeout. "none" sends nothing at first.
// Any other mode signals the main process but never SIGKILLs it directly. Worst case, the waits
// add up to twice iTimeoutMs plus 10 s.
int tService::Stop(int iTimeoutMs, long &iElapsedMs) {
  if (Holder_ <= 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const std::string &mode = Stop_.KillMode;
  const bool bGroup = mode == "control-group", bMixed = mode == "mixed";
  if (bGroup)
    SignalUnit(Stop_.KillSignal);
  else if (mode != "none")
    kill(Pid_, Stop_.KillSignal);
  const bool bEnded = WaitMain(iTimeoutMs);
  if (bGroup || bMixed) {
    if (!bEnded || bMixed) {
      SignalUnit(SIGKILL);
    } else {
      SignalUnit(Stop_.KillSignal);
      if (!WaitUnitGone(iTimeoutMs)) SignalUnit(SIGKILL);
    }
  } else {
    if (!bEnded && mode == "process") kill(Pid_, SIGKILL);
    if (!WaitUnitGone(iTimeoutMs)) SignalUnit(SIGKILL);
  }
  // What got SIGKILL ends at once.
  if (!WaitUnitGone(10000)) {
    kill(Holder_, SIGKILL);
    waitpid(Holder_, nullptr, 0);
    Holder_ = -1;
  }
  // Picks up a status that arrived after the graceful wait. The return value still depends on
  // bEnded, so a main process ended only by SIGKILL gives -1.
  WaitMain(0);
  iElapsedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  close(iStatusFd_);
  iStatusFd_ = -1;
  Pid_ = -1;
  return bEnded && WIFEXITED(iMainStatus_) ? WEXITSTATUS(iMainStatus_) : -1;
}

std::string tService::Output() const { return ReadFile(sLog_); }

tTcpServer::~tTcpServer() {
  // Accepted descriptors belong to the server and are closed here, so callers must not close them.
  for (int fd : Accepted_) close(fd);
  if (iFd_ >= 0) close(iFd_);
}

bool tTcpServer::Listen(const std::string &sAddress, int iPort) {
  iFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Lets a port still in TIME_WAIT from an earlier test bind again.
  setsockopt(iFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, sAddress.c_str(), &a.sin_addr);
  return bind(iFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(iFd_, 8) == 0;
}

int tTcpServer::Accept(int iTimeoutMs) {
  pollfd p{iFd_, POLLIN, 0};
  // Returns -1 on timeout or poll error, and also when accept fails.
  if (poll(&p, 1, iTimeoutMs) <= 0) return -1;
  const int fd = accept4(iFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) Accepted_.push_back(fd);
  return fd;
}

// Returns everything read, including bytes past sUntil. On timeout, EOF or error it returns what
// arrived so far.
std::string tTcpServer::ReadUntil(int fd, const std::string &sUntil, int iTimeoutMs) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (got.find(sUntil) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Data that arrives is read and thrown away. Returns true on EOF or a read error, false if the
// connection stays open until the timeout.
bool tTcpServer::PeerClosed(int fd, int iTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
  }
  return false;
}

bool tTcpServer::Send(int fd, const std::string &sData) {
  // MSG_NOSIGNAL turns a send to a closed peer into false instead of SIGPIPE. A partial send also
  // counts as failure.
  return send(fd, sData.data(), sData.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sData.size());
}

bool SendDatagram(int fd, const std::string &sHost, int iPort, const std::string &sData) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, sHost.c_str(), &a.sin_addr);
  return sendto(fd, sData.data(), sData.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
         static_cast<ssize_t>(sData.size());
}

// Without O_CREAT, a missing file gives false. The file keeps its inode, so anything that already
// has it open or watches it sees the new content in the same file. A short write counts as
// failure.
bool RewriteInPlace(const std::string &sPath, const std::string &sData) {
  const int fd = open(sPath.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  const bool ok = write(fd, sData.data(), sData.size()) == static_cast<ssize_t>(sData.size());
  return close(fd) == 0 && ok;
}

// Makes the test process adopt orphans of its descendants, which NoChildLeft relies on.
void BecomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

long StatusKb(pid_t pid, const std::string &sField) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(sField + ":", 0) == 0) return std::atol(line.c_str() + sField.size() + 1);
  return -1;
}

bool NoChildLeft() {
  // Orphans reach their reaper a moment after their parent ended.
  bool bNone = false;
  // Each check reaps one ended child. A child still alive makes waitpid return 0, so the call
  // returns false after 1 s.
  WaitFor(
      [&] {
        const pid_t r = waitpid(-1, nullptr, WNOHANG);
        bNone = r < 0 && errno == ECHILD;
        return bNone;
      },
      1000);
  return bNone;
}

}  // namespace e2e
