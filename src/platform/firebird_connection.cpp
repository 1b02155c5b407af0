// Connections and transactions of the database client.
#include "platform/firebird.h"

#include <cstring>
#include <limits>

#include "platform/firebird_parts.h"

namespace vqx::platform::fb {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Database

Database::Database() : impl_(std::make_unique<Impl>()) {}
// Disconnect is noexcept, so destroying a Database never throws, and no attachment outlives its
// object.
Database::~Database() { Disconnect(); }

void Database::Connect() {
  // A second Connect while attached does nothing, so a changed DatabaseName, user or password
  // takes effect only after Disconnect.
  if (impl_->att) return;
  if (DatabaseName.empty()) throw Error("Database name is missing");
  Xpb dpb(IXpbBuilder::DPB);
  FillDPB(dpb, UserName, Password, SQLDialect);
  // The time-out goes into the block only when positive; 0 leaves it out and the client library
  // keeps its own default.
  if (ConnectTimeoutSec > 0) dpb.Int(isc_dpb_connect_timeout, ConnectTimeoutSec);
  Status st;
  IAttachment *att =
      Provider()->attachDatabase(&st, DatabaseName.c_str(), dpb.Length(), dpb.Buffer());
  if (st.Failed()) {
    Error e = st.MakeError();
    // The message is replaced, but the status codes are kept, so callers can still test
    // HasCode(kAlreadyOpened) as well as compare the text.
    if (e.HasCode(kAlreadyOpened)) throw Error(kDatabaseInUse, e.Codes());
    throw e;
  }
  impl_->att = att;
}

bool Database::Connected() const { return impl_->att != nullptr; }

void Database::Disconnect() noexcept {
  if (!impl_->att) return;
  try {
    Status st;
    impl_->att->detach(&st);
    // A detach that succeeds releases the interface itself; only a failed one needs the release by
    // hand. Either way the pointer is forgotten below.
    if (st.Failed()) impl_->att->release();
  } catch (...) {
  }
  impl_->att = nullptr;
}

void Database::Create(const std::string &sPath, const std::string &sUser,
                      const std::string &sPassword) {
  Xpb dpb(IXpbBuilder::DPB);
  FillDPB(dpb, sUser, sPassword, 3);
  // Every created database gets 8192-byte pages and dialect 3, whatever SQLDialect a later
  // connection uses.
  dpb.Int(isc_dpb_page_size, 8192);
  dpb.Str(isc_dpb_set_db_charset, "NONE");
  Status st;
  IAttachment *att = Provider()->createDatabase(&st, sPath.c_str(), dpb.Length(), dpb.Buffer());
  st.Check();
  Status st2;
  att->detach(&st2);
  // If the detach fails, the file has already been created, yet Create still throws the detach
  // error after releasing the interface.
  if (st2.Failed()) {
    att->release();
    st2.Check();
  }
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction() : impl_(std::make_unique<Impl>()) {}
Transaction::~Transaction() { Rollback(); }

void Transaction::Start(Database &Db, const TransactionParams &P) {
  // Starting twice on one object throws instead of abandoning the first transaction's interface.
  if (impl_->tra) throw Error("Transaction is already active");
  if (!Db.Connected()) throw Error("Database not connected");
  Xpb tpb(IXpbBuilder::TPB);
  tpb.Tag(P.Write ? isc_tpb_write : isc_tpb_read);
  tpb.Tag(isc_tpb_read_committed);
  tpb.Tag(P.RecVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
  tpb.Tag(P.Wait ? isc_tpb_wait : isc_tpb_nowait);
  // The lock time-out is sent only with Wait. With nowait a conflict fails at once, usually as
  // kLockConflict.
  if (P.Wait && P.LockTimeoutSec > 0) tpb.Int(isc_tpb_lock_timeout, P.LockTimeoutSec);
  Status st;
  ITransaction *tra = Db.impl()->att->startTransaction(&st, tpb.Length(), tpb.Buffer());
  st.Check();
  impl_->tra = tra;
  // db_ is set only after a successful start. Query takes the attachment and the dialect from it
  // through DefaultDatabase.
  db_ = &Db;
}

bool Transaction::Active() const { return impl_->tra != nullptr; }

void Transaction::Commit() {
  if (!impl_->tra) throw Error("Transaction is not active");
  Status st;
  impl_->tra->commit(&st);
  st.Check();
  // If the commit fails, Check throws before this line, so tra stays set and the caller can still
  // Rollback.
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

}  // namespace vqx::platform::fb
