// The program folder and file names in it. Every relative name resolves in the program folder,
// and an existing entry is found whatever the case of its name (the system names one file in
// several spellings); a new file is created under the spelling the caller gives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vqx::platform {

// The program folder, with a trailing "/". Starts as the folder of the running program.
std::string ProgramFolder();
// Points the program folder elsewhere (tests use a temporary folder); a trailing "/" is added.
void SetProgramFolder(const std::string &sFolder);
// The folder of the running program's file, with a trailing "/".
std::string ExecutableFolder();
// Full path of the running program's file.
std::string ExecutablePath();

// Case-insensitive ASCII wildcard match ("*" any run, "?" one character).
bool WildcardMatch(const std::string &sPattern, const std::string &sName);

// The full path for sName: a relative name is joined to the program folder; when an entry of
// that name exists in another case, its real spelling is returned.
std::string ResolvePath(const std::string &sName);

bool PathExists(const std::string &sName);
bool IsDirectory(const std::string &sName);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string &sName, std::string &sData);
// Removes a file (never a folder); false when it fails.
bool DeleteFileCI(const std::string &sName);
// Entry names (without folder) in sFolder matching sPattern, case-insensitively, sorted.
std::vector<std::string> ListByPattern(const std::string &sFolder, const std::string &sPattern,
                                       bool bFilesOnly = true);
// Writes sData under a temporary name in the same folder and renames it over sName (an entry of
// that name in another case is replaced; in a big folder that has not been read, a name too long
// to look up in each spelling is looked for as written, in capitals and in small letters only,
// so a new file costs no pass over the folder), so no reader ever sees half a file. iMode is the new file's permission bits. Without bDurable the
// bytes are not forced to the disk first (a file rewritten on every run).
bool WriteFileAtomic(const std::string &sName, const std::string &sData, unsigned iMode = 0644,
                     bool bDurable = true);
// As WriteFileAtomic: 0, or the errno of the failure (nothing is left then).
int WriteFileAtomicErrno(const std::string &sName, const std::string &sData, unsigned iMode = 0644,
                         bool bDurable = true);
// The system's text for an errno ("Too many open files").
std::string ErrnoText(int iErrno);
// True for the errnos of a write refused for want of room (no space left, the quota reached).
bool IsNoRoomErrno(int iErrno);

}  // namespace vqx::platform
