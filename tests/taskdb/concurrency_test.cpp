// Several programs writing one task database at once through the database server: every insert
// reported done is there afterwards, and the server's validation finds nothing wrong. The PDF
// tool is one short process per page, so writers that connect, write and exit run beside a
// writer that lives long.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "fbserver.h"
#include "support.h"

using namespace vqx;

namespace {

class SharedDatabase : public dbtest::TaskDBTest {
protected:
  void SetUp() override {
    TaskDBTest::SetUp();
    ServeDatabase();
  }

  // Starts a writer of iCount rows from iFirst on, in a program folder of its own.
  void StartWriter(dbtest::Child &writer, int64_t iFirst, int iCount) {
    writer.Start({VQX_ROW_WRITER, testsupport::MakeFolder("writer" + std::to_string(iFirst)), path_,
                  std::to_string(iFirst), std::to_string(iCount)});
  }

  // The rows a writer reported done; its failures fail the test.
  static int Done(dbtest::Child &writer) {
    for (int lines = 0; lines < 100000; ++lines) {
      const std::string line = writer.ReadLine(120000);
      if (line.rfind("done ", 0) == 0) {
        EXPECT_EQ(0, writer.Wait());
        return std::atoi(line.c_str() + 5);
      }
      if (line.rfind("fail ", 0) != 0) {
        ADD_FAILURE() << "writer said \"" << line << "\"";
        writer.Wait();
        return 0;
      }
      ADD_FAILURE() << "an insert was not done: " << line;
    }
    return 0;
  }

  std::string Count() { return dbtest::RawDB(path_).Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES"); }

  // What the server's full validation of the database says (empty: nothing wrong).
  std::string Validation() {
    setenv("ISC_USER", testsupport::DatabaseUser().c_str(), 1);
    setenv("ISC_PASSWORD", testsupport::DatabasePassword().c_str(), 1);
    dbtest::Child gfix;
    gfix.Start({"/usr/bin/gfix", "-v", "-full", path_});
    std::string said;
    for (int i = 0; i < 1000; ++i) {
      const std::string line = gfix.ReadLine(60000);
      if (line == "(closed)" || line == "(no answer)") break;
      said += line + "\n";
    }
    const int rc = gfix.Wait();
    unsetenv("ISC_PASSWORD");
    return rc == 0 ? said : said + "exit " + std::to_string(rc);
  }
};

}  // namespace

TEST_F(SharedDatabase, ThreeProgramsInsertingAtOnceKeepEveryRowRoundAfterRound) {
  constexpr int kWriters = 3, kRows = 300, kRounds = 3;
  int64_t next = 1;
  for (int round = 1; round <= kRounds; ++round) {
    std::vector<dbtest::Child> writers(kWriters);
    for (auto &writer : writers) {
      StartWriter(writer, next, kRows);
      next += kRows;
    }
    int done = 0;
    for (auto &writer : writers) done += Done(writer);
    EXPECT_EQ(kWriters * kRows, done) << "round " << round;
    EXPECT_EQ(std::to_string(next - 1), Count()) << "round " << round;
  }
  EXPECT_EQ("", Validation());
}

TEST_F(SharedDatabase, ShortLivedWritersBesideALongLivedOneLoseNothing) {
  constexpr int kLongRows = 300, kShortWriters = 30, kShortRows = 3;
  dbtest::Child longLived;
  StartWriter(longLived, 1, kLongRows);
  int done = 0;
  for (int i = 0; i < kShortWriters; ++i) {  // one after the other, each connecting and exiting
    dbtest::Child page;
    StartWriter(page, 100000 + i * kShortRows, kShortRows);
    done += Done(page);
  }
  done += Done(longLived);
  EXPECT_EQ(kLongRows + kShortWriters * kShortRows, done);
  EXPECT_EQ(std::to_string(done), Count());
  EXPECT_EQ("", Validation());
}
