/*
 * Turns names into full paths under the program folder and runs file operations on them through
 * the Files() service. Resolve first tries the exact path; only when that is missing does it reuse
 * a spelling remembered in gSpellings or ask the service for a case-insensitive match, which it
 * then remembers. The read, delete and listing helpers resolve with ResolvePath, while the atomic
 * writers resolve with bToReplace set. gSpellings is shared across threads and guarded by
 * gmSpellings.
 */
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {
// An empty string becomes "/", so SetProgramFolder("") points at the root folder.
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}
}  // namespace

std::string ExecutablePath() { return Processes()->ExecutablePath(); }

std::string ExecutableFolder() {
  // Computed once per process, e.g. "/opt/app/run" gives "/opt/app/"; a path with no "/" gives
  // "./".
  static const std::string sFolder = [] {
    std::string p = ExecutablePath();
    auto pos = p.rfind('/');
    return pos == std::string::npos ? std::string("./") : p.substr(0, pos + 1);
  }();
  return sFolder;
}

std::string ProgramFolder() {
  std::string sFolder = CurrentEnv()->ProgramFolder;
  return sFolder.empty() ? ExecutableFolder() : sFolder;
}

void SetProgramFolder(const std::string &sFolder) {
  ModifyEnv([&sFolder](Env &e) { e.ProgramFolder = WithSlash(sFolder); });
}

// On a mismatch after a "*", the star absorbs one more name character and matching resumes. For
// "a*c" against "abbc", the star takes "b", then "bb", before "c" matches the last character.
bool WildcardMatch(const std::string &sPattern, const std::string &sName) {
  // Iterative match with back-tracking to the last "*".
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < sName.size()) {
    if (p < sPattern.size() &&
        (sPattern[p] == '?' || AsciiLower(sPattern[p]) == AsciiLower(sName[n]))) {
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
  // Trailing stars were skipped above, so "ab*" matches "ab".
  return p == sPattern.size();
}

namespace {
// Names asked for in one spelling and found in another (a file the system names in two
// spellings): the spelling found, so the next request costs a look at that one file instead
// of a pass over a folder of thousands. An entry is used only while its file exists.
std::mutex gmSpellings;
std::unordered_map<std::string, std::string> gSpellings;
// At this size the whole cache is dropped, not single entries.
constexpr size_t kSpellingsMax = 256;
}  // namespace

namespace {
// ResolvePath, for a file about to be written whole when bToReplace.
std::string Resolve(const std::string &sName, bool bToReplace) {
  std::string full = (!sName.empty() && sName[0] == '/') ? sName : ProgramFolder() + sName;
  const auto files = Files();
  tFileInfo info;
  if (files->Stat(full, info, false)) return full;
  auto pos = full.rfind('/');
  std::string dir = full.substr(0, pos + 1);
  std::string base = full.substr(pos + 1);
  // A path ending in "/" names no entry to look up in other spellings.
  if (base.empty()) return full;
  {
    std::string known;
    {
      std::lock_guard<std::mutex> g(gmSpellings);
      const auto it = gSpellings.find(full);
      if (it != gSpellings.end()) known = it->second;
    }
    // A remembered spelling whose file has gone is ignored and looked up afresh.
    if (!known.empty() && files->Stat(known, info, false)) return known;
  }
  const std::string found =
      bToReplace ? files->FindNoCaseToReplace(dir, base) : files->FindNoCase(dir, base);
  // With no match, the caller's spelling is kept, so a new file is created under it.
  if (found.empty()) return full;
  std::lock_guard<std::mutex> g(gmSpellings);
  // The cache is only written after a real lookup found a spelling, so only names seen in another
  // case are kept.
  if (gSpellings.size() >= kSpellingsMax) gSpellings.clear();
  gSpellings[full] = dir + found;
  return dir + found;
}
}  // namespace

std::string ResolvePath(const std::string &sName) { return Resolve(sName, false); }

bool PathExists(const std::string &sName) {
  tFileInfo info;
  return Files()->Stat(ResolvePath(sName), info);
}

bool IsDirectory(const std::string &sName) {
  tFileInfo info;
  return Files()->Stat(ResolvePath(sName), info) && info.IsFolder;
}

bool ReadWholeFile(const std::string &sName, std::string &sData) {
  return Files()->ReadFile(ResolvePath(sName), sData);
}

bool DeleteFileCI(const std::string &sName) { return Files()->DeleteFile(ResolvePath(sName)); }

std::vector<std::string> ListByPattern(const std::string &sFolder, const std::string &sPattern,
                                       bool bFilesOnly) {
  std::vector<std::string> names;
  std::string dir = WithSlash(sFolder.empty() ? ProgramFolder() : ResolvePath(sFolder));
  const auto files = Files();
  std::vector<tFolderEntry> entries;
  // A pattern without "*" or "?" names one entry, which may still exist in several spellings.
  if (sPattern.find_first_of("*?") == std::string::npos) {
    // One name: its spellings, without a pass over the folder where that can be avoided.
    std::vector<std::string> spellings;
    if (!files->FindAllNoCase(dir, sPattern, spellings)) return names;
    for (std::string &n : spellings) {
      tFileInfo info;
      if (files->Stat(dir + n, info, false)) entries.push_back({std::move(n), info});
    }
  } else if (!files->ListFolderMatching(
                 dir, [&sPattern](const std::string &sName) { return WildcardMatch(sPattern, sName); },
                 entries)) {
    return names;
  }
  for (tFolderEntry &e : entries) {
    if (bFilesOnly) {
      tFileInfo info = e.Info;
      // A link is judged by what it points to; a broken link is left out, as is a folder.
      if ((info.IsLink && !files->Stat(dir + e.Name, info)) || info.IsFolder) continue;
    }
    names.push_back(std::move(e.Name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFileAtomic(const std::string &sName, const std::string &sData, unsigned iMode,
                     bool bDurable) {
  return WriteAtomic(*Files(), Resolve(sName, true), sData, iMode, bDurable);
}

int WriteFileAtomicErrno(const std::string &sName, const std::string &sData, unsigned iMode,
                         bool bDurable) {
  int iErrno = 0;
  auto f = Files()->NewAtomicFile(Resolve(sName, true), iMode, iErrno, bDurable);
  // EIO stands in when opening failed without reporting an errno.
  if (!f) return iErrno != 0 ? iErrno : EIO;
  // Append gives 0 on success or an errno, which is returned without committing.
  if (const int rc = f->Append(sData.data(), sData.size())) return rc;
  return f->Commit();
}

bool IsNoRoomErrno(int iErrno) { return iErrno == ENOSPC || iErrno == EDQUOT; }

std::string ErrnoText(int iErrno) {
  char buf[256] = {};
  return strerror_r(iErrno, buf, sizeof buf);  // the GNU form: the text, wherever it is
}

}  // namespace vqx::platform
