// Accounts of the machine, as the service's installation needs them: whether an account exists,
// handing a file to an account, and whether the system's service manager runs.
#pragma once
#include <string>

namespace vqx::platform {

// The Env's face for accounts (env.h); the functions below go through the Env in use.
class IAccounts {
public:
  virtual ~IAccounts() = default;
  virtual bool LookupAccount(const std::string &sName, unsigned &iUid) = 0;
  virtual bool HandFileToAccount(const std::string &sPath, const std::string &sName) = 0;
  virtual bool ServiceManagerRuns() = 0;
};

// True when sName is an account of this machine; its user id goes to iUid.
bool LookupAccount(const std::string &sName, unsigned &iUid);
// Makes the account sName owner of the file (its primary group the file's group). False on failure.
bool HandFileToAccount(const std::string &sPath, const std::string &sName);
// True when the machine was started by the service manager that reads unit files.
bool ServiceManagerRuns();

}  // namespace vqx::platform
