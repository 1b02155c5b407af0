// The private database server that scripts and tests share a task database through: it listens
// on loopback only, lets in the settings' account alone, and never outlives whoever serves it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "dbfixture.h"
#include "fbserver.h"
#include "support.h"
#include "taskdb/dbconnect.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

namespace fb = platform::fb;

namespace {

// True when pid has ended (gone, or only waiting to be reaped), checked for at most 10 s.
bool Ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t ServerPid() {
  return std::atoi(testsupport::ReadFile(testsupport::ProgramFolder() + "fbserver/firebird.pid").c_str());
}

// A port as the kernel's socket tables write it.
std::string Hex(int iPort) {
  char port[8];
  std::snprintf(port, sizeof port, "%04X", iPort);
  return port;
}

// Local addresses ("hex address:hex port") of the listening TCP sockets on iPort, IPv4 and IPv6.
std::vector<std::string> ListeningOn(int iPort) {
  const std::string port = Hex(iPort);
  std::vector<std::string> found;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream rows(testsupport::ReadFile(table));
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
      std::istringstream cols(row);
      std::string slot, local, remote, state;
      cols >> slot >> local >> remote >> state;
      if (state == "0A" && local.ends_with(":" + port)) found.push_back(local);
    }
  }
  return found;
}

}  // namespace

TEST(DatabaseServer, ListensOnLoopbackOnlyAndLetsInTheSettingsAccountAloneToItsOwnFolder) {
  const int port = testsupport::DatabaseServerPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(std::vector<std::string>{"0100007F:" + Hex(port)}, ListeningOn(port));  // 127.0.0.1

  const std::string db = dbtest::CreateServedTaskDatabase();  // with the test process's account
  EXPECT_EQ("0", dbtest::RawDB(db).Scalar("SELECT COUNT(*) FROM Members"));
  fb::Database wrong;
  wrong.DatabaseName = db;
  wrong.UserName = testsupport::DatabaseUser();
  wrong.Password = testsupport::DatabasePassword() + "x";
  EXPECT_THROW(wrong.Connect(), fb::Error);
  EXPECT_FALSE(wrong.Connected());

  // Databases outside the folder that holds the server's are out of its reach.
  char outside[] = "/tmp/vqxoutside-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(outside));
  EXPECT_THROW(fb::Database::Create(testsupport::DatabaseServerPath(std::string(outside) + "/x.fdb"),
                                    testsupport::DatabaseUser(), testsupport::DatabasePassword()),
               fb::Error);
  EXPECT_NE(0, unlink((std::string(outside) + "/x.fdb").c_str()));
  rmdir(outside);
}

TEST(DatabaseServer, StopsOnRequestAndWhenItsProcessDies) {
  ASSERT_GT(testsupport::DatabaseServerPort(), 0);
  const pid_t first = ServerPid();
  ASSERT_GT(first, 0);
  testsupport::StopDatabaseServer();
  EXPECT_TRUE(Ends(first));

  // A test process that dies without stopping its server takes the server with it.
  int p[2];
  ASSERT_EQ(0, pipe(p));
  const pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    const pid_t served = testsupport::DatabaseServerPort() > 0 ? ServerPid() : 0;
    [[maybe_unused]] auto n = write(p[1], &served, sizeof served);
    kill(getpid(), SIGKILL);
  }
  close(p[1]);
  pid_t served = 0;
  EXPECT_EQ(static_cast<ssize_t>(sizeof served), read(p[0], &served, sizeof served));
  close(p[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GT(served, 0);
  ASSERT_NE(first, served);
  EXPECT_TRUE(Ends(served)) << "the server outlived the process that served it";
}

TEST(DatabaseServer, StopLeavesAProcessThatIsNotTheServerAlone) {
  // A stale pid file that names another process (here this test) kills nothing.
  const std::string dir = testsupport::MakeFolder("stale");
  testsupport::WriteFile(dir + "firebird.pid", std::to_string(getpid()) + "\n");
  const std::string cmd = "bash " VQX_SOURCE_DIR "/scripts/fbserver stop " + dir;
  EXPECT_EQ(0, std::system(cmd.c_str()));
  EXPECT_FALSE(std::ifstream(dir + "firebird.pid").good()) << "the stale pid file is cleared";
}

TEST(DatabaseServer, TheDefaultPathFormReachesTheServer) {
  // "localhost:<folder>ORQ.FDB", the settings file's default, names the server on its standard
  // port; here a private one in a private network.
  const std::string out = testsupport::InPrivateNetwork([] {
    setenv("VQX_DB_PORT", "3050", 1);
    if (testsupport::DatabaseServerPort() != 3050) return std::string("no server");
    testsupport::Env().Clock().Set(EncodeDateTime(2023, 6, 28, 14, 0, 0), 3600000);
    const std::string file = testsupport::ProgramFolder() + "ORQ.FDB";
    const std::string path = "localhost:" + file;
    std::string said;
    try {
      dbtest::MakeTaskDatabase(path);
      gORQSettings.Update([&](tORQSettings &s) {
        s.DBPath = path;
        s.DBUserName = testsupport::DatabaseUser();
        s.DBPassword = tSecretText(testsupport::DatabasePassword());
      });
      tRC rc;
      ExecSQL("INSERT INTO Members (ID, Name) VALUES (1, 'one')", {}, "T:1", rc);
      said += "insert " + std::to_string(rc.AsInt) + "\n";
      dbtest::RawDB raw(path);
      const std::string me = "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION";
      said += raw.Scalar("SELECT TRIM(MON$REMOTE_PROTOCOL) " + me) + "\n";
      said += (raw.Scalar("SELECT MON$SERVER_PID " + me) == std::to_string(ServerPid()) ? "server" : "not the server");
      said += "\n" + raw.Scalar("SELECT COUNT(*) FROM Members") + "\n";
      // While the server has the file open, the embedded engine is refused.
      fb::Database embedded;
      embedded.DatabaseName = file;
      embedded.UserName = testsupport::DatabaseUser();
      try {
        embedded.Connect();
        said += "embedded attached\n";
      } catch (const fb::Error &e) {
        said += std::string(e.what()) + "\n";
      }
    } catch (const std::exception &e) {
      said += std::string("failed: ") + e.what();
    }
    testsupport::StopDatabaseServer();
    return said;
  });
  if (out == "SKIP") GTEST_SKIP() << "no private network namespace on this machine";
  EXPECT_EQ(std::string("insert 0\nTCPv4\nserver\n1\n") + fb::kDatabaseInUse + "\n", out);
}
