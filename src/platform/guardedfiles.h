// Files that a program with full rights changes in folders another account may write (the
// service's installation run as root). A path is opened one part at a time from "/", each folder
// relative to the one before and never through a symbolic link, so an account that swaps a
// folder on the way for a link cannot steer a change elsewhere; only a regular file with one name
// (or a real folder) is read or changed, and its owner and mode are set through its own
// descriptor. When a call refuses, sWhy names the path and says why. Nothing is given to root
// (an owner with Uid 0) that is not root's already, judged on the descriptor that is changed: an
// existing file must also be writable by no other account (sWhy "<path> can be changed by another
// account than root (owner, group, mode)"), so root never takes over what another account wrote
// or still holds open.
//
// These calls stand apart from the Env's file faces on purpose: they run only in the install,
// as root, on the real machine, and what they promise (no link anywhere in a path, owners set
// through descriptors, checks of who else could write a folder) means nothing on the fake Env the
// tests lay, whose files are the test's own. The Env's faces serve the programs' ordinary files.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vqx::platform {

// Who a file or folder is given to; -1 leaves that id as it is.
struct tFileOwner {
  long Uid = -1;
  long Gid = -1;
};

// What stands at a name.
struct tGuardedInfo {
  bool Exists = false;
  long Uid = -1;      // the owner of what exists
  long Gid = -1;      // and its group
  unsigned Mode = 0;  // its permission bits
};

// Checks that sPath could be changed: missing, a regular file with one name, or (bFolder) a real
// folder. Nothing is changed.
bool CheckGuarded(const std::string &sPath, bool bFolder, tGuardedInfo &Info, std::string &sWhy);

// Checks that no account but root can change or replace what stands at sPath (a file, or a
// folder with bFolder): it is root's and writable by no one else, and so is every folder on the
// way, but for a root-owned folder with the sticky bit holding a root-owned entry. False with
// sWhy naming the first part another account could change.
bool CheckRootOnly(const std::string &sPath, bool bFolder, std::string &sWhy);

// The path of what stands at sPath with every link, "." and ".." resolved; empty when it cannot
// be resolved.
std::string RealPathOf(const std::string &sPath);

// Reads the regular file with one name at sPath, at most iCap bytes. A missing file reads as
// empty with Info.Exists false.
bool ReadGuarded(const std::string &sPath, size_t iCap, std::string &sData, tGuardedInfo &Info,
                 std::string &sWhy);

// Makes the folder with iMode when it is missing (bMade true then); gives it to Owner and sets
// iMode through its descriptor.
bool SettleGuardedFolder(const std::string &sPath, unsigned iMode, const tFileOwner &Owner,
                         bool &bMade, std::string &sWhy);

// Makes the file with sInitial when it is missing (never over an existing name; bMade true
// then) or keeps what it holds; gives it to Owner and sets iMode through its descriptor.
bool SettleGuardedFile(const std::string &sPath, const std::string &sInitial, unsigned iMode,
                       const tFileOwner &Owner, bool &bMade, std::string &sWhy);

// Gives the existing regular file with one name at sPath to Owner and sets iMode (a negative
// iMode keeps its mode) through its descriptor.
bool HandGuarded(const std::string &sPath, int iMode, const tFileOwner &Owner, std::string &sWhy);
// The same for a file that may be missing (Info.Exists false then, nothing done); Info says what
// the opened file was before the change.
bool HandGuardedIfThere(const std::string &sPath, int iMode, const tFileOwner &Owner,
                        tGuardedInfo &Info, std::string &sWhy);

// What stands in a folder under one name, as ListGuarded found it (not followed).
struct tGuardedEntry {
  std::string Name;
  tGuardedInfo Info;
  bool Plain = false;     // a regular file with one name
  bool Runnable = false;  // a regular file with an execute bit
};

// The entries of the folder sFolder but "." and "..".
bool ListGuarded(const std::string &sFolder, std::vector<tGuardedEntry> &Entries,
                 std::string &sWhy);

// Replaces the file at sPath with sData: a new file under a temporary name drawn afresh (another
// is drawn when a name is taken), given to Owner with iMode through its descriptor, written to
// disk and renamed over the name (which replaces whatever stands there, never following it).
// Refuses a name that is a link or anything but a regular file.
bool ReplaceGuarded(const std::string &sPath, const std::string &sData, unsigned iMode,
                    const tFileOwner &Owner, std::string &sWhy);

// Removes the file (or, bFolder, the empty folder) at sPath; a missing one counts as removed.
bool RemoveGuarded(const std::string &sPath, bool bFolder);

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
