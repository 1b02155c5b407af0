// A private task database server for one test process: scripts/fbserver serves it on 127.0.0.1
// from a folder under the program folder, with an account made for the test process. It starts
// at the first use and stops when the process ends, also when it dies.
#pragma once
#include <string>

namespace testsupport {

// The test process's database account: the engine's administrator name and a random password,
// also put into the environment (VQX_DB_USER, VQX_DB_PASSWORD) for the server script and the
// programs a test starts.
const std::string &DatabaseUser();
const std::string &DatabasePassword();

// The server's port, starting it at the first call; 0 (with a failed gtest assertion) when it
// cannot be started.
int DatabaseServerPort();
// The connection string of a database file through the server: "127.0.0.1/<port>:<path>".
std::string DatabaseServerPath(const std::string &sFile);
// Stops the server now (a later call of the above starts a new one). Waits at most 20 s.
void StopDatabaseServer();

}  // namespace testsupport
