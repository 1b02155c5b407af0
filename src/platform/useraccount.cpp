/*
 * Looks up accounts in the password database with the reentrant getpw calls and checks whether a
 * systemd-style service manager runs. The free functions go through the current Env's Accounts, so
 * another Env can replace the POSIX one.
 */
#include "platform/useraccount.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {

// The caller keeps buf alive because pw's strings point into it. A negative sysconf result means
// no limit is given, and 16384 bytes are used instead.
bool Find(const std::string &sName, struct passwd &pw, std::vector<char> &buf) {
  if (sName.empty()) return false;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buf.assign(size > 0 ? static_cast<size_t>(size) : 16384, 0);
  struct passwd *found = nullptr;
  // A name with no account still makes getpwnam_r return 0 with found left null, so both results
  // are checked.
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

  std::string AccountName(unsigned iUid) override {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384, 0);
    struct passwd pw {};
    struct passwd *found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(iUid), &pw, buf.data(), buf.size(), &found) != 0 || !found)
      return {};
    return pw.pw_name;
  }

  bool ServiceManagerRuns() override {
    struct stat st {};
    // lstat counts only a real directory at that path, not a symlink to one.
    return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace

std::shared_ptr<IAccounts> NewPosixAccounts() { return std::make_shared<PosixAccounts>(); }

bool LookupAccount(const std::string &sName, unsigned &iUid, unsigned &iGid) {
  return CurrentEnv()->Accounts->LookupAccount(sName, iUid, iGid);
}
std::string AccountName(unsigned iUid) { return CurrentEnv()->Accounts->AccountName(iUid); }
bool ServiceManagerRuns() { return CurrentEnv()->Accounts->ServiceManagerRuns(); }

}  // namespace vqx::platform
