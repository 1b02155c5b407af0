// The database client: the embedded engine's set-up, the client's errors and schema scripts.
#include "platform/firebird.h"

#include <firebird/Interface.h>
#include <glob.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/calendar.h"
#include "platform/firebird_parts.h"
#include "platform/fs.h"

namespace vqx::platform::fb {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------------------------
// Embedded engine set-up

std::mutex gSetupMutex;
bool gPrepared = false;

constexpr const char *kEmbeddedConf =
    "# Written by the program. The embedded engine opens a database file for this process alone;\n"
    "# programs that share a database reach it through the database server.\n"
    "ServerMode = Super\n";

void MakeFolders(const std::string &sPath) {
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = sPath.find('/', pos + 1);
    part = sPath.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0775) != 0 && errno != EEXIST)
      throw Error("cannot make the folder \"" + part + "\": " + std::strerror(errno));
  }
}

// The installed engine's own folder (character sets, message file, plugins).
std::string InstalledEngineFolder() {
  std::string folder;
  glob_t g{};
  if (glob("/usr/lib/*/firebird/3.0/plugins", GLOB_ONLYDIR, nullptr, &g) == 0 && g.gl_pathc > 0) {
    folder = g.gl_pathv[0];
    folder.resize(folder.size() - std::strlen("plugins"));
  }
  globfree(&g);
  return folder;
}

// sLink becomes a symbolic link to sTarget, replacing what was there in one step (another
// process may prepare the same root at the same moment).
void LinkTo(const std::string &sTarget, const std::string &sLink) {
  char buf[4096];
  const ssize_t n = readlink(sLink.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string(buf, static_cast<size_t>(n)) == sTarget) return;
  const std::string temp = sLink + ".~" + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(sTarget.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), sLink.c_str()) != 0) {
    unlink(temp.c_str());
    throw Error("cannot link \"" + sLink + "\": " + std::strerror(errno));
  }
}

// sCopy becomes a copy of sSource unless it already is one of the same size and time.
void CopyIfChanged(const std::string &sSource, const std::string &sCopy) {
  struct stat src{}, dst{};
  if (stat(sSource.c_str(), &src) != 0) throw Error("cannot find \"" + sSource + "\"");
  if (lstat(sCopy.c_str(), &dst) == 0 && S_ISREG(dst.st_mode) && dst.st_size == src.st_size &&
      dst.st_mtime == src.st_mtime)
    return;
  std::string data;
  if (!platform::ReadWholeFile(sSource, data)) throw Error("cannot read \"" + sSource + "\"");
  if (!platform::WriteFileAtomic(sCopy, data, 0644)) throw Error("cannot write \"" + sCopy + "\"");
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  (void)utimensat(AT_FDCWD, sCopy.c_str(), times, 0);
}

// The root holds what the engine loads from it: the character-set modules (the engine takes
// its module only as a file of the root's own, not through a link), their configuration, the
// message file and the plugins with their configuration, all from the installed engine.
void FillRoot(const std::string &sRoot) {
  const std::string installed = InstalledEngineFolder();
  if (installed.empty()) return;  // no installed engine: attaching fails and says so
  const std::string intl = sRoot + "intl";
  struct stat st{};
  if (lstat(intl.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(intl.c_str());  // an older root
  MakeFolders(intl);
  CopyIfChanged(installed + "intl/libfbintl.so", intl + "/libfbintl.so");
  LinkTo(installed + "intl/fbintl.conf", intl + "/fbintl.conf");
  LinkTo(installed + "firebird.msg", sRoot + "firebird.msg");
  LinkTo(installed + "plugins", sRoot + "plugins");
  LinkTo(installed + "plugins.conf", sRoot + "plugins.conf");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool Error::HasCode(int64_t iCode) const {
  for (int64_t c : codes_)
    if (c == iCode) return true;
  return false;
}

std::string EmbeddedRoot() { return platform::ProgramFolder() + "firebird/"; }

std::string EmbeddedLockFolder() { return EmbeddedRoot() + "lock/"; }

void PrepareEmbeddedEngine() {
  const std::string root = EmbeddedRoot();
  const std::string lock = EmbeddedLockFolder();
  std::lock_guard<std::mutex> g(gSetupMutex);
  if (gPrepared) return;
  MakeFolders(root);
  MakeFolders(lock);
  FillRoot(root);
  std::string current;
  if (!platform::ReadWholeFile(root + "firebird.conf", current) || current != kEmbeddedConf) {
    if (!platform::WriteFileAtomic(root + "firebird.conf", kEmbeddedConf, 0644))
      throw Error("cannot write \"" + root + "firebird.conf\"");
  }
  // The client library reads both when it first starts, which is after this point.
  setenv("FIREBIRD", root.c_str(), 1);
  setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  gPrepared = true;
}

// ---------------------------------------------------------------------------------------------
// Scripts

namespace {
// The statements of a script, comments left out.
std::vector<std::string> SplitScript(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  bool hasText = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      cur += '\n';
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 1;
      cur += ' ';
    } else if (c == '\'' || c == '"') {
      const size_t start = i;
      for (++i; i < s.size(); ++i) {
        if (s[i] == c) {
          if (i + 1 < s.size() && s[i + 1] == c)
            ++i;
          else
            break;
        }
      }
      cur.append(s, start, i - start + 1);
      hasText = true;
    } else if (c == ';') {
      if (hasText) out.push_back(TrimBlanks(cur));
      cur.clear();
      hasText = false;
    } else {
      cur += c;
      if (static_cast<unsigned char>(c) > 32) hasText = true;
    }
  }
  if (hasText) out.push_back(TrimBlanks(cur));
  return out;
}
}  // namespace

void ExecuteScript(Database &Db, const std::string &sScript) {
  for (const std::string &sql : SplitScript(sScript)) {
    Transaction tra;
    TransactionParams p;
    p.Write = true;
    p.RecVersion = true;
    tra.Start(Db, p);
    Query q;
    q.SetTransaction(&tra);
    q.SQL = sql;
    try {
      q.ExecSQL();
    } catch (const Error &e) {
      throw Error(std::string(e.what()) + "\r\nStatement: " + sql, e.Codes());
    }
    q.Close();
    tra.Commit();
  }
}

}  // namespace vqx::platform::fb

#if defined(__SANITIZE_ADDRESS__)
// The client library and the engine keep a few allocations for the life of the process (the big
// number library's constants, character-set converters, the Unicode library's tables) and never
// free them. Leak checking skips exactly those; anything allocated through our own calls of the
// library (attachments, transactions, statements) is still checked.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libtommath.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:iconv_open\n"
         "leak:__gconv_lookup_cache\n";
}
#endif
