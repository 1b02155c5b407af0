// Files that a program with full rights changes in folders another account may write (the
// service's installation run as root). A name is looked up once, relative to its folder opened
// without following a link at the folder's own name, and never through a symbolic link; only a
// regular file with one name (or a real folder) is read or changed, and its owner and mode are
// set through its own descriptor. When a call refuses, sWhy names the path and says why.
#pragma once
#include <cstddef>
#include <string>

namespace vqx::platform {

// Who a file or folder is given to; -1 leaves that id as it is.
struct tFileOwner {
  long Uid = -1;
  long Gid = -1;
};

// What stands at a name.
struct tGuardedInfo {
  bool Exists = false;
  long Uid = -1;  // the owner of what exists
  long Gid = -1;  // and its group
};

// Checks that sPath could be changed: missing, a regular file with one name, or (bFolder) a real
// folder. Nothing is changed.
bool CheckGuarded(const std::string &sPath, bool bFolder, tGuardedInfo &Info, std::string &sWhy);

// Reads the regular file with one name at sPath, at most iCap bytes. A missing file reads as
// empty with Info.Exists false.
bool ReadGuarded(const std::string &sPath, size_t iCap, std::string &sData, tGuardedInfo &Info,
                 std::string &sWhy);

// Makes the folder with iMode when it is missing; gives it to Owner and sets iMode through its
// descriptor.
bool SettleGuardedFolder(const std::string &sPath, unsigned iMode, const tFileOwner &Owner,
                         std::string &sWhy);

// Makes the file with sInitial when it is missing (never over an existing name) or keeps what it
// holds; gives it to Owner and sets iMode through its descriptor.
bool SettleGuardedFile(const std::string &sPath, const std::string &sInitial, unsigned iMode,
                       const tFileOwner &Owner, std::string &sWhy);

// Replaces the file at sPath with sData: a new file under a temporary name made for it alone,
// given to Owner with iMode through its descriptor, written to disk and renamed over the name
// (which replaces whatever stands there, never following it). Refuses a name that is a link or
// anything but a regular file.
bool ReplaceGuarded(const std::string &sPath, const std::string &sData, unsigned iMode,
                    const tFileOwner &Owner, std::string &sWhy);

// A folder of its own (mode 0700) under the system's temporary folder, removed with what it
// holds when the object goes. Path() is empty when it could not be made.
class tPrivateFolder {
public:
  tPrivateFolder();
  ~tPrivateFolder();
  tPrivateFolder(const tPrivateFolder &) = delete;
  tPrivateFolder &operator=(const tPrivateFolder &) = delete;
  const std::string &Path() const { return sPath_; }

private:
  std::string sPath_;
};

}  // namespace vqx::platform
