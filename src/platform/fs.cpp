#include "platform/fs.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/posix.h"

namespace vqx::platform {

namespace {
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}
}  // namespace

std::string ExecutablePath() { return Processes()->ExecutablePath(); }

std::string ExecutableFolder() {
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
  return p == sPattern.size();
}

std::string ResolvePath(const std::string &sName) {
  std::string full = (!sName.empty() && sName[0] == '/') ? sName : ProgramFolder() + sName;
  const auto files = Files();
  tFileInfo info;
  if (files->Stat(full, info, false)) return full;
  auto pos = full.rfind('/');
  std::string dir = full.substr(0, pos + 1);
  std::string base = full.substr(pos + 1);
  if (base.empty()) return full;
  const std::string found = files->FindNoCase(dir, base);
  return found.empty() ? full : dir + found;
}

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
  if (!files->ListFolderMatching(
          dir, [&sPattern](const std::string &sName) { return WildcardMatch(sPattern, sName); }, entries))
    return names;
  for (tFolderEntry &e : entries) {
    if (bFilesOnly) {
      tFileInfo info = e.Info;
      if ((info.IsLink && !files->Stat(dir + e.Name, info)) || info.IsFolder) continue;
    }
    names.push_back(std::move(e.Name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFileAtomic(const std::string &sName, const std::string &sData, unsigned iMode) {
  return WriteAtomic(*Files(), ResolvePath(sName), sData, iMode);
}

}  // namespace vqx::platform
