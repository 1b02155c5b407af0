// Connections, transactions and statements of the task database. No connection stays open:
// every routine makes its own connection, transaction and query (tDBComponents), uses them for
// one statement or one result set and ends them with FreeDB, which commits, frees them and
// lowers the process's count of open component sets. Every value a statement needs is a bound
// parameter; the trace condition that opens a composed WHERE clause stays in the text.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/xov32.h"
#include "platform/firebird.h"
#include "taskdb/columns.h"

namespace vqx {

namespace fb = platform::fb;

// The components of one database call: a connection, a transaction and a query. Creating them
// raises gGlobalSettings.DBConnections (IncDBConnections); FreeDB ends and frees them and lowers
// the count. A set destroyed without FreeDB runs it then, so the count is lowered exactly once
// on every path.
struct tDBComponents {
  explicit tDBComponents(std::string sCallingFunction);
  ~tDBComponents();
  tDBComponents(const tDBComponents &) = delete;
  tDBComponents &operator=(const tDBComponents &) = delete;

  std::unique_ptr<fb::Query> Query;
  std::unique_ptr<fb::Transaction> Transaction;
  std::unique_ptr<fb::Database> Database;
  bool Counted = false;  // raised by IncDBConnections and not yet lowered by FreeDB
  std::string CallingFunction;
};

// Adds 1 to gGlobalSettings.DBConnections under gCriticalSection; False when that fails.
bool IncDBConnections();

// Waits until the machine has been up for 150 s, connects the database to gORQSettings.DBPath
// with the database account of the settings (a server that does not answer fails the connection
// after DBConnectTimeoutSec()) and starts a read-committed read transaction that
// waits for locks (at most DBLockTimeoutSec()). Returns the transaction, or nullptr after an
// exception report when any step fails.
fb::Transaction *InitReadTransaction(fb::Transaction *Transaction, fb::Database *Database,
                                     const std::string &sCallingFunction);
// The same with a write transaction (read committed, record versions, lock wait with time-out).
fb::Transaction *InitWriteTransaction(fb::Transaction *Transaction, fb::Database *Database,
                                      const std::string &sCallingFunction);

// Commits the transaction once (a failed commit is not retried), frees the query,
// the transaction and the connection, and lowers gGlobalSettings.DBConnections. A transaction
// that cannot be committed is rolled back (with an exception report) and the components are
// freed all the same. When the count falls below 0 the diagnostic file
// "D!<SelfName>-ORQLib.FreeDB.TXT" is written once. Returns False when a transaction was left
// uncommitted; with an empty database path nothing is committed and the result is True.
bool FreeDB(tDBComponents &DB, const std::string &sCallingFunction);

// Runs one write statement in its own write transaction and commits it. RC.AsInt: 0 done
// (committed), -1 empty statement, -9 deadlock or lock time-out (the client's error number
// fb::kDeadlock), -47 primary or unique key violation (fb::kUniqueKeyViolation), -99 any other
// failure (with an exception report). RC.AsStr "", RC.Count 0;
// RC.Code is not changed.
void ExecSQL(const std::string &sSQL, const fb::Params &Params, const std::string &sCallingFunction,
             tRC &RC);

// Runs a counting statement whose one result column is RESULT: the count in RC.AsInt and
// RC.Count. On failure RC.AsInt 0 and RC.Code -9 when a lock held by another transaction
// stopped the read (no report, as ExecSQL), else -99 (with one exception report; a connection
// that failed was reported by InitReadTransaction alone).
void RecordCount(const std::string &sSQL, const fb::Params &Params,
                 const std::string &sCallingFunction, tRC &RC);

// A failure that has been reported already (a connection or transaction that could not be
// started): whoever catches it reports nothing more, so one failed load writes one report.
class EDBReported : public std::runtime_error {
public:
  EDBReported() : std::runtime_error("Database connection failed (reported)") {}
};
// The transaction InitReadTransaction or InitWriteTransaction returned; throws EDBReported
// when it is none.
fb::Transaction *Started(fb::Transaction *Transaction);
// True when e is a failure that must not be reported again.
bool AlreadyReported(const std::exception &e);
// True when e is a lock wait that ended without the lock (a deadlock, an update conflict or the
// lock time-out): the code -9 of ExecSQL.
bool IsLockConflict(const std::exception &e);

// The always-true condition that opens a composed WHERE clause: "<id>.<step>=<id>.<step> ".
std::string TraceCondition(int32_t iRoutineID, int32_t iStep);

// How long a transaction waits for a lock held by another one before giving up (seconds).
int32_t DBLockTimeoutSec();
void SetDBLockTimeoutSec(int32_t iSeconds);
// How long a connection through the database server may wait for the server to answer before it
// fails (seconds; fb::kConnectTimeoutSec unless a test shortens it).
int32_t DBConnectTimeoutSec();
void SetDBConnectTimeoutSec(int32_t iSeconds);

// The current row of an open query as a column source for the record maps. Columns are found by
// name; when a join returns several of one name, sPreferredTable's column is taken.
class tQueryRow final : public tColumnSource {
public:
  explicit tQueryRow(const fb::Query &Query, std::string sPreferredTable = "")
      : q_(Query), sTable_(std::move(sPreferredTable)) {}
  bool IsNull(std::string_view sColumn) const override { return F(sColumn).IsNull(); }
  int32_t AsInteger(std::string_view sColumn) const override { return F(sColumn).AsInteger(); }
  double AsReal(std::string_view sColumn) const override { return F(sColumn).AsDouble(); }
  TDateTime AsDateTime(std::string_view sColumn) const override { return F(sColumn).AsDateTime(); }
  std::string AsText(std::string_view sColumn) const override { return F(sColumn).AsString(); }

private:
  fb::Field F(std::string_view sColumn) const { return q_.FieldByName(std::string(sColumn), sTable_); }
  const fb::Query &q_;
  std::string sTable_;
};

}  // namespace vqx
