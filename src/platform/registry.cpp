#include "platform/registry.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace vqx::platform {

namespace {

constexpr const char *kDefaultFile = "VQX-Registry.ini";

std::mutex gMutex;
std::string gFile;  // empty: the default in the program folder

struct tKey {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Values;
};
using tStore = std::vector<tKey>;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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
    if (c == '%' || c == '\n' || c == '\r' || c == '\0' || c == '=' || c == '[') {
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
    if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string StorePath() {
  return ResolvePath(gFile.empty() ? ProgramFolder() + kDefaultFile : gFile);
}

// Loads the store; a missing file is an empty store. False when the file is there but unreadable.
bool Load(tStore &store) {
  store.clear();
  const std::string path = StorePath();
  if (!PathExists(path)) return true;
  std::string data;
  if (!ReadWholeFile(path, data)) return false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t i = 0;
    if (line[0] == '[' && line.back() == ']') {
      line.pop_back();
      i = 1;
      store.push_back({Unescape(line, i, '\0'), {}});
    } else if (!store.empty()) {
      std::string name = Unescape(line, i, '=');
      std::string value = Unescape(line, i, '\0');
      store.back().Values.emplace_back(std::move(name), std::move(value));
    }
  }
  return true;
}

bool Save(const tStore &store) {
  std::string data;
  for (const tKey &k : store) {
    data += "[" + Escape(k.Name) + "]\n";
    for (const auto &[name, value] : k.Values) data += Escape(name) + "=" + Escape(value) + "\n";
    data += "\n";
  }
  return WriteFileAtomic(StorePath(), data, 0644);
}

tKey *Find(tStore &store, const std::string &sKey) {
  for (tKey &k : store)
    if (Same(k.Name, sKey)) return &k;
  return nullptr;
}

}  // namespace

std::string RegistryFile() {
  std::lock_guard<std::mutex> g(gMutex);
  return StorePath();
}

void SetRegistryFile(const std::string &sPath) {
  std::lock_guard<std::mutex> g(gMutex);
  gFile = sPath;
}

bool RegistryKeyExists(const std::string &sKey) {
  std::lock_guard<std::mutex> g(gMutex);
  tStore store;
  return Load(store) && Find(store, sKey) != nullptr;
}

bool RegistryCreateKey(const std::string &sKey) {
  std::lock_guard<std::mutex> g(gMutex);
  tStore store;
  if (!Load(store)) return false;
  if (Find(store, sKey)) return true;
  store.push_back({sKey, {}});
  return Save(store);
}

bool RegistryWriteValue(const std::string &sKey, const std::string &sName, const std::string &sValue,
                        bool bCreateKey) {
  std::lock_guard<std::mutex> g(gMutex);
  tStore store;
  if (!Load(store)) return false;
  tKey *key = Find(store, sKey);
  if (!key) {
    if (!bCreateKey) return false;
    store.push_back({sKey, {}});
    key = &store.back();
  }
  bool found = false;
  for (auto &[name, value] : key->Values) {
    if (Same(name, sName)) {
      value = sValue;
      found = true;
      break;
    }
  }
  if (!found) key->Values.emplace_back(sName, sValue);
  return Save(store);
}

bool RegistryReadValue(const std::string &sKey, const std::string &sName, std::string &sValue) {
  std::lock_guard<std::mutex> g(gMutex);
  tStore store;
  if (!Load(store)) return false;
  const tKey *key = Find(store, sKey);
  if (!key) return false;
  for (const auto &[name, value] : key->Values) {
    if (Same(name, sName)) {
      sValue = value;
      return true;
    }
  }
  return false;
}

}  // namespace vqx::platform
