/*
 * Fixtures for the print-sheet tests: generated JPEGs, canned HTTP replies with a loopback server
 * that sends them, a runner for outside tools that captures their standard output, and a private
 * cupsd. TPrivateCupsd builds a temporary folder tree with its own configuration and starts cupsd
 * on a free loopback port. It points the CUPS client library at that server through UsePrintServer
 * and sets up a default queue whose device is the out folder; Jobs reads jobs back from the
 * job-N.pdf and job-N.title files that appear there. Tests must check Error() before printing.
 * Restart keeps the folder and port, and the destructor stops the server and removes the folder
 * unless VQX_KEEP_TEST_FOLDER is set.
 */
#include "printsheet_helpers.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/jpeg.h"
#include "support.h"

// Children get the current environment, so tools and cupsd see the CUPS_SERVER value set by
// UsePrintServer.
extern char **environ;

namespace sheettest {

namespace fs = std::filesystem;

// Without fn each byte is x*5 + y*3 + c*80 truncated to 8 bits, so pixels and channels differ; for
// example, pixel (2,1) channel 1 gives 10 + 3 + 80 = 93. With fn, all three channels take fn(x,
// y), which makes the image grey.
std::string Jpeg(int w, int h, const std::function<int(int, int)> &fn) {
  platform::tPixels px;
  px.Width = w;
  px.Height = h;
  px.Components = 3;
  px.Data.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        px.Data[i] = static_cast<uint8_t>(fn ? fn(x, y) : (x * 5 + y * 3 + c * 80));
      }
  return platform::EncodeJpeg(px, 90);
}

// Content-Length is the body's size, so "200 OK" with a 5-byte body yields Content-Length: 5.
// Connection: close matches the server closing after one reply. A non-empty extra must end in CRLF
// itself, because it sits just before the blank line.
std::string Answer(const std::string &status, const std::string &body, const std::string &type,
                   const std::string &extra) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: " + type +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back for
// Url. The worker starts only after listen.
TMapServer::TMapServer(std::function<std::string(const std::string &)> reply) : reply_(std::move(reply)) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
  port_ = ntohs(a.sin_port);
  listen(fd_, 8);
  worker_ = std::thread([this] { Serve(); });
}

// Serve checks stop_ after every 20 ms poll, so join waits at most for one poll plus any
// connection in hand, which can be held for up to 5 s.
TMapServer::~TMapServer() {
  stop_ = true;
  worker_.join();
  close(fd_);
}

std::string TMapServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy taken under the lock, because the worker appends while tests read.
std::vector<std::string> TMapServer::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

// Connections are served one at a time. Reading stops at the blank line after the headers, at end
// of input, or after 100 polls of 20 ms, so body bytes that follow the headers may be missed. The
// raw request is recorded before reply_ runs. An empty reply holds the connection without
// answering until the client closes or about 5 s pass, which stages a server that never answers.
void TMapServer::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    std::string req;
    char buf[4096];
    for (int i = 0; i < 100 && req.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 20) <= 0) continue;
      const ssize_t k = read(c, buf, sizeof buf);
      if (k <= 0) break;
      req.append(buf, static_cast<size_t>(k));
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(req);
    }
    const std::string out = reply_(req);
    if (out.empty()) {
      pollfd q{c, POLLIN, 0};
      for (int i = 0; i < 250 && !stop_; ++i)  // at most 5 s
        if (poll(&q, 1, 20) > 0) break;
    } else {
      (void)!write(c, out.data(), out.size());
    }
    close(c);
  }
}

// Looks up args[0] on PATH and runs it with args as argv, capturing stdout through a pipe and
// discarding stderr. Output is read until end of file or for 20 s at most. The child then gets up
// to 2 s (200 x 10 ms) to exit before it is killed. Returns the exit status, or -1 for a failed
// spawn, a signalled child or a kill. pOutput is left untouched when the spawn fails or the child
// had to be killed.
int RunTool(const std::vector<std::string> &args, std::string *pOutput) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child must not hold the read end open.
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end so read sees end of file once the child closes its stdout;
  // otherwise the loop would run until the deadline.
  close(out[1]);
  std::string text;
  if (err == 0) {
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t k = read(out[0], buf, sizeof buf);
      if (k <= 0) break;
      text.append(buf, static_cast<size_t>(k));
    }
  }
  close(out[0]);
  if (err != 0) return -1;
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  // A child still running after the wait is killed and then reaped, so no zombie stays behind.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  if (pOutput) *pOutput = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// chmod after writing sets the exact mode, whatever umask applied when the file was created.
void Write(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// A completed TCP connect on loopback is Spawn's sign that cupsd is listening.
bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// CUPS_SERVER selects the server. PRINTER and LPDEST are cleared so the default printer comes from
// the server, not from the environment.
void UsePrintServer(const std::string &sServer) {
  setenv("CUPS_SERVER", sServer.c_str(), 1);
  unsetenv("PRINTER");
  unsetenv("LPDEST");
  cupsSetServer(nullptr);  // the client library reads the environment again
}

TPrivateCupsd::TPrivateCupsd() {
  // mkdtemp fills in the X's in place, so tmpl then holds the path of the created folder.
  char tmpl[] = "/tmp/vqxcups-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  // The server refuses folders and programs that others may change; the backend's user must
  // reach the output folder.
  chmod(dir_.c_str(), 0755);
  for (const char *sub : {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend", "out"})
    fs::create_directory(dir_ + "/" + sub);
  chmod((dir_ + "/spool/tmp").c_str(), 01777);
  // As root, cups-files.conf runs the server as lp, so out is handed to lp; otherwise everyone may
  // write to out.
  const bool root = geteuid() == 0;
  if (root)
    if (const passwd *lp = getpwnam("lp")) chown((dir_ + "/out").c_str(), lp->pw_uid, lp->pw_gid);
  if (!root) chmod((dir_ + "/out").c_str(), 0777);
  // ServerBin is dir_/bin, so the system's daemon helpers are linked in, while backend holds only
  // sheetcopy.
  fs::create_symlink("/usr/lib/cups/daemon", dir_ + "/bin/daemon");
  const std::string backend = dir_ + "/bin/backend/sheetcopy";
  fs::copy_file(std::string(VQX_SOURCE_DIR) + "/tests/cups/sheetcopy", backend);
  chmod(backend.c_str(), 0755);

  // The port is chosen once, so Restart listens on the same address and Server() stays valid.
  port_ = testsupport::FreePort(true);
  Write(dir_ + "/conf/cupsd.conf",
        "Listen 127.0.0.1:" + std::to_string(port_) +
            "\nBrowsing Off\nBrowseLocalProtocols none\nWebInterface No\nDefaultAuthType None\nLogLevel warn\n"
            "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n",
        0644);
  Write(dir_ + "/conf/cups-files.conf",
        std::string(root ? "User lp\nGroup lp\nSystemGroup root\n" : "") + "ServerRoot " + dir_ + "/conf\nServerBin " +
            dir_ + "/bin\nDataDir /usr/share/cups\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ +
            "/spool/tmp\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ + "/state\nAccessLog " + dir_ +
            "/log/access_log\nErrorLog " + dir_ + "/log/error_log\nPageLog " + dir_ +
            "/log/page_log\nPrintcap " + dir_ + "/state/printcap\nFileDevice No\n",
        0644);

  // A failed Spawn has already set error_. The queue is created (-E enables it) and made the
  // default only on a running server; if either step fails, the server's error log is quoted.
  if (!Spawn()) return;
  UsePrintServer(Server());
  if (!Admin({"-p", kQueue, "-E", "-v", "sheetcopy:" + dir_ + "/out"}) || !Admin({"-d", kQueue}))
    error_ = "queue not set up: " + testsupport::ReadFile(dir_ + "/log/error_log");
}

// -f keeps cupsd in the foreground, so pid_ is the server itself, which Stop and the tests'
// signals act on. Readiness is checked up to 250 times, 20 ms apart. A child that ends early is
// reaped and its log returned. A server that never listens keeps its pid_, so Stop still ends it.
bool TPrivateCupsd::Spawn() {
  const std::string conf = dir_ + "/conf/cupsd.conf", files = dir_ + "/conf/cups-files.conf";
  char *argv[] = {const_cast<char *>("/usr/sbin/cupsd"), const_cast<char *>("-f"), const_cast<char *>("-c"),
                  const_cast<char *>(conf.c_str()), const_cast<char *>("-s"), const_cast<char *>(files.c_str()),
                  nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int err = posix_spawn(&pid_, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    pid_ = -1;
    error_ = "cupsd could not be started";
    return false;
  }
  bool up = false;
  for (int i = 0; i < 250 && !up; ++i) {  // at most 5 s
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "cupsd ended at start: " + testsupport::ReadFile(dir_ + "/log/error_log");
      return false;
    }
    up = CanConnect(port_);
    if (!up) usleep(20000);
  }
  if (!up) {
    error_ = "cupsd does not listen";
    return false;
  }
  return true;
}

// Stop resets pid_ before Spawn, which reuses the same folder, configuration and port.
bool TPrivateCupsd::Restart() {
  Stop();
  return Spawn();
}

TPrivateCupsd::~TPrivateCupsd() {
  Stop();
  if (!dir_.empty() && !std::getenv("VQX_KEEP_TEST_FOLDER")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// SIGTERM comes first, with up to 5 s to exit, then SIGKILL and a blocking wait. pid_ becomes -1
// in every case, so a second Stop does nothing.
void TPrivateCupsd::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {  // at most 5 s
      gone = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) usleep(20000);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
}

std::string TPrivateCupsd::Server() const { return "127.0.0.1:" + std::to_string(port_); }

// New queues use the same backend and out folder, so Jobs sees the jobs of every queue. The
// default is changed only when asked and only after the queue exists.
bool TPrivateCupsd::AddQueue(const std::string &sName, bool bDefault) {
  return Admin({"-p", sName, "-E", "-v", "sheetcopy:" + dir_ + "/out"}) &&
         (!bDefault || Admin({"-d", sName}));
}

// -h Server() aims lpadmin at this cupsd whatever the environment holds; success means exit status
// 0.
bool TPrivateCupsd::Admin(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"lpadmin", "-h", Server()};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(all) == 0;
}

bool TPrivateCupsd::RemoveQueue() { return Admin({"-x", kQueue}); }

// Polls out every 50 ms until at least iCount job PDFs exist or iWaitMs passes, then returns
// whatever is there, so the result can hold fewer or more than iCount jobs. Jobs are sorted by
// their numeric id, so job-10 follows job-9 even though its name sorts before it.
std::vector<TPrivateCupsd::tJob> TPrivateCupsd::Jobs(size_t iCount, int iWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
  for (;;) {
    std::vector<std::pair<int, tJob>> jobs;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir_ + "/out", ec)) {
      const std::string name = e.path().filename().string();
      // rfind with position 0 is a prefix test.
      if (name.rfind("job-", 0) != 0 || e.path().extension() != ".pdf") continue;
      const int id = std::atoi(name.c_str() + 4);
      const std::string stem = dir_ + "/out/job-" + std::to_string(id);
      jobs.push_back({id, {testsupport::ReadFile(stem + ".title"), stem + ".pdf"}});
    }
    if (jobs.size() >= iCount || std::chrono::steady_clock::now() >= deadline) {
      std::sort(jobs.begin(), jobs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
      std::vector<tJob> out;
      for (auto &j : jobs) out.push_back(std::move(j.second));
      return out;
    }
    usleep(50000);
  }
}

}  // namespace sheettest
