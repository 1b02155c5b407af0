// The machine the library fuzz targets run on: files in memory, no network, a fixed clock and
// fixed draws, so an input reaches only the code under test and every run starts alike. The
// library catches unexpected exceptions and writes an "E!" report; such a report ends the run,
// since it means the input hit a fault the routine was never meant to have.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/compat.h"
#include "platform/clock.h"
#include "platform/datagram.h"
#include "platform/env.h"
#include "platform/fakeenv.h"

namespace vqx::fuzz {

// Files and folders held in memory; paths are taken as they are.
class MemFiles : public platform::IFiles {
public:
  std::map<std::string, std::string> Files;
  std::set<std::string> Folders{"/"};

  bool Stat(const std::string &sPath, platform::tFileInfo &Info, bool = true) override {
    Info = {};
    if (Folders.contains(NoSlash(sPath))) {
      Info.IsFolder = true;
      return true;
    }
    const auto f = Files.find(sPath);
    if (f == Files.end()) return false;
    Info.IsRegular = true;
    Info.Size = static_cast<int64_t>(f->second.size());
    return true;
  }
  bool ReadFile(const std::string &sPath, std::string &sData) override {
    const auto f = Files.find(sPath);
    if (f == Files.end()) return false;
    sData = f->second;
    return true;
  }
  bool ReadRange(const std::string &sPath, int64_t iOffset, size_t iMaxBytes, std::string &sData,
                 int64_t &iFileSize) override {
    const auto f = Files.find(sPath);
    if (f == Files.end() || iOffset < 0) return false;
    iFileSize = static_cast<int64_t>(f->second.size());
    sData = iOffset < iFileSize ? f->second.substr(static_cast<size_t>(iOffset), iMaxBytes) : std::string();
    return true;
  }
  int WriteNewFile(const std::string &sPath, const std::string &sData, unsigned) override {
    if (!InFolder(sPath)) return 2;
    if (Files.contains(sPath) || Folders.contains(NoSlash(sPath))) return 17;  // EEXIST
    Files[sPath] = sData;
    return 0;
  }
  int WriteFile(const std::string &sPath, const std::string &sData, bool bAppend, unsigned) override {
    if (!InFolder(sPath)) return 2;
    std::string &f = Files[sPath];
    if (bAppend) f += sData;
    else f = sData;
    return 0;
  }
  std::unique_ptr<platform::IWritableFile> NewFile(const std::string &sPath, unsigned,
                                                   int &iErrno) override {
    if (!InFolder(sPath)) {
      iErrno = 2;
      return nullptr;
    }
    Files[sPath].clear();
    return std::make_unique<tFile>(*this, sPath, false);
  }
  std::unique_ptr<platform::IWritableFile> NewAtomicFile(const std::string &sPath, unsigned,
                                                         int &iErrno, bool = true) override {
    if (!InFolder(sPath)) {
      iErrno = 2;
      return nullptr;
    }
    return std::make_unique<tFile>(*this, sPath, true);
  }
  bool Rename(const std::string &sFrom, const std::string &sTo) override {
    const auto f = Files.find(sFrom);
    if (f == Files.end() || !InFolder(sTo)) return false;
    std::string data = std::move(f->second);
    Files.erase(f);
    Files[sTo] = std::move(data);
    return true;
  }
  bool DeleteFile(const std::string &sPath) override { return Files.erase(sPath) > 0; }
  bool MakeFolder(const std::string &sPath, unsigned) override {
    return Folders.insert(NoSlash(sPath)).second;
  }
  bool ListFolder(const std::string &sFolder, std::vector<platform::tFolderEntry> &Entries) override {
    const std::string dir = NoSlash(sFolder);
    if (!Folders.contains(dir)) return false;
    Entries.clear();
    const std::string prefix = dir == "/" ? dir : dir + "/";
    for (const auto &[path, data] : Files) {
      if (!path.starts_with(prefix) || path.find('/', prefix.size()) != std::string::npos) continue;
      platform::tFolderEntry e;
      e.Name = path.substr(prefix.size());
      e.Info.IsRegular = true;
      e.Info.Size = static_cast<int64_t>(data.size());
      Entries.push_back(std::move(e));
    }
    return true;
  }
  std::string FindNoCase(const std::string &sFolder, const std::string &sName) override {
    std::vector<platform::tFolderEntry> entries;
    if (!ListFolder(sFolder, entries)) return {};
    for (const auto &e : entries)
      if (SameText(e.Name, sName)) return e.Name;
    return {};
  }
  bool IsExecutable(const std::string &) override { return false; }
  bool SetCurrentFolder(const std::string &) override { return false; }

private:
  class tFile : public platform::IWritableFile {
  public:
    tFile(MemFiles &Owner, std::string sPath, bool bAtomic)
        : owner_(Owner), sPath_(std::move(sPath)), bAtomic_(bAtomic) {}
    int Append(const char *pData, size_t iLen) override {
      data_.append(pData, iLen);
      if (!bAtomic_) owner_.Files[sPath_] = data_;
      return 0;
    }
    int ReadBack(std::string &sData) override {
      sData = data_;
      return 0;
    }
    int Commit() override {
      owner_.Files[sPath_] = data_;
      return 0;
    }

  private:
    MemFiles &owner_;
    std::string sPath_;
    bool bAtomic_;
    std::string data_;
  };

  static std::string NoSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  bool InFolder(const std::string &sPath) const {
    const size_t slash = sPath.rfind('/');
    return slash != std::string::npos && Folders.contains(slash == 0 ? "/" : sPath.substr(0, slash));
  }
};

// A connection that answers with a given reply, cut into pieces of the given sizes (the last
// size repeats), then closes.
class ScriptedStream : public platform::ITcpStream {
public:
  ScriptedStream(std::string sReply, std::vector<size_t> Pieces)
      : reply_(std::move(sReply)), pieces_(std::move(Pieces)) {}
  bool Send(const std::string &sData, int) override {
    Sent += sData;
    return true;
  }
  int Receive(char *pBuffer, size_t iSize, int) override {
    if (at_ >= reply_.size()) return 0;
    size_t n = pieces_.empty() ? iSize : pieces_[std::min(next_, pieces_.size() - 1)];
    ++next_;
    n = std::max<size_t>(1, std::min({n, iSize, reply_.size() - at_}));
    reply_.copy(pBuffer, n, at_);
    at_ += n;
    return static_cast<int>(n);
  }
  std::string Sent;

private:
  std::string reply_;
  std::vector<size_t> pieces_;
  size_t at_ = 0, next_ = 0;
};

// No network: a TCP connection is whatever Connect makes (none by default), datagrams go nowhere.
class OfflineNet : public platform::INet {
public:
  std::function<std::unique_ptr<platform::ITcpStream>(const std::string &, int)> Connect;
  std::unique_ptr<platform::ITcpStream> ConnectTcp(const std::string &sHost, int iPort, int) override {
    return Connect ? Connect(sHost, iPort) : nullptr;
  }
  int SendUDP(const std::string &, const std::string &, int, const std::vector<std::string> &,
              std::string &, int &) override {
    return 0;
  }
  std::vector<std::string> LocalIPv4Addresses() override { return {}; }
  std::string BroadcastTarget() override { return "127.255.255.255"; }
};

class OfflineDatagrams : public platform::IDatagrams {
public:
  bool Send(const std::string &, int, const std::string &, std::string &sError) override {
    sError = "offline";
    return false;
  }
  bool SendMade(const std::string &, int, const std::function<std::string()> &,
                std::string &sError) override {
    sError = "offline";
    return false;
  }
};

// The machine of one fuzz target, made once per process.
class Machine {
public:
  static constexpr const char *kFolder = "/fuzz/";

  static Machine &Get() {
    static Machine *m = new Machine();
    return *m;
  }

  std::shared_ptr<MemFiles> Files = std::make_shared<MemFiles>();
  std::shared_ptr<OfflineNet> Net = std::make_shared<OfflineNet>();
  std::shared_ptr<platform::FakeRandom> Random = std::make_shared<platform::FakeRandom>();

  // A file of tests/fixtures, read from the source tree.
  static std::string Fixture(const std::string &sName) {
    std::ifstream in(std::string(VQX_FIXTURES) + "/" + sName, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fuzz: fixture %s missing\n", sName.c_str());
      std::abort();
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Puts a file into the program folder.
  void Put(const std::string &sName, const std::string &sData) { Files->Files[kFolder + sName] = sData; }

  // Marks the files now in the program folder as the ground every input starts from.
  void KeepGround() { ground_ = Files->Files; }

  // Before each input: the program folder as the ground left it, the clock at its fixed time.
  void NewInput() {
    Files->Files = ground_;
    clock_->Set(Now(), 1000);
    auto iDraws = std::make_shared<int32_t>(0);
    Random->SetDraw([iDraws](int32_t iRange) {
      return iRange > 0 ? static_cast<int32_t>((*iDraws)++ * 7919LL % iRange) : 0;
    });
  }

  // Moves the clock forward (the fixed time of NewInput is where each input starts).
  void AdvanceMs(int64_t iMs) { clock_->AdvanceMs(iMs); }

  // After each input: ends the run when the library wrote an exception report.
  void Check() const {
    for (const auto &[path, data] : Files->Files) {
      if (path.compare(path.rfind('/') + 1, 2, "E!") == 0) {
        std::fprintf(stderr, "fuzz: the library reported an exception (%s):\n%s\n", path.c_str(),
                     data.c_str());
        std::abort();
      }
    }
  }

private:
  // 03/10/2024 15:30:45.
  static double Now() { return EncodeDateTime(2024, 10, 3, 15, 30, 45); }

  Machine() {
    Files->Folders.insert("/fuzz");
    platform::Env e;
    e.Clock = clock_;
    e.Files = Files;
    e.Net = Net;
    e.Random = Random;
    e.Beeper = std::make_shared<platform::FakeBeeper>();
    e.Datagrams = std::make_shared<OfflineDatagrams>();
    e.ProgramFolder = kFolder;
    platform::InstallEnv(e);
    clock_->Set(Now(), 1000);
  }

  std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>();
  std::map<std::string, std::string> ground_;
};

// Reads the fuzz input as a few fields: a byte at a time, then the rest as text.
class Input {
public:
  Input(const uint8_t *pData, size_t iSize) : p_(pData), n_(iSize) {}
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // Up to the next zero byte (taken), or the rest.
  std::string Text() {
    size_t i = 0;
    while (i < n_ && p_[i] != 0) ++i;
    std::string s(reinterpret_cast<const char *>(p_), i);
    const size_t used = i < n_ ? i + 1 : i;
    p_ += used;
    n_ -= used;
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char *>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }

private:
  const uint8_t *p_;
  size_t n_;
};

// Ends the run with a message when a promise of the library does not hold.
#define VQX_FUZZ_EXPECT(cond)                                                               \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "fuzz: %s:%d: expected %s\n", __FILE__, __LINE__, #cond);        \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

}  // namespace vqx::fuzz
