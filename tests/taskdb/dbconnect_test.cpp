/*
 * Tests the database access layer that every program goes through. They cover the result codes
 * ExecSQL and RecordCount leave in a tRC, bound parameters, lock conflicts and lock timeouts,
 * failed or hung connections and the exception reports they leave, and the connection count that
 * tDBComponents raises and FreeDB lowers. Each test runs on the TaskDBTest fixture, which provides
 * a fresh database at path_, a fake clock clock_ and the reports written so far. RawDB opens a
 * separate connection to see only what has been committed.
 */
#include "taskdb/dbconnect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dbfixture.h"
#include "support.h"
#include "taskdb/pages.h"
#include "taskdb/reftables.h"
#include "taskdb/tasks.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

using dbtest::RawDB;
using testsupport::ProgramFolder;

namespace {

// Adds nothing to the fixture.
class Statements : public dbtest::TaskDBTest {};

// Builds literal SQL, so inserting the same id twice breaks the key.
std::string Insert(int id) { return "INSERT INTO Members (ID, Name) VALUES (" + std::to_string(id) + ", 'x')"; }

}  // namespace

// Code starts at 77 to show that ExecSQL leaves it alone. Empty SQL gives -1, and the connection
// count is back at 0 afterwards.
TEST_F(Statements, ExecSQLResultCodes) {
  tRC rc;
  rc.Code = 77;
  ExecSQL("", {}, "T", rc);
  EXPECT_EQ(-1, rc.AsInt);
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load());

  ExecSQL(Insert(1), {}, "T", rc);
  EXPECT_EQ(0, rc.AsInt);
  EXPECT_EQ("", rc.AsStr);
  EXPECT_EQ(0, rc.Count);
  EXPECT_EQ(77, rc.Code);  // not changed
  EXPECT_EQ("1", RawDB(path_).Scalar("SELECT COUNT(*) FROM Members"));

  // A duplicate key gives -47 with no report. Malformed SQL gives -99 and exactly one report
  // holding the statement and its notes.
  ExecSQL(Insert(1), {}, "T", rc);
  EXPECT_EQ(-47, rc.AsInt);
  EXPECT_TRUE(ExceptionReports().empty()) << "a key violation is expected and not reported";

  ExecSQL("INSERT INTO Members VALUES (", {}, "T", rc);
  EXPECT_EQ(-99, rc.AsInt);
  ASSERT_EQ(1u, ExceptionReports().size());
  const std::string report = AllReports();
  EXPECT_NE(std::string::npos, report.find("<SQL>INSERT INTO Members VALUES (</SQL>"));
  EXPECT_NE(std::string::npos, report.find("<Notes>Refer Count for no of Reties. QueryWrite.UpdatesPendingFalse D="));
}

// The name holds quotes and a second statement. Because it is bound as a parameter, it is stored
// exactly as given and the table survives.
TEST_F(Statements, ExecSQLBindsEveryValue) {
  tRC rc;
  const std::string name = "O'Neil\"; DELETE FROM Members; --";
  ExecSQL("INSERT INTO Members (ID, Name) VALUES (?, ?)", {fb::Value::Integer(5), fb::Value::Text(name)},
          "T", rc);
  ASSERT_EQ(0, rc.AsInt);
  EXPECT_EQ(name, RawDB(path_).Scalar("SELECT Name FROM Members WHERE ID = 5"));
}

// Another connection holds an uncommitted update of the same row and commits it after 300 ms,
// while ExecSQL waits on the lock. The waiting update then ends with -9 and no report, and the row
// keeps "B".
TEST_F(Statements, AWriteThatMeetsAConcurrentUpdateIsADeadlock) {
  RawDB other(path_);
  other.Exec(Insert(1));
  fb::Transaction open;
  open.Start(other.Db(), fb::TransactionParams{true, true, true, 10});
  fb::Query upd;
  upd.SetTransaction(&open);
  upd.SQL = "UPDATE Members SET Name = 'B' WHERE ID = 1";
  upd.ExecSQL();
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    upd.Close();
    open.Commit();
  });
  tRC rc;
  ExecSQL("UPDATE Members SET Name = 'C' WHERE ID = 1", {}, "T", rc);
  committer.join();
  EXPECT_EQ(-9, rc.AsInt);
  EXPECT_TRUE(ExceptionReports().empty());
  EXPECT_EQ("B", other.Scalar("SELECT Name FROM Members WHERE ID = 1"));
}

// With a 2 s lock timeout and a holder that never commits, ExecSQL must give -9 well inside 10 s.
// After the rollback the row still reads "x".
TEST_F(Statements, ABlockedWriteEndsAtTheLockTimeOut) {
  SetDBLockTimeoutSec(2);
  RawDB other(path_);
  other.Exec(Insert(1));
  fb::Transaction open;  // never committed while the write waits
  open.Start(other.Db(), fb::TransactionParams{true, true, true, 10});
  fb::Query upd;
  upd.SetTransaction(&open);
  upd.SQL = "UPDATE Members SET Name = 'B' WHERE ID = 1";
  upd.ExecSQL();
  const auto t0 = std::chrono::steady_clock::now();
  tRC rc;
  ExecSQL("UPDATE Members SET Name = 'C' WHERE ID = 1", {}, "T", rc);
  EXPECT_EQ(-9, rc.AsInt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  upd.Close();
  open.Rollback();
  EXPECT_EQ("x", other.Scalar("SELECT Name FROM Members WHERE ID = 1"));
}

// RecordCount reads the column named RESULT into both AsInt and Count. A query that names its
// column N gives AsInt 0, Code -99 and one report.
TEST_F(Statements, RecordCount) {
  RawDB raw(path_);
  raw.Exec("INSERT INTO Suburbs (Name) VALUES ('A')");
  raw.Exec("INSERT INTO Suburbs (Name) VALUES ('B')");
  tRC rc;
  RecordCount("SELECT COUNT(*) AS RESULT FROM Suburbs", {}, "T", rc);
  EXPECT_EQ(2, rc.AsInt);
  EXPECT_EQ(2, rc.Count);
  EXPECT_EQ(0, rc.Code);
  RecordCount("SELECT COUNT(*) AS RESULT FROM Suburbs WHERE Name=?", {fb::Value::Text("B")}, "T", rc);
  EXPECT_EQ(1, rc.Count);
  RecordCount("SELECT COUNT(*) AS N FROM Suburbs", {}, "T", rc);
  EXPECT_EQ(0, rc.AsInt);
  EXPECT_EQ(-99, rc.Code);
  EXPECT_EQ(1u, ExceptionReports().size());
}

// TraceCondition(71069, 300) writes "71069.300=71069.300 ". Because the comparison is always true,
// adding it to a WHERE clause changes no result.
TEST_F(Statements, TheTraceConditionIsAnAlwaysTrueComparison) {
  EXPECT_EQ("71069.300=71069.300 ", TraceCondition(71069, 300));
  EXPECT_EQ("71014.870=71014.870 ", TraceCondition(71014, 870));
  tRC rc;
  RecordCount("SELECT COUNT(*) AS RESULT FROM Members WHERE " + TraceCondition(71008, 300), {}, "T", rc);
  EXPECT_EQ(0, rc.Code);
}

// The password carries a marker. The read, the write and the statement all fail, and no report
// file or syslog line may contain the marker.
TEST_F(Statements, AFailedConnectionIsReportedWithoutThePassword) {
  gORQSettings.Update([](tORQSettings &s) {
    s.DBPath = testsupport::ProgramFolder() + "missing.fdb";
    s.DBPassword = tSecretText("s3cr3t-marker");
  });
  tDBComponents DB("Caller:1");
  EXPECT_EQ(nullptr, InitReadTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1"));
  const std::string report = AllReports();
  EXPECT_NE(std::string::npos,
            report.find("<Notes>Database.DatabaseName=" + ProgramFolder() + "missing.fdb gORQSettings.DBPath=" +
                        ProgramFolder() +
                        "missing.fdb. Try restarting the \"Firebird Server - DefaultInstance\" service</Notes>"));
  clock_->AdvanceMs(1000);  // each report in a file of its own
  EXPECT_EQ(nullptr, InitWriteTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1"));
  clock_->AdvanceMs(1000);
  tRC rc;
  ExecSQL(Insert(1), {}, "Caller:1", rc);
  EXPECT_EQ(-99, rc.AsInt);
  for (const auto &name : ExceptionReports())
    EXPECT_EQ(std::string::npos, testsupport::ReadFile(ProgramFolder() + name).find("s3cr3t-marker")) << name;
  for (const auto &line : testsupport::SyslogLines())
    EXPECT_EQ(std::string::npos, line.Line.find("s3cr3t-marker"));
}

// The way every program reaches the database: with a server that has hung, the connection fails
// after its time limit (shortened here) with one exception report naming the database.
TEST_F(Statements, AHungServerFailsTheConnectionAtItsTimeLimitWithOneReport) {
  // The server accepts the connection but never answers. With the limit cut to 2 s, the failure
  // must come between 1.5 s and 5 s. The default limit is put back at the end for later tests.
  dbtest::SilentServer server;
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(DBConnectTimeoutSec(), fb::kConnectTimeoutSec);
  SetDBConnectTimeoutSec(2);
  const std::string db = server.ConnectionString();
  gORQSettings.Update([&](tORQSettings &s) { s.DBPath = db; });
  tDBComponents DB("Caller:1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, InitReadTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_GE(ms, 1500);
  EXPECT_LE(ms, 5000);
  ASSERT_EQ(1u, ExceptionReports().size());
  EXPECT_NE(std::string::npos,
            AllReports().find(
                "<Notes>Database.DatabaseName=" + db + " gORQSettings.DBPath=" + db +
                ". Try restarting the \"Firebird Server - DefaultInstance\" service</Notes>"));
  EXPECT_TRUE(FreeDB(DB, "Caller:1"));
  SetDBConnectTimeoutSec(fb::kConnectTimeoutSec);
}

// An empty path never connects, yet it leaves one report, and FreeDB still returns true with the
// count at 0.
TEST_F(Statements, AnEmptyPathNeverConnects) {
  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });
  tDBComponents DB("Caller:1");
  EXPECT_EQ(nullptr, InitReadTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1"));
  EXPECT_FALSE(DB.Database->Connected());
  EXPECT_EQ(1u, ExceptionReports().size());
  EXPECT_TRUE(FreeDB(DB, "Caller:1"));
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load());
}

// Building the set raises the count to 1. FreeDB commits the insert, clears Database and lowers
// the count, and the destructor then does not lower it a second time. The second set is never
// passed to FreeDB, so its destructor does the freeing and the counting down.
TEST_F(Statements, FreeDBCommitsFreesAndCountsOnce) {
  {
    tDBComponents DB("Caller:1");
    EXPECT_EQ(1, gGlobalSettings.DBConnections.load());
    fb::Transaction *tra = InitWriteTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1");
    ASSERT_NE(nullptr, tra);
    DB.Query->SetTransaction(tra);
    DB.Query->SQL = Insert(3);
    DB.Query->ExecSQL();
    EXPECT_EQ("0", RawDB(path_).Scalar("SELECT COUNT(*) FROM Members")) << "visible before the commit";
    EXPECT_TRUE(FreeDB(DB, "Caller:1"));
    EXPECT_EQ(nullptr, DB.Database);
    EXPECT_EQ(0, gGlobalSettings.DBConnections.load());
    EXPECT_EQ("1", RawDB(path_).Scalar("SELECT COUNT(*) FROM Members"));
  }  // the set ends here without a second FreeDB
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load());
  {
    tDBComponents DB("Caller:2");  // left without FreeDB: freed and counted down all the same
    ASSERT_NE(nullptr, InitReadTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:2"));
  }
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load());
}

// The count is forced to 0, so FreeDB lowers it to -1 and writes the file with the time and the
// caller. The second round changes the count in the same way but leaves the file as it was. The
// count is reset so that later tests start from 0.
TEST_F(Statements, ACountBelowZeroWritesTheDiagnosticFileOnce) {
  const std::string file = ProgramFolder() + "D!Pelvane-ORQLib.FreeDB.TXT";
  {
    tDBComponents DB("First:10");
    gGlobalSettings.DBConnections = 0;
    FreeDB(DB, "First:10");
  }
  EXPECT_EQ(-1, gGlobalSettings.DBConnections.load());
  EXPECT_EQ("28/06/2023 14:00:00 CallingFunction=First:10", testsupport::ReadFile(file));
  clock_->AdvanceMs(60000);
  {
    tDBComponents DB("Second:20");
    FreeDB(DB, "Second:20");
  }
  EXPECT_EQ(-1, gGlobalSettings.DBConnections.load());  // raised to 0, lowered to -1 again
  EXPECT_EQ("28/06/2023 14:00:00 CallingFunction=First:10", testsupport::ReadFile(file));
  gGlobalSettings.DBConnections = 0;
}

// Any start below 150000 ms ends at exactly 150000. A start at or above that mark leaves the clock
// where it was, as 3600000 shows. Each round must also take less than 5 s of real time.
TEST_F(Statements, TheFirstAccessWaitsForUptimeOnTheClock) {
  // The wait sleeps on the Env's clock: the fake one moves on at each sleep, so the wait ends at
  // 150 s of uptime without a real pause.
  const struct {
    int64_t start, after;
  } cases[] = {{0, 150000}, {60000, 150000}, {149990, 150000}, {150000, 150000}, {3600000, 3600000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    clock_->SetTicks(c.start);
    tDBComponents DB("Caller:1");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(nullptr, InitReadTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(c.after, clock_->TickMs());
  }
}

// The path is cleared after the insert, so FreeDB commits nothing and returns false, and the row
// never appears.
TEST_F(Statements, AnUncommittedWriteIsUndoneAndSaidSo) {
  tDBComponents DB("Caller:1");
  fb::Transaction *tra = InitWriteTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1");
  ASSERT_NE(nullptr, tra);
  DB.Query->SetTransaction(tra);
  DB.Query->SQL = Insert(4);
  DB.Query->ExecSQL();
  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });  // FreeDB commits nothing then
  EXPECT_FALSE(FreeDB(DB, "Caller:1"));
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load());
  EXPECT_EQ("0", RawDB(path_).Scalar("SELECT COUNT(*) FROM Members"));
}

// With Counted false the destructor frees the set without lowering the count, so the count stays
// at 1. exchange reads it and resets it to 0 in one step.
TEST_F(Statements, ASetWhoseCountWasNotRaisedIsFreedInOrder) {
  {
    tDBComponents DB("Caller:1");
    fb::Transaction *tra = InitReadTransaction(DB.Transaction.get(), DB.Database.get(), "Caller:1");
    ASSERT_NE(nullptr, tra);
    DB.Query->SetTransaction(tra);
    DB.Query->SQL = "SELECT * FROM Members";
    DB.Query->Open();
    DB.Counted = false;  // as when IncDBConnections failed
  }  // an open query, a running transaction and a connection: freed without a crash
  EXPECT_EQ(1, gGlobalSettings.DBConnections.exchange(0)) << "nothing lowered what was not raised";
  EXPECT_EQ("0", RawDB(path_).Scalar("SELECT COUNT(*) FROM Members"));
}

// Syslog is cleared before each call, so exactly one record with ID 5003 must come from that call
// alone. The connection count must also end at 0 every time.
TEST_F(Statements, AMissingDatabaseGivesOneReportForOneFailedCall) {
  gORQSettings.Update([](tORQSettings &s) { s.DBPath = testsupport::ProgramFolder() + "missing.fdb"; });
  const struct {
    const char *name;
    std::function<void()> call;
  } calls[] = {
      {"suburbs", [] { tRC rc; LoadSuburbArrayFromFDB("T:1", rc); EXPECT_EQ(-99, rc.Code); }},
      {"units", [] { tRC rc; LoadORQUnitsArrayFromFDB("T:1", rc); EXPECT_EQ(-1, rc.AsInt); }},
      {"members", [] { EXPECT_TRUE(LoadMemberArrayFromFDB("QHB", "Name", "T", "T:1").empty()); }},
      {"cards", [] { EXPECT_EQ(-1, LoadTCardArrayFromFDB()); }},
      {"ropes", [] { EXPECT_EQ(-1, LoadRopeArrayFromFDB()); }},
      {"location tokens", [] { EXPECT_EQ(-1, LoadLocationTokensFromFDB()); }},
      {"task", [] { tTaskRec t, r; t.ID = 1; LoadTaskFromFDB(t, "T:1", r); EXPECT_EQ(-99, r.RC.AsInt); }},
      {"count", [] { tRC rc; RecordCount("SELECT COUNT(*) AS RESULT FROM Members", {}, "T:1", rc); EXPECT_EQ(-99, rc.Code); }},
      {"statement", [] { tRC rc; ExecSQL(Insert(1), {}, "T:1", rc); EXPECT_EQ(-99, rc.AsInt); }},
      {"page save", [] { tGRNPageRec p; p.ID = 1; tRC rc; SaveGRNPageToFDB(p, "T:1", rc); EXPECT_EQ(-99, rc.AsInt); }},
  };
  for (const auto &c : calls) {
    testsupport::ClearSyslog();
    c.call();
    int reports = 0;
    for (const auto &l : testsupport::SyslogLines()) reports += l.Rec.ID == 5003;
    EXPECT_EQ(1, reports) << c.name;
    EXPECT_EQ(0, gGlobalSettings.DBConnections.load()) << c.name;
  }
}
