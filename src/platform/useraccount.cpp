#include "platform/useraccount.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

bool Find(const std::string &sName, struct passwd &pw, std::vector<char> &buf) {
  if (sName.empty()) return false;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buf.assign(size > 0 ? static_cast<size_t>(size) : 16384, 0);
  struct passwd *found = nullptr;
  return getpwnam_r(sName.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

class PosixAccounts : public IAccounts {
public:
  bool LookupAccount(const std::string &sName, unsigned &iUid, unsigned &iGid) override {
    struct passwd pw {};
    std::vector<char> buf;
    if (!Find(sName, pw, buf)) return false;
    iUid = pw.pw_uid;
    iGid = pw.pw_gid;
    return true;
  }

  bool ServiceManagerRuns() override {
    struct stat st {};
    return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace

std::shared_ptr<IAccounts> NewPosixAccounts() { return std::make_shared<PosixAccounts>(); }

bool LookupAccount(const std::string &sName, unsigned &iUid, unsigned &iGid) {
  return CurrentEnv()->Accounts->LookupAccount(sName, iUid, iGid);
}
bool ServiceManagerRuns() { return CurrentEnv()->Accounts->ServiceManagerRuns(); }

}  // namespace vqx::platform
