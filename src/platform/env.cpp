/*
 * Keeps the Env in use in one process-wide slot guarded by gEnvMutex. The slot starts with the
 * Posix Env on first use and can be read, replaced or edited; each Env installed is first
 * completed by Filled. The free functions below read one face through CurrentEnv, and
 * AtomicTempName makes the names atomic saves write under.
 */
#include "platform/env.h"

#include <atomic>
#include <mutex>
#include <random>

namespace vqx::platform {

namespace {

std::mutex gEnvMutex;

std::shared_ptr<const Env> &Slot() {
  // Made on the first call; every caller reaches it with gEnvMutex held.
  static std::shared_ptr<const Env> slot = std::make_shared<const Env>(PosixEnv());
  return slot;
}

// Faces left empty are taken from the Posix Env (made once).
Env Filled(Env e) {
  // Fonts, PrinterMaker and ProgramFolder are not filled, because their empty value means the
  // system's.
  static const Env posix = PosixEnv();
  if (!e.Clock) e.Clock = posix.Clock;
  if (!e.Files) e.Files = posix.Files;
  if (!e.Processes) e.Processes = posix.Processes;
  if (!e.Host) e.Host = posix.Host;
  if (!e.Net) e.Net = posix.Net;
  if (!e.Beeper) e.Beeper = posix.Beeper;
  if (!e.Random) e.Random = posix.Random;
  if (!e.Datagrams) e.Datagrams = posix.Datagrams;
  if (!e.Http) e.Http = posix.Http;
  if (!e.Console) e.Console = posix.Console;
  if (!e.Accounts) e.Accounts = posix.Accounts;
  if (!e.Serial) e.Serial = posix.Serial;
  if (!e.EventLoops) e.EventLoops = posix.EventLoops;
  if (!e.DirWatches) e.DirWatches = posix.DirWatches;
  return e;
}

}  // namespace

std::shared_ptr<const Env> CurrentEnv() {
  std::lock_guard<std::mutex> g(gEnvMutex);
  // Returns a copy of the pointer, so the faces stay alive for the caller even if another Env is
  // installed meanwhile.
  return Slot();
}

std::shared_ptr<const Env> InstallEnv(Env NewEnv) {
  // Filled runs before the lock is taken, so the mutex is held only for the swap.
  auto p = std::make_shared<const Env>(Filled(std::move(NewEnv)));
  std::lock_guard<std::mutex> g(gEnvMutex);
  auto old = std::move(Slot());
  Slot() = std::move(p);
  return old;
}

void ModifyEnv(const std::function<void(Env &)> &Change) {
  std::lock_guard<std::mutex> g(gEnvMutex);
  Env e = *Slot();
  // Change runs with gEnvMutex held, and a std::mutex is not recursive, so Change must not call
  // anything that takes it, CurrentEnv included.
  Change(e);
  Slot() = std::make_shared<const Env>(Filled(std::move(e)));
}

std::shared_ptr<IFiles> Files() { return CurrentEnv()->Files; }
std::shared_ptr<IProcesses> Processes() { return CurrentEnv()->Processes; }
std::shared_ptr<IHost> Host() { return CurrentEnv()->Host; }
std::shared_ptr<INet> Net() { return CurrentEnv()->Net; }
std::shared_ptr<IBeeper> Beeper() { return CurrentEnv()->Beeper; }
std::shared_ptr<IRandom> Random() { return CurrentEnv()->Random; }

tChildResult RunChild(const std::vector<std::string> &Args, const tChildOptions &Options) {
  return Processes()->RunChild(Args, Options);
}

bool WriteAtomic(IFiles &Files, const std::string &sPath, const std::string &sData, unsigned iMode,
                 bool bDurable) {
  int iErrno = 0;
  auto f = Files.NewAtomicFile(sPath, iMode, iErrno, bDurable);
  // Commit runs only when Append returned 0; otherwise the uncommitted file is dropped and leaves
  // nothing. The errno is not passed on.
  return f && f->Append(sData.data(), sData.size()) == 0 && f->Commit() == 0;
}

std::string AtomicTempName(const std::string &sPath) {
  static std::atomic<unsigned> counter{0};
  constexpr size_t kMaxName = 255;
  const size_t slash = sPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : sPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? sPath : sPath.substr(slash + 1);
  // A draw of its own in every name, so no other account can foretell the names to come.
  static const char kHex[] = "0123456789abcdef";
  std::string sDraw(8, '0');
  uint32_t iDraw = std::random_device{}();
  // The draw's hex digits are written lowest nibble first.
  for (char &c : sDraw) {
    c = kHex[iDraw & 15];
    iDraw >>= 4;
  }
  const std::string tail = "." + std::to_string(Processes()->ProcessId()) + "-" +
                           std::to_string(++counter) + sDraw + ".part";
  // For "/a/b/list.txt" in process 1234 on the first call, tail is ".1234-1", eight hex digits and
  // ".part": 20 bytes. base may then keep 255 - 2 - 20 = 233 bytes, so ".~" + base + tail fits the
  // limit.
  const size_t room = kMaxName - 2 - tail.size();
  if (base.size() > room) base.resize(room);
  return dir + ".~" + base + tail;
}

}  // namespace vqx::platform
