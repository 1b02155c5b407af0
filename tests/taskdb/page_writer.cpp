// Another program writing pages into the task database: with its own program folder (argv[1]),
// the connection string of gORQSettings.DBPath (argv[2]), it saves argv[4] pages with ids from
// argv[3] on, each through SaveGRNPageToFDB (its own connection and committed transaction), and
// prints one line "<id> <result>" per page. The database account is VQX_DB_USER / VQX_DB_PASSWORD.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "taskdb/pages.h"
#include "tasklib/orqsettings.h"
#include "writer_ground.h"

using namespace vqx;

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  platform::FakeEnv env{std::string(argv[1])};
  testwriter::Ground(env, "PageWriter", argv[2]);
  const int32_t first = std::atoi(argv[3]);
  const int count = std::atoi(argv[4]);
  for (int i = 0; i < count; ++i) {
    tGRNPageRec page;
    page.ID = first + i;
    page.CapCode = 1234567;
    page.DateTime = EncodeDateTime(2023, 6, 28, 7, 28, 0);
    page.ORQ = true;
    page.ORQUnit = "QHB";
    page.TaskType = "TREE DOWN";
    page.RawText = "PAGE " + std::to_string(page.ID);
    tRC rc;
    SaveGRNPageToFDB(page, "PageWriter:1", rc);
    std::cout << page.ID << " " << rc.AsInt << std::endl;
  }
  return 0;
}
