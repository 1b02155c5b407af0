// Pieces the parts of the database client share (not for use outside src/platform): the client
// library's entry points, status vectors and parameter blocks, date and text conversions, and the
// state behind Database, Transaction and Query.
#pragma once
#include <firebird/Interface.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/firebird.h"

namespace vqx::platform::fb {

using namespace Firebird;

namespace detail {

inline IMaster *Master() {
  // The comma expression runs PrepareEmbeddedEngine before the master interface is first fetched,
  // and the function-local static makes both happen once. Status and Xpb both go through Master,
  // so the first client call of any kind prepares the engine.
  static IMaster *master = (PrepareEmbeddedEngine(), fb_get_master_interface());
  return master;
}

inline IProvider *Provider() {
  // The dispatcher is fetched once and cached for the life of the process; attach and create both
  // go through it.
  static IProvider *provider = Master()->getDispatcher();
  return provider;
}

inline IUtil *Util() { return Master()->getUtilInterface(); }

// ---------------------------------------------------------------------------------------------
// Status vectors

// A status object for one call: Check() turns a failure into an Error.
class Status {
public:
  Status() : st_(Master()->getStatus()), w_(st_) {}
  ~Status() { st_->dispose(); }
  Status(const Status &) = delete;
  Status &operator=(const Status &) = delete;

  // Overloading & lets library calls be written as api(&st, ...) and receive the checking wrapper,
  // not the Status object itself.
  CheckStatusWrapper *operator&() { return &w_; }
  bool Failed() const { return (w_.getState() & IStatus::STATE_ERRORS) != 0; }
  void Check() {
    if (Failed()) throw MakeError();
  }
  Error MakeError() {
    char buf[2048] = {};
    // The size passed is one less than the buffer, so the zero-filled last byte always terminates
    // the text.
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
    // Walks the status vector entry by entry. An isc_arg_gds entry adds its code; an
    // isc_arg_cstring entry carries a length and a pointer, so it spans three slots; every other
    // entry is tag plus value. The walk stops at isc_arg_end or after 64 slots.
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
    // Clearing the status after the error is built means a later Failed() on the same object
    // returns false.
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
  // Each builder step checks its own status, so a failure throws at the insert that caused it.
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

inline void FillDPB(Xpb &dpb, const std::string &sUser, const std::string &sPassword,
                    int iDialect) {
  // An empty user or password is left out of the block rather than sent as an empty string.
  if (!sUser.empty()) dpb.Str(isc_dpb_user_name, sUser);
  if (!sPassword.empty()) dpb.Str(isc_dpb_password, sPassword);
  dpb.Int(isc_dpb_sql_dialect, iDialect);
}

// ---------------------------------------------------------------------------------------------
// Dates: the server counts days from 1858-11-17 and time in 1/10000 s; a date-time here counts
// days from 1899-12-30 with the time of day as the fraction (kept positive for dates before).

inline constexpr int kDateOffset = 15018;
inline constexpr double kMsPerDay = 86400000.0;

inline ISC_TIMESTAMP ToTimestamp(double dt) {
  double whole = std::trunc(dt);
  // The time of day is taken from the absolute fraction. For example, dt = -1.25 gives whole -1
  // and ms 21600000, so the date is 15017 and the time 06:00.
  double ms = std::round(std::fabs(dt - whole) * kMsPerDay);
  // Rounding can reach a full day, as with a fraction of 0.9999999999. The day then carries into
  // the next whole day, away from zero, with time 0.
  if (ms >= kMsPerDay) {
    ms = 0;
    whole += (dt < 0 ? -1 : 1);
  }
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(whole) + kDateOffset;
  // Milliseconds times 10 gives the server's 1/10000 s unit.
  ts.timestamp_time = static_cast<ISC_TIME>(ms) * 10;
  return ts;
}

inline double FromDateAndTime(ISC_DATE date, ISC_TIME time) {
  const double days = static_cast<double>(date - kDateOffset);
  // time/10 truncates to whole milliseconds. For negative days the fraction is subtracted, which
  // inverts ToTimestamp: date 15017 at 06:00 gives -1.25.
  const double frac = static_cast<double>(time / 10) / kMsPerDay;
  return days < 0 ? days - frac : days + frac;
}

inline std::string DateText(ISC_DATE date) {
  int y, m, d;
  platform::CivilFromDays(static_cast<int64_t>(date) - kDateOffset, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

inline std::string TimeText(ISC_TIME time) {
  // Sub-second digits are dropped: a time of 10:00:00.5 prints as "10:00:00".
  const unsigned s = time / 10000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Text helpers of the column reads

inline std::string TrimBlanks(const std::string &s) {
  // Every byte up to 32 counts as a blank, control characters included.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

inline bool ParseInt64(const std::string &sText, int64_t &v) {
  const std::string t = TrimBlanks(sText);
  const char *first = t.data();
  const char *last = t.data() + t.size();
  // A leading '+' is skipped because from_chars rejects it. A lone "+" then fails, and " +5 "
  // parses as 5.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto r = std::from_chars(first, last, v);
  // The whole trimmed text must be consumed: "12abc" fails, and so does a value outside int64,
  // because ec is then result_out_of_range.
  return r.ec == std::errc() && r.ptr == last;
}

inline bool ParseDouble(const std::string &sText, double &v) {
  const std::string t = TrimBlanks(sText);
  const char *first = t.data();
  const char *last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  // Follows the same rules as ParseInt64 for a double: leading '+' allowed, full consumption
  // required.
  auto r = std::from_chars(first, last, v);
  return r.ec == std::errc() && r.ptr == last;
}

inline bool SameName(const std::string &a, const char *b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    // Case is folded for ASCII letters only; other bytes must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

inline int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace detail

using namespace detail;

struct Database::Impl {
  IAttachment *att = nullptr;
};

struct Transaction::Impl {
  ITransaction *tra = nullptr;
};

struct Query::Impl {
  // A result column: its names, its base type with the nullable bit removed, and where its value
  // and its null indicator sit in outBuf.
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
  // att and tra are copies of the connection's and the transaction's interfaces, kept so blob
  // columns can be read in the same transaction.
  IAttachment *att = nullptr;
  ITransaction *tra = nullptr;
  // eof starts true, so Eof reports no row before any Open.
  bool eof = true;

  // The result set is closed before the statement is freed; a close or free that fails is followed
  // by a release by hand. att and tra are not touched, and eof is reset so field reads throw
  // afterwards.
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

}  // namespace vqx::platform::fb
