#include "platform/firebird.h"

#include <firebird/Interface.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/calendar.h"
#include "platform/fs.h"

namespace platform::fb {

using namespace Firebird;

namespace {

// ---------------------------------------------------------------------------------------------
// Embedded engine set-up

std::mutex gSetupMutex;
bool gPrepared = false;

constexpr const char *kEmbeddedConf =
    "# Written by the program. The embedded engine shares database files with other processes\n"
    "# (the PDF tool runs once per page while people may run it by hand).\n"
    "ServerMode = SuperClassic\n";

void MakeFolders(const std::string &sPath) {
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = sPath.find('/', pos + 1);
    part = sPath.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0775) != 0 && errno != EEXIST)
      throw Error("cannot make the folder \"" + part + "\": " + std::strerror(errno));
  }
}

IMaster *Master() {
  static IMaster *master = (PrepareEmbeddedEngine(), fb_get_master_interface());
  return master;
}

IProvider *Provider() {
  static IProvider *provider = Master()->getDispatcher();
  return provider;
}

IUtil *Util() { return Master()->getUtilInterface(); }

// ---------------------------------------------------------------------------------------------
// Status vectors

// A status object for one call: Check() turns a failure into an Error.
class Status {
public:
  Status() : st_(Master()->getStatus()), w_(st_) {}
  ~Status() { st_->dispose(); }
  Status(const Status &) = delete;
  Status &operator=(const Status &) = delete;

  CheckStatusWrapper *operator&() { return &w_; }
  bool Failed() const { return (w_.getState() & IStatus::STATE_ERRORS) != 0; }
  void Check() {
    if (Failed()) throw MakeError();
  }
  Error MakeError() {
    char buf[2048] = {};
    Util()->formatStatus(buf, sizeof buf - 1, &w_);
    std::string raw(buf);
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    std::string msg;
    for (char c : raw) {
      if (c == '\n')
        msg += "\r\n";
      else
        msg += c;
    }
    std::vector<int64_t> codes;
    const intptr_t *v = w_.getErrors();
    for (size_t i = 0; v && v[i] != isc_arg_end && i < 64;) {
      if (v[i] == isc_arg_gds) {
        codes.push_back(static_cast<int64_t>(v[i + 1]));
        i += 2;
      } else if (v[i] == isc_arg_cstring) {
        i += 3;
      } else {
        i += 2;
      }
    }
    w_.init();
    return Error(msg, std::move(codes));
  }

private:
  IStatus *st_;
  CheckStatusWrapper w_;
};

// A parameter block built with the library's builder.
class Xpb {
public:
  explicit Xpb(unsigned kind) {
    Status st;
    b_ = Util()->getXpbBuilder(&st, kind, nullptr, 0);
    st.Check();
  }
  ~Xpb() { b_->dispose(); }
  Xpb(const Xpb &) = delete;
  Xpb &operator=(const Xpb &) = delete;
  void Tag(unsigned char tag) {
    Status st;
    b_->insertTag(&st, tag);
    st.Check();
  }
  void Int(unsigned char tag, int v) {
    Status st;
    b_->insertInt(&st, tag, v);
    st.Check();
  }
  void Str(unsigned char tag, const std::string &v) {
    Status st;
    b_->insertString(&st, tag, v.c_str());
    st.Check();
  }
  unsigned Length() {
    Status st;
    unsigned n = b_->getBufferLength(&st);
    st.Check();
    return n;
  }
  const unsigned char *Buffer() {
    Status st;
    const unsigned char *p = b_->getBuffer(&st);
    st.Check();
    return p;
  }

private:
  IXpbBuilder *b_ = nullptr;
};

void FillDPB(Xpb &dpb, const std::string &sUser, const std::string &sPassword, int iDialect) {
  if (!sUser.empty()) dpb.Str(isc_dpb_user_name, sUser);
  if (!sPassword.empty()) dpb.Str(isc_dpb_password, sPassword);
  dpb.Int(isc_dpb_sql_dialect, iDialect);
}

// ---------------------------------------------------------------------------------------------
// Dates: the server counts days from 1858-11-17 and time in 1/10000 s; a date-time here counts
// days from 1899-12-30 with the time of day as the fraction (kept positive for dates before).

constexpr int kDateOffset = 15018;
constexpr double kMsPerDay = 86400000.0;

ISC_TIMESTAMP ToTimestamp(double dt) {
  double whole = std::trunc(dt);
  double ms = std::round(std::fabs(dt - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms = 0;
    whole += (dt < 0 ? -1 : 1);
  }
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(whole) + kDateOffset;
  ts.timestamp_time = static_cast<ISC_TIME>(ms) * 10;
  return ts;
}

double FromDateAndTime(ISC_DATE date, ISC_TIME time) {
  const double days = static_cast<double>(date - kDateOffset);
  const double frac = static_cast<double>(time / 10) / kMsPerDay;
  return days < 0 ? days - frac : days + frac;
}

std::string DateText(ISC_DATE date) {
  int y, m, d;
  platform::CivilFromDays(static_cast<int64_t>(date) - kDateOffset, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeText(ISC_TIME time) {
  const unsigned s = time / 10000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Text helpers of the column reads

std::string TrimBlanks(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

bool ParseInt64(const std::string &sText, int64_t &v) {
  const std::string t = TrimBlanks(sText);
  const char *first = t.data();
  const char *last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto r = std::from_chars(first, last, v);
  return r.ec == std::errc() && r.ptr == last;
}

bool ParseDouble(const std::string &sText, double &v) {
  const std::string t = TrimBlanks(sText);
  const char *first = t.data();
  const char *last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto r = std::from_chars(first, last, v);
  return r.ec == std::errc() && r.ptr == last;
}

bool SameName(const std::string &a, const char *b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool Error::HasCode(int64_t iCode) const {
  for (int64_t c : codes_)
    if (c == iCode) return true;
  return false;
}

std::string EmbeddedRoot() { return platform::ProgramFolder() + "firebird/"; }

std::string EmbeddedLockFolder() { return EmbeddedRoot() + "lock/"; }

void PrepareEmbeddedEngine() {
  const std::string root = EmbeddedRoot();
  const std::string lock = EmbeddedLockFolder();
  std::lock_guard<std::mutex> g(gSetupMutex);
  if (gPrepared) return;
  MakeFolders(root);
  MakeFolders(lock);
  std::string current;
  if (!platform::ReadWholeFile(root + "firebird.conf", current) || current != kEmbeddedConf) {
    if (!platform::WriteFileAtomic(root + "firebird.conf", kEmbeddedConf, 0644))
      throw Error("cannot write \"" + root + "firebird.conf\"");
  }
  // The client library reads both when it first starts, which is after this point.
  setenv("FIREBIRD", root.c_str(), 1);
  setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  gPrepared = true;
}

// ---------------------------------------------------------------------------------------------
// Database

struct Database::Impl {
  IAttachment *att = nullptr;
};

Database::Database() : impl_(std::make_unique<Impl>()) {}
Database::~Database() { Disconnect(); }

void Database::Connect() {
  if (impl_->att) return;
  if (DatabaseName.empty()) throw Error("Database name is missing");
  Xpb dpb(IXpbBuilder::DPB);
  FillDPB(dpb, UserName, Password, SQLDialect);
  Status st;
  IAttachment *att = Provider()->attachDatabase(&st, DatabaseName.c_str(), dpb.Length(), dpb.Buffer());
  st.Check();
  impl_->att = att;
}

bool Database::Connected() const { return impl_->att != nullptr; }

void Database::Disconnect() noexcept {
  if (!impl_->att) return;
  try {
    Status st;
    impl_->att->detach(&st);
    if (st.Failed()) impl_->att->release();
  } catch (...) {
  }
  impl_->att = nullptr;
}

void Database::Create(const std::string &sPath, const std::string &sUser, const std::string &sPassword) {
  Xpb dpb(IXpbBuilder::DPB);
  FillDPB(dpb, sUser, sPassword, 3);
  dpb.Int(isc_dpb_page_size, 8192);
  dpb.Str(isc_dpb_set_db_charset, "NONE");
  Status st;
  IAttachment *att = Provider()->createDatabase(&st, sPath.c_str(), dpb.Length(), dpb.Buffer());
  st.Check();
  Status st2;
  att->detach(&st2);
  if (st2.Failed()) {
    att->release();
    st2.Check();
  }
}

// ---------------------------------------------------------------------------------------------
// Transaction

struct Transaction::Impl {
  ITransaction *tra = nullptr;
};

Transaction::Transaction() : impl_(std::make_unique<Impl>()) {}
Transaction::~Transaction() { Rollback(); }

void Transaction::Start(Database &Db, const TransactionParams &P) {
  if (impl_->tra) throw Error("Transaction is already active");
  if (!Db.Connected()) throw Error("Database not connected");
  Xpb tpb(IXpbBuilder::TPB);
  tpb.Tag(P.Write ? isc_tpb_write : isc_tpb_read);
  tpb.Tag(isc_tpb_read_committed);
  tpb.Tag(P.RecVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
  tpb.Tag(P.Wait ? isc_tpb_wait : isc_tpb_nowait);
  if (P.Wait && P.LockTimeoutSec > 0) tpb.Int(isc_tpb_lock_timeout, P.LockTimeoutSec);
  Status st;
  ITransaction *tra = Db.impl()->att->startTransaction(&st, tpb.Length(), tpb.Buffer());
  st.Check();
  impl_->tra = tra;
  db_ = &Db;
}

bool Transaction::Active() const { return impl_->tra != nullptr; }

void Transaction::Commit() {
  if (!impl_->tra) throw Error("Transaction is not active");
  Status st;
  impl_->tra->commit(&st);
  st.Check();
  impl_->tra = nullptr;  // a successful commit releases the interface
}

void Transaction::Rollback() noexcept {
  if (!impl_->tra) return;
  try {
    Status st;
    impl_->tra->rollback(&st);
    if (st.Failed()) impl_->tra->release();
  } catch (...) {
  }
  impl_->tra = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Query

struct Query::Impl {
  struct Col {
    std::string alias, field, relation;
    unsigned type = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned offset = 0, nullOffset = 0;
  };
  IStatement *stmt = nullptr;
  IResultSet *rs = nullptr;
  IMessageMetadata *inMeta = nullptr;
  IMessageMetadata *outMeta = nullptr;
  std::vector<unsigned char> inBuf, outBuf;
  std::vector<Col> cols;
  IAttachment *att = nullptr;
  ITransaction *tra = nullptr;
  bool eof = true;

  void Release() noexcept {
    try {
      if (rs) {
        Status st;
        rs->close(&st);
        if (st.Failed()) rs->release();
      }
      if (stmt) {
        Status st;
        stmt->free(&st);
        if (st.Failed()) stmt->release();
      }
    } catch (...) {
    }
    if (inMeta) inMeta->release();
    if (outMeta) outMeta->release();
    rs = nullptr;
    stmt = nullptr;
    inMeta = outMeta = nullptr;
    cols.clear();
    eof = true;
  }

  void Prepare(Transaction *t, const std::string &sSQL, const fb::Params &params);
  void Bind(const fb::Params &params);
  void DescribeOutput();
  void Fetch();
  std::string BlobText(const unsigned char *p) const;
};

void Query::Impl::Prepare(Transaction *t, const std::string &sSQL, const fb::Params &params) {
  Release();
  if (!t || !t->Active() || !t->DefaultDatabase() || !t->DefaultDatabase()->Connected())
    throw Error("Transaction is not active");
  if (sSQL.empty()) throw Error("Empty query");
  att = t->DefaultDatabase()->impl()->att;
  tra = t->impl()->tra;
  Status st;
  stmt = att->prepare(&st, tra, 0, sSQL.c_str(), static_cast<unsigned>(t->DefaultDatabase()->SQLDialect),
                      IStatement::PREPARE_PREFETCH_METADATA);
  st.Check();
  Bind(params);
  DescribeOutput();
}

void Query::Impl::Bind(const fb::Params &params) {
  Status st;
  IMessageMetadata *described = stmt->getInputMetadata(&st);
  st.Check();
  const unsigned n = described->getCount(&st);
  if (st.Failed() || n != params.size()) {
    described->release();
    st.Check();
    throw Error("The statement takes " + std::to_string(n) + " parameters, " +
                std::to_string(params.size()) + " given");
  }
  IMetadataBuilder *b = described->getBuilder(&st);
  described->release();
  st.Check();
  for (unsigned i = 0; i < n && !st.Failed(); ++i) {
    const Value &v = params[i];
    switch (v.kind) {
      case Value::Kind::Null: break;  // keeps the described type, sent as NULL
      case Value::Kind::Integer:
        b->setType(&st, i, SQL_INT64);
        b->setScale(&st, i, 0);
        b->setLength(&st, i, sizeof(int64_t));
        break;
      case Value::Kind::Real:
        b->setType(&st, i, SQL_DOUBLE);
        b->setScale(&st, i, 0);
        b->setLength(&st, i, sizeof(double));
        break;
      case Value::Kind::DateTime:
        b->setType(&st, i, SQL_TIMESTAMP);
        b->setScale(&st, i, 0);
        b->setLength(&st, i, sizeof(ISC_TIMESTAMP));
        break;
      case Value::Kind::Text:
        if (v.s.size() > 32765) {
          b->release();
          throw Error("Parameter " + std::to_string(i + 1) + " is longer than 32765 bytes");
        }
        b->setType(&st, i, SQL_VARYING);
        b->setCharSet(&st, i, 0);  // NONE: the bytes as they are
        b->setScale(&st, i, 0);
        b->setLength(&st, i, static_cast<unsigned>(v.s.empty() ? 1 : v.s.size()));
        break;
    }
  }
  if (st.Failed()) {
    b->release();
    st.Check();
  }
  inMeta = b->getMetadata(&st);
  b->release();
  st.Check();
  inBuf.assign(inMeta->getMessageLength(&st), 0);
  st.Check();
  for (unsigned i = 0; i < n; ++i) {
    const unsigned off = inMeta->getOffset(&st, i);
    const unsigned nullOff = inMeta->getNullOffset(&st, i);
    st.Check();
    const Value &v = params[i];
    int16_t isNull = v.kind == Value::Kind::Null ? -1 : 0;
    std::memcpy(&inBuf[nullOff], &isNull, sizeof isNull);
    unsigned char *p = &inBuf[off];
    switch (v.kind) {
      case Value::Kind::Null: break;
      case Value::Kind::Integer: std::memcpy(p, &v.i, sizeof v.i); break;
      case Value::Kind::Real: std::memcpy(p, &v.d, sizeof v.d); break;
      case Value::Kind::DateTime: {
        ISC_TIMESTAMP ts = ToTimestamp(v.d);
        std::memcpy(p, &ts, sizeof ts);
        break;
      }
      case Value::Kind::Text: {
        const uint16_t len = static_cast<uint16_t>(v.s.size());
        std::memcpy(p, &len, sizeof len);
        if (len) std::memcpy(p + sizeof len, v.s.data(), len);
        break;
      }
    }
  }
}

void Query::Impl::DescribeOutput() {
  Status st;
  outMeta = stmt->getOutputMetadata(&st);
  st.Check();
  const unsigned n = outMeta->getCount(&st);
  st.Check();
  cols.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    Col &c = cols[i];
    const char *alias = outMeta->getAlias(&st, i);
    const char *field = outMeta->getField(&st, i);
    const char *rel = outMeta->getRelation(&st, i);
    c.alias = alias ? alias : "";
    c.field = field ? field : "";
    c.relation = rel ? rel : "";
    c.type = outMeta->getType(&st, i) & ~1u;
    c.subType = outMeta->getSubType(&st, i);
    c.length = outMeta->getLength(&st, i);
    c.scale = outMeta->getScale(&st, i);
    c.offset = outMeta->getOffset(&st, i);
    c.nullOffset = outMeta->getNullOffset(&st, i);
    st.Check();
  }
  outBuf.assign(outMeta->getMessageLength(&st), 0);
  st.Check();
}

void Query::Impl::Fetch() {
  Status st;
  const int r = rs->fetchNext(&st, outBuf.data());
  st.Check();
  eof = (r != IStatus::RESULT_OK);
}

std::string Query::Impl::BlobText(const unsigned char *p) const {
  ISC_QUAD id;
  std::memcpy(&id, p, sizeof id);
  Status st;
  IBlob *blob = att->openBlob(&st, tra, &id, 0, nullptr);
  st.Check();
  std::string out;
  char buf[16384];
  for (int guard = 0; guard < (1 << 20); ++guard) {
    unsigned got = 0;
    const int r = blob->getSegment(&st, sizeof buf, buf, &got);
    if (st.Failed()) {
      Error e = st.MakeError();
      blob->release();
      throw e;
    }
    if (r == IStatus::RESULT_NO_DATA) break;
    out.append(buf, got);
  }
  blob->close(&st);
  if (st.Failed()) blob->release();
  return out;
}

Query::Query() : impl_(std::make_unique<Impl>()) {}
Query::~Query() { Close(); }

void Query::Open() {
  impl_->Prepare(tra_, SQL, Params);
  Status st;
  impl_->rs = impl_->stmt->openCursor(&st, impl_->tra, impl_->inMeta, impl_->inBuf.data(),
                                      impl_->outMeta, 0);
  st.Check();
  impl_->Fetch();
}

bool Query::Active() const { return impl_->rs != nullptr; }
bool Query::Eof() const { return impl_->rs == nullptr || impl_->eof; }

void Query::Next() {
  if (!impl_->rs) throw Error("Query is not open");
  if (!impl_->eof) impl_->Fetch();
}

void Query::Close() noexcept { impl_->Release(); }

void Query::ExecSQL() {
  impl_->Prepare(tra_, SQL, Params);
  Status st;
  impl_->stmt->execute(&st, impl_->tra, impl_->inMeta, impl_->inBuf.data(), impl_->outMeta,
                       impl_->outBuf.empty() ? nullptr : impl_->outBuf.data());
  st.Check();
}

unsigned Query::FieldCount() const { return static_cast<unsigned>(impl_->cols.size()); }

bool Query::HasField(const std::string &sName) const {
  for (const auto &c : impl_->cols)
    if (SameName(sName, c.alias.c_str())) return true;
  return false;
}

Field Query::FieldByIndex(unsigned iIndex) const {
  if (!impl_->rs || impl_->eof) throw Error("No current row");
  if (iIndex >= impl_->cols.size()) throw Error("Field index " + std::to_string(iIndex) + " out of range");
  return Field(this, iIndex);
}

Field Query::FieldByName(const std::string &sName, const std::string &sRelation) const {
  if (!impl_->rs || impl_->eof) throw Error("No current row for field \"" + sName + "\"");
  const auto &cols = impl_->cols;
  if (!sRelation.empty()) {
    for (unsigned i = 0; i < cols.size(); ++i)
      if (SameName(sName, cols[i].alias.c_str()) && SameName(sRelation, cols[i].relation.c_str()))
        return Field(this, i);
  }
  for (unsigned i = 0; i < cols.size(); ++i)
    if (SameName(sName, cols[i].alias.c_str())) return Field(this, i);
  throw Error("Field \"" + sName + "\" not found");
}

// ---------------------------------------------------------------------------------------------
// Field

const std::string &Field::Name() const { return q_->impl_->cols[i_].alias; }

bool Field::IsNull() const {
  const auto &c = q_->impl_->cols[i_];
  int16_t n = 0;
  std::memcpy(&n, &q_->impl_->outBuf[c.nullOffset], sizeof n);
  return n != 0;
}

namespace {
template <typename T>
T Read(const unsigned char *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The unscaled value of a SMALLINT, INTEGER or BIGINT (or NUMERIC/DECIMAL stored as one).
int64_t ReadExactNumeric(int iType, const unsigned char *p) {
  if (iType == SQL_SHORT) return Read<int16_t>(p);
  if (iType == SQL_LONG) return Read<int32_t>(p);
  return Read<int64_t>(p);
}
}  // namespace

std::string Field::AsString() const {
  if (IsNull()) return {};
  const auto &c = q_->impl_->cols[i_];
  const unsigned char *p = &q_->impl_->outBuf[c.offset];
  switch (c.type) {
    case SQL_VARYING: {
      const uint16_t len = Read<uint16_t>(p);
      return std::string(reinterpret_cast<const char *>(p + 2), len);
    }
    case SQL_TEXT: return std::string(reinterpret_cast<const char *>(p), c.length);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      const int64_t v = ReadExactNumeric(c.type, p);
      if (c.scale >= 0) return std::to_string(v * Pow10(c.scale));
      const int64_t div = Pow10(-c.scale);
      const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::string frac = std::to_string(mag % static_cast<uint64_t>(div));
      frac.insert(0, static_cast<size_t>(-c.scale) - frac.size(), '0');
      return (v < 0 ? "-" : "") + std::to_string(mag / static_cast<uint64_t>(div)) + "." + frac;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", AsDouble());
      return buf;
    }
    case SQL_TIMESTAMP: {
      const auto ts = Read<ISC_TIMESTAMP>(p);
      return DateText(ts.timestamp_date) + " " + TimeText(ts.timestamp_time);
    }
    case SQL_TYPE_DATE: return DateText(Read<ISC_DATE>(p));
    case SQL_TYPE_TIME: return TimeText(Read<ISC_TIME>(p));
    case SQL_BOOLEAN: return *p ? "TRUE" : "FALSE";
    case SQL_BLOB: return q_->impl_->BlobText(p);
    default: throw Error("Field \"" + c.alias + "\" has a type that cannot be read as text");
  }
}

int64_t Field::AsInt64() const {
  if (IsNull()) return 0;
  const auto &c = q_->impl_->cols[i_];
  const unsigned char *p = &q_->impl_->outBuf[c.offset];
  switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      const int64_t v = ReadExactNumeric(c.type, p);
      if (c.scale >= 0) return v * Pow10(c.scale);
      const int64_t div = Pow10(-c.scale);
      const int64_t q = v / div, r = v % div;
      if (2 * (r < 0 ? -r : r) >= div) return v < 0 ? q - 1 : q + 1;  // half away from zero
      return q;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      const double d = std::round(AsDouble());
      if (!(d >= -9.2e18 && d <= 9.2e18)) throw Error("Field \"" + c.alias + "\" is out of range");
      return static_cast<int64_t>(d);
    }
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_VARYING:
    case SQL_TEXT:
    case SQL_BLOB: {
      const std::string s = AsString();
      int64_t v = 0;
      if (!ParseInt64(s, v)) throw Error("'" + s + "' is not a valid integer value");
      return v;
    }
    default: throw Error("Field \"" + c.alias + "\" cannot be read as an integer");
  }
}

int32_t Field::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw Error("Field \"" + Name() + "\" is out of the range of an integer");
  return static_cast<int32_t>(v);
}

double Field::AsDouble() const {
  if (IsNull()) return 0;
  const auto &c = q_->impl_->cols[i_];
  const unsigned char *p = &q_->impl_->outBuf[c.offset];
  switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      const int64_t v = ReadExactNumeric(c.type, p);
      return static_cast<double>(v) * std::pow(10.0, c.scale);
    }
    case SQL_FLOAT: return Read<float>(p);
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Read<double>(p);
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return AsDateTime();
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_VARYING:
    case SQL_TEXT:
    case SQL_BLOB: {
      const std::string s = AsString();
      double v = 0;
      if (!ParseDouble(s, v)) throw Error("'" + s + "' is not a valid floating point value");
      return v;
    }
    default: throw Error("Field \"" + c.alias + "\" cannot be read as a number");
  }
}

double Field::AsDateTime() const {
  if (IsNull()) return 0;
  const auto &c = q_->impl_->cols[i_];
  const unsigned char *p = &q_->impl_->outBuf[c.offset];
  switch (c.type) {
    case SQL_TIMESTAMP: {
      const auto ts = Read<ISC_TIMESTAMP>(p);
      return FromDateAndTime(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: return FromDateAndTime(Read<ISC_DATE>(p), 0);
    case SQL_TYPE_TIME: return static_cast<double>(Read<ISC_TIME>(p) / 10) / kMsPerDay;
    default: throw Error("Field \"" + c.alias + "\" cannot be read as a date-time");
  }
}

// ---------------------------------------------------------------------------------------------
// Scripts

namespace {
// The statements of a script, comments left out.
std::vector<std::string> SplitScript(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  bool hasText = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      cur += '\n';
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 1;
      cur += ' ';
    } else if (c == '\'' || c == '"') {
      const size_t start = i;
      for (++i; i < s.size(); ++i) {
        if (s[i] == c) {
          if (i + 1 < s.size() && s[i + 1] == c)
            ++i;
          else
            break;
        }
      }
      cur.append(s, start, i - start + 1);
      hasText = true;
    } else if (c == ';') {
      if (hasText) out.push_back(TrimBlanks(cur));
      cur.clear();
      hasText = false;
    } else {
      cur += c;
      if (static_cast<unsigned char>(c) > 32) hasText = true;
    }
  }
  if (hasText) out.push_back(TrimBlanks(cur));
  return out;
}
}  // namespace

void ExecuteScript(Database &Db, const std::string &sScript) {
  for (const std::string &sql : SplitScript(sScript)) {
    Transaction tra;
    TransactionParams p;
    p.Write = true;
    p.RecVersion = true;
    tra.Start(Db, p);
    Query q;
    q.SetTransaction(&tra);
    q.SQL = sql;
    try {
      q.ExecSQL();
    } catch (const Error &e) {
      throw Error(std::string(e.what()) + "\r\nStatement: " + sql, e.Codes());
    }
    q.Close();
    tra.Commit();
  }
}

}  // namespace platform::fb

#if defined(__SANITIZE_ADDRESS__)
// The client library and the engine keep a few allocations for the life of the process (the big
// number library's constants, character-set converters, the Unicode library's tables) and never
// free them. Leak checking skips exactly those; anything allocated through our own calls of the
// library (attachments, transactions, statements) is still checked.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libtommath.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:iconv_open\n"
         "leak:__gconv_lookup_cache\n";
}
#endif
