/*
 * Builds the ground for the task database tests: a database made from db/schema.sql, either as a
 * file or through the test process's server, and a RawDB connection for arranging and checking
 * rows outside the code under test. The TaskDBTest fixture points gORQSettings at that database
 * and fakes the clock. Child runs another program on pipes so that a test can step it line by
 * line, and SilentServer is a loopback listener that accepts connections and never replies. SetUp
 * must run before the routines under test, since they read the database path and account from
 * gORQSettings, and TearDown expects DBConnections back at zero.
 */
#include "dbfixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fbserver.h"
#include "platform/fs.h"
#include "support.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

namespace fb = platform::fb;

namespace dbtest {

// The database is created first, then attached through a RawDB of its own to run the schema
// script; returning the argument lets both Create functions pass it straight on.
std::string MakeTaskDatabase(const std::string &sPath) {
  fb::Database::Create(sPath, testsupport::DatabaseUser(), testsupport::DatabasePassword());
  RawDB raw(sPath);
  fb::ExecuteScript(raw.Db(), testsupport::ReadFile(std::string(VQX_SOURCE_DIR) + "/db/schema.sql"));
  return sPath;
}

std::string CreateTaskDatabase(const std::string &sName) {
  return MakeTaskDatabase(testsupport::ProgramFolder() + sName);
}

std::string CreateServedTaskDatabase(const std::string &sName) {
  // DatabaseServerPath turns the file path into a connection string through this process's server,
  // so the same schema lands in a database that several processes can attach at once.
  return MakeTaskDatabase(testsupport::DatabaseServerPath(testsupport::ProgramFolder() + sName));
}

RawDB::RawDB(const std::string &sPath) {
  db_.DatabaseName = sPath;
  db_.UserName = testsupport::DatabaseUser();
  db_.Password = testsupport::DatabasePassword();
  db_.Connect();
}

// Each call is a transaction of its own with the flags WriteParams uses in the tests and a timeout
// of 10, committed at once, so its rows are visible to every later connection.
void RawDB::Exec(const std::string &sSQL, const fb::Params &params) {
  fb::Transaction tra;
  tra.Start(db_, fb::TransactionParams{true, true, true, 10});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = sSQL;
  q.Params = params;
  q.ExecSQL();
  q.Close();
  tra.Commit();
}

std::string RawDB::Scalar(const std::string &sSQL, const fb::Params &params) {
  fb::Transaction tra;
  tra.Start(db_, fb::TransactionParams{false, true, true, 10});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = sSQL;
  q.Params = params;
  q.Open();
  // A query without rows gives "" rather than an error; only the first row's first column is read.
  std::string s = q.Eof() ? std::string() : q.FieldByIndex(0).AsString();
  return s;
}


void TaskDBTest::SetUp() {
  gGlobalSettings.SelfName = "Pelvane";
  gGlobalSettings.HostName = "BASE1";
  // Resetting the count here lets TearDown's check see only this test's connections.
  gGlobalSettings.DBConnections = 0;
  gGlobalSettings.CallDelta = 0;
  clock_ = &testsupport::Env().Clock();
  // The second value, 3600000 ms, is the hour the fake machine has been up.
  clock_->Set(EncodeDateTime(2023, 6, 28, 14, 0, 0), 3600000);
  path_ = CreateTaskDatabase();
  gORQSettings.Update([&](tORQSettings &s) {
    s.DBPath = path_;
    s.DBUserName = testsupport::DatabaseUser();
    s.DBPassword = tSecretText(testsupport::DatabasePassword());
  });
  // Clearing the syslog lets a test look only at the lines its own calls posted.
  testsupport::ClearSyslog();
}

void TaskDBTest::ServeDatabase() {
  path_ = CreateServedTaskDatabase();
  // Only the path changes; the account set in SetUp serves the new database too.
  gORQSettings.Update([&](tORQSettings &s) { s.DBPath = path_; });
}

void TaskDBTest::TearDown() {
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load()) << "a component set was left open";
  gORQSettings.Reset();
}

std::vector<std::string> TaskDBTest::ExceptionReports() {
  return platform::ListByPattern(testsupport::ProgramFolder(), "E!*");
}

std::string TaskDBTest::AllReports() {
  std::string all;
  for (const auto &name : ExceptionReports()) all += testsupport::ReadFile(testsupport::ProgramFolder() + name);
  return all;
}

void Child::Start(const std::vector<std::string> &args) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(0, pipe(toChild));
  ASSERT_EQ(0, pipe(fromChild));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, toChild's read end becomes stdin and fromChild's write end stdout; the parent's
  // two ends are closed there so the child holds no copy of them.
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&fa, toChild[1]);
  posix_spawn_file_actions_addclose(&fa, fromChild[0]);
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // argv[0] is taken as a path, not searched on PATH; on failure ASSERT_EQ returns from Start at
  // once.
  ASSERT_EQ(0, posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends so that ReadLine sees end of output once the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  in = toChild[1];
  out = fromChild[0];
}

std::string Child::ReadLine(int iTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  // Reads in chunks until a newline is buffered; with "ready\n3" buffered it returns "ready" and
  // keeps "3" for the next call.
  while (buffered.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{out, POLLIN, 0};
    // The time left is recomputed each round, so many partial reads still end at the one deadline.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "(no answer)";
    char buf[256];
    const ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) return "(closed)";
    buffered.append(buf, static_cast<size_t>(n));
  }
  const size_t nl = buffered.find('\n');
  std::string line = buffered.substr(0, nl);
  buffered.erase(0, nl + 1);
  return line;
}

void Child::WriteLine(const std::string &s) {
  const std::string l = s + "\n";
  ASSERT_EQ(static_cast<ssize_t>(l.size()), write(in, l.data(), l.size()));
}

int Child::Wait() {
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  in = out = -1;
  int status = 0;
  // A normal exit returns its code, a signal -1, and a child killed after 3000 rounds of 10 ms
  // gives -2.
  for (int i = 0; i < 3000; ++i) {  // at most 30 s
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

SilentServer::SilentServer() {
  // Binding the zeroed address's port 0 lets the kernel pick a free loopback port, which
  // getsockname then reads back.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Any failing step leaves port_ at 0, so Listening() is false and no thread starts.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    std::vector<int> held;
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The 100 ms poll limit and the wake pipe let the destructor end the loop with one byte.
      if (poll(p, 2, 100) < 0 || (p[1].revents & POLLIN)) break;
      if (!(p[0].revents & POLLIN)) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Accepted sockets stay open until the loop ends, so a client waits for a reply rather than
      // seeing the connection closed.
      held.push_back(c);
      ++accepted_;
    }
    for (const int c : held) close(c);
  });
}

SilentServer::~SilentServer() {
  // Joining the thread before closing fd_ and the pipe keeps it from polling closed descriptors.
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  for (const int fd : {fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::string SilentServer::ConnectionString() const {
  return "127.0.0.1/" + std::to_string(port_) + ":/x.fdb";
}

}  // namespace dbtest
