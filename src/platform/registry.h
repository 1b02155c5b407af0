// A small key/value store that stands in for the system registry: keys hold named text values,
// kept in one text file in the program folder. Keys and value names are matched without regard
// to case. Every change is written through at once and reports failure when it cannot be.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vqx::platform {

// The store's file: "VQX-Registry.ini" in the program folder unless changed.
std::string RegistryFile();
// Points the store at another file (tests); an empty name restores the default.
void SetRegistryFile(const std::string &sPath);

bool RegistryKeyExists(const std::string &sKey);
// Makes the key when it is missing. False when the store cannot be written.
bool RegistryCreateKey(const std::string &sKey);
// Sets a value of an existing key, or of a key made for it when bCreateKey. False when the key
// is missing (and not to be made) or the store cannot be written.
bool RegistryWriteValue(const std::string &sKey, const std::string &sName,
                        const std::string &sValue, bool bCreateKey = false);
// Reads a value; false when the key or the value is missing.
bool RegistryReadValue(const std::string &sKey, const std::string &sName, std::string &sValue);

// The store's text on its own: parsed from a text, changed, and rendered as the text the store's
// file holds, for a caller that reads and replaces the file by other means. It shares nothing
// with the store above.
class tRegistryText {
public:
  explicit tRegistryText(const std::string &sText = {});
  bool KeyExists(const std::string &sKey) const;
  void CreateKey(const std::string &sKey);
  // False when the key is missing and not to be made.
  bool WriteValue(const std::string &sKey, const std::string &sName, const std::string &sValue,
                  bool bCreateKey = false);
  bool ReadValue(const std::string &sKey, const std::string &sName, std::string &sValue) const;
  std::string Text() const;

private:
  struct tKey {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };
  const tKey *Find(const std::string &sKey) const;
  std::vector<tKey> Keys_;
};

}  // namespace vqx::platform
