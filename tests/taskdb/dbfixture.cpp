#include "dbfixture.h"

#include "support.h"

namespace fb = platform::fb;

namespace dbtest {

std::string CreateTaskDatabase(const std::string &sName) {
  const std::string sPath = testsupport::ProgramFolder() + sName;
  fb::Database::Create(sPath, "SYSDBA", "plovercap");
  RawDB raw(sPath);
  fb::ExecuteScript(raw.Db(), testsupport::ReadFile(std::string(VQX_SOURCE_DIR) + "/db/schema.sql"));
  return sPath;
}

RawDB::RawDB(const std::string &sPath) {
  db_.DatabaseName = sPath;
  db_.UserName = "SYSDBA";
  db_.Password = "plovercap";
  db_.Connect();
}

void RawDB::Exec(const std::string &sSQL, const fb::Params &params) {
  fb::Transaction tra;
  tra.Start(db_, fb::TransactionParams{true, true, true, 10});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = sSQL;
  q.Params = params;
  q.ExecSQL();
  q.Close();
  tra.Commit();
}

std::string RawDB::Scalar(const std::string &sSQL, const fb::Params &params) {
  fb::Transaction tra;
  tra.Start(db_, fb::TransactionParams{false, true, true, 10});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = sSQL;
  q.Params = params;
  q.Open();
  std::string s = q.Eof() ? std::string() : q.FieldByIndex(0).AsString();
  return s;
}

}  // namespace dbtest
