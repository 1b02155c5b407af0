/*
 * Tests the platform::fb client against a fresh task database made in each test's SetUp. The tests
 * cover the embedded engine's folder and character sets, one process at a time on an embedded
 * file, parameters bound byte for byte, typed reads by column name, error codes and texts, the
 * connect time limit against a server that never answers, lock waits ending in deadlock codes, and
 * two processes sharing a served database. The second process is the fb_peer program, driven
 * through dbtest::Child: it prints "ready" after adding member 2 and prints the member count once
 * it gets a line on its input.
 */
#include "platform/firebird.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dbfixture.h"
#include "fbserver.h"
#include "support.h"

using namespace vqx;

namespace fb = platform::fb;
using dbtest::RawDB;

namespace {

// Unlike TaskDBTest, this fixture leaves gORQSettings and the clock alone; the tests drive the
// client objects directly.
class FirebirdClient : public ::testing::Test {
protected:
  void SetUp() override { path_ = dbtest::CreateTaskDatabase(); }
  std::string path_;
};

// The same flags RawDB::Exec uses, with a lock timeout that defaults to 10 and that the
// blocked-write test lowers to 3.
fb::TransactionParams WriteParams(int iTimeout = 10) { return {true, true, true, iTimeout}; }

}  // namespace

TEST_F(FirebirdClient, TheEmbeddedRootHoldsWhatTheEngineLoads) {
  const std::string root = fb::EmbeddedRoot();
  EXPECT_EQ(testsupport::ProgramFolder() + "firebird/", root);
  EXPECT_EQ(testsupport::ProgramFolder() + "firebird/lock/", fb::EmbeddedLockFolder());
  // Searching with a newline on each side matches only a whole line of the config, not a longer or
  // commented one.
  EXPECT_NE(std::string::npos, testsupport::ReadFile(root + "firebird.conf").find("\nServerMode = Super\n"));
  for (const char *part : {"intl/libfbintl.so", "intl/fbintl.conf", "firebird.msg", "plugins/libEngine12.so"})
    EXPECT_TRUE(std::filesystem::exists(root + part)) << part;

  // Character sets other than NONE work: the engine found its character-set module.
  RawDB raw(path_);
  raw.Exec("CREATE TABLE Texts (ID INTEGER, W VARCHAR(10) CHARACTER SET WIN1252, "
           "L VARCHAR(10) CHARACTER SET ISO8859_1)");
  // The explicit length keeps all six bytes, including those above 0x7F, in both columns.
  const std::string text("caf\xE9 \xC0", 6);
  raw.Exec("INSERT INTO Texts VALUES (1, ?, ?)", {fb::Value::Text(text), fb::Value::Text(text)});
  EXPECT_EQ(text, raw.Scalar("SELECT W FROM Texts"));
  EXPECT_EQ(text, raw.Scalar("SELECT L FROM Texts"));
  // The comparison value is the uppercase form, so a count of 1 shows that UPPER handled the high
  // bytes by the column's character set.
  EXPECT_EQ("1", raw.Scalar("SELECT COUNT(*) FROM Texts WHERE UPPER(W) = ?", {fb::Value::Text("CAF\xC9 \xC0")}));

  // Nor does the engine complain about a missing module in its log (where this machine keeps one).
  std::ifstream log("/var/log/firebird/firebird3.0.log");
  // Where the log file does not exist, the stream yields no lines and the loop checks nothing.
  for (std::string line; std::getline(log, line);)
    EXPECT_EQ(std::string::npos, line.find(root)) << line;
}

TEST_F(FirebirdClient, AnEmbeddedDatabaseServesOneProcessAtATime) {
  RawDB mine(path_);
  mine.Exec("INSERT INTO Members (ID, Name) VALUES (1, 'me')");
  // Another program opening the file while this one has it gets the plain answer.
  dbtest::Child refused;
  // The peer gets a program folder of its own, prints "failed: " with the error text, and exits 1,
  // which is what the next two checks expect.
  refused.Start({VQX_FB_PEER, testsupport::MakeFolder("other"), path_});
  EXPECT_EQ(std::string("failed: ") + fb::kDatabaseInUse, refused.ReadLine(60000));
  EXPECT_EQ(1, refused.Wait());
  mine.Exec("INSERT INTO Members (ID, Name) VALUES (3, 'me again')");
  // Disconnecting releases the file so that the second peer can attach it.
  mine.Db().Disconnect();

  // Once this process has let go, the other program works on the file, and this one is refused.
  dbtest::Child peer;
  peer.Start({VQX_FB_PEER, testsupport::MakeFolder("other2"), path_});
  // "ready" means the peer has committed member 2 and still holds its attachment.
  ASSERT_EQ("ready", peer.ReadLine(60000));
  fb::Database second;
  second.DatabaseName = path_;
  second.UserName = "SYSDBA";
  try {
    second.Connect();
    ADD_FAILURE() << "attached a file another process holds";
  } catch (const fb::Error &e) {
    EXPECT_STREQ(fb::kDatabaseInUse, e.what());
    // Both the exact text and the code are checked, so callers can match either.
    EXPECT_TRUE(e.HasCode(fb::kAlreadyOpened));
  }
  peer.WriteLine("go");
  // The peer counts members 1 and 3 from this process and its own member 2, giving 3.
  EXPECT_EQ("3", peer.ReadLine(60000));
  EXPECT_EQ(0, peer.Wait());
  // Nothing was lost on either side.
  EXPECT_EQ("3", RawDB(path_).Scalar("SELECT COUNT(*) FROM Members"));
}

TEST_F(FirebirdClient, BoundTextsArriveByteForByte) {
  RawDB raw(path_);
  // The empty string and the bytes 0x80 and 0xFF are included; the explicit length of 8 keeps the
  // high bytes.
  const std::string tricky[] = {
      "O'Brien's \"shed\"; DROP TABLE TASKS; --",
      "a,b;c|d\te\r\nf",
      std::string("caf\xE9 \x80\xFF", 8),
      "",
  };
  int id = 1;
  for (const std::string &s : tricky) {
    raw.Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, STREET) VALUES (?, ?)",
             {fb::Value::Integer(id), fb::Value::Text(s)});
    EXPECT_EQ(s, raw.Scalar("SELECT STREET FROM GRN_INCIDENT_PAGES WHERE ID = ?", {fb::Value::Integer(id)}));
    ++id;
  }
  // TASKS is empty, so the RIGHT JOIN counts one row per page; 4 shows that TASKS still exists and
  // that each insert added exactly one row.
  EXPECT_EQ("4", raw.Scalar("SELECT COUNT(*) FROM TASKS RIGHT JOIN GRN_INCIDENT_PAGES ON 1=1"));
}

TEST_F(FirebirdClient, TypedReadsNullsAndDates) {
  RawDB raw(path_);
  // The time has 250 ms, which AsDateTime returns but AsString drops, as the two checks below
  // show.
  const double when = EncodeDateTime(2023, 6, 28, 7, 28, 5, 250);
  raw.Exec("INSERT INTO TASKS (ID, StopCall, Geometry_lat, CompletedDateTime, Notes) VALUES (?, ?, ?, ?, ?)",
           {fb::Value::Integer(7), fb::Value::Text(" 42 "), fb::Value::Real(-34.9285),
            fb::Value::DateTime(when), fb::Value::Null()});
  fb::Transaction tra;
  tra.Start(raw.Db(), fb::TransactionParams{});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = "SELECT * FROM TASKS";
  q.Open();
  ASSERT_FALSE(q.Eof());
  // Column names match in any case: "id", "ID", "GEOMETRY_LAT" and "Notes" all resolve.
  EXPECT_EQ(7, q.FieldByName("id").AsInteger());
  EXPECT_EQ("7", q.FieldByName("ID").AsString());
  // The text " 42 " in StopCall reads as 42, so AsInteger ignores the surrounding spaces.
  EXPECT_EQ(42, q.FieldByName("StopCall").AsInteger());
  EXPECT_DOUBLE_EQ(-34.9285, q.FieldByName("GEOMETRY_LAT").AsDouble());
  EXPECT_DOUBLE_EQ(when, q.FieldByName("CompletedDateTime").AsDateTime());
  EXPECT_EQ("2023-06-28 07:28:05", q.FieldByName("CompletedDateTime").AsString());
  EXPECT_TRUE(q.FieldByName("Notes").IsNull());
  EXPECT_EQ("", q.FieldByName("Notes").AsString());
  // NULL date and number columns read as 0 through the typed getters.
  EXPECT_EQ(0, q.FieldByName("ArrivedAtSceneDateTime").AsDateTime());
  EXPECT_EQ(0, q.FieldByName("UnitVehicleKM").AsInteger());
  EXPECT_THROW(q.FieldByName("NoSuchColumn"), fb::Error);
  q.Next();
  EXPECT_TRUE(q.Eof());
  // Once the query is at Eof, any field lookup throws, even for a column that exists.
  EXPECT_THROW(q.FieldByName("ID"), fb::Error);
}

TEST_F(FirebirdClient, TextThatIsNotANumberFailsAsInteger) {
  RawDB raw(path_);
  raw.Exec("INSERT INTO TASKS (ID, StopCall) VALUES (1, 'F')");
  fb::Transaction tra;
  tra.Start(raw.Db(), fb::TransactionParams{});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = "SELECT StopCall FROM TASKS";
  q.Open();
  EXPECT_EQ("F", q.FieldByName("StopCall").AsString());
  // AsInteger throws for text like "F" instead of returning 0.
  EXPECT_THROW(q.FieldByName("StopCall").AsInteger(), fb::Error);
}

TEST_F(FirebirdClient, JoinedColumnsOfTheSameNameAreReachedByTable) {
  RawDB raw(path_);
  raw.Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, ARCHIVED) VALUES (5, 'F')");
  raw.Exec("INSERT INTO TASKS (ID, Archived) VALUES (5, 'T')");
  fb::Transaction tra;
  tra.Start(raw.Db(), fb::TransactionParams{});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = "SELECT * FROM GRN_INCIDENT_PAGES,TASKS WHERE GRN_INCIDENT_PAGES.ID=TASKS.ID";
  q.Open();
  // An unqualified name gives the column of GRN_INCIDENT_PAGES, the table listed first in the FROM
  // clause.
  EXPECT_EQ("F", q.FieldByName("Archived").AsString());
  EXPECT_EQ("F", q.FieldByName("Archived", "GRN_INCIDENT_PAGES").AsString());
  EXPECT_EQ("T", q.FieldByName("Archived", "TASKS").AsString());
}

TEST_F(FirebirdClient, ErrorsCarryTheServersCodeAndText) {
  RawDB raw(path_);
  raw.Exec("INSERT INTO Members (ID) VALUES (1)");
  try {
    raw.Exec("INSERT INTO Members (ID) VALUES (1)");
    FAIL() << "duplicate key accepted";
  } catch (const fb::Error &e) {
    EXPECT_TRUE(e.HasCode(fb::kUniqueKeyViolation));
    EXPECT_NE(std::string::npos, std::string(e.what()).find("violation of PRIMARY"));
  }
  try {
    raw.Exec("INSERT INTO Members (ID) VALUES (?)", {});
    FAIL() << "missing parameter accepted";
  } catch (const fb::Error &e) {
    // A parameter count mismatch carries code 0, so the server code is absent when the client
    // fails before executing.
    EXPECT_EQ(0, e.Code());
  }
  // Open without SetTransaction throws rather than running the query.
  fb::Query q;  // no transaction
  q.SQL = "SELECT * FROM Members";
  EXPECT_THROW(q.Open(), fb::Error);
}

// A database server that takes the connection and never answers: the attach gives up at the
// connection's time limit (not the client's own three minutes) and says why.
TEST_F(FirebirdClient, AServerThatNeverAnswersFailsTheConnectionAtItsTimeLimit) {
  dbtest::SilentServer server;
  ASSERT_TRUE(server.Listening());
  fb::Database db;
  db.DatabaseName = server.ConnectionString();
  db.UserName = testsupport::DatabaseUser();
  db.Password = testsupport::DatabasePassword();
  // The default limit of 10 s is what the 9000 to 13000 ms window below brackets.
  EXPECT_EQ(db.ConnectTimeoutSec, 10);
  const auto start = std::chrono::steady_clock::now();
  std::string sError;
  try {
    db.Connect();
  } catch (const fb::Error &e) {
    sError = e.what();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_FALSE(db.Connected());
  EXPECT_NE(sError.find("connection rejected by remote interface"), std::string::npos) << sError;
  EXPECT_GE(ms, 9000);
  EXPECT_LE(ms, 13000);
  // At least one accepted connection shows that the failure came from the silent reply, not from a
  // refused connect.
  EXPECT_GE(server.Accepted(), 1);
}

TEST_F(FirebirdClient, ABlockedWriteGivesUpAfterItsLockTimeout) {
  RawDB holder(path_);
  RawDB writer(path_);
  holder.Exec("INSERT INTO Members (ID, Name) VALUES (1, 'A')");
  fb::Transaction open;
  // The holder's update stays uncommitted, so row 1 remains locked for the rest of the test.
  open.Start(holder.Db(), WriteParams());
  fb::Query upd;
  upd.SetTransaction(&open);
  upd.SQL = "UPDATE Members SET Name = 'B' WHERE ID = 1";
  upd.ExecSQL();

  fb::Transaction tra;
  // With a 3 s lock timeout, the wait must end between 1.5 s and 10 s.
  tra.Start(writer.Db(), WriteParams(3));
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = "UPDATE Members SET Name = 'C' WHERE ID = 1";
  const auto t0 = std::chrono::steady_clock::now();
  try {
    q.ExecSQL();
    FAIL() << "update through a held lock";
  } catch (const fb::Error &e) {
    // The server reports a wait that timed out as a deadlock on the row.
    EXPECT_TRUE(e.HasCode(fb::kDeadlock)) << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // A reader of the changed row waits the same way and gives up the same way.
  fb::Transaction rtra;
  // A read transaction with a timeout of 1 reaches the same deadlock code on the row the holder
  // changed.
  rtra.Start(writer.Db(), fb::TransactionParams{false, false, true, 1});
  fb::Query r;
  r.SetTransaction(&rtra);
  r.SQL = "SELECT Name FROM Members WHERE ID = 1";
  try {
    r.Open();
    ADD_FAILURE() << "read through a held lock: " << r.FieldByName("Name").AsString();
  } catch (const fb::Error &e) {
    EXPECT_TRUE(e.HasCode(fb::kDeadlock)) << e.what();
  }
}

TEST_F(FirebirdClient, AWriteWaitingOnAnotherThatCommitsIsADeadlock) {
  RawDB holder(path_);
  RawDB writer(path_);
  holder.Exec("INSERT INTO Members (ID, Name) VALUES (1, 'A')");
  fb::Transaction open;
  open.Start(holder.Db(), WriteParams());
  fb::Query upd;
  upd.SetTransaction(&open);
  upd.SQL = "UPDATE Members SET Name = 'B' WHERE ID = 1";
  upd.ExecSQL();
  // The holder commits after 300 ms while the writer waits, so the writer sees the row changed
  // under it rather than its timeout running out.
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    upd.Close();
    open.Commit();
  });
  fb::Transaction tra;
  tra.Start(writer.Db(), WriteParams(10));
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = "UPDATE Members SET Name = 'C' WHERE ID = 1";
  try {
    q.ExecSQL();
    ADD_FAILURE() << "update of a row changed under it";
  } catch (const fb::Error &e) {
    EXPECT_TRUE(e.HasCode(fb::kDeadlock));
  }
  // Joining before the objects go out of scope keeps open and upd alive while the thread uses
  // them.
  committer.join();
}

TEST_F(FirebirdClient, TwoProcessesUseOneDatabaseThroughTheServerAtOnce) {
  // The fixture's embedded file is replaced by a served database, which both processes can attach
  // at once.
  path_ = dbtest::CreateServedTaskDatabase();
  RawDB mine(path_);  // attached first and kept attached while the other process works
  mine.Exec("INSERT INTO Members (ID, Name) VALUES (1, 'me')");
  dbtest::Child peer;
  peer.Start({VQX_FB_PEER, testsupport::ProgramFolder(), path_});
  ASSERT_EQ("ready", peer.ReadLine(60000));
  EXPECT_EQ("peer", mine.Scalar("SELECT Name FROM Members WHERE ID = 2"));
  mine.Exec("INSERT INTO Members (ID, Name) VALUES (3, 'me again')");
  peer.WriteLine("go");
  // Rows 1 and 3 from this process and the peer's row 2 give a count of 3.
  EXPECT_EQ("3", peer.ReadLine(60000));
  EXPECT_EQ(0, peer.Wait());
}
