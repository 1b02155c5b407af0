#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::string gFolder;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}
}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableFolder() {
  std::string p = ExecutablePath();
  auto pos = p.rfind('/');
  if (pos == std::string::npos) return "./";
  return p.substr(0, pos + 1);
}

std::string ProgramFolder() {
  std::lock_guard<std::mutex> g(gMutex);
  if (gFolder.empty()) gFolder = ExecutableFolder();
  return gFolder;
}

void SetProgramFolder(const std::string &sFolder) {
  std::lock_guard<std::mutex> g(gMutex);
  gFolder = WithSlash(sFolder);
}

bool WildcardMatch(const std::string &sPattern, const std::string &sName) {
  // Iterative match with back-tracking to the last "*".
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < sName.size()) {
    if (p < sPattern.size() && (sPattern[p] == '?' || Lower(sPattern[p]) == Lower(sName[n]))) {
      ++p;
      ++n;
    } else if (p < sPattern.size() && sPattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < sPattern.size() && sPattern[p] == '*') ++p;
  return p == sPattern.size();
}

std::string ResolvePath(const std::string &sName) {
  std::string full = (!sName.empty() && sName[0] == '/') ? sName : ProgramFolder() + sName;
  struct stat st {};
  if (lstat(full.c_str(), &st) == 0) return full;
  auto pos = full.rfind('/');
  std::string dir = full.substr(0, pos + 1);
  std::string base = full.substr(pos + 1);
  if (base.empty()) return full;
  DIR *d = opendir(dir.c_str());
  if (!d) return full;
  std::string found;
  while (dirent *e = readdir(d)) {
    if (EqualNoCase(e->d_name, base)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found.empty() ? full : dir + found;
}

bool PathExists(const std::string &sName) {
  struct stat st {};
  return stat(ResolvePath(sName).c_str(), &st) == 0;
}

bool IsDirectory(const std::string &sName) {
  struct stat st {};
  return stat(ResolvePath(sName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string &sName, std::string &sData) {
  sData.clear();
  int fd = open(ResolvePath(sName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    sData.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool DeleteFileCI(const std::string &sName) {
  std::string path = ResolvePath(sName);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

std::vector<std::string> ListByPattern(const std::string &sFolder, const std::string &sPattern,
                                       bool bFilesOnly) {
  std::vector<std::string> names;
  std::string dir = WithSlash(sFolder.empty() ? ProgramFolder() : ResolvePath(sFolder));
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(sPattern, name)) continue;
    if (bFilesOnly) {
      struct stat st {};
      if (stat((dir + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    }
    names.push_back(std::move(name));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFileAtomic(const std::string &sName, const std::string &sData, unsigned iMode) {
  static std::atomic<unsigned> counter{0};
  std::string path = ResolvePath(sName);
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, iMode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < sData.size()) {
    ssize_t n = write(fd, sData.data() + done, sData.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
