// The one door to the machine. Every clock reading, file, child process, host fact, network
// connection, datagram, HTTP request, console write, account look-up, serial line, event loop,
// folder watch, beep and random draw of the system goes through the Env in use: production runs
// on the Posix Env, tests install one FakeEnv (fakeenv.h) and reset it whole. Each face is one
// member of Env; a new machine service is added as one more face.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/childprocess.h"
#include "platform/clock.h"

namespace vqx::platform {

class IFontService;  // fonts.h
class TPrinter;      // printer.h
class IDatagrams;    // datagram.h
class IHttp;         // http.h
class IConsole;      // console.h
class IAccounts;     // useraccount.h
class ISerialPorts;  // serial.h
class IEventLoops;   // eventloop.h
class IDirWatches;   // dirwatch.h

// ---------------------------------------------------------------------------------------------
// Files. Paths are taken as they are (no program folder, no case folding: fs.h does that).

struct tFileInfo {
  bool IsFolder = false;
  bool IsRegular = false;  // a plain file
  bool IsLink = false;     // only when the link itself was asked for
  int64_t Size = 0;
  double Modified = 0;     // last change of the contents, local TDateTime
  uint64_t Device = 0;     // the file's identity: its device and inode
  uint64_t Inode = 0;
};

struct tFolderEntry {
  std::string Name;  // without folder
  tFileInfo Info;    // of the entry itself (a link is not followed)
};

// A file being written. An atomic file appears under its name only at Commit; dropped without a
// Commit, nothing of it is left.
class IWritableFile {
public:
  virtual ~IWritableFile() = default;
  // 0, or the errno of the failure.
  virtual int Append(const char *pData, size_t iLen) = 0;
  // Everything written so far; 0 or an errno.
  virtual int ReadBack(std::string &sData) = 0;
  // Flushes to the disk, closes, and (atomic file) renames over the target; 0 or an errno.
  virtual int Commit() = 0;
};

// The readers and writers of IFiles open a name without waiting on what stands under it and go
// on only with a plain file: any other kind of entry (a FIFO, socket, device or folder, also
// behind a link a reader follows) is refused (ENXIO, or false) and its path is passed to the
// observer set here, if any (the common unit says so in the syslog). Returns the previous one.
using tNotPlainFileObserver = void (*)(const std::string &sPath);
tNotPlainFileObserver SetNotPlainFileObserver(tNotPlainFileObserver Observer);

// The most bytes ReadFile reads. The programs' own files are far smaller (a settings file a few
// kB, the largest reference list well under 1 MB, a fetched list at most 4 MB, a map picture at
// most 10 MB, the engine's character-set module about 1 MB), so a file larger than this was
// not made by them: it is refused unread (EFBIG, or false) rather than held whole in memory,
// and its path is passed to the observer set here, if any (the common unit says so in the
// syslog). Returns the previous one. The limit stays low because a list's records are held
// beside its text: each short line can make one.
inline constexpr int64_t kReadFileMaxBytes = int64_t{16} << 20;
using tTooLargeFileObserver = void (*)(const std::string &sPath);
tTooLargeFileObserver SetTooLargeFileObserver(tTooLargeFileObserver Observer);

class IFiles {
public:
  virtual ~IFiles() = default;
  // False when there is no such entry; bFollowLinks reports a link's target.
  virtual bool Stat(const std::string &sPath, tFileInfo &Info, bool bFollowLinks = true) = 0;
  // The whole file; false when it cannot be read, is no plain file or is larger than
  // kReadFileMaxBytes.
  virtual bool ReadFile(const std::string &sPath, std::string &sData) = 0;
  // At most iMaxBytes of the file from byte iOffset on (fewer at its end), and the file's size
  // when it was opened; false when it cannot be read or is no plain file.
  virtual bool ReadRange(const std::string &sPath, int64_t iOffset, size_t iMaxBytes,
                         std::string &sData, int64_t &iFileSize) = 0;
  // The writers below never write through a symbolic link planted under the name: a name that
  // is a link is refused with ELOOP (nothing is written, the link and its target stay as they
  // are), a name that is no plain file is refused with ENXIO (nothing is written), and a
  // temporary name is only ever a file they made themselves.
  //
  // Creates (or truncates, or appends to) a file with the bytes; 0 or an errno.
  virtual int WriteFile(const std::string &sPath, const std::string &sData, bool bAppend,
                        unsigned iMode) = 0;
  // Creates a file with the bytes only when no entry of that name exists; 0, EEXIST when the
  // name is taken (by a file, folder or link), or another errno (nothing is left then).
  virtual int WriteNewFile(const std::string &sPath, const std::string &sData, unsigned iMode) = 0;
  // A new (truncated) file; null with iErrno set when it cannot be made.
  virtual std::unique_ptr<IWritableFile> NewFile(const std::string &sPath, unsigned iMode,
                                                 int &iErrno) = 0;
  // A file written under a temporary name beside sPath and renamed over it at Commit, so no
  // reader ever sees half a file (a link, FIFO or other entry at sPath is replaced, never
  // written through). With bDurable the bytes reach the disk before the rename. Null with
  // iErrno set when it cannot be made.
  virtual std::unique_ptr<IWritableFile> NewAtomicFile(const std::string &sPath, unsigned iMode,
                                                       int &iErrno, bool bDurable = true) = 0;
  virtual bool Rename(const std::string &sFrom, const std::string &sTo) = 0;
  // Removes a file, never a folder.
  virtual bool DeleteFile(const std::string &sPath) = 0;
  virtual bool MakeFolder(const std::string &sPath, unsigned iMode) = 0;
  // The entries of a folder ("." and ".." left out), in no particular order; false when the
  // folder cannot be listed.
  virtual bool ListFolder(const std::string &sFolder, std::vector<tFolderEntry> &Entries) = 0;
  // As ListFolder, but only the entries whose name Keep accepts; the others cost no more than
  // reading their names, so a folder of thousands of files stays cheap to search.
  virtual bool ListFolderMatching(const std::string &sFolder,
                                  const std::function<bool(const std::string &)> &Keep,
                                  std::vector<tFolderEntry> &Entries) {
    std::vector<tFolderEntry> all;
    if (!ListFolder(sFolder, all)) return false;
    Entries.clear();
    for (tFolderEntry &e : all)
      if (Keep(e.Name)) Entries.push_back(std::move(e));
    return true;
  }
  // The names alone of the entries that Keep accepts (all when Keep is empty), in no particular
  // order: nothing is asked of an entry but its name.
  virtual bool ListFolderNames(const std::string &sFolder,
                               const std::function<bool(const std::string &)> &Keep,
                               std::vector<std::string> &Names) {
    std::vector<tFolderEntry> entries;
    if (!ListFolderMatching(
            sFolder, Keep ? Keep : [](const std::string &) { return true; }, entries))
      return false;
    Names.clear();
    for (tFolderEntry &e : entries) Names.push_back(std::move(e.Name));
    return true;
  }
  // The number of entries of sFolder whose name Test accepts; false when the folder cannot be
  // listed. Test is a plain routine: asked again for the same one, a folder whose names are kept
  // current answers from a count kept with them, whatever the folder holds.
  virtual bool CountFolderNames(const std::string &sFolder, bool (*Test)(const std::string &),
                                size_t &n) {
    std::vector<std::string> names;
    if (!ListFolderNames(sFolder, Test, names)) return false;
    n = names.size();
    return true;
  }
  // As ListFolderNames with Keep = Test, for a Test that accepts few names: a folder whose names
  // are kept current keeps those it accepts beside them.
  virtual bool ListFewFolderNames(const std::string &sFolder, bool (*Test)(const std::string &),
                                  std::vector<std::string> &Names) {
    return ListFolderNames(sFolder, Test, Names);
  }
  // The real spelling of the entry of sFolder whose name equals sName in ASCII case; empty
  // when there is none. sFolder ends in "/".
  virtual std::string FindNoCase(const std::string &sFolder, const std::string &sName) = 0;
  // As FindNoCase, for a file about to be written whole: where finding every spelling would read a
  // big folder for a long name, only its common spellings are looked for (see FindSpellings).
  virtual std::string FindNoCaseToReplace(const std::string &sFolder, const std::string &sName) {
    return FindNoCase(sFolder, sName);
  }
  // Every spelling of sName in ASCII case that names an entry of sFolder (ending in "/"), in no
  // particular order; false when the folder cannot be searched.
  virtual bool FindAllNoCase(const std::string &sFolder, const std::string &sName,
                             std::vector<std::string> &Names) {
    return ListFolderNames(
        sFolder,
        [&sName](const std::string &n) {
          const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
          if (n.size() != sName.size()) return false;
          for (size_t i = 0; i < n.size(); ++i)
            if (lower(n[i]) != lower(sName[i])) return false;
          return true;
        },
        Names);
  }
  // True when the running user may execute the file.
  virtual bool IsExecutable(const std::string &sPath) = 0;
  // Makes sFolder the process's current folder.
  virtual bool SetCurrentFolder(const std::string &sFolder) = 0;
};

// Writes sData through NewAtomicFile; false on any failure (nothing is left then).
bool WriteAtomic(IFiles &Files, const std::string &sPath, const std::string &sData, unsigned iMode,
                 bool bDurable = true);

// The temporary name beside sPath under which an atomic save writes: a hidden name in the same
// folder, unique in the process and kept within the 255-byte limit of a file name. Each call
// gives another name.
std::string AtomicTempName(const std::string &sPath);

// ---------------------------------------------------------------------------------------------
// Child processes and the running program.

class IProcesses {
public:
  virtual ~IProcesses() = default;
  // See childprocess.h.
  virtual tChildResult RunChild(const std::vector<std::string> &Args,
                                const tChildOptions &Options) = 0;
  // The program file of each running process (its full path, else the first word of its command
  // line, else its short name).
  virtual std::vector<std::string> RunningPrograms() = 0;
  virtual int ProcessId() = 0;
  // Full path of the running program's file.
  virtual std::string ExecutablePath() = 0;
};

// ---------------------------------------------------------------------------------------------
// The host: names, rights and memory.

struct tMemoryInfo {
  uint64_t TotalRam = 0;
  uint64_t AvailRam = 0;  // what can be had without swapping
  uint64_t TotalSwap = 0;
  uint64_t FreeSwap = 0;
  uint64_t ProcessVirtual = 0;  // the process's mapped address space
};

class IHost {
public:
  virtual ~IHost() = default;
  // The computer's name; empty when it cannot be read.
  virtual std::string HostName() = 0;
  // The account the process runs under; empty when it cannot be read.
  virtual std::string UserName() = 0;
  // True when the process runs with full rights.
  virtual bool IsSuperUser() = 0;
  // False when the figures cannot be read.
  virtual bool Memory(tMemoryInfo &Info) = 0;
};

// ---------------------------------------------------------------------------------------------
// Network: a TCP client with time limits, UDP datagrams, and the local addresses.

class ITcpStream {
public:
  virtual ~ITcpStream() = default;
  // Sends all of sData within iTimeoutMs; false on failure or time-out. Never raises SIGPIPE.
  virtual bool Send(const std::string &sData, int iTimeoutMs) = 0;
  // Waits up to iTimeoutMs for bytes: the count read (> 0), 0 when the peer closed, -1 on
  // time-out, -2 on an error.
  virtual int Receive(char *pBuffer, size_t iSize, int iTimeoutMs) = 0;
};

class INet {
public:
  virtual ~INet() = default;
  // A connection to sHost:iPort, trying each address of the host in turn. The whole attempt,
  // the name lookup included, ends within iTimeoutMs; null on failure.
  virtual std::unique_ptr<ITcpStream> ConnectTcp(const std::string &sHost, int iPort,
                                                 int iTimeoutMs) = 0;
  // Sends sData to sTarget:iPort once from each of the addresses in From (dotted IPv4; the
  // address is the datagram's source), with broadcasting allowed, through one socket however
  // many addresses there are. 0, or -1 with the reason of the first failure in sError and its
  // errno in iErrno (the other addresses are sent from all the same).
  // A host name is never looked up on the caller's road: one not known yet is looked up beside
  // it and the round goes out when the answer comes (0 meanwhile); a name that is down (its
  // lookup failed, posix.h) gives -1 with iErrno EAGAIN.
  virtual int SendUDP(const std::string &sData, const std::string &sTarget, int iPort,
                      const std::vector<std::string> &From, std::string &sError, int &iErrno) = 0;
  // The local IPv4 addresses datagrams leave from, dotted, in interface order.
  virtual std::vector<std::string> LocalIPv4Addresses() = 0;
  // Where broadcasts go.
  virtual std::string BroadcastTarget() = 0;
};

// ---------------------------------------------------------------------------------------------
// The speaker and chance.

class IBeeper {
public:
  virtual ~IBeeper() = default;
  virtual void Beep(int iFrequencyHz, int iDurationMs) = 0;
};

class IRandom {
public:
  virtual ~IRandom() = default;
  // A whole number in 0..iRange-1 (0 when iRange <= 0).
  virtual int32_t Draw(int32_t iRange) = 0;
};

// ---------------------------------------------------------------------------------------------
// The environment: one member per face.

struct Env {
  std::shared_ptr<IClock> Clock;
  std::shared_ptr<IFiles> Files;
  std::shared_ptr<IProcesses> Processes;
  std::shared_ptr<IHost> Host;
  std::shared_ptr<INet> Net;
  std::shared_ptr<IBeeper> Beeper;
  std::shared_ptr<IRandom> Random;
  std::shared_ptr<IDatagrams> Datagrams;    // datagram.h
  std::shared_ptr<IHttp> Http;              // http.h
  std::shared_ptr<IConsole> Console;        // console.h
  std::shared_ptr<IAccounts> Accounts;      // useraccount.h
  std::shared_ptr<ISerialPorts> Serial;     // serial.h
  std::shared_ptr<IEventLoops> EventLoops;  // eventloop.h
  std::shared_ptr<IDirWatches> DirWatches;  // dirwatch.h
  std::shared_ptr<IFontService> Fonts;  // empty: the system's font service (fonts.h)
  // Makes the printer the system prints on (printer.h); empty: the print system's default.
  std::function<std::unique_ptr<TPrinter>()> PrinterMaker;
  // The program folder, with a trailing "/" (fs.h); empty: the running program's folder.
  std::string ProgramFolder;
};

// The real machine: every face filled but Fonts, PrinterMaker and ProgramFolder (whose empty
// value means the system's).
Env PosixEnv();
// The Env in use. Its faces stay alive while the result is held.
std::shared_ptr<const Env> CurrentEnv();
// Installs an Env; other faces left empty are filled from the Posix Env. Returns the previous one.
std::shared_ptr<const Env> InstallEnv(Env NewEnv);
// Changes the Env in use in one step: Change gets a copy to edit, which is then installed as
// InstallEnv does (a face emptied is filled from the Posix Env). Change must not itself ask for
// the Env in use.
void ModifyEnv(const std::function<void(Env &)> &Change);
// Replaces one face of the Env in use (an empty one restores the Posix face); returns the old.
template <class tFace>
std::shared_ptr<tFace> ReplaceFace(std::shared_ptr<tFace> Env::*pMember,
                                   std::shared_ptr<tFace> pFace) {
  std::shared_ptr<tFace> pOld;
  ModifyEnv([&](Env &e) {
    pOld = std::move(e.*pMember);
    e.*pMember = std::move(pFace);
  });
  return pOld;
}

// The faces of the Env in use.
std::shared_ptr<IFiles> Files();
std::shared_ptr<IProcesses> Processes();
std::shared_ptr<IHost> Host();
std::shared_ptr<INet> Net();
std::shared_ptr<IBeeper> Beeper();
std::shared_ptr<IRandom> Random();

}  // namespace vqx::platform
