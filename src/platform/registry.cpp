/*
 * Keeps the store as a text file of bracketed key lines, each followed by its name=value lines,
 * and supplies both the parser and renderer for that text and the store functions built on them.
 * Each store call takes the one mutex, loads the whole file into a fresh tRegistryText, reads or
 * changes it, and after a change writes the fully rendered text back through WriteFileAtomic. No
 * parsed state is kept between calls. Escaping keeps each entry on one line, so parsing splits
 * only at line breaks, brackets and the first raw '='.
 */
#include "platform/registry.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace vqx::platform {

namespace {

// Used only while gFile is empty, joined to ProgramFolder() by plain concatenation.
constexpr const char *kDefaultFile = "VQX-Registry.ini";

// Guards gFile and serialises each load-change-save cycle within this process.
std::mutex gMutex;
std::string gFile;  // empty: the default in the program folder

// ASCII-only folding: every byte outside 'A'..'Z', including each byte of a multi-byte character,
// is compared as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Used for both key and value names; unequal lengths fail before any byte is compared.
bool Same(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Line breaks, zero bytes, "=", "[" and "%" are written as "%" and two hex digits, so every
// entry stays on one line and key names keep their backslashes as they are.
std::string Escape(const std::string &s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // '=' is escaped so the first raw '=' on a line always splits name from value, and '[' so no
    // value line can start like a key line; a name "a=b" is written "a%3Db".
    if (c == '%' || c == '\n' || c == '\r' || c == '\0' || c == '=' || c == '[') {
      // Unsigned so the shifts index kHex with 0..15 even for bytes above 127.
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts either case, though Escape writes only upper case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads escaped text from s[i] up to cStop (or the end; a zero cStop reads to the end, as every
// zero byte was escaped); i ends past the stop.
std::string Unescape(const std::string &s, size_t &i, char cStop) {
  std::string out;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == cStop) {
      ++i;
      break;
    }
    // A '%' without two hex digits after it is kept literally: "50%" and "%4" stay as they are,
    // while "%3D" becomes '='.
    if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      // Skips the two digits; the loop's ++i then steps past the last one.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string StorePath() {
  // Resolved afresh on each call, so a SetRegistryFile takes effect on the next store call.
  return ResolvePath(gFile.empty() ? ProgramFolder() + kDefaultFile : gFile);
}

// Loads the store; a missing file is an empty store. False when the file is there but unreadable.
bool Load(tRegistryText &store) {
  // Cleared first so a failed read leaves an empty store, not earlier contents.
  store = tRegistryText();
  const std::string path = StorePath();
  // A missing file counts as success, so a first write creates the file from an empty store.
  if (!PathExists(path)) return true;
  std::string data;
  if (!ReadWholeFile(path, data)) return false;
  store = tRegistryText(data);
  return true;
}

bool Save(const tRegistryText &store) { return WriteFileAtomic(StorePath(), store.Text(), 0644); }

}  // namespace

// Splits on LF, drops one trailing CR and skips blank lines. A line that both starts with '[' and
// ends with ']' opens a key. Any other line is split at its first raw '=' and added to the last
// key; such lines before the first key are dropped, and a line without '=' gives a name with an
// empty value.
tRegistryText::tRegistryText(const std::string &sText) {
  size_t pos = 0;
  while (pos < sText.size()) {
    size_t end = sText.find('\n', pos);
    if (end == std::string::npos) end = sText.size();
    std::string line = sText.substr(pos, end - pos);
    // Can step one past the end when the last line has no LF; the while test then ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t i = 0;
    if (line[0] == '[' && line.back() == ']') {
      line.pop_back();
      i = 1;
      // The ']' is already removed and i skips the '[', so "[a%5Bb]" gives the key "a[b".
      Keys_.push_back({Unescape(line, i, '\0'), {}});
    } else if (!Keys_.empty()) {
      std::string name = Unescape(line, i, '=');
      std::string value = Unescape(line, i, '\0');
      Keys_.back().Values.emplace_back(std::move(name), std::move(value));
    }
  }
}

// Linear scan returning the first case-blind match, so of two keys that differ only in case, only
// the earlier is ever found.
const tRegistryText::tKey *tRegistryText::Find(const std::string &sKey) const {
  for (const tKey &k : Keys_)
    if (Same(k.Name, sKey)) return &k;
  return nullptr;
}

bool tRegistryText::KeyExists(const std::string &sKey) const { return Find(sKey) != nullptr; }

void tRegistryText::CreateKey(const std::string &sKey) {
  // Does nothing when the key exists in any case, so the first spelling used is the one stored.
  if (!Find(sKey)) Keys_.push_back({sKey, {}});
}

bool tRegistryText::WriteValue(const std::string &sKey, const std::string &sName,
                               const std::string &sValue, bool bCreateKey) {
  const tKey *found = Find(sKey);
  if (!found) {
    if (!bCreateKey) return false;
    Keys_.push_back({sKey, {}});
    // Taken right after push_back, so it cannot point at a moved element.
    found = &Keys_.back();
  }
  // Turns the const pointer from Find into a mutable element by index, without casting away const.
  tKey &key = Keys_[static_cast<size_t>(found - Keys_.data())];
  for (auto &[name, value] : key.Values) {
    // A matched name keeps its stored spelling and only its value is replaced; a new name is
    // appended, so values render in order of first write.
    if (Same(name, sName)) {
      value = sValue;
      return true;
    }
  }
  key.Values.emplace_back(sName, sValue);
  return true;
}

bool tRegistryText::ReadValue(const std::string &sKey, const std::string &sName,
                              std::string &sValue) const {
  const tKey *key = Find(sKey);
  if (!key) return false;
  for (const auto &[name, value] : key->Values) {
    if (Same(name, sName)) {
      sValue = value;
      return true;
    }
  }
  return false;
}

std::string tRegistryText::Text() const {
  std::string data;
  for (const tKey &k : Keys_) {
    // A key with no values still writes its bracket line, so empty keys survive a round trip; the
    // trailing blank line is skipped by the parser.
    data += "[" + Escape(k.Name) + "]\n";
    for (const auto &[name, value] : k.Values) data += Escape(name) + "=" + Escape(value) + "\n";
    data += "\n";
  }
  return data;
}

std::string RegistryFile() {
  // Held so the path is not read while SetRegistryFile changes it.
  std::lock_guard<std::mutex> g(gMutex);
  return StorePath();
}

void SetRegistryFile(const std::string &sPath) {
  std::lock_guard<std::mutex> g(gMutex);
  gFile = sPath;
}

bool RegistryKeyExists(const std::string &sKey) {
  std::lock_guard<std::mutex> g(gMutex);
  tRegistryText store;
  // An unreadable file reports the key as missing, the same as an absent key.
  return Load(store) && store.KeyExists(sKey);
}

bool RegistryCreateKey(const std::string &sKey) {
  std::lock_guard<std::mutex> g(gMutex);
  tRegistryText store;
  if (!Load(store)) return false;
  // An existing key returns true without rewriting the file.
  if (store.KeyExists(sKey)) return true;
  store.CreateKey(sKey);
  return Save(store);
}

bool RegistryWriteValue(const std::string &sKey, const std::string &sName,
                        const std::string &sValue, bool bCreateKey) {
  std::lock_guard<std::mutex> g(gMutex);
  tRegistryText store;
  // A failed load also fails the write, so nothing is saved over a file that could not be read.
  if (!Load(store) || !store.WriteValue(sKey, sName, sValue, bCreateKey)) return false;
  return Save(store);
}

bool RegistryReadValue(const std::string &sKey, const std::string &sName, std::string &sValue) {
  std::lock_guard<std::mutex> g(gMutex);
  tRegistryText store;
  return Load(store) && store.ReadValue(sKey, sName, sValue);
}

}  // namespace vqx::platform
