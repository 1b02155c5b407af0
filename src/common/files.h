// The machine around the program: the program folder, file existence, size and content, program
// versions, the dated-file purge, folder statistics, process counts, the computer, user and
// default-printer names, the elevation check and the service's two registry values.
#pragma once
#include <cstdint>
#include <string>

#include "common/xov32.h"

namespace vqx {

// A program version: four numbers, and AsString "Major.Minor.Release.Build" ("0.0.0.0" unknown).
struct tFileVersion {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Release = 0;
  int32_t Build = 0;
  std::string AsString = "0.0.0.0";
};

// Statistics of one folder: files directly in it and in the whole tree below it.
struct tDirStatsRec {
  std::string Path;            // the folder, without its trailing "/"
  int64_t FileCount = 0;       // -1 when the folder could not be listed
  int64_t ByteCount = 0;       // -1 when the folder could not be listed
  int64_t TotalFileCount = 0;  // files in the folder and all its subfolders
  int64_t TotalByteCount = 0;
};

// Makes the program folder (which gGlobalSettings.Path shows) the current folder.
// Returns the folder, or "Error - " + the folder when it cannot be made current.
std::string SetPathToEXEPath();
// Empty ExeName: the program folder (with a trailing "/"). Otherwise the full path of that
// program on the search path, or empty.
std::string GetEXEPath(const std::string &ExeName);
// True when a file or folder of that name exists.
bool FileExists(const std::string &FileName);
// True when a FIFO, socket or device (neither a plain file nor a folder) stands under FileName,
// a link followed; said in the syslog as NoteNotPlainName does.
bool SpecialFileAt(const std::string &FileName);
// True when a plain file under FileName is larger than any file of the programs, so that no
// whole read takes it (platform::kReadFileMaxBytes); said in the syslog as NoteTooLargeName does.
bool TooLargeFileAt(const std::string &FileName);
// The whole file as bytes; empty when it is missing or cannot be read (never reported but for a
// file too large to be read, see TooLargeFileAt).
std::string FileToBin(const std::string &FileName);
// Size of the first entry matching FileName (wildcards allowed in the last part); 0 when none.
int64_t FileSize64(const std::string &FileName);
// The version stored in a program file ("Major.Minor.Release.Build"); empty when it has none.
// An empty FileName means the running program.
std::string FileVersion2(const std::string &FileName);
// The version file a program writes into the program folder at each start: its SelfName, then
// this.
inline constexpr const char *kVersionFileSuffix = "-VERSION.TXT";
// The version of a program file; without a stored version, the four numbers come from
// gGlobalSettings.Version. A missing file gives zeros.
void GetExeVersion(const std::string &FileName, tFileVersion &Version);
// Counts files and bytes in Folder and below; symbolic links to folders are not followed.
void GetDirStats(const std::string &Folder, tDirStatsRec &Stats);
// Deletes files of the program folder named Prefix*Suffix (any case) unless their name holds
// the date (yyyymmdd) of one of the last Days days; RC.Count = deletion attempts.
void PurgeYYYYMMDDFiles(const std::string &Prefix, const std::string &Suffix, int32_t Days, tRC &RC);

// Running processes whose program file name (or full path) equals ExeName, in any case.
int32_t ProcessCount(const std::string &ExeName);
// The computer's name; also stored in gGlobalSettings.HostName. Empty on failure.
std::string GetHostName();
// The account the process runs under; empty when it cannot be read.
std::string GetUserName();
// The default printer's name; empty when there is none or no print server runs.
std::string GetDefaultPrinterName();
// True when the process runs with full rights (effective user 0).
bool IsElevated();
bool IsUserAdmin();

// Writes the service's display name and description into its registry key (made when missing).
// An empty Description becomes MakerName + " v" + Version + " " [+ "started at " + start time].
// True only when the values were written and read back.
bool SetServiceRegistry(const std::string &Description);
// Writes the description of an existing service key; nothing happens when the key is missing.
void SetServiceDescription(const std::string &ServiceName, const std::string &Description);

// The registry key of a service.
std::string ServiceRegistryKey(const std::string &ServiceName);

}  // namespace vqx
