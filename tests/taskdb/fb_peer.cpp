// A second process on the task database: attaches the database the command line names (its
// program folder, then a connection string) with the account in VQX_DB_USER / VQX_DB_PASSWORD,
// adds a member row, says "ready", waits for a line on its input, then prints how many members
// it sees and detaches. A failure prints "failed: " and its text.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/firebird.h"
#include "platform/fs.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

namespace fb = platform::fb;

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  try {
    platform::SetProgramFolder(argv[1]);
    fb::Database db;
    db.DatabaseName = argv[2];
    const char *user = std::getenv("VQX_DB_USER");
    const char *password = std::getenv("VQX_DB_PASSWORD");
    db.UserName = user ? user : "SYSDBA";
    db.Password = password ? password : "";
    db.Connect();
    {
      fb::Transaction tra;
      tra.Start(db, fb::TransactionParams{true, true, true, 10});
      fb::Query q;
      q.SetTransaction(&tra);
      q.SQL = "INSERT INTO Members (ID, Name) VALUES (?, ?)";
      q.Params = {fb::Value::Integer(2), fb::Value::Text("peer")};
      q.ExecSQL();
      q.Close();
      tra.Commit();
    }
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    fb::Transaction tra;
    tra.Start(db, fb::TransactionParams{false, false, true, 10});
    fb::Query q;
    q.SetTransaction(&tra);
    q.SQL = "SELECT COUNT(*) AS RESULT FROM Members";
    q.Open();
    std::cout << q.FieldByName("RESULT").AsInteger() << std::endl;
    return 0;
  } catch (const std::exception &e) {
    std::cout << "failed: " << e.what() << std::endl;
    return 1;
  }
}
