// What the task database's writer programs stand on: their own program folder and a machine that
// is up, and the database named by its connection string, with the account from VQX_DB_USER /
// VQX_DB_PASSWORD.
#pragma once
#include <cstdlib>
#include <string>

#include "platform/fakeenv.h"
#include "tasklib/orqsettings.h"

namespace vqx::testwriter {

inline void Ground(platform::FakeEnv &Env, const char *pSelfName, const std::string &sDBPath) {
  Env.Install();
  Env.Clock().Set(EncodeDateTime(2023, 6, 28, 14, 0, 0), 3600000);  // the machine is up
  gGlobalSettings.SelfName = pSelfName;
  gORQSettings.Update([&](tORQSettings &s) {
    s.DBPath = sDBPath;
    if (const char *user = std::getenv("VQX_DB_USER")) s.DBUserName = user;
    if (const char *password = std::getenv("VQX_DB_PASSWORD")) s.DBPassword = tSecretText(password);
  });
}

}  // namespace vqx::testwriter
