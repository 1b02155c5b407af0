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
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

namespace {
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

bool AddOwnAddress() {
  return Shell({"ip", "link", "add", "vqx0", "type", "veth", "peer", "name", "vqx1"}) == 0 &&
         Shell({"ip", "addr", "add", std::string(kOwnAddress) + "/24", "dev", "vqx0"}) == 0 &&
         Shell({"ip", "link", "set", "vqx0", "up"}) == 0 &&
         Shell({"ip", "link", "set", "vqx1", "up"}) == 0;
}

std::string SettingsText(const std::vector<std::pair<std::string, std::string>> &Values) {
  std::string s = "<xml>\r\n <GlobalSettings>\r\n";
  for (const auto &[name, value] : Values) s += "  <" + name + ">" + value + "</" + name + ">\r\n";
  return s + " </GlobalSettings>\r\n</xml>\r\n";
}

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

bool WaitFor(const std::function<bool()> &fn, int iTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (!fn()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string ReadFile(const std::string &sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string &sPath) { return fs::exists(sPath); }

std::string ReadFileAnyCase(const std::string &sFolder, const std::string &sName) {
  auto upper = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto &e : fs::directory_iterator(sFolder))
    if (upper(e.path().filename().string()) == upper(sName)) return ReadFile(e.path().string());
  return "";
}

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
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void UseLeakSuppressions() {
  const char *old = std::getenv("LSAN_OPTIONS");
  const std::string opts = std::string(old && *old ? std::string(old) + ":" : "") +
                           "suppressions=" VQX_SOURCE_DIR "/tests/e2e/lsan.supp";
  setenv("LSAN_OPTIONS", opts.c_str(), 1);
}

tService::~tService() {
  if (Pid_ > 0) {
    kill(Pid_, SIGKILL);
    waitpid(Pid_, nullptr, 0);
  }
}

bool tService::Start(const std::string &sFolder, const std::vector<std::string> &Args,
                     const std::map<std::string, std::string> &Env) {
  sLog_ = sFolder + "/service-output.log";
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir("/") != 0) _exit(126);
    for (const auto &[k, v] : Env) setenv(k.c_str(), v.c_str(), 1);
    UseLeakSuppressions();
    FILE *out = freopen(sLog_.c_str(), "w", stdout);
    if (out) dup2(fileno(stdout), 2);
    const std::string program = sFolder + "/VQXSrvc";
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Pid_ = pid;
  return true;
}

int tService::Stop(int iTimeoutMs, long &iElapsedMs) {
  if (Pid_ <= 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  kill(Pid_, SIGTERM);
  int status = 0;
  bool bEnded = WaitFor([&] { return waitpid(Pid_, &status, WNOHANG) == Pid_; }, iTimeoutMs);
  iElapsedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  if (!bEnded) {
    kill(Pid_, SIGKILL);
    waitpid(Pid_, &status, 0);
  }
  Pid_ = -1;
  return bEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tService::Output() const { return ReadFile(sLog_); }

tTcpServer::~tTcpServer() {
  for (int fd : Accepted_) close(fd);
  if (iFd_ >= 0) close(iFd_);
}

bool tTcpServer::Listen(const std::string &sAddress, int iPort) {
  iFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(iFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, sAddress.c_str(), &a.sin_addr);
  return bind(iFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(iFd_, 8) == 0;
}

int tTcpServer::Accept(int iTimeoutMs) {
  pollfd p{iFd_, POLLIN, 0};
  if (poll(&p, 1, iTimeoutMs) <= 0) return -1;
  const int fd = accept4(iFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) Accepted_.push_back(fd);
  return fd;
}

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

bool RewriteInPlace(const std::string &sPath, const std::string &sData) {
  const int fd = open(sPath.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  const bool ok = write(fd, sData.data(), sData.size()) == static_cast<ssize_t>(sData.size());
  return close(fd) == 0 && ok;
}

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
