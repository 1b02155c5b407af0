// Accounts of the machine, as the service's installation needs them: whether an account exists
// and its ids, the name behind an id, and whether the system's service manager runs.
#pragma once
#include <string>

namespace vqx::platform {

// The Env's face for accounts (env.h); the functions below go through the Env in use.
class IAccounts {
public:
  virtual ~IAccounts() = default;
  virtual bool LookupAccount(const std::string &sName, unsigned &iUid, unsigned &iGid) = 0;
  virtual std::string AccountName(unsigned iUid) = 0;
  virtual bool ServiceManagerRuns() = 0;
};

// True when sName is an account of this machine; its user id goes to iUid, the id of its primary
// group to iGid.
bool LookupAccount(const std::string &sName, unsigned &iUid, unsigned &iGid);
// The name of the account with user id iUid, or empty when the machine has none.
std::string AccountName(unsigned iUid);
// True when the machine was started by the service manager that reads unit files.
bool ServiceManagerRuns();

}  // namespace vqx::platform
