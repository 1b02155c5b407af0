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

#include <filesystem>

#include "platform/fs.h"
#include "tasklib/orqsettings.h"

namespace dbtest {

void TaskDBTest::SetUp() {
  gGlobalSettings.SelfName = "Pelvane";
  gGlobalSettings.HostName = "BASE1";
  gGlobalSettings.DBConnections = 0;
  gGlobalSettings.CallDelta = 0;
  clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2023, 6, 28, 14, 0, 0), 3600000);
  previousClock_ = platform::SetClock(clock_);
  path_ = CreateTaskDatabase();
  gORQSettings.Update([&](tORQSettings &s) { s.DBPath = path_; });
  testsupport::ClearSyslog();
}

void TaskDBTest::TearDown() {
  EXPECT_EQ(0, gGlobalSettings.DBConnections.load()) << "a component set was left open";
  platform::SetClock(previousClock_);
  gORQSettings.Reset();
}

std::vector<std::string> TaskDBTest::ExceptionReports() {
  return platform::ListByPattern(testsupport::ProgramFolder(), "E!*");
}

std::string TaskDBTest::AllReports() {
  std::string all;
  for (const auto &name : ExceptionReports()) all += testsupport::ReadFile(testsupport::ProgramFolder() + name);
  return all;
}

}  // namespace dbtest
