// The names in a few folders, read once and then kept current by the system's change
// notifications, so a look-up in any case or a listing by pattern in a folder of thousands of
// files costs no pass over the folder. The Posix Env's files share one (posixenv.cpp), so a
// process holds at most one notification queue.
#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vqx::platform {

// A name looked for in a big folder by its spellings rather than by reading the folder: each
// spelling of its ASCII letters in either case is looked up by itself, so the search costs the
// spellings (at most 2^kSpellingLettersMax), not the folder's names. A folder counts as big when
// its own size (what the file system gives for its entries) passes kBigFolderBytes.
inline constexpr size_t kSpellingLettersMax = 12;
inline constexpr long long kBigFolderBytes = 256 * 1024;
// The spellings of sName that name an entry of sFolder (ending in "/"): the first found
// (bAll false) or all of them. False when the search is not made so (a folder that is not big,
// a name of more letters, or one holding a "/"): read the folder instead.
// With bToReplace (a file about to be written whole), a name of more letters is looked for in
// three spellings only: as written, in capitals and in small letters.
bool FindSpellings(const std::string &sFolder, const std::string &sName, bool bAll,
                   std::vector<std::string> &Found, bool bToReplace = false);

class tFolderNames {
public:
  // Folders indexed at once (the least used one gives way) and the most names one may hold
  // (a bigger folder is read whole at each request, as without the index).
  static constexpr size_t kFoldersMax = 8;
  static constexpr size_t kNamesMax = 1000000;

  tFolderNames() = default;
  ~tFolderNames();
  tFolderNames(const tFolderNames &) = delete;
  tFolderNames &operator=(const tFolderNames &) = delete;

  // The real spelling of the entry of sFolder (ending in "/") whose name equals sName in ASCII
  // case, "" when there is none. False when the index cannot answer for the folder (no
  // notification queue, no watch, the folder cannot be read, too many names): ask the folder.
  bool Find(const std::string &sFolder, const std::string &sName, std::string &sFound);
  // The names of sFolder's entries that Keep accepts (all when Keep is empty), in no particular
  // order. False as for Find.
  bool Names(const std::string &sFolder, const std::function<bool(const std::string &)> &Keep,
             std::vector<std::string> &Out);

  // True when the index holds sFolder (ending in "/") and is current: a look-up there costs no
  // pass over the folder.
  bool Holds(const std::string &sFolder);

  // A test of names that the index keeps a tally of: a plain routine, so the same test asked
  // for again finds its tally.
  using tNameTest = bool (*)(const std::string &);
  // The number of sFolder's entries whose name Test accepts. The first request for a Test counts
  // the folder's names once; from then on the count follows each name added or removed, so a
  // request costs nothing whatever the folder holds. False as for Find.
  bool Count(const std::string &sFolder, tNameTest Test, size_t &n);
  // As Names with Keep = Test, for a test that accepts few names: the names it accepts are kept
  // beside the tally, so the request costs the names accepted, not the folder. False as for Find.
  bool FewNames(const std::string &sFolder, tNameTest Test, std::vector<std::string> &Out);

private:
  struct tNoCaseHash {
    size_t operator()(const std::string &s) const;
  };
  struct tNoCaseEqual {
    bool operator()(const std::string &a, const std::string &b) const;
  };
  using tNameSet = std::unordered_multiset<std::string, tNoCaseHash, tNoCaseEqual>;
  // The names of an index that one test accepts: their number, and the names themselves when
  // they were asked for.
  struct tTally {
    tNameTest Test = nullptr;
    bool bNames = false;
    size_t n = 0;
    std::unordered_set<std::string> Names;
  };
  struct tIndex {
    int iWatch = -1;
    unsigned long long iDevice = 0, iInode = 0;  // of the folder read
    bool bCurrent = false;                       // false: read the folder again
    tNameSet Names;
    std::vector<tTally> Tallies;  // emptied whenever the folder is read again
  };

  // The current index of sFolder, read or brought up to date; null when there can be none.
  tIndex *Current(const std::string &sFolder);
  // Applies the notifications waiting in the queue to the indexes.
  void Drain();
  void Add(tIndex &Index, const std::string &sName);
  void Remove(tIndex &Index, const std::string &sName);
  // The tally of Test in Index, made from its names at the first request (with the names
  // accepted when bNames).
  tTally &TallyOf(tIndex &Index, tNameTest Test, bool bNames);
  // Drops the index of sFolder, and its watch unless bRemoveWatch is false (the system dropped
  // it, or another index holds it now).
  void Forget(std::string sFolder, bool bRemoveWatch = true);

  std::mutex m_;
  int iQueue_ = -1;                // the notification queue, opened at the first request
  std::list<std::string> Recent_;  // folders, most recently used first
  std::unordered_map<std::string, tIndex> Indexes_;
  std::unordered_map<int, std::string> Watches_;  // watch descriptor -> folder
};

}  // namespace vqx::platform
