#include "tasklib/nameindex.h"

#include <cstdint>
#include <stdexcept>

namespace vqx {

namespace {

// Gives each byte of the names a column of the tables, from 1; returns the number of columns.
size_t ByteClasses(const std::vector<std::string_view> &Names, std::array<uint16_t, 256> &Class) {
  size_t n = 1;
  for (std::string_view s : Names)
    for (char c : s) {
      uint16_t &k = Class[static_cast<unsigned char>(c)];
      if (k == 0) k = static_cast<uint16_t>(n++);
    }
  return n;
}

}  // namespace

tNameAutomaton::tNameAutomaton()
    : move_(1, 0), name_(1, -1), depth_(1, 0), report_(1, -1), after_(1, -1) {}

tNameAutomaton::tNameAutomaton(const std::vector<std::string_view> &Names) {
  iClasses_ = ByteClasses(Names, class_);
  const size_t C = iClasses_;
  std::vector<int32_t> next;  // node * C + column -> next node; -1 for none until the links fill it
  auto addNode = [&](uint32_t iDepth) {
    next.insert(next.end(), C, -1);
    name_.push_back(-1);
    depth_.push_back(iDepth);
    return static_cast<int32_t>(name_.size() - 1);
  };
  addNode(0);

  // The trie of the names.
  for (size_t i = 0; i < Names.size(); ++i) {
    const std::string_view s = Names[i];
    if (s.empty()) continue;
    if (s.size() > iLongest_) iLongest_ = s.size();
    int32_t node = 0;
    for (size_t d = 0; d < s.size(); ++d) {
      const size_t at = static_cast<size_t>(node) * C + class_[static_cast<unsigned char>(s[d])];
      if (next[at] < 0) {
        const int32_t child = addNode(static_cast<uint32_t>(d + 1));
        next[at] = child;  // next has grown: index it again
      }
      node = next[at];
    }
    if (name_[static_cast<size_t>(node)] < 0)
      name_[static_cast<size_t>(node)] = static_cast<int32_t>(i);
  }

  // Suffix links breadth first; missing moves take the move of the suffix, so the table is full.
  const size_t nodes = name_.size();
  std::vector<int32_t> fail(nodes, 0);
  report_.assign(nodes, -1);
  after_.assign(nodes, -1);
  std::vector<int32_t> queue;
  queue.reserve(nodes);
  auto reach = [&](int32_t v, int32_t f) {
    fail[static_cast<size_t>(v)] = f;
    after_[static_cast<size_t>(v)] = report_[static_cast<size_t>(f)];
    report_[static_cast<size_t>(v)] =
        name_[static_cast<size_t>(v)] >= 0 ? v : report_[static_cast<size_t>(f)];
    queue.push_back(v);
  };
  for (size_t c = 0; c < C; ++c) {
    if (next[c] < 0)
      next[c] = 0;
    else
      reach(next[c], 0);
  }
  for (size_t q = 0; q < queue.size(); ++q) {
    const size_t u = static_cast<size_t>(queue[q]);
    const size_t f = static_cast<size_t>(fail[u]);
    for (size_t c = 0; c < C; ++c) {
      int32_t &v = next[u * C + c];
      if (v < 0)
        v = next[f * C + c];
      else
        reach(v, next[f * C + c]);
    }
  }

  // The moves as the scan reads them: the target's row, with the target's report flag.
  if (next.size() > UINT32_MAX / 2) throw std::length_error("too many names for one automaton");
  move_.resize(next.size());
  for (size_t i = 0; i < next.size(); ++i) {
    const size_t v = static_cast<size_t>(next[i]);
    move_[i] = static_cast<uint32_t>(v * C) << 1 | (report_[v] >= 0 ? 1u : 0u);
  }
}

tNameEndings::tNameEndings() : next_(1, -1), name_(1, -1) {}

tNameEndings::tNameEndings(const std::vector<std::string_view> &Names) {
  iClasses_ = ByteClasses(Names, class_);
  const size_t C = iClasses_;
  next_.assign(C, -1);
  name_.assign(1, -1);
  for (size_t i = 0; i < Names.size(); ++i) {
    const std::string_view s = Names[i];
    if (s.empty()) continue;
    size_t node = 0;
    for (size_t d = s.size(); d-- > 0;) {
      const size_t at = node * C + class_[static_cast<unsigned char>(s[d])];
      if (next_[at] < 0) {
        next_[at] = static_cast<int32_t>(name_.size());
        name_.push_back(-1);
        next_.insert(next_.end(), C, -1);
      }
      node = static_cast<size_t>(next_[at]);
    }
    if (name_[node] < 0) name_[node] = static_cast<int32_t>(i);
  }
}

}  // namespace vqx
