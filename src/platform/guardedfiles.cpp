#include "platform/guardedfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vqx::platform {

namespace {

class tFd {
public:
  explicit tFd(int fd = -1) : fd_(fd) {}
  ~tFd() {
    if (fd_ >= 0) close(fd_);
  }
  tFd(const tFd &) = delete;
  tFd &operator=(const tFd &) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

std::string Failed(const std::string &sPath, int iErrno) {
  return sPath + ": " + std::strerror(iErrno);
}

// What is wrong with st for a change, or empty.
std::string Unfit(const std::string &sPath, const struct stat &st, bool bFolder) {
  if (S_ISLNK(st.st_mode)) return sPath + " is a symbolic link";
  if (bFolder) return S_ISDIR(st.st_mode) ? std::string() : sPath + " is not a folder";
  if (!S_ISREG(st.st_mode)) return sPath + " is not a regular file";
  if (st.st_nlink != 1) return sPath + " has more than one name (a hard link)";
  return {};
}

// Opens the folder of sPath (not through a link at the folder's own name) and gives the last
// name of the path.
bool OpenParent(const std::string &sPath, tFd &Folder, std::string &sName, std::string &sWhy) {
  const size_t slash = sPath.rfind('/');
  if (slash == std::string::npos || slash + 1 >= sPath.size()) {
    sWhy = sPath + " does not name a file in a folder";
    return false;
  }
  sName = sPath.substr(slash + 1);
  if (sName == "." || sName == "..") {
    sWhy = sPath + " does not name a file in a folder";
    return false;
  }
  const std::string folder = slash == 0 ? std::string("/") : sPath.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)))
      sWhy = Unfit(folder, st, true);
    else
      sWhy = Failed(folder, e);
    return false;
  }
  Folder.Reset(fd);
  return true;
}

// Looks at the name in its folder without following it. 0, or the errno.
int LookAt(const tFd &Folder, const std::string &sName, struct stat &st) {
  return fstatat(Folder.Get(), sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(int fd, const std::string &sData) {
  size_t done = 0;
  while (done < sData.size()) {
    const ssize_t n = write(fd, sData.data() + done, sData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives the open file to Owner and sets its mode.
bool Hand(int fd, const struct stat &st, unsigned iMode, const tFileOwner &Owner,
          const std::string &sPath, std::string &sWhy) {
  const uid_t uid = Owner.Uid < 0 ? static_cast<uid_t>(-1) : static_cast<uid_t>(Owner.Uid);
  const gid_t gid = Owner.Gid < 0 ? static_cast<gid_t>(-1) : static_cast<gid_t>(Owner.Gid);
  const bool bChown = (Owner.Uid >= 0 && st.st_uid != uid) || (Owner.Gid >= 0 && st.st_gid != gid);
  if (bChown && fchown(fd, uid, gid) != 0) {
    sWhy = Failed(sPath, errno);
    return false;
  }
  if (fchmod(fd, iMode) != 0) {
    sWhy = Failed(sPath, errno);
    return false;
  }
  return true;
}

// Opens an existing name for reading and checks it is what was looked at and fit for a change.
bool OpenExisting(const tFd &Folder, const std::string &sName, const struct stat &Seen,
                  const std::string &sPath, tFd &File, struct stat &st, std::string &sWhy) {
  const int fd = openat(Folder.Get(), sName.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    sWhy = errno == ELOOP ? sPath + " is a symbolic link" : Failed(sPath, errno);
    return false;
  }
  File.Reset(fd);
  if (fstat(fd, &st) != 0) {
    sWhy = Failed(sPath, errno);
    return false;
  }
  sWhy = Unfit(sPath, st, false);
  if (sWhy.empty() && !SameFile(st, Seen)) sWhy = sPath + " changed while it was looked at";
  return sWhy.empty();
}

}  // namespace

bool CheckGuarded(const std::string &sPath, bool bFolder, tGuardedInfo &Info, std::string &sWhy) {
  sWhy.clear();
  Info = {};
  tFd folder;
  std::string name;
  if (!OpenParent(sPath, folder, name, sWhy)) return false;
  struct stat st {};
  const int e = LookAt(folder, name, st);
  if (e == ENOENT) return true;
  if (e != 0) {
    sWhy = Failed(sPath, e);
    return false;
  }
  Info.Exists = true;
  Info.Uid = static_cast<long>(st.st_uid);
  Info.Gid = static_cast<long>(st.st_gid);
  sWhy = Unfit(sPath, st, bFolder);
  return sWhy.empty();
}

bool ReadGuarded(const std::string &sPath, size_t iCap, std::string &sData, tGuardedInfo &Info,
                 std::string &sWhy) {
  sWhy.clear();
  sData.clear();
  if (!CheckGuarded(sPath, false, Info, sWhy)) return false;
  if (!Info.Exists) return true;
  tFd folder, file;
  std::string name;
  struct stat seen {
  }, st{};
  if (!OpenParent(sPath, folder, name, sWhy)) return false;
  if (LookAt(folder, name, seen) != 0) {
    sWhy = sPath + " changed while it was looked at";
    return false;
  }
  if (!OpenExisting(folder, name, seen, sPath, file, st, sWhy)) return false;
  if (static_cast<unsigned long long>(st.st_size) > iCap) {
    sWhy = sPath + " is larger than " + std::to_string(iCap) + " bytes";
    return false;
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = read(file.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sWhy = Failed(sPath, errno);
      return false;
    }
    if (n == 0) break;
    sData.append(buf, static_cast<size_t>(n));
    if (sData.size() > iCap) {
      sWhy = sPath + " is larger than " + std::to_string(iCap) + " bytes";
      return false;
    }
  }
  return true;
}

bool SettleGuardedFolder(const std::string &sPath, unsigned iMode, const tFileOwner &Owner,
                         std::string &sWhy) {
  sWhy.clear();
  tFd folder;
  std::string name;
  if (!OpenParent(sPath, folder, name, sWhy)) return false;
  if (mkdirat(folder.Get(), name.c_str(), iMode & 0777) != 0 && errno != EEXIST) {
    sWhy = Failed(sPath, errno);
    return false;
  }
  const int fd =
      openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    sWhy = LookAt(folder, name, st) == 0 ? Unfit(sPath, st, true) : std::string();
    if (sWhy.empty()) sWhy = Failed(sPath, e);
    return false;
  }
  tFd sub(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    sWhy = Failed(sPath, errno);
    return false;
  }
  return Hand(fd, st, iMode, Owner, sPath, sWhy);
}

bool SettleGuardedFile(const std::string &sPath, const std::string &sInitial, unsigned iMode,
                       const tFileOwner &Owner, std::string &sWhy) {
  sWhy.clear();
  tFd folder;
  std::string name;
  if (!OpenParent(sPath, folder, name, sWhy)) return false;
  struct stat seen {
  }, st{};
  const int e = LookAt(folder, name, seen);
  if (e != 0 && e != ENOENT) {
    sWhy = Failed(sPath, e);
    return false;
  }
  if (e == ENOENT) {
    const int fd = openat(folder.Get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      sWhy = errno == EEXIST ? sPath + " appeared while it was made" : Failed(sPath, errno);
      return false;
    }
    tFd file(fd);
    bool ok = fstat(fd, &st) == 0 && WriteAll(fd, sInitial) && fsync(fd) == 0;
    if (!ok) sWhy = Failed(sPath, errno);
    ok = ok && Hand(fd, st, iMode, Owner, sPath, sWhy);
    if (!ok) unlinkat(folder.Get(), name.c_str(), 0);
    return ok;
  }
  sWhy = Unfit(sPath, seen, false);
  if (!sWhy.empty()) return false;
  tFd file;
  if (!OpenExisting(folder, name, seen, sPath, file, st, sWhy)) return false;
  return Hand(file.Get(), st, iMode, Owner, sPath, sWhy);
}

bool ReplaceGuarded(const std::string &sPath, const std::string &sData, unsigned iMode,
                    const tFileOwner &Owner, std::string &sWhy) {
  sWhy.clear();
  static std::atomic<unsigned> counter{0};
  tFd folder;
  std::string name;
  if (!OpenParent(sPath, folder, name, sWhy)) return false;
  struct stat st {};
  const int e = LookAt(folder, name, st);
  if (e != 0 && e != ENOENT) {
    sWhy = Failed(sPath, e);
    return false;
  }
  if (e == 0 && (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode))) {
    sWhy = Unfit(sPath, st, false);
    return false;
  }
  std::string temp = ".~" + name.substr(0, 200) + "." + std::to_string(getpid()) + "-" +
                     std::to_string(++counter) + ".part";
  const int fd = openat(folder.Get(), temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    sWhy = Failed(sPath, errno);
    return false;
  }
  bool ok = false;
  {
    tFd file(fd);
    struct stat made {};
    ok = fstat(fd, &made) == 0 && WriteAll(fd, sData);
    if (!ok) sWhy = Failed(sPath, errno);
    ok = ok && Hand(fd, made, iMode, Owner, sPath, sWhy);
    if (ok && fsync(fd) != 0) {
      sWhy = Failed(sPath, errno);
      ok = false;
    }
  }
  if (ok && renameat(folder.Get(), temp.c_str(), folder.Get(), name.c_str()) != 0) {
    sWhy = Failed(sPath, errno);
    ok = false;
  }
  if (!ok) unlinkat(folder.Get(), temp.c_str(), 0);
  return ok;
}

tPrivateFolder::tPrivateFolder() {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/vqx-XXXXXX";
  if (mkdtemp(pattern.data())) sPath_ = pattern;
}

tPrivateFolder::~tPrivateFolder() {
  if (sPath_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(sPath_, ec);
}

}  // namespace vqx::platform
