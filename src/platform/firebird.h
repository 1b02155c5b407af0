// The task database client: a thin layer over the Firebird client library. A connection string
// that is a plain file path opens the database inside this process (the embedded engine, which
// holds the file for this process alone while it is attached); "host:path" or "host/port:path"
// reaches a server, through which several programs share a database. Every value travels as a
// bound parameter; columns are read by name.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqx::platform::fb {

// A failure of the client library or of this layer. what() is the server's message text, its
// lines joined by CR LF; Codes() holds the error numbers of the status vector, first one first.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string &sMsg, std::vector<int64_t> Codes = {})
      : std::runtime_error(sMsg), codes_(std::move(Codes)) {}
  const std::vector<int64_t> &Codes() const { return codes_; }
  // The first error number, 0 when the failure is this layer's own.
  int64_t Code() const { return codes_.empty() ? 0 : codes_.front(); }
  bool HasCode(int64_t iCode) const;

private:
  std::vector<int64_t> codes_;
};

// What Connect says when the database file is open in another process's embedded engine (or in
// a server while this process opens it embedded): programs share a database through the server.
constexpr const char *kDatabaseInUse = "database in use by another process; use the server";

// Error numbers the callers test for.
// "deadlock": also what a wait for a row lock reports when its lock time-out runs out.
constexpr int64_t kDeadlock = 335544336;
constexpr int64_t kUniqueKeyViolation = 335544665;  // "violation of PRIMARY or UNIQUE KEY ..."
constexpr int64_t kLockConflict = 335544345;    // "lock conflict on no wait transaction"
constexpr int64_t kUpdateConflict = 335544451;  // "update conflicts with concurrent update"
constexpr int64_t kLockTimeout = 335544510;     // "lock time-out on wait transaction"
constexpr int64_t kAlreadyOpened = 335545107;   // the file is open in an engine of another process

// Folders of the embedded engine: its private root (a firebird.conf with ServerMode = Super, so
// the engine opens a database file for one process at a time, and what the engine loads: the
// character-set modules, the message file, the plugins) and its lock folder:
// <program folder>/firebird/ and <root>lock/, fixed at the first connection of the process.
std::string EmbeddedRoot();
std::string EmbeddedLockFolder();
// Writes the root's configuration, makes the lock folder and points the client library at both.
// Runs once per process (later calls do nothing); every connection calls it first. Throws Error
// when the folders cannot be made.
void PrepareEmbeddedEngine();

// A value bound to a "?" parameter.
struct Value {
  enum class Kind { Null, Integer, Real, Text, DateTime };
  Kind kind = Kind::Null;
  int64_t i = 0;
  double d = 0;  // Real, or DateTime as days since 1899-12-30 (fraction = time of day)
  std::string s;

  static Value Null() { return {}; }
  static Value Integer(int64_t v) { return {Kind::Integer, v, 0, {}}; }
  static Value Real(double v) { return {Kind::Real, 0, v, {}}; }
  static Value Text(std::string v) { return {Kind::Text, 0, 0, std::move(v)}; }
  static Value DateTime(double v) { return {Kind::DateTime, 0, v, {}}; }
};
using Params = std::vector<Value>;

// How long attaching through a server may take to reach it and hear its first answer before it
// gives up (seconds): a server that takes the connection and never answers costs no more.
constexpr int kConnectTimeoutSec = 10;

// One connection.
class Database {
public:
  Database();
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  std::string DatabaseName;  // connection string
  std::string UserName;
  std::string Password;
  int SQLDialect = 3;
  int ConnectTimeoutSec = kConnectTimeoutSec;  // through a server; 0: the client's own default

  // Attaches DatabaseName with the user and password. Throws Error; kDatabaseInUse when another
  // process holds the file. A server that has not answered within ConnectTimeoutSec fails it.
  void Connect();
  bool Connected() const;
  // Detaches; a failure to detach still forgets the connection. Never throws.
  void Disconnect() noexcept;

  // Creates an empty database file (dialect 3, character set NONE) and detaches again.
  static void Create(const std::string &sPath, const std::string &sUser, const std::string &sPassword);

  struct Impl;
  Impl *impl() const { return impl_.get(); }

private:
  std::unique_ptr<Impl> impl_;
};

// How a transaction isolates and waits.
struct TransactionParams {
  bool Write = false;          // isc_tpb_write, else isc_tpb_read
  bool RecVersion = false;     // isc_tpb_rec_version with read committed
  bool Wait = true;            // isc_tpb_wait, else isc_tpb_nowait
  int LockTimeoutSec = 0;      // with Wait: give up after this many seconds (0 = wait for ever)
};

class Transaction {
public:
  Transaction();
  ~Transaction();  // rolls back a transaction still active
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  // Starts a read-committed transaction on a connected database. Throws Error.
  void Start(Database &Db, const TransactionParams &Params);
  bool Active() const;
  Database *DefaultDatabase() const { return db_; }
  // Commits and ends the transaction. Throws Error; the transaction stays active then.
  void Commit();
  // Rolls back and ends the transaction; never throws.
  void Rollback() noexcept;

  struct Impl;
  Impl *impl() const { return impl_.get(); }

private:
  std::unique_ptr<Impl> impl_;
  Database *db_ = nullptr;
};

class Query;

// A column of the current row of an open query.
class Field {
public:
  bool IsNull() const;
  // Text as stored (CHAR keeps its padding); numbers in decimal; NULL gives "".
  std::string AsString() const;
  // Numbers (scaled ones rounded), and text that holds a whole decimal number; NULL gives 0.
  // Throws Error for other text or a value outside 32 bits.
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  // Numbers and text that holds a number; NULL gives 0.
  double AsDouble() const;
  // Timestamps, dates and times as days since 1899-12-30; NULL gives 0. Throws Error otherwise.
  double AsDateTime() const;
  const std::string &Name() const;

private:
  friend class Query;
  Field(const Query *q, unsigned i) : q_(q), i_(i) {}
  const Query *q_;
  unsigned i_;
};

// One statement with its parameters; for a SELECT the rows are read forward once.
class Query {
public:
  Query();
  ~Query();
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  // The transaction the statement runs in (its default database is the connection). May be
  // null: running a statement then fails.
  void SetTransaction(Transaction *pTransaction) { tra_ = pTransaction; }
  Transaction *GetTransaction() const { return tra_; }

  std::string SQL;
  fb::Params Params;

  // Prepares and runs a SELECT and moves to its first row. Throws Error.
  void Open();
  bool Active() const;
  // True when there is no current row (no rows at all, or read past the last).
  bool Eof() const;
  // Moves to the next row. Throws Error.
  void Next();
  // Ends the result set; never throws.
  void Close() noexcept;
  // Prepares and runs a statement without a result set. Throws Error.
  void ExecSQL();

  // The column of that name (case-insensitive). With sRelation a column of that table is
  // preferred when several columns share the name. Throws Error when there is none.
  Field FieldByName(const std::string &sName, const std::string &sRelation = "") const;
  bool HasField(const std::string &sName) const;
  unsigned FieldCount() const;
  // The column at a 0-based position of the row. Throws Error when there is none.
  Field FieldByIndex(unsigned iIndex) const;

  struct Impl;

private:
  friend class Field;
  std::unique_ptr<Impl> impl_;
  Transaction *tra_ = nullptr;
};

// Splits a script into statements at ";" outside quotes and comments, and runs each in its own
// committed transaction (a schema file for isql, without SET TERM). Throws Error.
void ExecuteScript(Database &Db, const std::string &sScript);

}  // namespace vqx::platform::fb
