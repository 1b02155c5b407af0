/*
 * Answers questions about the files and folders around the program through the platform layer:
 * where the program folder is, where a named program sits on the search path, whether a file
 * exists or is special or oversized, its size and bytes, the version text stored in a program
 * file's version section, the file and byte counts of a folder tree, and the deletion of dated
 * files in the program folder. Most public routines open a tRoutine and mark steps on it; on an
 * exception they usually report it there and return an empty, zero or -1 result instead of letting
 * it out. The helpers in the unnamed namespace do the version parsing, the date matching and the
 * recursive folder walk.
 */
#include "common/files.h"

#include <cmath>
#include <cstdlib>

#include "platform/elfsection.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vqx {

namespace {

// Only "*" and "?" count; FileSize64 applies this to the last path part alone to decide whether to
// list by pattern.
bool HasWildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

// Reads "a.b.c.d": four whole numbers of 0..65535, nothing else. False when it is not that.
bool ParseStoredVersion(const std::string &sText, int32_t (&parts)[4]) {
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = pos;
    while (end < sText.size() && sText[end] >= '0' && sText[end] <= '9') ++end;
    if (end == pos || end - pos > 5) return false;
    const long v = std::strtol(sText.substr(pos, end - pos).c_str(), nullptr, 10);
    if (v > 65535) return false;
    parts[i] = static_cast<int32_t>(v);
    if (i < 3) {
      if (end >= sText.size() || sText[end] != '.') return false;
      pos = end + 1;
    } else if (end != sText.size()) {
      return false;
    }
  }
  return true;
}

// The path of a program file: the running program for an empty name.
std::string ProgramFilePath(const std::string &FileName) {
  return FileName.empty() ? platform::ExecutablePath() : platform::ResolvePath(FileName);
}

// The version stored in the program file's version section; false when it has none.
bool StoredVersion(const std::string &sPath, int32_t (&parts)[4]) {
  std::string data;
  if (!platform::ReadELFSection(sPath, platform::kVersionSection, data)) return false;
  // Cutting at the first NUL keeps a terminating or padding NUL from failing the strict parse,
  // which accepts nothing after the fourth number.
  const size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return ParseStoredVersion(data, parts);
}

std::string JoinVersion(const int32_t (&parts)[4]) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) +
         "." + std::to_string(parts[3]);
}

// True when sName holds, anywhere, the date text yyyymmdd of one of the iDays days ending today.
bool HoldsRecentDate(const std::string &sName, int64_t iToday, int32_t iDays) {
  // Every 8-character window is tried, overlapping ones included, so in "X202401015" both
  // "20240101" and "02401015" are tested. Non-digit windows and impossible dates such as month 13
  // are skipped.
  if (iDays <= 0 || sName.size() < 8) return false;
  for (size_t i = 0; i + 8 <= sName.size(); ++i) {
    int v[8];
    bool digits = true;
    for (size_t k = 0; k < 8 && digits; ++k) {
      const char c = sName[i + k];
      digits = c >= '0' && c <= '9';
      v[k] = c - '0';
    }
    if (!digits) continue;
    TDateTime dt = 0;
    const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    if (!TryEncodeDateTime(year, v[4] * 10 + v[5], v[6] * 10 + v[7], 0, 0, 0, 0, dt)) continue;
    // The encoded time is midnight, so rounding gives the whole day number that the caller also
    // rounds from Date().
    const int64_t day = std::llround(dt);
    // The window is today and the iDays - 1 days before it: with iToday 45000 and iDays 7, days
    // 44994 to 45000 match, and with iDays 1 only today does.
    if (day <= iToday && day > iToday - iDays) return true;
  }
  return false;
}

// Folder statistics below sDir (which ends in "/"). Folders reached through symbolic links are
// not entered, so a link cannot lead the count round in a loop.
void DirStats(const std::string &sDir, tDirStatsRec &Stats) {
  // Stats is reset first so that neither values from the caller nor a failed listing's -1 leak
  // into the counts. Path drops the trailing "/" that the caller supplies.
  Stats = tDirStatsRec{};
  Stats.Path = sDir.substr(0, sDir.size() - 1);
  const auto files = platform::Files();
  std::vector<platform::tFolderEntry> entries;
  if (!files->ListFolder(sDir, entries)) {
    Stats.FileCount = Stats.ByteCount = Stats.TotalFileCount = Stats.TotalByteCount = -1;
    return;
  }
  int64_t subFiles = 0, subBytes = 0;
  for (const platform::tFolderEntry &e : entries) {
    const std::string path = sDir + e.Name;
    platform::tFileInfo info = e.Info;
    if (info.IsFolder) {
      tDirStatsRec sub;
      DirStats(path + "/", sub);
      // A subfolder that cannot be listed adds nothing (its -1 is no count of files).
      if (sub.TotalFileCount > 0) subFiles += sub.TotalFileCount;
      if (sub.TotalByteCount > 0) subBytes += sub.TotalByteCount;
      continue;
    }
    // A link entry is stated again to take its target's size; a broken link or a link to a folder
    // is skipped, so folders behind links are never walked.
    if (info.IsLink && (!files->Stat(path, info) || info.IsFolder)) continue;
    ++Stats.FileCount;
    Stats.ByteCount += info.Size;
  }
  // Totals are this folder's own counts plus the positive totals of its listable subfolders.
  Stats.TotalFileCount = Stats.FileCount + subFiles;
  Stats.TotalByteCount = Stats.ByteCount + subBytes;
}

}  // namespace

// GetEXEPath("") gives the program folder. On failure the result is "Error - " plus that folder,
// or just "Error - " when the exception came before sFolder was set.
std::string SetPathToEXEPath() {
  tRoutine R("xov32.SetPathToEXEPath");
  std::string sFolder;
  try {
    sFolder = GetEXEPath("");
    R.Step(200);
    if (!platform::Files()->SetCurrentFolder(sFolder)) return "Error - " + sFolder;
    return sFolder;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return "Error - " + sFolder;
  }
}

std::string GetEXEPath(const std::string &ExeName) {
  tRoutine R("xov32.GetEXEPath", true);
  try {
    if (ExeName.empty()) return platform::ProgramFolder();
    R.Step(200);
    // A name containing "/" is not searched at all and gives empty.
    if (ExeName.find('/') != std::string::npos) return {};
    const char *env = std::getenv("PATH");
    const std::string sSearch = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    // Looping while pos <= size still visits a final element; after it, pos goes past the size and
    // the loop ends. Empty elements are skipped rather than read as the current folder, so
    // "/usr/bin::/bin" tries "/usr/bin", then "/bin".
    while (pos <= sSearch.size()) {
      size_t end = sSearch.find(':', pos);
      if (end == std::string::npos) end = sSearch.size();
      std::string dir = sSearch.substr(pos, end - pos);
      pos = end + 1;
      if (dir.empty()) continue;
      const std::string full = dir + (dir.back() == '/' ? "" : "/") + ExeName;
      platform::tFileInfo info;
      // The first directory in search order holding a regular, executable file of that name wins.
      if (platform::Files()->Stat(full, info) && info.IsRegular && platform::Files()->IsExecutable(full))
        return full;
    }
    return {};
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

bool FileExists(const std::string &FileName) {
  tRoutine R("xov32.FileExists", true);
  try {
    // An empty name is false without touching the file system.
    return !FileName.empty() && platform::PathExists(FileName);
  } catch (const std::exception &e) {
    R.Report(e, "");
    return false;
  }
}

bool SpecialFileAt(const std::string &FileName) {
  if (FileName.empty()) return false;
  const std::string path = platform::ResolvePath(FileName);
  platform::tFileInfo info;
  // Only an entry that exists and is neither a plain file nor a folder counts; a failed Stat gives
  // false.
  if (!platform::Files()->Stat(path, info) || info.IsRegular || info.IsFolder) return false;
  NoteNotPlainName(path);
  return true;
}

bool TooLargeFileAt(const std::string &FileName) {
  if (FileName.empty()) return false;
  const std::string path = platform::ResolvePath(FileName);
  platform::tFileInfo info;
  // A size equal to kReadFileMaxBytes is still not too large; folders and special files are never
  // reported here.
  if (!platform::Files()->Stat(path, info) || !info.IsRegular ||
      info.Size <= platform::kReadFileMaxBytes)
    return false;
  NoteTooLargeName(path);
  return true;
}

std::string FileToBin(const std::string &FileName) {
  tRoutine R("xov32.FileToBin");
  try {
    std::string data;
    // A failed read and an empty file both give empty, so callers cannot tell them apart.
    if (FileName.empty() || !platform::ReadWholeFile(FileName, data)) return {};
    return data;
  } catch (...) {
    return {};  // on the reporting path: no report
  }
}

int64_t FileSize64(const std::string &FileName) {
  tRoutine R("xov32.FileSize64");
  try {
    if (FileName.empty()) return 0;
    std::string path = platform::ResolvePath(FileName);
    const size_t slash = path.rfind('/');
    // With no "/" in the path, npos + 1 wraps to 0, so base is the whole path and dir below is
    // empty.
    const std::string base = path.substr(slash + 1);
    if (HasWildcard(base)) {
      R.Step(200);
      const std::string dir = path.substr(0, slash + 1);
      const auto names = platform::ListByPattern(dir, base, false);
      if (names.empty()) return 0;
      // Only the first name from the listing is measured; sizes of other matches are ignored.
      path = dir + names.front();
    }
    R.Step(300);
    platform::tFileInfo info;
    // A folder or an entry that cannot be stated gives 0, the same as a missing file.
    if (!platform::Files()->Stat(path, info) || info.IsFolder) return 0;
    return info.Size;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return 0;
  }
}

std::string FileVersion2(const std::string &FileName) {
  tRoutine R("xov32.FileVersion2");
  try {
    int32_t parts[4] = {};
    if (!StoredVersion(ProgramFilePath(FileName), parts)) return {};
    return JoinVersion(parts);
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

void GetExeVersion(const std::string &FileName, tFileVersion &Version) {
  tRoutine R("xov32.GetExeVersion");
  Version = tFileVersion{};
  try {
    const std::string path = ProgramFilePath(FileName);
    if (path.empty() || !platform::PathExists(path)) return;
    R.Step(200);
    int32_t parts[4] = {};
    if (!StoredVersion(path, parts)) {
      R.Step(300);
      // No stored version: the program's own version text, piece by piece.
      const std::string &v = gGlobalSettings.Version;
      size_t pos = 0;
      // The version text is split at dots, stopping after four pieces or when the text runs out; a
      // piece that is not a number gives 0, so "2.5.x" gives 2, 5, 0.
      for (int i = 0; i < 4 && !v.empty() && pos <= v.size(); ++i) {
        size_t end = v.find('.', pos);
        if (end == std::string::npos) end = v.size();
        parts[i] = StrToIntDef(v.substr(pos, end - pos), 0);
        pos = end + 1;
      }
    }
    R.Step(400);
    Version.Major = parts[0];
    Version.Minor = parts[1];
    Version.Release = parts[2];
    Version.Build = parts[3];
    Version.AsString = JoinVersion(parts);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void GetDirStats(const std::string &Folder, tDirStatsRec &Stats) {
  tRoutine R("xov32.GetDirStats", true);
  Stats = tDirStatsRec{};
  try {
    // An empty Folder leaves zero counts, not the -1 of an unlistable folder.
    if (Folder.empty()) return;
    R.Step(200);
    std::string dir = platform::ResolvePath(Folder);
    if (dir.back() != '/') dir += '/';
    DirStats(dir, Stats);
    // DirStats stored the resolved path; this puts back the caller's spelling without its trailing
    // "/".
    Stats.Path = Folder.back() == '/' ? Folder.substr(0, Folder.size() - 1) : Folder;
  } catch (...) {
    Stats.FileCount = Stats.ByteCount = Stats.TotalFileCount = Stats.TotalByteCount = -1;
  }
}

void PurgeYYYYMMDDFiles(const std::string &Prefix, const std::string &Suffix, int32_t Days, tRC &RC) {
  tRoutine R("xov32.PurgeYYYYMMDDFiles");
  RC.AsInt = 0;
  RC.AsStr.clear();
  RC.Count = 0;
  try {
    // A negative Days deletes nothing. With Days 0, HoldsRecentDate is always false, so every
    // matching file is deleted.
    if (Days < 0) return;
    R.Step(200);
    const std::string P = UpperCase(Prefix);
    const std::string S = UpperCase(Suffix);
    const std::string folder = platform::ProgramFolder();
    const int64_t today = std::llround(Date());
    R.Step(300);
    for (const std::string &name : platform::ListByPattern(folder, P + "*" + S, true)) {
      const std::string N = UpperCase(name);
      // The listing is checked again in upper case: the name must start with the prefix, and the
      // suffix may stand anywhere in it, not only at the end.
      if (N.compare(0, P.size(), P) != 0 || (!S.empty() && N.find(S) == std::string::npos)) continue;
      if (HoldsRecentDate(N, today, Days)) continue;
      // Each entry by its own name; never a folder. A failure still counts.
      platform::Files()->DeleteFile(folder + name);
      ++RC.Count;
    }
  } catch (const std::exception &e) {
    // RC.Count still holds the attempts made before the exception.
    RC.AsInt = -1;
    RC.AsStr = e.what();
    R.Report(e, "");
  }
}

}  // namespace vqx
