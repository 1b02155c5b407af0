#include "platform/guardedfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/env.h"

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

// Tries for a temporary name this many times when names are taken (planted or left over).
constexpr int kTempNameAttempts = 16;

// What is wrong with st for a change, or empty.
std::string Unfit(const std::string &sPath, const struct stat &st, bool bFolder) {
  if (S_ISLNK(st.st_mode)) return sPath + " is a symbolic link";
  if (bFolder) return S_ISDIR(st.st_mode) ? std::string() : sPath + " is not a folder";
  if (!S_ISREG(st.st_mode)) return sPath + " is not a regular file";
  if (st.st_nlink != 1) return sPath + " has more than one name (a hard link)";
  return {};
}

// True when an account other than root may write what st describes.
bool OthersMayWrite(const struct stat &st) {
  return st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0 ||
         ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

std::string OwnerAndMode(const struct stat &st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) + ", mode " +
         mode;
}

// The parts of an absolute path in its plain form; false with sWhy when it is not one.
bool SplitPath(const std::string &sPath, std::vector<std::string> &Parts, std::string &sWhy) {
  Parts.clear();
  if (sPath.empty() || sPath[0] != '/') {
    sWhy = sPath + " is not an absolute path";
    return false;
  }
  size_t at = 1;
  while (at < sPath.size()) {
    size_t end = sPath.find('/', at);
    if (end == std::string::npos) end = sPath.size();
    const std::string part = sPath.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      sWhy = sPath + " is not in its plain form (a \"..\" part)";
      return false;
    }
    Parts.push_back(part);
  }
  return true;
}

std::string Joined(const std::vector<std::string> &Parts, size_t iCount) {
  std::string s;
  for (size_t i = 0; i < iCount; ++i) s += "/" + Parts[i];
  return s.empty() ? std::string("/") : s;
}

// Steps from the open folder Folder into its sub-folder sPart (never through a link); sShown is
// the path shown when it refuses.
bool StepInto(tFd &Folder, const std::string &sPart, const std::string &sShown, std::string &sWhy) {
  const int fd = openat(Folder.Get(), sPart.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    const int e = errno;
    if (fd >= 0) close(fd);
    struct stat seen {};
    if (fstatat(Folder.Get(), sPart.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISLNK(seen.st_mode) || !S_ISDIR(seen.st_mode)))
      sWhy = Unfit(sShown, seen, true);
    else
      sWhy = Failed(sShown, e);
    return false;
  }
  Folder.Reset(fd);
  return true;
}

// Opens the folder at the first iCount parts of Parts, one part at a time from "/".
bool OpenParts(const std::vector<std::string> &Parts, size_t iCount, tFd &Folder,
               std::string &sWhy) {
  Folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Folder.Get() < 0) {
    sWhy = Failed("/", errno);
    return false;
  }
  for (size_t i = 0; i < iCount; ++i)
    if (!StepInto(Folder, Parts[i], Joined(Parts, i + 1), sWhy)) return false;
  return true;
}

// Opens the folder of sPath (one part at a time from "/", never through a link) and gives the
// last name of the path.
bool OpenParent(const std::string &sPath, tFd &Folder, std::string &sName, std::string &sWhy) {
  std::vector<std::string> parts;
  if (!SplitPath(sPath, parts, sWhy)) return false;
  if (parts.empty() || sPath.back() == '/') {
    sWhy = sPath + " does not name a file in a folder";
    return false;
  }
  sName = parts.back();
  return OpenParts(parts, parts.size() - 1, Folder, sWhy);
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
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Why root may not take over what st describes, or empty: a file given to root must be root's
// already and writable by no other account (root would otherwise own, and run or trust, what
// another account wrote, and one that holds it open would go on writing to root's file); a folder
// must be root's already.
std::string NotRootsOwn(const std::string &sPath, const struct stat &st) {
  if (S_ISDIR(st.st_mode)) {
    if (st.st_uid == 0) return {};
    return sPath + " is not root's (" + OwnerAndMode(st) + ")";
  }
  if (!OthersMayWrite(st)) return {};
  return sPath + " can be changed by another account than root (" + OwnerAndMode(st) + ")";
}

// Gives the open file to Owner and sets its mode. Nothing is given to root that is not root's
// already (NotRootsOwn).
bool Hand(int fd, const struct stat &st, unsigned iMode, const tFileOwner &Owner,
          const std::string &sPath, std::string &sWhy) {
  if (Owner.Uid == 0) {
    sWhy = NotRootsOwn(sPath, st);
    if (!sWhy.empty()) return false;
  }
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

// Opens the folder of sPath and looks at its last name without following it: Info says what
// stands there (Exists false when nothing does), and sWhy why it is unfit for a change.
bool LookUp(const std::string &sPath, bool bFolder, tFd &Folder, std::string &sName,
            struct stat &Seen, tGuardedInfo &Info, std::string &sWhy) {
  sWhy.clear();
  Info = {};
  if (!OpenParent(sPath, Folder, sName, sWhy)) return false;
  const int e = LookAt(Folder, sName, Seen);
  if (e == ENOENT) return true;
  if (e != 0) {
    sWhy = Failed(sPath, e);
    return false;
  }
  Info.Exists = true;
  Info.Uid = static_cast<long>(Seen.st_uid);
  Info.Gid = static_cast<long>(Seen.st_gid);
  Info.Mode = static_cast<unsigned>(Seen.st_mode & 07777);
  sWhy = Unfit(sPath, Seen, bFolder);
  return sWhy.empty();
}

}  // namespace

bool CheckGuarded(const std::string &sPath, bool bFolder, tGuardedInfo &Info, std::string &sWhy) {
  tFd folder;
  std::string name;
  struct stat seen {};
  return LookUp(sPath, bFolder, folder, name, seen, Info, sWhy);
}

std::string RealPathOf(const std::string &sPath) {
  char *real = realpath(sPath.c_str(), nullptr);
  if (!real) return {};
  std::string s = real;
  free(real);
  return s;
}

bool CheckRootOnly(const std::string &sPath, bool bFolder, std::string &sWhy) {
  sWhy.clear();
  std::vector<std::string> parts;
  if (!SplitPath(sPath, parts, sWhy)) return false;
  tFd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat here {};
  if (folder.Get() < 0 || fstat(folder.Get(), &here) != 0) {
    sWhy = Failed("/", errno);
    return false;
  }
  if (OthersMayWrite(here)) {
    sWhy = "/ can be written by another account than root (" + OwnerAndMode(here) + ")";
    return false;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string shown = Joined(parts, i + 1);
    struct stat st {};
    const int e = LookAt(folder, parts[i], st);
    if (e != 0) {
      sWhy = Failed(shown, e);
      return false;
    }
    const bool bLast = i + 1 == parts.size();
    if (S_ISLNK(st.st_mode)) {
      sWhy = shown + " is a symbolic link";
      return false;
    }
    // Another account may rename or remove an entry of a folder it can write, unless the
    // folder is root's with the sticky bit and the entry is root's.
    const bool bSticky = (here.st_mode & S_ISVTX) != 0 && here.st_uid == 0;
    if (OthersMayWrite(here) && !(bSticky && st.st_uid == 0)) {
      sWhy = shown + " lies in " + Joined(parts, i) +
             ", where another account than root can rename or replace it (" + OwnerAndMode(here) +
             ")";
      return false;
    }
    if (bLast && OthersMayWrite(st)) {
      sWhy = shown + " can be changed by another account than root (" + OwnerAndMode(st) + ")";
      return false;
    }
    if (bLast) {
      sWhy = Unfit(shown, st, bFolder);
      if (!bFolder && sWhy.empty() && !S_ISREG(st.st_mode)) sWhy = shown + " is not a file";
      return sWhy.empty();
    }
    if (!StepInto(folder, parts[i], shown, sWhy)) return false;
    if (fstat(folder.Get(), &here) != 0) {
      sWhy = Failed(shown, errno);
      return false;
    }
  }
  // The path is "/" itself.
  if (!bFolder) sWhy = sPath + " is not a file";
  return bFolder;
}

bool ReadGuarded(const std::string &sPath, size_t iCap, std::string &sData, tGuardedInfo &Info,
                 std::string &sWhy) {
  sData.clear();
  tFd folder, file;
  std::string name;
  struct stat seen {
  }, st{};
  if (!LookUp(sPath, false, folder, name, seen, Info, sWhy)) return false;
  if (!Info.Exists) return true;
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
                         bool &bMade, std::string &sWhy) {
  sWhy.clear();
  bMade = false;
  tFd folder;
  std::string name;
  if (!OpenParent(sPath, folder, name, sWhy)) return false;
  if (mkdirat(folder.Get(), name.c_str(), 0700) == 0)
    bMade = true;
  else if (errno != EEXIST) {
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
                       const tFileOwner &Owner, bool &bMade, std::string &sWhy) {
  sWhy.clear();
  bMade = false;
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
    bMade = ok;
    return ok;
  }
  sWhy = Unfit(sPath, seen, false);
  if (!sWhy.empty()) return false;
  tFd file;
  if (!OpenExisting(folder, name, seen, sPath, file, st, sWhy)) return false;
  return Hand(file.Get(), st, iMode, Owner, sPath, sWhy);
}

bool HandGuardedIfThere(const std::string &sPath, int iMode, const tFileOwner &Owner,
                        tGuardedInfo &Info, std::string &sWhy) {
  tFd folder, file;
  std::string name;
  struct stat seen {
  }, st{};
  if (!LookUp(sPath, false, folder, name, seen, Info, sWhy)) return false;
  if (!Info.Exists) return true;
  if (!OpenExisting(folder, name, seen, sPath, file, st, sWhy)) return false;
  // What was opened is what is judged and changed.
  Info.Uid = static_cast<long>(st.st_uid);
  Info.Gid = static_cast<long>(st.st_gid);
  Info.Mode = static_cast<unsigned>(st.st_mode & 07777);
  const unsigned mode =
      iMode < 0 ? static_cast<unsigned>(st.st_mode & 07777) : static_cast<unsigned>(iMode);
  return Hand(file.Get(), st, mode, Owner, sPath, sWhy);
}

bool HandGuarded(const std::string &sPath, int iMode, const tFileOwner &Owner, std::string &sWhy) {
  tGuardedInfo info;
  if (!HandGuardedIfThere(sPath, iMode, Owner, info, sWhy)) return false;
  if (!info.Exists) sWhy = Failed(sPath, ENOENT);
  return info.Exists;
}

bool ListGuarded(const std::string &sFolder, std::vector<tGuardedEntry> &Entries,
                 std::string &sWhy) {
  sWhy.clear();
  Entries.clear();
  std::vector<std::string> parts;
  tFd folder;
  if (!SplitPath(sFolder, parts, sWhy) || !OpenParts(parts, parts.size(), folder, sWhy))
    return false;
  const int fd = openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    sWhy = Failed(sFolder, errno);
    if (fd >= 0) close(fd);
    return false;
  }
  while (const struct dirent *ent = readdir(d)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    tGuardedEntry e;
    e.Name = name;
    e.Plain = S_ISREG(st.st_mode) && st.st_nlink == 1;
    e.Info = {true, static_cast<long>(st.st_uid), static_cast<long>(st.st_gid),
              static_cast<unsigned>(st.st_mode & 07777)};
    e.Runnable = S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    Entries.push_back(std::move(e));
  }
  closedir(d);
  return true;
}

bool ReplaceGuarded(const std::string &sPath, const std::string &sData, unsigned iMode,
                    const tFileOwner &Owner, std::string &sWhy) {
  sWhy.clear();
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
  // A name drawn afresh each time, never opened when something stands there: an entry planted
  // under it is neither written through nor taken over.
  std::string temp;
  int fd = -1;
  for (int i = 0; i < kTempNameAttempts && fd < 0; ++i) {
    temp = AtomicTempName(name);
    fd = openat(folder.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
    if (fd < 0 && errno != EEXIST) break;
  }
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

bool RemoveGuarded(const std::string &sPath, bool bFolder) {
  tFd folder;
  std::string name, why;
  if (!OpenParent(sPath, folder, name, why)) return false;
  return unlinkat(folder.Get(), name.c_str(), bFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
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
