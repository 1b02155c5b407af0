// Test ground of the task database tests: a fresh database file made from db/schema.sql in the
// test's program folder, and a raw connection for setting up rows and looking at them.
#pragma once
#include <memory>
#include <string>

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
