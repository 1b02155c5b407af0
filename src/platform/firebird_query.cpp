// Statements, their parameters and their result columns.
#include "platform/firebird.h"

#include <cstring>
#include <limits>

#include "platform/firebird_parts.h"

namespace vqx::platform::fb {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Query

void Query::Impl::Prepare(Transaction *t, const std::string &sSQL, const fb::Params &params) {
  // Releasing first means Open or ExecSQL on a query that is still open drops its old cursor and
  // statement before preparing again.
  Release();
  if (!t || !t->Active() || !t->DefaultDatabase() || !t->DefaultDatabase()->Connected())
    throw Error("Transaction is not active");
  if (sSQL.empty()) throw Error("Empty query");
  // Prepare reads these through the transaction each time, so a query follows whatever transaction
  // SetTransaction last gave it.
  att = t->DefaultDatabase()->impl()->att;
  tra = t->impl()->tra;
  Status st;
  stmt = att->prepare(&st, tra, 0, sSQL.c_str(),
                      static_cast<unsigned>(t->DefaultDatabase()->SQLDialect),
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
  // The parameter count must match exactly. If getCount itself failed, Check throws the library's
  // error; otherwise a mismatch, such as two "?" with three values, throws the count message.
  if (st.Failed() || n != params.size()) {
    described->release();
    st.Check();
    throw Error("The statement takes " + std::to_string(n) + " parameters, " +
                std::to_string(params.size()) + " given");
  }
  IMetadataBuilder *b = described->getBuilder(&st);
  // The builder stands on its own, so the described metadata can be released before the builder is
  // checked.
  described->release();
  st.Check();
  // The loop stops at the first setter that fails, and that error is thrown after the loop.
  for (unsigned i = 0; i < n && !st.Failed(); ++i) {
    const Value &v = params[i];
    switch (v.kind) {
      // A NULL keeps the type the server described; only its null indicator, set below, marks it.
      case Value::Kind::Null: break;  // keeps the described type, sent as NULL
      case Value::Kind::Integer:
        // Integers always go as BIGINT with scale 0; the server converts them to the column's
        // type.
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
        // Longer text throws before the message is built, and the builder is released first.
        if (v.s.size() > 32765) {
          b->release();
          throw Error("Parameter " + std::to_string(i + 1) + " is longer than 32765 bytes");
        }
        b->setType(&st, i, SQL_VARYING);
        b->setCharSet(&st, i, 0);  // NONE: the bytes as they are
        b->setScale(&st, i, 0);
        // An empty string still declares one byte; the length prefix written below is 0, so the
        // server receives empty text.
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
  // The buffer is zero-filled at the length of the rebuilt message, and offsets come from that
  // same metadata.
  inBuf.assign(inMeta->getMessageLength(&st), 0);
  st.Check();
  for (unsigned i = 0; i < n; ++i) {
    const unsigned off = inMeta->getOffset(&st, i);
    const unsigned nullOff = inMeta->getNullOffset(&st, i);
    st.Check();
    const Value &v = params[i];
    // Every parameter gets its indicator: -1 for NULL, 0 otherwise.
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
        // The 2-byte length prefix fits because text was limited to 32765 bytes above.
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
    // The low bit of a type is the nullable flag; clearing it lets the switches below compare
    // against the plain SQL_ types.
    c.type = outMeta->getType(&st, i) & ~1u;
    c.subType = outMeta->getSubType(&st, i);
    c.length = outMeta->getLength(&st, i);
    c.scale = outMeta->getScale(&st, i);
    c.offset = outMeta->getOffset(&st, i);
    c.nullOffset = outMeta->getNullOffset(&st, i);
    // A failure in any getter of this column surfaces here, before the next column is described.
    st.Check();
  }
  // outBuf is sized even for statements that return a single row without a cursor; ExecSQL passes
  // null only when it is empty.
  outBuf.assign(outMeta->getMessageLength(&st), 0);
  st.Check();
}

void Query::Impl::Fetch() {
  Status st;
  const int r = rs->fetchNext(&st, outBuf.data());
  st.Check();
  // Any result other than RESULT_OK ends the rows. The buffer keeps the last row, but field reads
  // are refused once eof is set.
  eof = (r != IStatus::RESULT_OK);
}

std::string Query::Impl::BlobText(const unsigned char *p) const {
  ISC_QUAD id;
  // The column holds a blob id, not the text; the text is read segment by segment in the query's
  // transaction.
  std::memcpy(&id, p, sizeof id);
  Status st;
  IBlob *blob = att->openBlob(&st, tra, &id, 0, nullptr);
  st.Check();
  std::string out;
  char buf[16384];
  // The loop is capped at 1 << 20 segments of up to 16384 bytes each.
  for (int guard = 0; guard < (1 << 20); ++guard) {
    unsigned got = 0;
    const int r = blob->getSegment(&st, sizeof buf, buf, &got);
    if (st.Failed()) {
      Error e = st.MakeError();
      blob->release();
      throw e;
    }
    // RESULT_NO_DATA ends the read; a partial segment (RESULT_SEGMENT) is appended and the read
    // continues.
    if (r == IStatus::RESULT_NO_DATA) break;
    out.append(buf, got);
  }
  blob->close(&st);
  // A failed close releases the blob by hand without throwing, and the text read is still
  // returned.
  if (st.Failed()) blob->release();
  return out;
}

Query::Query() : impl_(std::make_unique<Impl>()) {}
// Destruction frees the cursor and the statement through Release.
Query::~Query() { Close(); }

void Query::Open() {
  impl_->Prepare(tra_, SQL, Params);
  Status st;
  // The cursor uses the built input message and outMeta, so each fetched row lands in outBuf at
  // the offsets in cols.
  impl_->rs = impl_->stmt->openCursor(&st, impl_->tra, impl_->inMeta, impl_->inBuf.data(),
                                      impl_->outMeta, 0);
  st.Check();
  // Fetching at once makes Eof meaningful straight after Open: true when the result has no rows.
  impl_->Fetch();
}

bool Query::Active() const { return impl_->rs != nullptr; }
// Eof is also true for a query that was never opened or has been closed.
bool Query::Eof() const { return impl_->rs == nullptr || impl_->eof; }

void Query::Next() {
  if (!impl_->rs) throw Error("Query is not open");
  // Next at the end does nothing, so it never fetches again after the cursor has reported no data.
  if (!impl_->eof) impl_->Fetch();
}

void Query::Close() noexcept { impl_->Release(); }

void Query::ExecSQL() {
  impl_->Prepare(tra_, SQL, Params);
  Status st;
  // No cursor is opened here, so rs stays null: Eof is true and FieldByName and FieldByIndex
  // throw, even when the statement returned a row into outBuf.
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
  // A current row is required.
  if (!impl_->rs || impl_->eof) throw Error("No current row");
  if (iIndex >= impl_->cols.size())
    throw Error("Field index " + std::to_string(iIndex) + " out of range");
  return Field(this, iIndex);
}

Field Query::FieldByName(const std::string &sName, const std::string &sRelation) const {
  if (!impl_->rs || impl_->eof) throw Error("No current row for field \"" + sName + "\"");
  const auto &cols = impl_->cols;
  // With a relation given, an exact name-and-table match is tried first, then the first column by
  // name in select order. For example, with ID columns from tables A and B, ("ID", "B") gives the
  // second and ("ID") the first.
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
  // A nonzero indicator means NULL.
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
  // Only called for SHORT, LONG and INT64, so anything else is read as 64 bits.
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
      // A VARYING value is a 2-byte length followed by that many bytes.
      return std::string(reinterpret_cast<const char *>(p + 2), len);
    }
    // CHAR returns its full declared byte length, padding included.
    case SQL_TEXT: return std::string(reinterpret_cast<const char *>(p), c.length);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      const int64_t v = ReadExactNumeric(c.type, p);
      // A negative scale splits the number into whole and fraction digits. For example, v = -1205
      // with scale -2 gives div 100 and mag 1205; frac "5" is padded to "05", giving "-12.05". mag
      // is computed unsigned so the int64 minimum negates without overflow.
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
      // Floating values print with 15 significant digits, for example 0.1 as "0.1".
      std::snprintf(buf, sizeof buf, "%.15g", AsDouble());
      return buf;
    }
    case SQL_TIMESTAMP: {
      const auto ts = Read<ISC_TIMESTAMP>(p);
      // Timestamps print as date and time to the second, without the fraction.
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
      // Rounds half away from zero. For example, v = -125 with scale -1 gives q = -12 and r = -5,
      // and since 10 >= 10 the result is -13; v = 124 gives 12.
      if (2 * (r < 0 ? -r : r) >= div) return v < 0 ? q - 1 : q + 1;  // half away from zero
      return q;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      const double d = std::round(AsDouble());
      // The bound stays inside int64. NaN fails too, because the test is negated.
      if (!(d >= -9.2e18 && d <= 9.2e18)) throw Error("Field \"" + c.alias + "\" is out of range");
      return static_cast<int64_t>(d);
    }
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_VARYING:
    case SQL_TEXT:
    case SQL_BLOB: {
      // Text must hold a whole decimal number, so "12.5" throws here.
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
  // AsInt64 does the conversion and its checks; this adds only the 32-bit range check.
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
      // The scale is applied as a power of ten, for example 1205 with scale -2 gives about 12.05.
      return static_cast<double>(v) * std::pow(10.0, c.scale);
    }
    case SQL_FLOAT: return Read<float>(p);
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Read<double>(p);
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    // Date and time columns read as days since 1899-12-30, the same number AsDateTime returns.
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
    // A TIME has no date, so it becomes just the fraction of a day: 06:00 gives 0.25.
    case SQL_TYPE_TIME: return static_cast<double>(Read<ISC_TIME>(p) / 10) / kMsPerDay;
    default: throw Error("Field \"" + c.alias + "\" cannot be read as a date-time");
  }
}

}  // namespace vqx::platform::fb
