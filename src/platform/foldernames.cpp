#include "platform/foldernames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/posix.h"

namespace vqx::platform {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change, whoever makes it, is notified here: local disks and memory.
// A network share reports only the changes of this machine, so it is always read whole.
bool NotifiesEveryChange(int fd) {
  struct statfs sf {};
  if (fstatfs(fd, &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlay
      return true;
    default: return false;
  }
}

}  // namespace

size_t tFolderNames::tNoCaseHash::operator()(const std::string &s) const {
  size_t h = 1469598103934665603ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
  return h;
}

bool tFolderNames::tNoCaseEqual::operator()(const std::string &a, const std::string &b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

tFolderNames::~tFolderNames() {
  if (iQueue_ >= 0) close(iQueue_);
}

bool FindSpellings(const std::string &sFolder, const std::string &sName, bool bAll,
                   std::vector<std::string> &Found, bool bToReplace) {
  Found.clear();
  if (sName.empty() || sName.find('/') != std::string::npos || sName == "." || sName == "..")
    return false;
  std::vector<size_t> letters;
  for (size_t i = 0; i < sName.size(); ++i) {
    const char c = AsciiLower(sName[i]);
    if (c >= 'a' && c <= 'z') letters.push_back(i);
  }
  const bool bMany = letters.size() > kSpellingLettersMax;
  if (bMany && !bToReplace) return false;
  // Only looked through, never read: a folder that may be passed through is enough.
  const int dfd = open(sFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  struct stat ds {};
  if (fstat(dfd, &ds) != 0 || ds.st_size <= kBigFolderBytes) {
    close(dfd);
    return false;
  }
  // Spelling k has the letters whose bit is set in k in capitals, the others small; the one as
  // written, all capitals and all small are looked at first.
  const auto Spelling = [&](unsigned long k) {
    std::string s = sName;
    for (size_t b = 0; b < letters.size(); ++b) {
      char &c = s[letters[b]];
      c = (k >> b) & 1 ? AsciiUpper(c) : AsciiLower(c);
    }
    return s;
  };
  if (bMany) {
    // Only the name as written, in capitals and in small letters: the letters' masks do not fit
    // in a whole.
    std::string upper = sName;
    for (char &c : upper) c = AsciiUpper(c);
    for (const std::string &s : {sName, upper, AsciiLowered(sName)}) {
      struct stat st {};
      if (std::find(Found.begin(), Found.end(), s) == Found.end() &&
          fstatat(dfd, s.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        Found.push_back(s);
      if (!bAll && !Found.empty()) break;
    }
    close(dfd);
    return true;
  }
  unsigned long written = 0;
  for (size_t b = 0; b < letters.size(); ++b)
    if (sName[letters[b]] >= 'A' && sName[letters[b]] <= 'Z') written |= 1ul << b;
  const unsigned long all = (1ul << letters.size()) - 1;
  const unsigned long first[] = {written, all, 0};
  const auto Look = [&](unsigned long k) {
    const std::string s = Spelling(k);
    struct stat st {};
    if (fstatat(dfd, s.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) Found.push_back(s);
  };
  for (size_t i = 0; i < 3 && (bAll || Found.empty()); ++i)
    if (std::find(first, first + i, first[i]) == first + i) Look(first[i]);
  for (unsigned long k = 0; k <= all && (bAll || Found.empty()); ++k)
    if (std::find(std::begin(first), std::end(first), k) == std::end(first)) Look(k);
  close(dfd);
  return true;
}

bool tFolderNames::Holds(const std::string &sFolder) {
  std::lock_guard<std::mutex> g(m_);
  if (iQueue_ < 0) return false;
  Drain();
  const auto it = Indexes_.find(sFolder);
  return it != Indexes_.end() && it->second.bCurrent;
}

bool tFolderNames::Find(const std::string &sFolder, const std::string &sName, std::string &sFound) {
  std::lock_guard<std::mutex> g(m_);
  const tIndex *idx = Current(sFolder);
  if (!idx) return false;
  const auto it = idx->Names.find(sName);
  sFound = it == idx->Names.end() ? std::string() : *it;
  return true;
}

bool tFolderNames::Names(const std::string &sFolder,
                         const std::function<bool(const std::string &)> &Keep,
                         std::vector<std::string> &Out) {
  std::lock_guard<std::mutex> g(m_);
  const tIndex *idx = Current(sFolder);
  if (!idx) return false;
  Out.clear();
  for (const std::string &n : idx->Names)
    if (!Keep || Keep(n)) Out.push_back(n);
  return true;
}

bool tFolderNames::Count(const std::string &sFolder, tNameTest Test, size_t &n) {
  std::lock_guard<std::mutex> g(m_);
  tIndex *idx = Current(sFolder);
  if (!idx) return false;
  n = TallyOf(*idx, Test, false).n;
  return true;
}

bool tFolderNames::FewNames(const std::string &sFolder, tNameTest Test,
                            std::vector<std::string> &Out) {
  std::lock_guard<std::mutex> g(m_);
  tIndex *idx = Current(sFolder);
  if (!idx) return false;
  const tTally &t = TallyOf(*idx, Test, true);
  Out.assign(t.Names.begin(), t.Names.end());
  return true;
}

tFolderNames::tTally &tFolderNames::TallyOf(tIndex &Index, tNameTest Test, bool bNames) {
  for (tTally &t : Index.Tallies)
    if (t.Test == Test && (t.bNames || !bNames)) return t;
  Index.Tallies.erase(std::remove_if(Index.Tallies.begin(), Index.Tallies.end(),
                                     [Test](const tTally &t) { return t.Test == Test; }),
                      Index.Tallies.end());
  tTally &t = Index.Tallies.emplace_back();
  t.Test = Test;
  t.bNames = bNames;
  for (const std::string &n : Index.Names)
    if (Test(n)) {
      ++t.n;
      if (bNames) t.Names.insert(n);
    }
  return t;
}

tFolderNames::tIndex *tFolderNames::Current(const std::string &sFolder) {
  // Refused (the system's limit of queues per user may be reached): asked again next time.
  if (iQueue_ < 0) iQueue_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (iQueue_ < 0) return nullptr;
  Drain();
  struct stat st {};
  if (stat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Forget(sFolder);
    return nullptr;
  }
  const auto it = Indexes_.find(sFolder);
  if (it != Indexes_.end() && (it->second.iDevice != st.st_dev || it->second.iInode != st.st_ino))
    Forget(sFolder);  // the name now leads to another folder
  Recent_.remove(sFolder);
  Recent_.push_front(sFolder);
  tIndex &idx = Indexes_[sFolder];
  if (idx.bCurrent) return &idx;

  // Read afresh: the watch first, so every change made while the folder is read is in the queue
  // and applied (in order) after it; a name read and a notice of it agree in the end.
  while (Indexes_.size() > kFoldersMax && Recent_.size() > 1) Forget(Recent_.back());
  const int wd = inotify_add_watch(iQueue_, sFolder.c_str(), kWatchMask);
  if (wd < 0) {
    Forget(sFolder);
    return nullptr;
  }
  if (idx.iWatch != wd) {
    if (idx.iWatch >= 0) {
      Watches_.erase(idx.iWatch);
      inotify_rm_watch(iQueue_, idx.iWatch);
    }
    // The same folder indexed under another name has this watch too: that index gives way.
    const auto other = Watches_.find(wd);
    if (other != Watches_.end()) Forget(other->second, false);
    idx.iWatch = wd;
    Watches_[wd] = sFolder;
  }
  idx.Names.clear();
  idx.Tallies.clear();
  DIR *d = opendir(sFolder.c_str());
  struct stat ds {};
  if (!d || fstat(dirfd(d), &ds) != 0 || ds.st_dev != st.st_dev || ds.st_ino != st.st_ino ||
      !NotifiesEveryChange(dirfd(d))) {
    if (d) closedir(d);
    Forget(sFolder);
    return nullptr;
  }
  bool bTooMany = false;
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (idx.Names.size() >= kNamesMax) {
      bTooMany = true;
      break;
    }
    idx.Names.emplace(e->d_name);
  }
  closedir(d);
  if (bTooMany) {
    Forget(sFolder);
    return nullptr;
  }
  idx.iDevice = st.st_dev;
  idx.iInode = st.st_ino;
  idx.bCurrent = true;
  return &idx;
}

void tFolderNames::Drain() {
  alignas(inotify_event) char buf[64 * 1024];
  std::vector<std::string> gone;
  for (;;) {
    const ssize_t n = read(iQueue_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        // Notices were lost: every folder is read again when next asked for.
        for (auto &e : Indexes_) e.second.bCurrent = false;
        continue;
      }
      const auto w = Watches_.find(ev->wd);
      if (w == Watches_.end()) continue;
      const auto i = Indexes_.find(w->second);
      if (i == Indexes_.end()) continue;
      tIndex &idx = i->second;
      if (ev->mask & IN_IGNORED) {
        gone.push_back(w->second);
      } else if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        idx.bCurrent = false;
      } else if (ev->len > 0 && idx.bCurrent) {
        const std::string name(ev->name);  // padded with NULs
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) Add(idx, name);
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) Remove(idx, name);
      }
    }
  }
  for (const std::string &f : gone) {
    // The system has dropped the watch itself; nothing to remove there.
    Forget(f, false);
  }
}

void tFolderNames::Add(tIndex &Index, const std::string &sName) {
  tNameSet &Names = Index.Names;
  const auto range = Names.equal_range(sName);
  for (auto it = range.first; it != range.second; ++it)
    if (*it == sName) return;  // renamed over an entry of the same name
  if (Names.size() >= kNamesMax) {
    Index.bCurrent = false;  // read whole, then refused
    return;
  }
  Names.insert(sName);
  for (tTally &t : Index.Tallies)
    if (t.Test(sName)) {
      ++t.n;
      if (t.bNames) t.Names.insert(sName);
    }
}

void tFolderNames::Remove(tIndex &Index, const std::string &sName) {
  tNameSet &Names = Index.Names;
  const auto range = Names.equal_range(sName);
  for (auto it = range.first; it != range.second; ++it)
    if (*it == sName) {
      Names.erase(it);
      for (tTally &t : Index.Tallies)
        if (t.Test(sName)) {
          --t.n;
          if (t.bNames) t.Names.erase(sName);
        }
      return;
    }
}

void tFolderNames::Forget(std::string sFolder, bool bRemoveWatch) {
  Recent_.remove(sFolder);
  const auto it = Indexes_.find(sFolder);
  if (it == Indexes_.end()) return;
  if (it->second.iWatch >= 0) {
    Watches_.erase(it->second.iWatch);
    if (bRemoveWatch) inotify_rm_watch(iQueue_, it->second.iWatch);
  }
  Indexes_.erase(it);
}

}  // namespace vqx::platform
