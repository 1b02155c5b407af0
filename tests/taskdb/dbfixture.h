// Test ground of the task database tests: a fresh database file made from db/schema.sql in the
// test's program folder, and a raw connection for setting up rows and looking at them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/firebird.h"

namespace dbtest {

// Creates <program folder>/<sName> from db/schema.sql and returns its full path.
std::string CreateTaskDatabase(const std::string &sName = "ORQ.FDB");

// A connection with a running write transaction, for arranging and checking rows.
class RawDB {
public:
  explicit RawDB(const std::string &sPath);
  // Runs one statement with parameters and commits it.
  void Exec(const std::string &sSQL, const platform::fb::Params &params = {});
  // The first column of the first row as text ("" when there is no row).
  std::string Scalar(const std::string &sSQL, const platform::fb::Params &params = {});
  platform::fb::Database &Db() { return db_; }

private:
  platform::fb::Database db_;
};

}  // namespace dbtest

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace dbtest {

// A test with a fresh task database: gORQSettings.DBPath names it, the clock is a fake one whose
// machine has been up for an hour, and every test ends with no database component set open.
class TaskDBTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Names of "E!" exception reports in the program folder.
  static std::vector<std::string> ExceptionReports();
  // Every exception report's text, joined.
  static std::string AllReports();

  std::string path_;
  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previousClock_;
};

}  // namespace dbtest
