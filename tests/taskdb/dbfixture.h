// Test ground of the task database tests: a fresh database file made from db/schema.sql in the
// test's program folder, a raw connection for setting up rows and looking at them, a test base
// with the settings and clock the database routines need, and a second process on the same file.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/firebird.h"

using namespace vqx;

namespace dbtest {

// Makes the database sConnection names (a file or a connection string) from db/schema.sql with
// the test process's account; returns sConnection.
std::string MakeTaskDatabase(const std::string &sConnection);
// Creates <program folder>/<sName> from db/schema.sql and returns its full path.
std::string CreateTaskDatabase(const std::string &sName = "ORQ.FDB");
// The same through this test process's database server; returns the connection string
// "127.0.0.1/<port>:<path>". Several processes share a database this way.
std::string CreateServedTaskDatabase(const std::string &sName = "ORQ-Served.FDB");

// A connection of its own, for arranging and checking rows.
class RawDB {
public:
  explicit RawDB(const std::string &sPath);
  // Runs one statement with parameters and commits it.
  void Exec(const std::string &sSQL, const platform::fb::Params &params = {});
  // The first column of the first row as text ("" when there is no row).
  std::string Scalar(const std::string &sSQL, const platform::fb::Params &params = {});
  platform::fb::Database &Db() { return db_; }

private:
  platform::fb::Database db_;
};

// A test with a fresh task database: gORQSettings.DBPath names it, the clock is a fake one whose
// machine has been up for an hour, and every test ends with no database component set open.
class TaskDBTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Moves the test to a fresh database reached through the test process's database server
  // (path_ and gORQSettings.DBPath become its connection string).
  void ServeDatabase();
  // Names of "E!" exception reports in the program folder.
  static std::vector<std::string> ExceptionReports();
  // Every exception report's text, joined.
  static std::string AllReports();

  std::string path_;
  platform::FakeClock *clock_ = nullptr;  // the fake Env's clock
};

// A child process with its input and output on pipes (a second program on the same database).
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buffered;

  void Start(const std::vector<std::string> &args);
  // One line of the child's output, waiting at most iTimeoutMs.
  std::string ReadLine(int iTimeoutMs);
  void WriteLine(const std::string &s);
  // Closes the pipes and waits (at most 30 s) for the exit code; a child still running is killed.
  int Wait();
};

// A database server that has hung: a listener on loopback that takes every connection and never
// says a word, until it goes.
class SilentServer {
public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer &) = delete;
  SilentServer &operator=(const SilentServer &) = delete;
  bool Listening() const { return port_ > 0; }
  // "127.0.0.1/<port>:/x.fdb": a database on this server.
  std::string ConnectionString() const;
  int Accepted() const { return accepted_.load(); }

private:
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace dbtest
