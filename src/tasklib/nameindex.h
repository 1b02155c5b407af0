// Lookups of the names of a list in a text that cost about the length of the text, however long
// the list: every occurrence of every name in one pass (an automaton over the names), or the
// names that end at a given place (a trie of the reversed names). The reference lists build them
// when they are published.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vqx {

// Aho-Corasick, with a full transition table over the bytes the names use.
class tNameAutomaton {
public:
  // Finds nothing.
  tNameAutomaton();
  // Names[i] is found as name i; an empty name is never found, and of equal names only the first
  // is. The names are copied into the automaton: they need not outlive it.
  explicit tNameAutomaton(const std::vector<std::string_view> &Names);

  // Calls Found(iName, iEnd, iLength) for each occurrence of each name in sText, where the
  // occurrence is sText[iEnd - iLength, iEnd), by increasing iEnd and, at one end, longer names
  // first. Stops early when Found returns false.
  template <class F>
  void Scan(std::string_view sText, F &&Found) const {
    const uint32_t *move = move_.data();
    uint32_t at = 0;  // the current node's move
    for (size_t i = 0; i < sText.size(); ++i) {
      at = move[(at >> 1) + class_[static_cast<unsigned char>(sText[i])]];
      if ((at & 1) == 0) continue;  // no name ends here
      for (int32_t s = report_[(at >> 1) / iClasses_]; s >= 0; s = after_[static_cast<size_t>(s)])
        if (!Found(name_[static_cast<size_t>(s)], i + 1, depth_[static_cast<size_t>(s)])) return;
    }
  }

  // The length of the longest name (0 for none).
  size_t LongestName() const { return iLongest_; }

private:
  std::array<uint16_t, 256> class_{};  // byte -> its column in the table; 0 for bytes of no name
  size_t iClasses_ = 1;
  size_t iLongest_ = 0;
  // node * classes + column -> the next node's move: its row (node * classes) times two, plus 1
  // when a name ends there
  std::vector<uint32_t> move_;
  std::vector<int32_t> name_;    // the name that ends at the node, -1 for none
  std::vector<uint32_t> depth_;  // length of the node's text
  std::vector<int32_t>
      report_;  // first node with a name on the node's suffix chain, itself included
  std::vector<int32_t> after_;  // for a node with a name: the next such node on its suffix chain
};

// The names that end at a place of a text.
class tNameEndings {
public:
  // Knows no name.
  tNameEndings();
  // Names[i] is name i; an empty name is never found, and of equal names only the first is. The
  // names are copied: they need not outlive the index.
  explicit tNameEndings(const std::vector<std::string_view> &Names);

  // Calls Found(iName, iLength) for each name that is sText[iEnd - iLength, iEnd), shorter first.
  template <class F>
  void At(std::string_view sText, size_t iEnd, F &&Found) const {
    size_t node = 0;
    for (size_t j = iEnd; j-- > 0;) {
      const uint16_t c = class_[static_cast<unsigned char>(sText[j])];
      if (c == 0) return;
      const int32_t next = next_[node * iClasses_ + c];
      if (next < 0) return;
      node = static_cast<size_t>(next);
      if (name_[node] >= 0) Found(name_[node], iEnd - j);
    }
  }

private:
  std::array<uint16_t, 256> class_{};  // byte -> its column in the table; 0 for bytes of no name
  size_t iClasses_ = 1;
  std::vector<int32_t> next_;  // node * classes + column -> the node one byte further back, or -1
  std::vector<int32_t> name_;  // the name that begins at the node, -1 for none
};

}  // namespace vqx
