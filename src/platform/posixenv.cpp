// The Posix Env: the faces of env.h on the real machine.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/foldernames.h"
#include "platform/posix.h"
#include "platform/sockets.h"

namespace vqx::platform {

namespace {

bool EqualNoCase(const char *a, const std::string &b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return !a[i] && i == b.size();
}

tFileInfo InfoOf(const struct stat &st) {
  tFileInfo info;
  info.IsFolder = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  info.Size = static_cast<int64_t>(st.st_size);
  info.Modified = LocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.Device = static_cast<uint64_t>(st.st_dev);
  info.Inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

int WriteAll(int fd, const char *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(w);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Files

std::atomic<tNotPlainFileObserver> gNotPlainFileObserver{nullptr};

void NoteNotPlainFile(const std::string &sPath) {
  if (const tNotPlainFileObserver observer = gNotPlainFileObserver.load()) observer(sPath);
}

std::atomic<tTooLargeFileObserver> gTooLargeFileObserver{nullptr};

void NoteTooLargeFile(const std::string &sPath) {
  if (const tTooLargeFileObserver observer = gTooLargeFileObserver.load()) observer(sPath);
}

// Opens sPath without waiting on what stands under the name (the open of a FIFO waits for its
// other end, a device's may wait for its line) and keeps the descriptor only when it is a plain
// file, then blocking as usual. -1 with iErrno set otherwise; a name that is no plain file (a
// FIFO, socket, device or folder, or a link followed to one) gives ENXIO and is reported.
int OpenPlainFile(const std::string &sPath, int iFlags, unsigned iMode, int &iErrno) {
  const int fd = open(sPath.c_str(), iFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, iMode);
  struct stat st {};
  if (fd < 0) {
    iErrno = errno;
    // Refused by the kind of entry: a FIFO without a reader or a socket (ENXIO), a folder opened
    // for writing (EISDIR), a device without its driver (ENXIO, ENODEV).
    const bool bFollow = (iFlags & O_NOFOLLOW) == 0;
    if (iErrno != ENOENT && iErrno != ELOOP &&
        (bFollow ? stat(sPath.c_str(), &st) : lstat(sPath.c_str(), &st)) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      iErrno = ENXIO;
      NoteNotPlainFile(sPath);
    }
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    iErrno = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    iErrno = ENXIO;
    NoteNotPlainFile(sPath);
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    iErrno = errno;
    close(fd);
    return -1;
  }
  iErrno = 0;
  return fd;
}

class PosixWritableFile : public IWritableFile {
public:
  // sPath is where the bytes go; sTarget, when set, is renamed over at Commit (after the bytes
  // reached the disk, with bDurable).
  PosixWritableFile(int fd, std::string sPath, std::string sTarget, bool bDurable = true)
      : fd_(fd), sPath_(std::move(sPath)), sTarget_(std::move(sTarget)), bDurable_(bDurable) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) close(fd_);
    if (!sTarget_.empty() && !bCommitted_) unlink(sPath_.c_str());
  }
  int Append(const char *pData, size_t iLen) override {
    if (fd_ < 0) return EBADF;
    const int rc = WriteAll(fd_, pData, iLen);
    if (rc == 0) iSize_ += iLen;
    return rc;
  }
  int ReadBack(std::string &sData) override {
    if (fd_ < 0) return EBADF;
    sData.assign(iSize_, '\0');
    size_t done = 0;
    while (done < sData.size()) {
      const ssize_t n =
          pread(fd_, sData.data() + done, sData.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<size_t>(n);
    }
    return 0;
  }
  int Commit() override {
    if (fd_ < 0) return EBADF;
    const int fd = fd_;
    fd_ = -1;
    int err = (!bDurable_ || fsync(fd) == 0) ? 0 : errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return err;
    if (!sTarget_.empty()) {
      if (rename(sPath_.c_str(), sTarget_.c_str()) != 0) return errno;
      bCommitted_ = true;
    }
    return 0;
  }

private:
  int fd_;
  std::string sPath_;
  std::string sTarget_;
  bool bDurable_;
  size_t iSize_ = 0;
  bool bCommitted_ = false;
};

// Tries for a temporary name this many times when names are taken (planted or left over).
constexpr int kTempNameAttempts = 16;

class PosixFiles : public IFiles {
public:
  bool Stat(const std::string &sPath, tFileInfo &Info, bool bFollowLinks) override {
    struct stat st {};
    if ((bFollowLinks ? stat(sPath.c_str(), &st) : lstat(sPath.c_str(), &st)) != 0) return false;
    Info = InfoOf(st);
    return true;
  }

  bool ReadFile(const std::string &sPath, std::string &sData) override {
    sData.clear();
    int iErrno = 0;
    const int fd = OpenPlainFile(sPath, O_RDONLY, 0, iErrno);
    if (fd < 0) return false;
    // Refused by its size before any byte is read; one that grows while it is read (or a file
    // of the system that tells no size) is refused as soon as it passes the limit.
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > kReadFileMaxBytes) return TooLarge(fd, sPath, sData);
    if (st.st_size > 0) sData.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        close(fd);
        sData.clear();
        return false;
      }
      if (n == 0) break;
      if (sData.size() + static_cast<size_t>(n) > static_cast<size_t>(kReadFileMaxBytes))
        return TooLarge(fd, sPath, sData);
      sData.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
  }

  bool ReadRange(const std::string &sPath, int64_t iOffset, size_t iMaxBytes, std::string &sData,
                 int64_t &iFileSize) override {
    sData.clear();
    iFileSize = 0;
    int iErrno = 0;
    const int fd = OpenPlainFile(sPath, O_RDONLY, 0, iErrno);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    iFileSize = static_cast<int64_t>(st.st_size);
    const int64_t iLeft = std::max<int64_t>(iFileSize - std::max<int64_t>(iOffset, 0), 0);
    sData.resize(static_cast<size_t>(std::min<int64_t>(iLeft, static_cast<int64_t>(iMaxBytes))));
    size_t done = 0;
    while (done < sData.size()) {
      const ssize_t n = pread(fd, sData.data() + done, sData.size() - done,
                              static_cast<off_t>(iOffset + static_cast<int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        sData.clear();
        return false;
      }
      if (n == 0) break;  // cut short meanwhile
      done += static_cast<size_t>(n);
    }
    sData.resize(done);
    close(fd);
    return true;
  }

  int WriteFile(const std::string &sPath, const std::string &sData, bool bAppend,
                unsigned iMode) override {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (bAppend ? O_APPEND : O_TRUNC);
    int iErrno = 0;
    const int fd = OpenPlainFile(sPath, flags, iMode, iErrno);
    if (fd < 0) return iErrno;
    int rc = WriteAll(fd, sData.data(), sData.size());
    if (close(fd) != 0 && rc == 0) rc = errno;
    return rc;
  }

  int WriteNewFile(const std::string &sPath, const std::string &sData, unsigned iMode) override {
    const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, iMode);
    if (fd < 0) return errno;
    int rc = WriteAll(fd, sData.data(), sData.size());
    if (close(fd) != 0 && rc == 0) rc = errno;
    if (rc != 0) unlink(sPath.c_str());  // ours: no half file is left
    return rc;
  }

  std::unique_ptr<IWritableFile> NewFile(const std::string &sPath, unsigned iMode,
                                         int &iErrno) override {
    const int fd = OpenPlainFile(sPath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, iMode, iErrno);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixWritableFile>(fd, sPath, std::string());
  }

  std::unique_ptr<IWritableFile> NewAtomicFile(const std::string &sPath, unsigned iMode,
                                               int &iErrno, bool bDurable) override {
    // The temporary name is made afresh (never opened when something is there already), so
    // an entry planted under it is neither written through nor taken over: the next name is.
    for (int i = 0; i < kTempNameAttempts; ++i) {
      const std::string sTemp = AtomicTempName(sPath);
      const int fd = open(sTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, iMode);
      if (fd >= 0) {
        iErrno = 0;
        return std::make_unique<PosixWritableFile>(fd, sTemp, sPath, bDurable);
      }
      iErrno = errno;
      if (iErrno != EEXIST) break;
    }
    return nullptr;
  }

  bool Rename(const std::string &sFrom, const std::string &sTo) override {
    return rename(sFrom.c_str(), sTo.c_str()) == 0;
  }

  bool DeleteFile(const std::string &sPath) override {
    struct stat st {};
    if (lstat(sPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(sPath.c_str()) == 0;
  }

  bool MakeFolder(const std::string &sPath, unsigned iMode) override {
    return mkdir(sPath.c_str(), iMode) == 0 || errno == EEXIST;
  }

  bool ListFolder(const std::string &sFolder, std::vector<tFolderEntry> &Entries) override {
    return ListFolderMatching(sFolder, nullptr, Entries);
  }

  bool ListFolderMatching(const std::string &sFolder,
                          const std::function<bool(const std::string &)> &Keep,
                          std::vector<tFolderEntry> &Entries) override {
    Entries.clear();
    std::vector<std::string> names;
    if (!ListFolderNames(sFolder, Keep, names)) return false;
    const std::string dir = WithSlash(sFolder);
    for (std::string &n : names) {
      struct stat st {};
      if (lstat((dir + n).c_str(), &st) != 0) continue;  // gone meanwhile
      Entries.push_back({std::move(n), InfoOf(st)});
    }
    return true;
  }

  bool ListFolderNames(const std::string &sFolder,
                       const std::function<bool(const std::string &)> &Keep,
                       std::vector<std::string> &Names) override {
    Names.clear();
    if (FolderNames().Names(WithSlash(sFolder), Keep, Names)) return true;
    DIR *d = opendir(sFolder.c_str());
    if (!d) return false;
    while (dirent *e = readdir(d)) {
      const char *n = e->d_name;
      if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
      std::string name = n;
      if (!Keep || Keep(name)) Names.push_back(std::move(name));
    }
    closedir(d);
    return true;
  }

  bool CountFolderNames(const std::string &sFolder, bool (*Test)(const std::string &),
                        size_t &n) override {
    if (FolderNames().Count(WithSlash(sFolder), Test, n)) return true;
    return IFiles::CountFolderNames(sFolder, Test, n);
  }

  bool ListFewFolderNames(const std::string &sFolder, bool (*Test)(const std::string &),
                          std::vector<std::string> &Names) override {
    if (FolderNames().FewNames(WithSlash(sFolder), Test, Names)) return true;
    return ListFolderNames(sFolder, Test, Names);
  }

  std::string FindNoCase(const std::string &sFolder, const std::string &sName) override {
    std::string sFound;
    // A big folder not indexed yet (a short-lived program looking for a few names) is not read
    // for one name: its spellings are looked up instead.
    std::vector<std::string> spellings;
    if (!FolderNames().Holds(WithSlash(sFolder)) &&
        FindSpellings(WithSlash(sFolder), sName, false, spellings))
      return spellings.empty() ? std::string() : spellings.front();
    if (FolderNames().Find(WithSlash(sFolder), sName, sFound)) return sFound;
    DIR *d = opendir(sFolder.c_str());
    if (!d) return {};
    std::string found;
    while (dirent *e = readdir(d)) {
      if (EqualNoCase(e->d_name, sName)) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
    return found;
  }

  std::string FindNoCaseToReplace(const std::string &sFolder, const std::string &sName) override {
    std::vector<std::string> spellings;
    if (!FolderNames().Holds(WithSlash(sFolder)) &&
        FindSpellings(WithSlash(sFolder), sName, false, spellings, true))
      return spellings.empty() ? std::string() : spellings.front();
    return FindNoCase(sFolder, sName);
  }

  bool FindAllNoCase(const std::string &sFolder, const std::string &sName,
                     std::vector<std::string> &Names) override {
    if (!FolderNames().Holds(WithSlash(sFolder)) &&
        FindSpellings(WithSlash(sFolder), sName, true, Names))
      return true;
    return IFiles::FindAllNoCase(sFolder, sName, Names);
  }

  bool IsExecutable(const std::string &sPath) override { return access(sPath.c_str(), X_OK) == 0; }

  bool SetCurrentFolder(const std::string &sFolder) override { return chdir(sFolder.c_str()) == 0; }

private:
  static std::string WithSlash(const std::string &s) {
    return (s.empty() || s.back() == '/') ? s : s + "/";
  }

  // A whole read refused for the file's size: nothing is kept, and the observer is told.
  static bool TooLarge(int fd, const std::string &sPath, std::string &sData) {
    close(fd);
    std::string().swap(sData);
    NoteTooLargeFile(sPath);
    errno = EFBIG;
    return false;
  }

  // The folders looked in, kept current by notices of their changes: one for the process, made
  // at the first look-up and never destroyed (a thread still at work at the end finds it).
  static tFolderNames &FolderNames() {
    static tFolderNames *p = new tFolderNames;
    return *p;
  }
};

// ---------------------------------------------------------------------------------------------
// Processes

bool AllDigits(const char *s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

std::string ReadLink(const std::string &sPath) {
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink(sPath.c_str(), buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The program file of a process: its executable link, else the first word of its command line,
// else its short name. Empty when the process is gone.
std::string ProcessProgram(IFiles &files, const std::string &sPid) {
  const std::string base = "/proc/" + sPid + "/";
  std::string path = ReadLink(base + "exe");
  if (!path.empty()) {
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return path;
  }
  std::string text;
  if (files.ReadFile(base + "cmdline", text) && !text.empty() && text[0] != '\0')
    return text.substr(0, text.find('\0'));
  if (files.ReadFile(base + "comm", text)) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  return {};
}

class PosixProcesses : public IProcesses {
public:
  tChildResult RunChild(const std::vector<std::string> &Args,
                        const tChildOptions &Options) override {
    return PosixRunChild(Args, Options);
  }
  std::vector<std::string> RunningPrograms() override {
    std::vector<std::string> pids, programs;
    DIR *d = opendir("/proc");
    if (!d) return programs;
    while (dirent *e = readdir(d))
      if (AllDigits(e->d_name)) pids.emplace_back(e->d_name);
    closedir(d);
    PosixFiles files;
    for (const std::string &pid : pids) {
      std::string program = ProcessProgram(files, pid);
      if (!program.empty()) programs.push_back(std::move(program));
    }
    return programs;
  }
  int ProcessId() override { return static_cast<int>(getpid()); }
  std::string ExecutablePath() override { return ReadLink("/proc/self/exe"); }
};

// ---------------------------------------------------------------------------------------------
// Host

// A "Key: value kB" figure of a /proc status file, in bytes; false when absent.
bool ProcField(const std::string &sText, const std::string &sKey, uint64_t &iBytes) {
  size_t pos = 0;
  while (pos < sText.size()) {
    size_t end = sText.find('\n', pos);
    if (end == std::string::npos) end = sText.size();
    if (sText.compare(pos, sKey.size(), sKey) == 0 && end > pos + sKey.size() &&
        sText[pos + sKey.size()] == ':') {
      iBytes = std::strtoull(sText.c_str() + pos + sKey.size() + 1, nullptr, 10) * 1024ULL;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

class PosixHost : public IHost {
public:
  std::string HostName() override {
    char buf[HOST_NAME_MAX + 2] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }
  std::string UserName() override {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name)
      return {};
    return pw.pw_name;
  }
  bool IsSuperUser() override { return geteuid() == 0; }
  bool Memory(tMemoryInfo &Info) override {
    Info = tMemoryInfo{};
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return false;
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    PosixFiles files;
    std::string text;
    Info.TotalRam = static_cast<uint64_t>(si.totalram) * unit;
    uint64_t avail = 0;
    Info.AvailRam = files.ReadFile("/proc/meminfo", text) && ProcField(text, "MemAvailable", avail)
                        ? avail
                        : static_cast<uint64_t>(si.freeram) * unit;
    Info.TotalSwap = static_cast<uint64_t>(si.totalswap) * unit;
    Info.FreeSwap = static_cast<uint64_t>(si.freeswap) * unit;
    if (files.ReadFile("/proc/self/status", text)) ProcField(text, "VmSize", Info.ProcessVirtual);
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Network

// The Env's TCP client: a connection of the sockets module.
class PosixTcpStream : public ITcpStream {
public:
  explicit PosixTcpStream(std::unique_ptr<tTcpStream> s) : s_(std::move(s)) {}
  bool Send(const std::string &sData, int iTimeoutMs) override {
    std::string sError;
    return s_->WriteAll(sData, sError, iTimeoutMs);
  }
  int Receive(char *pBuffer, size_t iSize, int iTimeoutMs) override {
    return s_->Read(pBuffer, iSize, iTimeoutMs);
  }

private:
  std::unique_ptr<tTcpStream> s_;
};

// The socket datagrams leave from: one for all the local addresses, each datagram sent with its
// source address beside it (the kernel then routes it as from a socket bound to that address,
// a broadcast out of the interface that holds it), with broadcasting allowed. So a round holds
// one descriptor however many addresses the machine has. It is kept from one round to the next
// (a page posts dozens of syslog lines) and made anew once for a datagram whose send fails. It
// is kept only by the process and in the network namespace that made it: a child process (or
// one that has moved to a private network) makes its own.
class tUdpSenders {
public:
  tUdpSenders() = default;
  tUdpSenders(const tUdpSenders &) = delete;
  tUdpSenders &operator=(const tUdpSenders &) = delete;
  ~tUdpSenders() { Close(); }

  // Sends sData to To from each address of From in turn; as INet::SendUDP. A send that fails
  // does not keep the datagram from the other addresses: the first failure is the one told.
  int SendFromEach(const std::string &sData, const sockaddr_in &To,
                   const std::vector<std::string> &From, std::string &sError, int &iErrno) {
    std::lock_guard<std::mutex> g(m_);
    const pid_t pid = getpid();
    struct stat ns {};
    const ino_t space = stat("/proc/self/ns/net", &ns) == 0 ? ns.st_ino : 0;
    if (pid != iPid_ || space != iSpace_ || space == 0) Close();
    iPid_ = pid;
    iSpace_ = space;
    int rc = 0;
    const auto fail = [&](const std::string &sWhat, int iErr) {
      if (rc != 0) return;
      rc = -1;
      iErrno = iErr;
      sError = sWhat + (iErr != 0 ? std::string(": ") + std::strerror(iErr) : std::string());
    };
    for (const std::string &local : From) {
      in_addr from{};
      if (inet_pton(AF_INET, local.c_str(), &from) != 1) {
        fail("bad local address " + local, 0);
        continue;
      }
      if (fd_ < 0 && (fd_ = NewSocket()) < 0) {
        fail("socket", errno);
        return rc;  // no datagram can leave without one
      }
      if (SendFrom(fd_, sData, from, To)) continue;
      int iErr = errno;
      // An address the machine does not have fails as a socket bound to it would.
      if (!IsOwnAddress(from, iErr)) {
        fail("bind from " + local, iErr);
        continue;
      }
      // Made anew once; when no new one can be had (no descriptor left), the kept one stays.
      bool bSent = false;
      if (const int fresh = NewSocket(); fresh >= 0) {
        Close();
        fd_ = fresh;
        bSent = SendFrom(fd_, sData, from, To);
        iErr = errno;
      }
      if (!bSent) fail("sendto from " + local, iErr);
    }
    if (space == 0) Close();  // the namespace cannot be told: nothing is kept
    return rc;
  }

private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  static int NewSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    return fd;
  }
  // False, with the errno of the bind in iErrno, when a socket cannot be bound to From (an
  // address the machine does not have); true too when no socket can be had to tell.
  static bool IsOwnAddress(const in_addr &From, int &iErrno) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = From;
    const bool bOwn = bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (!bOwn) iErrno = errno;
    close(probe);
    return bOwn;
  }
  // One datagram with its source address given beside it (IP_PKTINFO).
  static bool SendFrom(int fd, const std::string &sData, const in_addr &From,
                       const sockaddr_in &To) {
    iovec iov{const_cast<char *>(sData.data()), sData.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in *>(&To);
    msg.msg_namelen = sizeof To;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = From;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(sData.size());
  }

  std::mutex m_;
  int fd_ = -1;
  pid_t iPid_ = 0;  // the process and network namespace it belongs to
  ino_t iSpace_ = 0;
};

class PosixNet : public INet {
public:
  std::unique_ptr<ITcpStream> ConnectTcp(const std::string &sHost, int iPort,
                                         int iTimeoutMs) override {
    std::string sError;
    auto s = tTcpStream::Connect(sHost, iPort, iTimeoutMs, nullptr, sError);
    return s ? std::make_unique<PosixTcpStream>(std::move(s)) : nullptr;
  }

  int SendUDP(const std::string &sData, const std::string &sTarget, int iPort,
              const std::vector<std::string> &From, std::string &sError, int &iErrno) override {
    iErrno = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(iPort));
    // The serial reader sends every page this way and must get back to its line: a name is
    // looked up beside it, and the round goes out once the answer comes.
    switch (HostAddressOrLater(
        sTarget, to.sin_addr,
        [to, sData, From, senders = Senders_](const in_addr &a) mutable {
          to.sin_addr = a;
          std::string sIgnored;
          int iIgnored = 0;
          senders->SendFromEach(sData, to, From, sIgnored, iIgnored);
        },
        sError)) {
      case tHostAddress::Found: return Senders_->SendFromEach(sData, to, From, sError, iErrno);
      case tHostAddress::Pending: return 0;
      case tHostAddress::NotFound:
      case tHostAddress::TimedOut: break;
    }
    iErrno = EAGAIN;
    return -1;
  }

  // Asked for every datagram sent (each syslog line): the answer is taken again from the
  // system at most once a second, so a busy road does not list the interfaces for every line.
  std::vector<std::string> LocalIPv4Addresses() override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(mAddresses_);
    if (!bAddressesKnown_ || now - tAddresses_ >= std::chrono::seconds(1)) {
      Addresses_ = PosixIPv4Addresses(false);
      tAddresses_ = now;
      bAddressesKnown_ = true;
    }
    return Addresses_;
  }
  std::string BroadcastTarget() override { return "255.255.255.255"; }

private:
  // Shared with the sends that wait for a host name's answer.
  const std::shared_ptr<tUdpSenders> Senders_ = std::make_shared<tUdpSenders>();
  std::mutex mAddresses_;
  std::vector<std::string> Addresses_;
  std::chrono::steady_clock::time_point tAddresses_;
  bool bAddressesKnown_ = false;
};

// ---------------------------------------------------------------------------------------------
// Beeper and chance

class TerminalBeeper : public IBeeper {
public:
  void Beep(int /*iFrequencyHz*/, int iDurationMs) override {
    if (!isatty(STDERR_FILENO)) return;
    const char bel = '\a';
    [[maybe_unused]] auto n = write(STDERR_FILENO, &bel, 1);
    usleep(static_cast<useconds_t>(iDurationMs) * 1000);
  }
};

class SystemRandom : public IRandom {
public:
  SystemRandom() : gen_(std::random_device{}()) {}
  int32_t Draw(int32_t iRange) override {
    if (iRange <= 0) return 0;
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int32_t>(gen_() % static_cast<uint32_t>(iRange));
  }

private:
  std::mutex m_;
  std::minstd_rand gen_;
};

}  // namespace

tNotPlainFileObserver SetNotPlainFileObserver(tNotPlainFileObserver Observer) {
  return gNotPlainFileObserver.exchange(Observer);
}

tTooLargeFileObserver SetTooLargeFileObserver(tTooLargeFileObserver Observer) {
  return gTooLargeFileObserver.exchange(Observer);
}

std::vector<std::string> PosixIPv4Addresses(bool bIncludeLoopback) {
  std::vector<std::string> result;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs *p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    if (!(p->ifa_flags & IFF_UP)) continue;
    if (!bIncludeLoopback && (p->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN] = {};
    auto *sin = reinterpret_cast<sockaddr_in *>(p->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) result.emplace_back(buf);
  }
  freeifaddrs(list);
  return result;
}

Env PosixEnv() {
  Env e;
  e.Clock = std::make_shared<SystemClock>();
  e.Files = std::make_shared<PosixFiles>();
  e.Processes = std::make_shared<PosixProcesses>();
  e.Host = std::make_shared<PosixHost>();
  e.Net = std::make_shared<PosixNet>();
  e.Beeper = std::make_shared<TerminalBeeper>();
  e.Random = std::make_shared<SystemRandom>();
  e.Datagrams = NewPosixDatagrams();
  e.Http = NewPosixHttp();
  e.Console = NewPosixConsole();
  e.Accounts = NewPosixAccounts();
  e.Serial = NewPosixSerialPorts();
  e.EventLoops = NewPosixEventLoops();
  e.DirWatches = NewPosixDirWatches();
  return e;
}

}  // namespace vqx::platform
