/*
 * Each database call here gets its own components, which are used for one statement and then
 * ended. A routine builds a tDBComponents, which raises the shared connection count. It gets a
 * transaction from InitReadTransaction or InitWriteTransaction, runs its statement and passes the
 * set to FreeDB. FreeDB commits or rolls back, frees the query, the transaction and the connection
 * in that order, and lowers the count. A failed start is reported once and yields nullptr; Started
 * turns that into EDBReported so outer handlers skip a second report. ExecSQL and RecordCount turn
 * failures into tRC codes, and the two time-outs are process-wide atomics read at each connection.
 */
#include "taskdb/dbconnect.h"

#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "platform/fs.h"
#include "tasklib/orqlib.h"
#include "tasklib/orqsettings.h"

namespace vqx {

namespace {

// Each time-out is read and written alone and guards no other data, so relaxed atomic order is
// used throughout.
std::atomic<int32_t> gLockTimeoutSec{20};
std::atomic<int32_t> gConnectTimeoutSec{fb::kConnectTimeoutSec};

// The uptime below which the first database access waits (the server may still be starting).
constexpr int64_t kMinUpTimeMs = 150000;
constexpr const char *kTryRestarting =
    ". Try restarting the \"Firebird Server - DefaultInstance\" service";
constexpr const char *kExecSQLNotes = "Refer Count for no of Reties. QueryWrite.UpdatesPending";

// Waits in steps of 10 ms until the machine has been up for kMinUpTimeMs (as the clock seam
// tells); never longer than that time itself.
void WaitForUpTime() {
  // 150000 / 10 gives 15000 steps of 10 ms, so the loop sleeps at most 150 s in all, even when the
  // clock never reaches the mark.
  const int iMaxSteps = static_cast<int>(kMinUpTimeMs / 10);
  for (int i = 0; i < iMaxSteps; ++i) {
    tMachineUpTime up;
    MachineUpTime(up);
    if (up.Ticks >= kMinUpTimeMs) return;
    platform::SleepMs(10);
  }
}

// Points the connection at the database path with the settings' account.
void SetConnectionParams(fb::Database &Database, const tORQSettings &Settings) {
  // Disconnects before setting the parameters, so they are all in place before the next Connect.
  Database.Disconnect();
  Database.DatabaseName = Settings.DBPath;
  Database.UserName = Settings.DBUserName;
  Database.Password = Settings.DBPassword.Reveal();
  Database.SQLDialect = 3;
  Database.ConnectTimeoutSec = DBConnectTimeoutSec();
}

// The two sets differ only in their first two flags; both take the lock time-out that is current
// when the transaction starts.
fb::TransactionParams ReadParams() { return {false, false, true, DBLockTimeoutSec()}; }
fb::TransactionParams WriteParams() { return {true, true, true, DBLockTimeoutSec()}; }

}  // namespace

int32_t DBLockTimeoutSec() { return gLockTimeoutSec.load(std::memory_order_relaxed); }
// A zero or negative value is stored as 1, e.g. 0 or -5 both give a one-second wait.
void SetDBLockTimeoutSec(int32_t iSeconds) {
  gLockTimeoutSec.store(iSeconds > 0 ? iSeconds : 1, std::memory_order_relaxed);
}

int32_t DBConnectTimeoutSec() { return gConnectTimeoutSec.load(std::memory_order_relaxed); }
void SetDBConnectTimeoutSec(int32_t iSeconds) {
  gConnectTimeoutSec.store(iSeconds > 0 ? iSeconds : 1, std::memory_order_relaxed);
}

// Lets a caller chain a failed start straight into its catch block, where AlreadyReported stops a
// second report.
fb::Transaction *Started(fb::Transaction *Transaction) {
  if (!Transaction) throw EDBReported();
  return Transaction;
}

// dynamic_cast tests the dynamic type, so a class derived from EDBReported also counts as
// reported.
bool AlreadyReported(const std::exception &e) { return dynamic_cast<const EDBReported *>(&e) != nullptr; }

// Only fb::Error carries client error codes; any other exception type is never a lock conflict.
bool IsLockConflict(const std::exception &e) {
  const auto *pError = dynamic_cast<const fb::Error *>(&e);
  return pError && (pError->HasCode(fb::kDeadlock) || pError->HasCode(fb::kLockConflict) ||
                    pError->HasCode(fb::kLockTimeout) || pError->HasCode(fb::kUpdateConflict));
}

// Example: (71069, 300) gives "71069.300=71069.300 ", a literal compared with itself, which is
// always true; the trailing blank lets the caller append "AND ...".
std::string TraceCondition(int32_t iRoutineID, int32_t iStep) {
  const std::string n = std::to_string(iRoutineID) + "." + std::to_string(iStep);
  return n + "=" + n + " ";
}

tDBComponents::tDBComponents(std::string sCallingFunction)
    : Query(std::make_unique<fb::Query>()),
      Transaction(std::make_unique<fb::Transaction>()),
      Database(std::make_unique<fb::Database>()),
      CallingFunction(std::move(sCallingFunction)) {
  // Set only when the count was raised; FreeDB and the destructor lower the count only while this
  // is set.
  Counted = IncDBConnections();
}

tDBComponents::~tDBComponents() {
  if (Counted) {
    FreeDB(*this, CallingFunction);
    return;
  }
  // Not counted (the count could not be raised, or FreeDB already ran): free what is left in
  // the order the client library needs, the query before its transaction before the connection.
  Query.reset();
  Transaction.reset();
  Database.reset();
}

// The lock can throw, e.g. std::system_error; the set is then left uncounted and FreeDB will not
// lower the count for it.
bool IncDBConnections() {
  try {
    std::lock_guard<std::mutex> g(gCriticalSection);
    gGlobalSettings.DBConnections.fetch_add(1, std::memory_order_relaxed);
    return true;
  } catch (...) {
    return false;
  }
}

fb::Transaction *InitReadTransaction(fb::Transaction *Transaction, fb::Database *Database,
                                     const std::string &sCallingFunction) {
  tRoutine R("ORQLib.InitReadTransaction", true);
  std::string sNotes;
  try {
    WaitForUpTime();
    R.Step(200);
    const auto settings = gORQSettings.Get();
    SetConnectionParams(*Database, *settings);
    R.Step(300);
    // These notes, with the restart hint, hold only while Connect runs; after it the hint is
    // dropped, so a failed transaction start reports just the two names.
    sNotes = "Database.DatabaseName=" + Database->DatabaseName +
             " gORQSettings.DBPath=" + settings->DBPath + kTryRestarting;
    Database->Connect();
    sNotes = "Database.DatabaseName=" + Database->DatabaseName +
             " gORQSettings.DBPath=" + settings->DBPath;
    R.Step(400);
    // Any transaction still active on the object is rolled back before a new one is started on
    // this connection.
    Transaction->Rollback();
    Transaction->Start(*Database, ReadParams());
    R.Step(500);
    return Transaction;
  } catch (const std::exception &e) {
    // Reported here once; callers pass the nullptr through Started so their own handlers stay
    // silent.
    R.Report(e, sCallingFunction, sNotes);
    return nullptr;
  }
}

fb::Transaction *InitWriteTransaction(fb::Transaction *Transaction, fb::Database *Database,
                                      const std::string &sCallingFunction) {
  tRoutine R("ORQLib.InitWriteTransaction", true);
  std::string sNotes;
  try {
    WaitForUpTime();
    R.Step(200);
    const auto settings = gORQSettings.Get();
    SetConnectionParams(*Database, *settings);
    sNotes = "Database.DatabaseName=" + Database->DatabaseName;
    Database->Connect();
    R.Step(300);
    Transaction->Rollback();
    Transaction->Start(*Database, WriteParams());
    R.Step(400);
    return Transaction;
  } catch (const std::exception &e) {
    // A failed write start also reports how many component sets are open.
    R.Report(e, sCallingFunction,
             sNotes + " xov32.gGlobalSettings.DBConnections=" +
                 std::to_string(gGlobalSettings.DBConnections.load()));
    return nullptr;
  }
}

bool FreeDB(tDBComponents &DB, const std::string &sCallingFunction) {
  tRoutine R("ORQLib.FreeDB", true);
  bool bCommitted = true;
  try {
    // The query is closed before the commit so that its result set is ended first.
    if (DB.Query) DB.Query->Close();
    fb::Transaction *tra = DB.Transaction.get();
    // With an empty path no commit is tried, and an active transaction falls through to the
    // rollback below.
    if (!gORQSettings.Get()->DBPath.empty()) {
      R.Step(200);
      try {
        if (tra && tra->Active()) tra->Commit();  // a failed commit raises; it is not retried
      } catch (const std::exception &e) {
        R.Report(e, sCallingFunction);
      }
    }
    R.Step(300);
    if (tra && tra->Active()) {  // not committed: its work is undone
      bCommitted = false;
      tra->Rollback();
    }
  } catch (const std::exception &e) {
    // Failures from Close or Rollback are reported, and the components are still freed below.
    R.Report(e, sCallingFunction);
  }
  // Every path frees the components (the query first) and lowers the count once.
  DB.Query.reset();
  DB.Transaction.reset();
  DB.Database.reset();
  // Returning here keeps a second FreeDB, or the destructor after FreeDB, from lowering the count
  // twice.
  if (!DB.Counted) return bCommitted;
  DB.Counted = false;
  R.Step(400);
  int32_t iCount = 0;
  {
    std::lock_guard<std::mutex> g(gCriticalSection);
    // fetch_sub returns the old value, so subtracting 1 gives the new count, e.g. old 1 gives 0.
    iCount = gGlobalSettings.DBConnections.fetch_sub(1, std::memory_order_relaxed) - 1;
  }
  R.Step(500);
  // A negative count means more lowers than raises; the file is written only when it does not
  // exist yet.
  if (iCount < 0) {
    try {
      const std::string sFile = gGlobalSettings.Path + DebugTraceFileName("ORQLib.FreeDB", ".TXT");
      if (!platform::PathExists(sFile))
        SaveStringToFile(FormatDateTime("dd/mm/yyyy hh:nn:ss", Now()) +
                             " CallingFunction=" + sCallingFunction,
                         sFile, true, R.TraceText());
    } catch (const std::exception &e) {
      R.Report(e, sCallingFunction);
    }
  }
  return bCommitted;
}

void ExecSQL(const std::string &sSQL, const fb::Params &Params, const std::string &sCallingFunction,
             tRC &RC) {
  tRoutine R("ORQLib.ExecSQL", true);
  int32_t iResult = 0;
  try {
    // An empty statement gives -1 without opening a connection.
    if (sSQL.empty()) {
      iResult = -1;
    } else {
      R.Step(200);
      // When this block ends, the destructor finds Counted cleared by FreeDB and does not lower
      // the count again.
      tDBComponents DB(sCallingFunction);
      fb::Transaction *tra =
          InitWriteTransaction(DB.Transaction.get(), DB.Database.get(), sCallingFunction);
      R.Step(300);
      DB.Query->SetTransaction(tra);
      DB.Query->SQL = sSQL;
      DB.Query->Params = Params;
      try {
        R.Step(400);
        Started(tra);  // a connection that failed is reported once, by InitWriteTransaction
        DB.Query->ExecSQL();
      } catch (const std::exception &e) {
        const auto *pError = dynamic_cast<const fb::Error *>(&e);
        // The order matters: a failed start gives -99 with no new report, then a lock conflict
        // gives -9 and a key violation -47, both with no report; only other errors are reported.
        if (AlreadyReported(e)) {
          iResult = -99;
        } else if (IsLockConflict(e)) {
          iResult = -9;
        } else if (pError && pError->HasCode(fb::kUniqueKeyViolation)) {
          iResult = -47;
        } else {
          iResult = -99;
          R.Report(e, sCallingFunction,
                   std::string(kExecSQLNotes) + "False" + R.ElapsedText() + ".", sSQL);
        }
      }
      // The commit in FreeDB decides success: a statement that ran but could not be committed
      // turns 0 into -99, while an earlier error code is kept.
      R.Step(500);
      DB.Query->Close();
      // The statement is done only once its transaction is committed.
      if (!FreeDB(DB, sCallingFunction) && iResult == 0) iResult = -99;
    }
  } catch (const std::exception &e) {
    // Covers failures outside the statement itself, such as building the components or the commit
    // step.
    iResult = -99;
    R.Report(e, sCallingFunction, "", sSQL);
  }
  // RC.Code is left unchanged on every path.
  RC.AsInt = iResult;
  RC.AsStr.clear();
  RC.Count = 0;
}

void RecordCount(const std::string &sSQL, const fb::Params &Params,
                 const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("ORQLib.RecordCount", true);
  // RC.AsInt stays -1 only while the count is unread; both the success path and the failure path
  // overwrite it.
  RC.AsInt = -1;
  RC.AsStr.clear();
  RC.Count = 0;
  RC.Code = 0;
  try {
    tDBComponents DB(sCallingFunction);
    fb::Transaction *tra =
        InitReadTransaction(DB.Transaction.get(), DB.Database.get(), sCallingFunction);
    R.Step(200);
    // A failed start throws EDBReported here; the catch block then sets -99 without a second
    // report.
    DB.Query->SetTransaction(Started(tra));
    DB.Query->SQL = sSQL;
    DB.Query->Params = Params;
    DB.Query->Open();
    R.Step(300);
    // The statement must name its single column RESULT, e.g. "SELECT COUNT(*) AS RESULT ...".
    RC.AsInt = DB.Query->FieldByName("RESULT").AsInteger();
    RC.Count = RC.AsInt;
    R.Step(400);
    // FreeDB's result is not checked: a count that was read stands even if the commit fails.
    FreeDB(DB, sCallingFunction);
  } catch (const std::exception &e) {
    // Lock conflicts give -9 without a report, as ExecSQL does; a failure already reported gives
    // -99 with no new report.
    const bool bLock = IsLockConflict(e);
    if (!bLock && !AlreadyReported(e)) R.Report(e, sCallingFunction, "", sSQL);
    RC.AsInt = 0;
    RC.Count = 0;
    RC.Code = bLock ? -9 : -99;
  }
}

}  // namespace vqx
