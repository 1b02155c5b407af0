// A program inserting rows into the task database as the PDF tool writes: with its own program
// folder (argv[1]) and the connection string of gORQSettings.DBPath (argv[2]), it inserts argv[4]
// pages with ids from argv[3] on, each through ExecSQL (its own connection and committed
// transaction), prints "fail <id> <code>" for each insert that was not done and "done <n>" with
// the number done, and exits. The database account is VQX_DB_USER / VQX_DB_PASSWORD.
#include <cstdlib>
#include <iostream>
#include <string>

#include "taskdb/dbconnect.h"
#include "tasklib/orqsettings.h"
#include "writer_ground.h"

using namespace vqx;

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  platform::FakeEnv env{std::string(argv[1])};
  testwriter::Ground(env, "RowWriter", argv[2]);
  const int64_t first = std::atoll(argv[3]);
  const int count = std::atoi(argv[4]);
  int done = 0;
  for (int i = 0; i < count; ++i) {
    tRC rc;
    ExecSQL("INSERT INTO GRN_INCIDENT_PAGES (ID, RAWTEXT, CREATED) VALUES (?, ?, 'NOW')",
            {fb::Value::Integer(first + i), fb::Value::Text("ROW " + std::to_string(first + i))},
            "RowWriter:1", rc);
    if (rc.AsInt == 0)
      ++done;
    else
      std::cout << "fail " << first + i << " " << rc.AsInt << "\n";
  }
  std::cout << "done " << done << std::endl;
  return 0;
}
